// Sealing on Windows: the Data Protection API for the current user. The
// entropy is the program's own constant followed by the purpose, so another
// program of the same user that calls CryptUnprotectData without it, or a
// value moved to another entry, does not open.

#include "platform/usersecrets.h"

#include <windows.h>
#include <wincrypt.h>

#include "win_error.h"

namespace platform {

namespace {

// Random bytes chosen once for this program; not a secret, a separation.
constexpr unsigned char kEntropy[] = {0x5e, 0x81, 0x0c, 0xd4, 0x37, 0x9a, 0x62, 0xf1,
                                      0x28, 0xb3, 0x4d, 0x06, 0xe9, 0x75, 0x1a, 0xc0};

std::string Entropy(const std::string& purpose)
{
    return std::string(reinterpret_cast<const char*>(kEntropy), sizeof kEntropy) + purpose;
}

DATA_BLOB Blob(const std::string& bytes)
{
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Takes the output of CryptProtectData/CryptUnprotectData, which LocalAlloc made.
std::string TakeBlob(DATA_BLOB& blob)
{
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}

} // namespace

bool SealForUser(const std::string& plain, const std::string& purpose, std::string& sealed, std::string& error)
{
    DATA_BLOB input = Blob(plain);
    const std::string entropyBytes = Entropy(purpose);
    DATA_BLOB entropy = Blob(entropyBytes);
    DATA_BLOB output{};
    // UI_FORBIDDEN: never a dialog; a call that would need one fails.
    if (!CryptProtectData(&input, L"Veltra", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        error = "CryptProtectData: " + win::ErrorText(GetLastError());
        return false;
    }
    sealed = TakeBlob(output);
    return true;
}

bool OpenForUser(const std::string& sealed, const std::string& purpose, std::string& plain, std::string& error)
{
    DATA_BLOB input = Blob(sealed);
    const std::string entropyBytes = Entropy(purpose);
    DATA_BLOB entropy = Blob(entropyBytes);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)) {
        error = "CryptUnprotectData: " + win::ErrorText(GetLastError());
        return false;
    }
    plain = TakeBlob(output);
    return true;
}

SecretKeeper CurrentSecretKeeper()
{
    return SecretKeeper::SystemProtection;
}

void SetKeyringWait(std::chrono::milliseconds) {}

} // namespace platform
