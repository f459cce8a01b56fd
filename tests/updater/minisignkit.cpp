/*
 * Runs the installed minisign program to make key pairs, sign files and certify one key with
 * another. Each step is a child process whose results land in files that are then read back as
 * text. Signing and certifying first make the keys they lack, so callers need no set order.
 * Failure comes back as false or an empty string.
 */
#include "tests/updater/minisignkit.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {
std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened reads as empty text, not as an error.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::wstring Wide(const std::string& text)
{
    return std::filesystem::path(text).wstring();
}
} // namespace

bool MinisignKit::Run(const std::vector<std::string>& arguments)
{
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments)
        wide.push_back(Wide(argument));
    platform::Process minisign;
    if (!minisign.Start(L"/usr/bin/minisign", wide)) {
        m_lastError = "cannot start minisign: " + minisign.LastError();
        return false;
    }
    if (minisign.Wait(60000) != platform::WaitResult::Exited || minisign.ExitCode() != 0) {
        m_lastError = "minisign failed (" + std::to_string(minisign.ExitCode()) + ")";
        return false;
    }
    return true;
}

bool MinisignKit::MakeKey(const std::string& name)
{
    // A public key already there is kept, so signatures made with it earlier still verify.
    if (std::filesystem::exists(PublicKeyPath(name)))
        return true;
    std::filesystem::create_directories(m_folder);
    return Run({"-G", "-W", "-q", "-p", PublicKeyPath(name), "-s", m_folder + "/" + name + ".key"});
}

std::string MinisignKit::PublicKeyText(const std::string& name) const
{
    return ReadAll(PublicKeyPath(name));
}

std::string MinisignKit::Sign(const std::string& name, const std::string& file, const std::string& trustedComment,
                              const std::string& signaturePath, bool legacy)
{
    std::vector<std::string> arguments = {"-S", "-q", "-s", m_folder + "/" + name + ".key", "-t", trustedComment,
                                          "-x", signaturePath, "-m", file};
    // Goes right behind "-S", which keeps each later option next to its value.
    if (legacy)
        arguments.insert(arguments.begin() + 1, "-l");
    if (!MakeKey(name) || !Run(arguments))
        return std::string();
    return ReadAll(signaturePath);
}

std::string MinisignKit::Certify(const std::string& maker, const std::string& name, const std::string& expires)
{
    if (!MakeKey(name))
        return std::string();
    // The id as minisign names it on the key file's first line.
    const std::string firstLine = PublicKeyText(name).substr(0, PublicKeyText(name).find('\n'));
    // A first line ending in " 1A2B" gives "id=1A2B"; with no space, npos + 1 wraps to 0 and the
    // whole line is taken.
    const std::string comment = "veltra-statement-key id=" + firstLine.substr(firstLine.rfind(' ') + 1) +
                                " expires=" + expires;
    // The certificate is the maker's signature over the public key file itself.
    return Sign(maker, PublicKeyPath(name), comment, PublicKeyPath(name) + ".minisig");
}

std::string MinisignKit::SecretKeyText(const std::string& name) const
{
    return ReadAll(m_folder + "/" + name + ".key");
}
