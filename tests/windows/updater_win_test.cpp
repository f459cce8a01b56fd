// The updater's trust on Windows: the download folder's access list, the
// restart of the launcher through the desktop's shell, and signatures made by
// the real minisign program (test-programs.sh makes them, in the service folder's
// "signing" subfolder, VELTRA_WINDOWS_TEST_SERVICE).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "common/patchsignature.h"
#include "platform/heldfile.h"
#include "tests/support/tempfolder.h"
#include "tests/support/wine.h"
#include "updater/app.h"
#include "updater/patchfolder.h"

namespace {

std::string ReadAll(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

TEST(UpdaterDownloadFolder, OnlyAdministratorsAndSystemMayEnter)
{
    test_support::TempFolder temp("veltra-download");
    const wxString root = wxString::FromUTF8(temp.Utf8("updates"));
    std::shared_ptr<platform::PrivateFolder> held;
    wxString error;
    ASSERT_TRUE(PreparePatchFolder(root, wxS("0123456789abcdef0123456789abcdef"), held, error)) << error;
    const wxString folder(held->Path());
    // Wine keeps no security descriptors on files: the owner and list it
    // reads back are made from the POSIX owner and mode, so only Windows
    // itself can show the ones we set.
    const bool listsAreKept = !test_support::RunningUnderWine();
    std::string reason;
    for (const wxString& path : {root, folder}) {
        if (listsAreKept) {
            EXPECT_EQ(platform::DescribeFolderOwner(path.ToStdWstring(), reason), "O:BA") << path << " " << reason;
            EXPECT_EQ(platform::DescribeFolderAccess(path.ToStdWstring(), reason),
                      "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)")
                << path << " " << reason;
        }
    }
    // Made again (a later run, a resumed download): the list is set again.
    ASSERT_TRUE(PreparePatchFolder(root, wxS("0123456789abcdef0123456789abcdef"), held, error)) << error;
    RemovePatchFolder(*held);
    EXPECT_FALSE(wxDirExists(folder));
    if (!listsAreKept)
        GTEST_SKIP() << "Wine keeps no access lists on files; the folder was made and removed, its list not checked";
}

TEST(UpdaterRestart, OnlyAProgramInTheUpdatersFolder)
{
    test_support::TempFolder temp("veltra-restart");
    const wxString folder = wxString::FromUTF8(temp.Utf8());
    const wxString launcher = folder + wxS("\\launcher.exe");
    std::ofstream(std::filesystem::path(launcher.ToStdWstring()), std::ios::binary) << "x";
    wxMkdir(folder + wxS("\\other"));
    std::ofstream(std::filesystem::path((folder + wxS("\\other\\launcher.exe")).ToStdWstring()), std::ios::binary) << "x";
    EXPECT_TRUE(IsAllowedRestartPath(launcher, folder));
    EXPECT_TRUE(IsAllowedRestartPath(launcher.Upper(), folder));
    EXPECT_TRUE(IsAllowedRestartPath(folder + wxS("\\other\\..\\launcher.exe"), folder));
    EXPECT_FALSE(IsAllowedRestartPath(folder + wxS("\\other\\launcher.exe"), folder));
    EXPECT_FALSE(IsAllowedRestartPath(folder + wxS("\\missing.exe"), folder));
    EXPECT_FALSE(IsAllowedRestartPath(folder, folder));
    // Refused before anything starts.
    EXPECT_FALSE(RestartAfterUpdate(0, folder + wxS("\\other\\launcher.exe"), folder));
}

// The restart of a program in the updater's folder goes through the
// desktop's shell.
TEST(UpdaterRestart, StartsTheLauncherThroughTheDesktopShell)
{
    test_support::TempFolder temp("veltra-desktop");
    const wxString folder = wxString::FromUTF8(temp.Utf8());
    const wxString launcher = folder + wxS("\\launcher.exe");
    ASSERT_TRUE(CopyFileW(wxString::FromUTF8(VELTRA_BIN_DIR "/veltra_patch_nothing.exe").ToStdWstring().c_str(),
                          launcher.ToStdWstring().c_str(), FALSE));
    EXPECT_TRUE(RestartAfterUpdate(0, launcher, folder));
}

// ---------------------------------------------------------------------------
// Signatures: the same checks as on Linux, on files minisign made.

class WindowsSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wxString service;
        if (!wxGetEnv(wxS("VELTRA_WINDOWS_TEST_SERVICE"), &service) || service.empty())
            GTEST_SKIP() << "VELTRA_WINDOWS_TEST_SERVICE is not set (scripts/windows/test-programs.sh sets it)";
        m_folder = service + wxS("\\signing\\");
        std::string reason;
        ASSERT_TRUE(ParsePublicKeys(Read("keys.pub"), m_keys, reason)) << reason;
    }
    std::string Read(const char* name) const { return ReadAll((m_folder + name).ToStdWstring()); }
    bool Verify(const char* patch, const char* signature, const std::string& version, std::string& reason)
    {
        std::istringstream bytes(Read(patch));
        return VerifyPatchStream(bytes, Read(signature), m_keys, version, std::string(32, 'a'), reason);
    }

    wxString m_folder;
    std::vector<MinisignPublicKey> m_keys;
};

TEST_F(WindowsSignatureTest, SignedPatchesVerifyAndOthersAreRefused)
{
    const struct {
        const char* patch;
        const char* signature;
        const char* version;
        const char* reason; // nullptr: verifies
    } cases[] = {
        {"patch.exe", "maker.minisig", "1.1", nullptr},
        {"patch.exe", "rotated.minisig", "1.1", nullptr},
        {"patch.exe", "maker.minisig", "1.2", "signed for version 1.1"},
        {"patch.exe", "stranger.minisig", "1.1", "not trusted"},
        {"patch.exe", "legacy.minisig", "1.1", "legacy signature"},
        {"tampered.exe", "maker.minisig", "1.1", "does not verify"},
        {"patch.exe", "tampered-comment.minisig", "1.1", "trusted comment's signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        std::string reason;
        EXPECT_EQ(Verify(c.patch, c.signature, c.version, reason), c.reason == nullptr) << reason;
        if (c.reason) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
}

} // namespace
