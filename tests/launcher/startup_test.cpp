// Application start-up: the per-user lock, the one-shot "SkipUpdate", the
// real program's start and the first-idle start sequence.
#include "tests/launcher/launcherfixture.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/valuestore.h"
#include "launcher/app.h"
#include "platform/system.h"
#include "tests/support/waitfor.h"

namespace {

const wxString kLockCaption = wxS("すでにクライアントは起動しています");
const wxString kLockMessage = wxS("多重起動は出来ません");

wxString StoredSkipUpdate()
{
    wxString text;
    return GetRegistryValue("SkipUpdate", text) ? text : wxS("<absent>");
}

// A launcher of this user is running (the real program, waiting in its
// version-check message): a second start of the same login name is refused
// before it touches "SkipUpdate"; another login name starts.
TEST_F(LauncherTest, RunningLauncherRefusesASecondStartOfTheSameUser)
{
    const wxString loginName(platform::GetLoginName());
    ASSERT_FALSE(loginName.empty());
    const wxString folder = InstanceLockFolder();
    // The running launcher keeps a store of its own, so that only the second
    // start can touch the flag under test.
    wxSetEnv("VELTRA_INSTALL_DIR", m_install);
    wxSetEnv("VELTRA_REGISTRY_HKCU", Path("registry-first-launcher"));
    const wxString program = wxS(VELTRA_BIN_DIR "/launcher_hermetic");
    const wchar_t* argv[] = {program.wc_str(), nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC);
    wxUnsetEnv("VELTRA_INSTALL_DIR");
    wxSetEnv("VELTRA_REGISTRY_HKCU", Path("registry-user"));
    ASSERT_GT(pid, 0);
    // The toolkit's lock file holds the process number of its owner.
    const wxString lockFile = folder + wxFILE_SEP_PATH + loginName;
    const bool locked = WaitFor(
        [&] {
            wxFile file;
            char text[32] = {};
            return wxFileExists(lockFile) && file.Open(lockFile) && file.Read(text, sizeof text - 1) > 0
                   && std::atol(text) == pid;
        },
        std::chrono::seconds(30));

    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    std::unique_ptr<wxSingleInstanceChecker> checker;
    bool skip = true;
    bool passed = true;
    if (locked) {
        wxTEST_DIALOG(passed = PassStartupGate(checker, loginName, folder, skip),
                      ExpectMessage(kLockCaption, kLockMessage, wxICON_ERROR));
    }
    EXPECT_FALSE(passed);
    EXPECT_EQ(checker, nullptr);
    EXPECT_EQ(StoredSkipUpdate(), wxS("SkipUpdate"));

    EXPECT_TRUE(PassStartupGate(checker, loginName + "-other", folder, skip));
    EXPECT_NE(checker, nullptr);
    EXPECT_TRUE(skip);
    EXPECT_EQ(StoredSkipUpdate(), wxS("<absent>"));
    ReleaseLibraries();

    wxKill(pid, wxSIGKILL);
    EXPECT_TRUE(locked) << "the launcher did not take its lock";
}

struct SkipUpdateCase {
    const char* name;
    const wchar_t* stored; // nullptr: key absent
    bool skip;
};

class SkipUpdateTest : public LauncherTest, public ::testing::WithParamInterface<SkipUpdateCase> {};

TEST_P(SkipUpdateTest, HoldsOnlyForTheExactWordAndIsAlwaysRemoved)
{
    ASSERT_TRUE(SetRegistryValue("Email", "kept@example.com"));
    if (GetParam().stored) {
        ASSERT_TRUE(SetRegistryValue("SkipUpdate", GetParam().stored));
    }
    EXPECT_EQ(ConsumeSkipUpdate(), GetParam().skip);
    EXPECT_EQ(StoredSkipUpdate(), wxS("<absent>"));
    EXPECT_FALSE(ConsumeSkipUpdate()) << "the flag holds for one start only";
    wxString kept;
    EXPECT_TRUE(GetRegistryValue("Email", kept));
}

// A start without the flag, the usual one, does not rewrite the store: each
// write goes to disk before the start goes on.
TEST_F(LauncherTest, AStartWithoutTheFlagLeavesTheStoreAsItWas)
{
#ifdef _WIN32
    GTEST_SKIP() << "the store is a registry value there, not a file whose replacement shows";
#else
    ASSERT_TRUE(SetRegistryValue("Email", "kept@example.com"));
    wxString hkcu;
    ASSERT_TRUE(wxGetEnv("VELTRA_REGISTRY_HKCU", &hkcu));
    const std::string storeFile = (hkcu + "/software/tarnholme/veltra/value.v").utf8_string();
    struct stat before {};
    ASSERT_EQ(stat(storeFile.c_str(), &before), 0) << storeFile;

    EXPECT_FALSE(ConsumeSkipUpdate());

    struct stat after {};
    ASSERT_EQ(stat(storeFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the store was replaced";
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
#endif
}

const SkipUpdateCase kSkipUpdateCases[] = {
    {"Exact", L"SkipUpdate", true},
    {"LowerCase", L"skipupdate", false},
    {"UpperCase", L"SKIPUPDATE", false},
    {"TrailingSpace", L"SkipUpdate ", false},
    {"OtherText", L"1", false},
    {"Absent", nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Launcher, SkipUpdateTest, ::testing::ValuesIn(kSkipUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LauncherPaths, InstallFolderComesFromTheEnvironmentOrTheProgram)
{
    wxUnsetEnv("VELTRA_INSTALL_DIR");
    EXPECT_EQ(ResolveInstallDirectory("/opt/veltra/launcher"), wxS("/opt/veltra"));
    wxSetEnv("VELTRA_INSTALL_DIR", "/srv/demo");
    EXPECT_EQ(ResolveInstallDirectory("/opt/veltra/launcher"), wxS("/srv/demo"));
    wxUnsetEnv("VELTRA_INSTALL_DIR");

    const wxString cwd = wxGetCwd();
    EXPECT_EQ(ResolveProgramPath("bin/launcher"), cwd + "/bin/launcher");
    EXPECT_EQ(ResolveProgramPath("/opt/veltra/launcher"), wxS("/opt/veltra/launcher"));
    EXPECT_TRUE(wxFileName(ResolveProgramPath("launcher")).IsAbsolute());
}

// The real program: starts in the demo installation, consumes the flag,
// reaches its first idle event and ends.
TEST_F(LauncherTest, ProgramStartsConsumesSkipUpdateAndEnds)
{
    ASSERT_TRUE(SetRegistryValue("SkipUpdate", "SkipUpdate"));
    wxSetEnv("VELTRA_INSTALL_DIR", m_install);
    wxSetEnv("VELTRA_EXIT_AT_FIRST_IDLE", "1");
    const wxString program = wxS(VELTRA_BIN_DIR "/launcher_hermetic");
    wxArrayString output, errors;
    const long code = wxExecute(wxS("\"") + program + wxS("\""), output, errors, wxEXEC_SYNC);
    wxUnsetEnv("VELTRA_EXIT_AT_FIRST_IDLE");
    wxUnsetEnv("VELTRA_INSTALL_DIR");

    EXPECT_EQ(code, 0) << wxJoin(errors, '\n').utf8_str();
    ASSERT_FALSE(output.empty());
    EXPECT_TRUE(output[0].StartsWith("first-idle-ms ")) << output[0].utf8_str();
    EXPECT_EQ(StoredSkipUpdate(), wxS("<absent>"));
}

TEST_F(LauncherTest, StartSequenceRunsOnceOnTheFirstIdleEvent)
{
    // Skipping the version check and holding no credentials: the first idle
    // event asks for them; later ones ask nothing.
    TestFrame* frame = MakeFrame(true, true);
    // Nothing ran before it: the title shows no sign-in state yet.
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0"));
    wxTEST_DIALOG(
        {
            frame->SendIdle();
            frame->SendIdle();
            frame->SendIdle();
        },
        ExpectLogin::Cancel());
    EXPECT_EQ(frame->GetTitle(), wxS("Mireholt-Quenwick- Ver.1.0.0 (オフライン)"));
    {
        VeltraDialogHook noDialog(__FILE__, __LINE__, __func__);
        frame->SendIdle();
    }
}

} // namespace
