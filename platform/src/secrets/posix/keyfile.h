#pragma once
// The fallback keeper of the per-user sealing key: a file only its owner can
// read, in a 0700 folder under the user's data home. Never inside the value
// store's folder, and never derived from anything about the user or the
// computer: the key is random.

#include <string>

namespace platform::secrets {

constexpr std::size_t kUserKeySize = 32;

// "$XDG_DATA_HOME/veltra-keys" ($HOME/.local/share when the variable is unset
// or relative).
std::string KeyFileFolder();

// Reads the key; when there is none yet and `create` is set, makes one (two
// processes that race end up with the same key). False with a reason when
// the file or its folder is open to others, belongs to someone else, is a
// link, or has not the size of a key.
bool LoadKeyFile(bool create, std::string& key, std::string& error);

} // namespace platform::secrets
