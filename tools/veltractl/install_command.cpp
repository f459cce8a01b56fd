// veltractl install verify FOLDER MANIFEST: checks an installation against a
// release's manifest as the updater does, and prints what differs.
// veltractl install manifest FOLDER --version V: prints the manifest of an
// installation as it is (support compares it with the release's).

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/folders.h"
#include "common/installation.h"
#include "common/installverify.h"
#include "tools/veltractl/commands.h"

namespace veltractl {

namespace {

std::filesystem::path InstallFolderPath(const wxString& text)
{
    return std::filesystem::path(text.ToStdWstring());
}

bool ReadManifestFile(const wxString& path, Manifest& manifest, std::string& reason)
{
    std::ifstream file(InstallFolderPath(path), std::ios::binary);
    if (!file) {
        reason = "cannot read the manifest";
        return false;
    }
    std::string text;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxManifestBytes) {
        reason = "the manifest is larger than a manifest may be";
        return false;
    }
    file.seekg(0);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad() && ParseManifest(text, manifest, reason);
}

void PrintFiles(const char* what, const std::vector<ManifestFile>& files)
{
    for (const ManifestFile& file : files)
        PrintLine(wxString::Format("%s %s", what, wxString::FromUTF8(file.path)));
}

int Verify(const wxString& folder, const wxString& manifestPath)
{
    Manifest manifest;
    std::string reason;
    if (!ReadManifestFile(manifestPath, manifest, reason)) {
        PrintError("install verify: " + manifestPath + ": " + wxString::FromUTF8(reason));
        return kExitFailure;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(InstallFolderPath(folder), error)) {
        PrintError("install verify: no folder " + folder);
        return kExitFailure;
    }
    const VerifyReport report = VerifyInstallation(InstallFolderPath(folder), manifest);
    PrintFiles("missing", report.missing);
    PrintFiles("damaged", report.damaged);
    PrintLine(wxString::Format("install verify: version %s, %llu files, %zu missing, %zu damaged, %llu bytes to repair",
                               wxString::FromUTF8(manifest.version),
                               static_cast<unsigned long long>(report.filesChecked), report.missing.size(),
                               report.damaged.size(), static_cast<unsigned long long>(report.BytesToRepair())));
    return report.Intact() ? kExitOk : kExitFailure;
}

int PrintManifest(const wxString& folder, const std::string& version)
{
    wxString game, md5;
    if (!FindGameExecutable(folder, game) || !GetFileMD5String(game, md5)) {
        PrintError("install manifest: no readable game executable in " + folder);
        return kExitFailure;
    }
    Manifest manifest;
    std::string reason;
    if (!BuildManifest(InstallFolderPath(folder), version, md5.ToStdString(), manifest, reason)) {
        PrintError("install manifest: " + wxString::FromUTF8(reason));
        return kExitFailure;
    }
    const std::string text = FormatManifest(manifest);
    return WriteStandardOutput(text.data(), text.size()) ? kExitOk : kExitFailure;
}

} // namespace

int RunInstallCommand(const Arguments& arguments)
{
    wxString folder, second;
    if (arguments.size() == 3 && arguments[0] == "verify" && TextFromArgument(arguments[1], folder) &&
        TextFromArgument(arguments[2], second))
        return Verify(folder, second);
    if (arguments.size() == 4 && arguments[0] == "manifest" && arguments[2] == "--version" &&
        TextFromArgument(arguments[1], folder) && !arguments[3].empty())
        return PrintManifest(folder, arguments[3]);
    return UsageError();
}

} // namespace veltractl
