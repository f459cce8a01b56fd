// Sealing on POSIX systems: AES-256-GCM under the per-user key that the
// keyring or the key file keeps.
//
// Sealed bytes: version (1), keeper ('K' keyring, 'F' key file), nonce (12),
// cipher text, tag (16). The associated data binds the version, the keeper
// and the purpose, so none of them can be swapped.

#include "platform/usersecrets.h"

#include <atomic>
#include <vector>

#include <openssl/evp.h>

#include "keyfile.h"
#include "keyring.h"
#include "platform/system.h"

namespace platform {

namespace {

// The three parts before the cipher text have fixed sizes, so opening can cut them off by
// position: kHeaderSize is 2 + 12 = 14.
constexpr unsigned char kVersion = 1;
constexpr char kKeyringMark = 'K';
constexpr char kKeyFileMark = 'F';
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 2 + kNonceSize;

// Milliseconds, kept as a plain count so that it can be atomic: SetKeyringWait may run while
// another thread seals or opens.
std::atomic<long long> g_keyringWaitMs{2000};

std::chrono::milliseconds KeyringWait()
{
    return std::chrono::milliseconds(g_keyringWaitMs.load());
}

// Sealing and opening must build exactly the same bytes here. The purpose has no fixed length and
// comes last, so the parts before it keep their places whatever it contains.
std::string AssociatedData(char keeper, const std::string& purpose)
{
    std::string data = "veltra sealed secret";
    data += static_cast<char>(kVersion);
    data += keeper;
    data += purpose;
    return data;
}

struct CipherContext {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

const unsigned char* Bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The key must be 32 bytes long, since the cipher reads that many whatever the string's size.
// `out` gets cipher text followed by tag, and is left alone on failure.
bool Encrypt(const std::string& key, const std::string& nonce, const std::string& associated, const std::string& plain,
             std::string& out)
{
    CipherContext c;
    // GCM adds no padding: the cipher text is as long as the plain text, and an empty one leaves
    // just the tag.
    std::string cipherText(plain.size(), '\0');
    std::string tag(kTagSize, '\0');
    int produced = 0, finalLength = 0, ignored = 0;
    auto* text = reinterpret_cast<unsigned char*>(cipherText.data());
    // The order matters: the associated data (null output) goes in before the text, and the tag
    // exists only after the final step.
    const bool ok = c.context && EVP_EncryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) == 1 &&
                    EVP_EncryptUpdate(c.context, nullptr, &ignored, Bytes(associated), int(associated.size())) == 1 &&
                    EVP_EncryptUpdate(c.context, text, &produced, Bytes(plain), int(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(c.context, text + produced, &finalLength) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_GET_TAG, int(kTagSize), tag.data()) == 1;
    if (!ok)
        return false;
    out = cipherText + tag;
    return true;
}

bool Decrypt(const std::string& key, const std::string& nonce, const std::string& associated,
             const std::string& sealedText, std::string& plain)
{
    // Keeps the subtraction below from wrapping round. A body of 21 bytes splits into 5 of cipher
    // text and 16 of tag.
    if (sealedText.size() < kTagSize)
        return false;
    const std::string cipherText = sealedText.substr(0, sealedText.size() - kTagSize);
    std::string tag = sealedText.substr(cipherText.size());
    std::string out(cipherText.size(), '\0');
    CipherContext c;
    int produced = 0, finalLength = 0, ignored = 0;
    auto* text = reinterpret_cast<unsigned char*>(out.data());
    // The final step fails unless the tag matches: wrong key, purpose or bytes.
    const bool ok = c.context && EVP_DecryptInit_ex(c.context, EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) == 1 &&
                    EVP_DecryptUpdate(c.context, nullptr, &ignored, Bytes(associated), int(associated.size())) == 1 &&
                    EVP_DecryptUpdate(c.context, text, &produced, Bytes(cipherText), int(cipherText.size())) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.context, EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(c.context, text + produced, &finalLength) == 1;
    if (!ok)
        return false;
    // Until the final step has passed, `out` holds unverified text, so the caller's string is set
    // only here.
    plain = out;
    return true;
}

// The keys of the keeper, for sealing (the first) or for opening (any).
bool KeeperKeys(char keeper, bool create, std::vector<std::string>& keys, std::string& error)
{
    if (keeper == kKeyringMark)
        return secrets::GetKeyringKeys(create, KeyringWait(), keys, error) == secrets::KeyringAnswer::Keys;
    std::string key;
    if (!secrets::LoadKeyFile(create, key, error))
        return false;
    // A list of one, so that callers handle both keepers alike.
    keys = {key};
    return true;
}

} // namespace

bool SealForUser(const std::string& plain, const std::string& purpose, std::string& sealed, std::string& error)
{
    std::vector<std::string> keys;
    std::string keyringError;
    char keeper = kKeyringMark;
    // Any answer but Keys leads to the key file. The keyring is asked directly, not through
    // KeeperKeys, to keep its reason apart for the joint message.
    if (secrets::GetKeyringKeys(true, KeyringWait(), keys, keyringError) != secrets::KeyringAnswer::Keys) {
        keeper = kKeyFileMark;
        if (!KeeperKeys(keeper, true, keys, error)) {
            error = "no keyring (" + keyringError + ") and no key file (" + error + ")";
            return false;
        }
    }
    // A fresh nonce for every sealing: repeating one under the same key would break GCM's
    // protection.
    std::string nonce(kNonceSize, '\0');
    std::string body;
    if (!GetRandomBytes(nonce.data(), nonce.size()) ||
        !Encrypt(keys.front(), nonce, AssociatedData(keeper, purpose), plain, body)) {
        error = "the secret could not be sealed";
        return false;
    }
    // Written only once everything has succeeded. A plain text of 5 bytes gives 2 + 12 + 5 + 16 =
    // 35.
    sealed.assign(1, static_cast<char>(kVersion));
    sealed += keeper;
    sealed += nonce + body;
    return true;
}

bool OpenForUser(const std::string& sealed, const std::string& purpose, std::string& plain, std::string& error)
{
    // The size test comes first, so the two marks can be read. The shortest value accepted is 14 +
    // 16 = 30 bytes, an empty secret.
    if (sealed.size() < kHeaderSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kVersion ||
        (sealed[1] != kKeyringMark && sealed[1] != kKeyFileMark)) {
        error = "not a sealed secret";
        return false;
    }
    const char keeper = sealed[1];
    std::vector<std::string> keys;
    // No key is created here, as a new one could not open what an older one sealed.
    if (!KeeperKeys(keeper, false, keys, error))
        return false;
    const std::string nonce = sealed.substr(2, kNonceSize);
    const std::string body = sealed.substr(kHeaderSize);
    // Sealing used the first key of its own time, which may be another in this list, so each is
    // tried until a tag matches.
    for (const std::string& key : keys) {
        if (Decrypt(key, nonce, AssociatedData(keeper, purpose), body, plain))
            return true;
    }
    error = "the secret was sealed for another user, computer or purpose, or is damaged";
    return false;
}

// NoKey counts as Keyring, because the next sealing would create its key there. Asking creates
// nothing, but can take as long as the keyring wait.
SecretKeeper CurrentSecretKeeper()
{
    std::vector<std::string> keys;
    std::string ignored;
    return secrets::GetKeyringKeys(false, KeyringWait(), keys, ignored) == secrets::KeyringAnswer::NoKeyring
               ? SecretKeeper::KeyFile
               : SecretKeeper::Keyring;
}

// Affects later keyring calls; one already running keeps the wait it was given.
void SetKeyringWait(std::chrono::milliseconds wait)
{
    g_keyringWaitMs = wait.count();
}

} // namespace platform
