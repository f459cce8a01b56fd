// The updater serves the installation its own program lies in: the keys,
// the game and the download folder come from there, a working folder
// elsewhere is refused before anything is asked, and the launcher is started
// again only from that folder. The real programs, the players' one among
// them, against a forger on loopback.

#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errorcodes.h"
#include "common/lasterror.h"
#include "platform/process.h"
#include "tests/support/tempfolder.h"
#include "tests/support/waitfor.h"
#include "tests/updater/minisignkit.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/app.h"

namespace fs = std::filesystem;

namespace {

TEST(UpdaterOwnFolder, WorkingFolderCountsOnlyWhenItIsTheInstallationItself)
{
    UpdaterEnvironment env;
    const std::string install = env.m_installDir;
    fs::create_directories(env.m_root + "/elsewhere/game");
    fs::create_symlink(install, env.m_root + "/link");
    const std::string japanese = env.m_root + "/インストール先";
    fs::create_directories(japanese);
    struct Case {
        std::string working;
        bool refused;
    };
    const Case cases[] = {
        {install, false},
        {install + "/", false},
        {install + "/Doc/..", false},
        {env.m_root + "/link", false}, // the same folder by another name
        {install + "/Doc", true},
        {japanese, true},
        {env.m_root, true},
        {env.m_root + "/elsewhere", true},
        {env.m_root + "/missing", true},
        {"", true},
    };
    for (const Case& c : cases) {
        const wxString refusal =
            ForeignWorkingFolderRefusal(wxString::FromUTF8(install), wxString::FromUTF8(c.working));
        EXPECT_EQ(!refusal.empty(), c.refused) << c.working;
        if (c.refused) {
            EXPECT_NE(refusal.Find(wxString::FromUTF8(install)), wxNOT_FOUND);
            EXPECT_TRUE(refusal.StartsWith(wxS("インストールフォルダの外から起動されたため、更新できません。")));
        }
    }
    // A name outside ASCII names its folder, too.
    EXPECT_TRUE(ForeignWorkingFolderRefusal(wxString::FromUTF8(japanese), wxString::FromUTF8(japanese)).empty());
}

TEST(UpdaterOwnFolder, RefusedInstallationEndsAtItsStartWithItsCode)
{
    UpdaterEnvironment env;
    StubPatchServer forger;
    env.PointAtService(forger.Port());
    SetLastErrorInfo(0, wxString());
    auto* frame = new TestUpdaterFrame(FastTimings());
    frame->RefuseInstallation(wxS("インストールフォルダの外から起動されたため、更新できません。"));
    frame->Show();
    ASSERT_TRUE(frame->RunToEnd());
    EXPECT_EQ(frame->GetStep(), STEP_DONE);
    EXPECT_EQ(LastErrorCode, kErrorInstallationRefused);
    EXPECT_EQ(frame->Log(), wxS("ゲームのアップデートを開始します。\n"
                                "インストールフォルダの外から起動されたため、更新できません。\n"
                                "更新に失敗しました。 ERROR : 0x6a"));
    EXPECT_EQ(frame->ButtonLabel(), wxS("閉じる"));
    EXPECT_EQ(forger.VersionRequests(), 0);
    DisposeFrame(frame);
    // Nothing is started again after it.
    const std::string script = env.WriteLauncherScript();
    EXPECT_FALSE(RestartAfterUpdate(LastErrorCode, wxString::FromUTF8(script), wxString::FromUTF8(env.m_installDir)));
}

// Only a program directly in the updater's own folder is started again,
// whatever the command line names.
TEST(UpdaterOwnFolder, RestartsOnlyAProgramOfItsOwnFolder)
{
    UpdaterEnvironment env;
    const std::string inside = env.WriteLauncherScript();
    const std::string outside = env.m_root + "/foreign.sh";
    fs::copy_file(inside, outside);
    fs::create_directories(env.m_installDir + "/sub");
    const std::string below = env.m_installDir + "/sub/launcher.sh";
    fs::copy_file(inside, below);
    struct Case {
        std::string path;
        bool started;
    };
    const Case cases[] = {{outside, false}, {below, false}, {env.m_installDir + "/sub/../launcher.sh", true},
                          {inside, true}};
    for (const Case& c : cases) {
        fs::remove(env.RecordPath());
        EXPECT_EQ(RestartAfterUpdate(0, wxString::FromUTF8(c.path), wxString::FromUTF8(env.m_installDir)), c.started)
            << c.path;
        if (c.started)
            EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(env.RecordPath()) == "started 0\n"; })) << c.path;
        else
            EXPECT_FALSE(fs::exists(env.RecordPath())) << c.path;
    }
}

// Under pkexec the launcher comes back as the player who asked, not as root.
TEST(UpdaterOwnFolder, RestartedLauncherRunsAsTheUserWhoAskedForTheRights)
{
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    UpdaterEnvironment env;
    // An installation and a record folder the player can reach.
    test_support::TempFolder shared("veltra-restart");
    chmod(shared.Path().c_str(), 0755);
    const std::string install = shared.Path().string() + "/install";
    const std::string record = shared.Path().string() + "/record";
    fs::create_directories(install);
    fs::create_directories(record);
    ASSERT_EQ(chown(record.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string script = install + "/launcher.sh";
    WriteFileBytes(script, "#!/bin/sh\n{ id -u; echo \"$HOME $VELTRA_INSTALL_DIR\"; } > '" + record +
                               "/who.tmp' && mv '" + record + "/who.tmp' '" + record + "/who'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    test_support::ScopedEnvironment pkexec("PKEXEC_UID", std::to_string(nobody->pw_uid));

    ASSERT_TRUE(RestartAfterUpdate(0, wxString::FromUTF8(script), wxString::FromUTF8(install)));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(record + "/who"); }));
    EXPECT_EQ(ReadFileBytes(record + "/who"), std::to_string(nobody->pw_uid) + "\n" + nobody->pw_dir + " \n");

    // An asker without an entry: nothing starts.
    fs::remove(record + "/who");
    test_support::ScopedEnvironment unknown("PKEXEC_UID", "4294967294");
    EXPECT_FALSE(RestartAfterUpdate(0, wxString::FromUTF8(script), wxString::FromUTF8(install)));
    EXPECT_FALSE(fs::exists(record + "/who"));
}

