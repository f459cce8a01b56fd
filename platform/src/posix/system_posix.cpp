// Machine and user identity, randomness and code page 932 on POSIX systems.

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <iconv.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/testoverrides.h"
#include "utf8.h"

namespace platform {

namespace {

// A NetBIOS name has at most 15 characters and is upper case.
constexpr std::size_t kNetBiosNameLength = 15;

std::wstring NetBiosFormOfHostName(const std::string& hostName)
{
    std::string name = hostName.substr(0, hostName.find('.'));
    if (name.size() > kNetBiosNameLength)
        name.resize(kNetBiosNameLength);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return posix::Utf8ToWideLenient(name);
}

// One step of iconv into a chunk, appended to out. A null input closes the
// shift state. Returns iconv's result with errno preserved.
std::size_t ConvertStep(iconv_t converter, char** in, std::size_t* inLeft, std::string& out)
{
    char chunk[4096];
    char* outPtr = chunk;
    std::size_t outLeft = sizeof chunk;
    const std::size_t result = iconv(converter, in, inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.append(chunk, sizeof chunk - outLeft);
    errno = error;
    return result;
}

constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// Runs one whole conversion. Fails on any character without a form in the
// target encoding (iconv's irreversible conversions count as such) and on an
// incomplete sequence at the end of the input.
bool ConvertWithIconv(const char* to, const char* from, const char* input, std::size_t inputSize, std::string& out)
{
    iconv_t converter = iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string result;
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inputSize;
    std::size_t step;
    while ((step = ConvertStep(converter, &in, &inLeft, result)) == kIconvFailed && errno == E2BIG) {
    }
    bool ok = step == 0;
    if (ok) {
        while ((step = ConvertStep(converter, nullptr, nullptr, result)) == kIconvFailed && errno == E2BIG) {
        }
        ok = step != kIconvFailed;
    }
    iconv_close(converter);
    if (ok)
        out = std::move(result);
    return ok;
}

} // namespace

std::wstring GetComputerName()
{
    if (const char* overridden = std::getenv("VELTRA_COMPUTER_NAME"); overridden && HonoursTestOverrides())
        return posix::Utf8ToWideLenient(overridden);
    char hostName[HOST_NAME_MAX + 1] = {};
    if (gethostname(hostName, sizeof hostName - 1) != 0)
        return std::wstring();
    return NetBiosFormOfHostName(hostName);
}

std::wstring GetLoginName()
{
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return posix::Utf8ToWideLenient(found->pw_name);
    const char* user = std::getenv("USER");
    return user ? posix::Utf8ToWideLenient(user) : std::wstring();
}

bool GetRandomBytes(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WideToCp932(const std::wstring& text, std::string& out)
{
    return ConvertWithIconv("CP932", "WCHAR_T", reinterpret_cast<const char*>(text.data()),
                            text.size() * sizeof(wchar_t), out);
}

bool Cp932ToWide(const std::string& bytes, std::wstring& out)
{
    std::string wide;
    if (!ConvertWithIconv("WCHAR_T", "CP932", bytes.data(), bytes.size(), wide))
        return false;
    std::wstring text(wide.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), wide.data(), text.size() * sizeof(wchar_t));
    out = std::move(text);
    return true;
}

bool UseBinaryMode(std::FILE* stream)
{
    return stream != nullptr;
}

} // namespace platform
