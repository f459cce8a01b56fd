#pragma once
// Secrets sealed for the current user by the operating system, so that a copy
// of the sealed bytes is useless to another account or on another computer.
// A library of its own (Veltra::secrets): only the programs that keep secrets
// link it, the system's keychain libraries come with it.
//
// Windows: the Data Protection API for the current user (CryptProtectData)
// with the program's own entropy, extended by the purpose.
//
// POSIX: AES-256-GCM under a random per-user key, the purpose as associated
// data. The key is kept by the Secret Service (libsecret) when an unlocked
// default keyring answers on the session bus within the keyring wait; a
// locked keyring, no keyring or no bus counts as none, and nothing ever asks
// the user. Otherwise the key is a file readable by its owner only in a 0700
// folder under $XDG_DATA_HOME ("veltra-keys/user.key"). The sealed bytes name
// the keeper that holds their key, so a value sealed with either stays
// readable while that keeper is there.
//
// Sealed bytes carry no integrity hole: a changed byte, another purpose,
// another key or another user fails to open.

#include <chrono>
#include <string>

namespace platform {

// Where the next seal keeps its key: "dpapi", "keyring" or "keyfile".
enum class SecretKeeper { SystemProtection, Keyring, KeyFile };

// Seals `plain` for the current user. `purpose` is bound into the result:
// opening needs the same purpose. False with a reason in `error`.
bool SealForUser(const std::string& plain, const std::string& purpose, std::string& sealed, std::string& error);

// Opens what SealForUser made for this user. False with a reason when the
// bytes are damaged, were sealed for another purpose, user or computer, or
// their keeper is gone.
bool OpenForUser(const std::string& sealed, const std::string& purpose, std::string& plain, std::string& error);

// The keeper the next seal would use (asks the keyring on POSIX).
SecretKeeper CurrentSecretKeeper();
const char* SecretKeeperName(SecretKeeper keeper);

// How long one question to the keyring may take before it counts as absent
// (POSIX; default 2 seconds). For tests and slow sessions.
void SetKeyringWait(std::chrono::milliseconds wait);

} // namespace platform