// A forger's service, patch and (in one case) key, in a folder beside the
// game that is not the updater's installation.
class ForeignFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kit.MakeKey("forger")) << m_kit.LastError();
        fs::create_directories(m_foreign + "/game");
        fs::create_directories(m_foreign + "/Doc");
        WriteFileBytes(m_foreign + "/game/game.exe", ReadFileBytes(m_env.GamePath()));
        WriteFileBytes(m_foreign + "/Doc/cacert.pem", "");
        m_patch = "#!/bin/sh\necho ran > '" + Mark() + "'\n";
        WriteFileBytes(m_env.m_root + "/patch.exe", m_patch);
        ASSERT_FALSE(m_kit.Sign("forger", m_env.m_root + "/patch.exe",
                                "veltra-patch version=6.6 from=" + m_env.GameDigest(),
                                m_env.m_root + "/patch.exe.minisig").empty())
            << m_kit.LastError();
        m_forger.SetFile("patch.exe", {m_patch});
        m_forger.SetFile("patch.exe.minisig", {ReadFileBytes(m_env.m_root + "/patch.exe.minisig")});
        m_forger.SetVersionReply(1, Md5Hex(m_patch), "6.6", m_forger.FileUrl("patch.exe"));
        m_env.PointAtService(m_forger.Port());
    }

    std::string Mark() const { return m_env.m_root + "/patch-ran"; }

    // Runs program with the launcher script as restart path from folder.
    void RunUpdater(const std::string& program, const std::string& folder, const std::string& restart)
    {
        test_support::ScopedEnvironment close("VELTRA_UPDATER_CLOSE_WHEN_DONE", "0");
        test_support::ScopedEnvironment leaks("ASAN_OPTIONS", "detect_leaks=0");
        platform::Process updater;
        ASSERT_TRUE(updater.Start(wxString::FromUTF8(program).ToStdWstring(),
                                  {wxString::FromUTF8(restart).ToStdWstring()}, wxString::FromUTF8(folder).ToStdWstring()));
        ASSERT_EQ(updater.Wait(60000), platform::WaitResult::Exited);
    }

    void ExpectNothingHappened()
    {
        EXPECT_EQ(m_forger.VersionRequests(), 0);
        EXPECT_EQ(m_forger.Requests("patch.exe"), 0);
        EXPECT_FALSE(fs::exists(Mark()));
        EXPECT_FALSE(fs::exists(m_env.RecordPath()));
        wxString version;
        EXPECT_TRUE(GetMachineValue(wxS("Version"), version));
        EXPECT_EQ(version, wxS("1.0"));
        EXPECT_FALSE(fs::exists(m_foreign + "/updates"));
        EXPECT_FALSE(fs::exists(m_env.DownloadRoot()));
    }

    UpdaterEnvironment m_env;
    std::string m_foreign = m_env.m_root + "/foreign";
    MinisignKit m_kit{m_env.m_root};
    StubPatchServer m_forger;
    std::string m_patch;
};

TEST_F(ForeignFolderTest, GenuineUpdaterStartedElsewhereAsksNothingAndRunsNothing)
{
    for (const bool forgersKey : {false, true}) {
        SCOPED_TRACE(forgersKey ? "the forger's key in the working folder" : "no key file in the working folder");
        if (forgersKey)
            WriteFileBytes(m_foreign + "/Doc/update-keys.pub", m_kit.PublicKeyText("forger"));
        const std::string script = m_foreign + "/launcher.sh";
        fs::copy_file(m_env.WriteLauncherScript(), script, fs::copy_options::overwrite_existing);
        RunUpdater(BinPath("updater_hermetic"), m_foreign, script);
        ExpectNothingHappened();
    }
}

// The program players get, copied into an installation of its own with a
// hostile environment: every override names the forger, and the working
// folder is the forger's or the installation's own.
TEST_F(ForeignFolderTest, PlayersUpdaterIgnoresAHostileEnvironment)
{
    const std::string players = m_env.m_root + "/players";
    fs::create_directories(players + "/Doc");
    fs::copy_file(BinPath("updater"), players + "/updater.exe");
    WriteFileBytes(players + "/game.exe", ReadFileBytes(m_env.GamePath()));
    WriteFileBytes(players + "/Doc/cacert.pem", "");
    WriteFileBytes(m_foreign + "/Doc/update-keys.pub", m_kit.PublicKeyText("forger"));
    test_support::ScopedEnvironment host("VELTRA_SERVICE_HOST", "127.0.0.1");
    test_support::ScopedEnvironment install("VELTRA_INSTALL_DIR", m_foreign);
    for (const std::string& working : {m_foreign, players}) {
        SCOPED_TRACE(working);
        RunUpdater(players + "/updater.exe", working, m_foreign + "/launcher.sh");
        ExpectNothingHappened();
        EXPECT_FALSE(fs::exists(players + "/updates"));
    }
}

} // namespace
