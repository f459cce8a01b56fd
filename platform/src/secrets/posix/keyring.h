#pragma once
// The Secret Service keeper of the per-user sealing key (libsecret). Only an
// unlocked default keyring that answers within the wait counts: a locked
// one, none, or no session bus is "no keyring", never a prompt, never a
// hang.

#include <chrono>
#include <string>
#include <vector>

namespace platform::secrets {

enum class KeyringAnswer { Keys, NoKey, NoKeyring };

// The user keys the default keyring holds (normally one; two when two
// processes made one at the same moment). With `create`, a
// keyring without a key gets one and answers with it; without, such a
// keyring answers NoKey. NoKeyring with the reason in `error` otherwise.
KeyringAnswer GetKeyringKeys(bool create, std::chrono::milliseconds wait, std::vector<std::string>& keys,
                             std::string& error);

} // namespace platform::secrets
