#include "common/crypt.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <wx/strconv.h>

#include "common/hex.h"
#include "common/logging.h"
#include "platform/system.h"

namespace {

constexpr unsigned char kSalt[] = {'3', '0', '7', '2', '6', '3', '5', '2'};
constexpr int kIterations = 2048;
constexpr int kKeyLength = 32;
// Padding adds at most one block; the second is the margin OpenSSL asks for.
constexpr std::size_t kRoomBeyondInput = 32;

enum class Direction { Decrypt = 0, Encrypt = 1 };

const char* FunctionName(Direction direction)
{
    return direction == Direction::Encrypt ? "CryptPBKDF1" : "DecryptPBKDF1";
}

void LogFailure(Direction direction, const char* message)
{
    VELTRA_LOG_STATUS("crypt", FunctionName(direction), "%s", message);
}

// The derived key must not linger on the stack after the call.
class CipherKey {
public:
    ~CipherKey() { OPENSSL_cleanse(m_bytes, sizeof m_bytes); }

    bool Derive(const std::string& passphrase)
    {
        if (passphrase.size() > static_cast<std::size_t>(INT_MAX))
            return false;
        // The cipher has no IV, so none is asked for.
        return EVP_BytesToKey(EVP_aes_256_ecb(), EVP_md5(), kSalt,
                              reinterpret_cast<const unsigned char*>(passphrase.data()),
                              static_cast<int>(passphrase.size()), kIterations, m_bytes, nullptr) >= 1;
    }

    const unsigned char* Bytes() const { return m_bytes; }

private:
    unsigned char m_bytes[kKeyLength] = {};
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// One whole AES-256-ECB pass over the input. The result goes to a buffer of
// its own and replaces the output only on success, so a failure leaves the
// caller's buffer as it was (and input and output may be the same buffer).
bool RunCipher(const void* input, std::size_t length, wxMemoryBuffer& output, const std::string& passphrase,
               Direction direction)
{
    CipherKey key;
    if (!key.Derive(passphrase)) {
        LogFailure(direction, "EVP_BytesToKey: failure\n");
        return false;
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.Bytes(), nullptr,
                                      static_cast<int>(direction)) != 1) {
        LogFailure(direction, "EVP_CipherInit: failure\n");
        return false;
    }

    wxMemoryBuffer result;
    auto* out = length <= static_cast<std::size_t>(INT_MAX) - kRoomBeyondInput
                    ? static_cast<unsigned char*>(result.GetWriteBuf(length + kRoomBeyondInput))
                    : nullptr;
    int produced = 0;
    if (!out || EVP_CipherUpdate(context.get(), out, &produced, static_cast<const unsigned char*>(input),
                                 static_cast<int>(length)) != 1) {
        LogFailure(direction, "EVP_CipherUpdate: failure\n");
        return false;
    }

    int tail = 0;
    if (EVP_CipherFinal_ex(context.get(), out + produced, &tail) != 1) {
        LogFailure(direction, "EVP_CipherFinal: failure\n");
        return false;
    }

    if (EVP_CIPHER_CTX_reset(context.get()) != 1) {
        LogFailure(direction, "EVP_CIPHER_CTX_cleanup: failure\n");
        return false;
    }

    result.UngetWriteBuf(static_cast<std::size_t>(produced) + static_cast<std::size_t>(tail));
    output = result;
    return true;
}

// Only what CryptPBKDF1 writes is accepted: pairs of upper-case digits.
bool HexToBytes(const wxString& text, wxMemoryBuffer& bytes)
{
    std::string decoded;
    if (!BytesFromHex(text.utf8_string(), decoded, HexLetters::UpperOnly))
        return false;
    wxMemoryBuffer result(decoded.size());
    result.AppendData(decoded.data(), decoded.size());
    bytes = result;
    return true;
}

wxString BytesToHex(const wxMemoryBuffer& bytes)
{
    return wxString::FromAscii(HexFromBytes(bytes.GetData(), bytes.GetDataLen(), HexLetters::UpperOnly).c_str());
}

// The plaintext ends at its first zero byte, as the C string it once was.
bool DecodePlaintext(const wxMemoryBuffer& plain, wxString& text)
{
    const auto* data = static_cast<const char*>(plain.GetData());
    std::size_t length = plain.GetDataLen();
    if (const void* zero = length ? std::memchr(data, 0, length) : nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
    if (length == 0) {
        text.clear();
        return true;
    }
    text = wxString(data, wxCSConv(wxS("CP932")), length);
    // The toolkit answers bytes that do not decode with an empty text.
    return !text.empty();
}

} // namespace

bool CryptPBKDF1(const wxMemoryBuffer& input, wxMemoryBuffer& output, const std::string& passphrase)
{
    return RunCipher(input.GetData(), input.GetDataLen(), output, passphrase, Direction::Encrypt);
}

bool DecryptPBKDF1(const wxMemoryBuffer& input, wxMemoryBuffer& output, const std::string& passphrase)
{
    return RunCipher(input.GetData(), input.GetDataLen(), output, passphrase, Direction::Decrypt);
}

bool CryptPBKDF1(const wxString& input, wxString& output, const std::string& passphrase)
{
    // Code page 932, the form decryption reads back (ASCII keeps its bytes).
    // A text it cannot hold is refused: ciphering anything else would store
    // a text that decrypts to another one.
    std::string cp932;
    if (!platform::WideToCp932(input.ToStdWstring(), cp932)) {
        LogFailure(Direction::Encrypt, "text: not code page 932\n");
        return false;
    }
    wxMemoryBuffer plain;
    plain.AppendData(cp932.data(), cp932.size());

    wxMemoryBuffer cipher;
    if (!CryptPBKDF1(plain, cipher, passphrase))
        return false;
    output = BytesToHex(cipher);
    return true;
}

bool DecryptPBKDF1(const wxString& input, wxString& output, const std::string& passphrase)
{
    wxMemoryBuffer cipher;
    if (!HexToBytes(input, cipher)) {
        LogFailure(Direction::Decrypt, "hexadecimal text: invalid\n");
        return false;
    }
    wxMemoryBuffer plain;
    if (!DecryptPBKDF1(cipher, plain, passphrase))
        return false;
    wxString text;
    if (!DecodePlaintext(plain, text)) {
        LogFailure(Direction::Decrypt, "plaintext: not code page 932\n");
        return false;
    }
    output = text;
    return true;
}
