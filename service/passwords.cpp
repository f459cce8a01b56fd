/*
 * Derives salted password keys with OpenSSL and makes random and MD5 hex strings. HashPassword and
 * VerifyPassword both go through DeriveKey, so a record can be checked only with the salt and
 * iteration count stored in it. Failures come back as false or an empty string, and no state is
 * kept between calls.
 */
#include "service/passwords.h"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "common/hex.h"

namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

bool DeriveKey(const std::string& password, const std::string& salt, int iterations, std::string& out)
{
    // Zero, the default in PasswordHash, is refused before it reaches OpenSSL.
    if (iterations < 1)
        return false;
    std::string key(kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.data()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(key.size()), reinterpret_cast<unsigned char*>(&key[0]));
    if (ok != 1)
        return false;
    out = std::move(key);
    return true;
}

} // namespace

bool HashPassword(const std::string& password, int iterations, PasswordHash& out)
{
    std::string salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&salt[0]), static_cast<int>(salt.size())) != 1)
        return false;
    std::string hash;
    if (!DeriveKey(password, salt, iterations, hash))
        return false;
    // Written only after both steps succeeded, so a failed call leaves out untouched.
    out.salt = std::move(salt);
    out.hash = std::move(hash);
    out.iterations = iterations;
    return true;
}

bool VerifyPassword(const std::string& password, const PasswordHash& stored)
{
    std::string candidate;
    // The size check guards the comparison below, which reads kHashBytes from both buffers
    // whatever their real length.
    if (stored.hash.size() != kHashBytes || !DeriveKey(password, stored.salt, stored.iterations, candidate))
        return false;
    return CRYPTO_memcmp(candidate.data(), stored.hash.data(), kHashBytes) == 0;
}

std::string ToHex(const std::string& bytes)
{
    return HexFromBytes(bytes.data(), bytes.size());
}

std::string RandomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    // Zero bytes and a generator failure both give an empty string; otherwise 16 bytes become 32
    // digits.
    if (bytes == 0 || RAND_bytes(reinterpret_cast<unsigned char*>(&raw[0]), static_cast<int>(bytes)) != 1)
        return std::string();
    return ToHex(raw);
}

std::string Md5Hex(const std::string& bytes)
{
    return Md5Hex(bytes.data(), bytes.size());
}

std::string Md5Hex(const char* bytes, std::size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr) != 1)
        return std::string();
    return ToHex(std::string(reinterpret_cast<const char*>(digest), length));
}

bool IsMd5Hex(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        // Upper-case digits are refused, so accepted text can be compared directly with Md5Hex
        // output.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}
