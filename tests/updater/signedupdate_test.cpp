// Signed patches end to end in the updater window: an attacker's responder on
// loopback that answers the version check and serves files (the stub), and
// the reference service with a key rotation. Keys and signatures are made by
// the real minisign program.

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <functional>

#include <sys/stat.h>

#include <wx/log.h>

#include "common/lasterror.h"
#include "common/patchsignature.h"
#include "common/valuestore.h"
#include "platform/process.h"
#include "updater/app.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/updater/minisignkit.h"
#include "tests/updater/updatertestsupport.h"

namespace {

// Collects the log records of a scope.
class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    wxString text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override { text += message + wxS("\n"); }

private:
    wxLog* m_previous;
};

class SignedUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_kit.MakeKey("maker")) << m_kit.LastError();
        ASSERT_TRUE(m_kit.MakeKey("other")) << m_kit.LastError();
    }

    std::string KeyFilePath() const { return m_env.m_installDir + "/Doc/update-keys.pub"; }
    // The kit's keys, and more key files' text (a service's maker key).
    void TrustKeys(const std::vector<std::string>& names, const std::string& more = std::string())
    {
        std::string text = more;
        for (const std::string& name : names)
            text += m_kit.PublicKeyText(name);
        WriteFileBytes(KeyFilePath(), text);
    }
    std::string Comment(const std::string& version, const std::string& from) const
    {
        return "veltra-patch version=" + version + " from=" + from;
    }
    // Signs bytes (written to a scratch file) the way a maker does.
    std::string Sign(const std::string& key, const std::string& bytes, const std::string& comment,
                     bool legacy = false)
    {
        const std::string scratch = m_keys.Utf8("scratch.exe");
        WriteFileBytes(scratch, bytes);
        return m_kit.Sign(key, scratch, comment, scratch + ".minisig", legacy);
    }
    std::string PatchProgram(const char* mode) { return ReadFileBytes(BinPath(std::string("veltra_patch_") + mode)); }

    TestUpdaterFrame* RunUpdater()
    {
        auto* frame = new TestUpdaterFrame(FastTimings());
        EXPECT_TRUE(frame->RunToEnd());
        return frame;
    }

    // The responder's answers signed with an online key that `maker`
    // certified until `expires`.
    std::shared_ptr<const StatementSigner> Signer(const std::string& maker = "maker",
                                                  const std::string& expires = "2999-01-01")
    {
        auto signer = std::make_shared<StatementSigner>();
        const std::string certificate = m_kit.Certify(maker, "online-" + maker, expires);
        std::string reason;
        EXPECT_TRUE(signer->Load(m_kit.SecretKeyText("online-" + maker), certificate, reason)) << reason;
        return signer;
    }

    UpdaterEnvironment m_env;
    test_support::TempFolder m_keys{"veltra-keys"};
    MinisignKit m_kit{m_keys.Utf8()};
};

// The maker rotates keys: the first patch is signed with the old key, the
// second with the new one, and the installation trusts both.
TEST_F(SignedUpdateTest, SignedPatchesRunAcrossAKeyRotation)
{
    ReferenceService service;
    const std::string patch = PatchProgram("change");
    const std::string game0 = ReadFileBytes(m_env.GamePath());
    const std::string marker = "\nveltra-stand-in-patch\n";
    std::string patchMd5;
    ASSERT_TRUE(service.AddPatchFile("p1.1.exe", patch, &patchMd5));
    ASSERT_TRUE(service.AddPatchFile("p1.2.exe", patch));
    ASSERT_TRUE(service.AddPatchFile("p1.1.exe.minisig", Sign("maker", patch, Comment("1.1", Md5Hex(game0)))));
    ASSERT_TRUE(service.AddPatchFile("p1.2.exe.minisig",
                                     Sign("other", patch, Comment("1.2", Md5Hex(game0 + marker)) + " size=" +
                                                              std::to_string(patch.size()))));
    ASSERT_TRUE(service.Start()) << service.LastError();
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {service.PatchFileUrl("p1.1.exe")}));
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0 + marker), patchMd5, "1.2", {service.PatchFileUrl("p1.2.exe")}));
    ASSERT_TRUE(service.SetCurrentDigest(Md5Hex(game0 + marker + marker)));
    m_env.PointAtService(service.HttpPort());
    TrustKeys({"maker", "other"}, service.MakerKeyText());

    LogCapture log;
    TestUpdaterFrame* frame = RunUpdater();
    EXPECT_EQ(LastErrorCode, 0) << frame->Log().utf8_str();
    EXPECT_EQ(ReadFileBytes(m_env.GamePath()), game0 + marker + marker);
    EXPECT_EQ(MachineVersion(), wxS("1.2"));
    EXPECT_TRUE(frame->Log().EndsWith(wxS("ゲームは最新の状態です。\n更新が終了しました。")));
    EXPECT_TRUE(PatchFilesBelow(m_env.DownloadRoot()).empty());
    EXPECT_EQ(log.text.Find(wxS("patches are not signed")), wxNOT_FOUND);
    DisposeFrame(frame);
}

// What an attacker on the player's network can serve, and what an old or
// misdirected genuine patch looks like: each is refused with 0x67, nothing
// runs, "Version" stays, nothing is left in the download folder; refusals
// that the signature file alone shows never fetch the patch.
TEST_F(SignedUpdateTest, HostileAndMisdirectedPatchesAreRefused)
{
    const std::string genuine = PatchProgram("change");
    const std::string evil = genuine + "evil";
    std::string tampered = genuine;
    tampered[tampered.size() / 2] ^= 1;
    const std::string game = m_env.GameDigest();
    const std::string otherGame = Md5Hex("an older game");
    struct Case {
        const char* title;
        std::string served;                       // the patch the responder serves (its MD5 announced)
        std::function<std::string()> signature;   // empty: none served (404)
        std::function<void()> keys;               // the installation's key file
        bool patchFetched;
        int code = 0x67; // a key file that cannot be used refuses the answer already
    };
    const auto trustMaker = [&] { TrustKeys({"maker"}); };
    const Case cases[] = {
        {"unsigned", evil, nullptr, trustMaker, false},
        {"wrong key", evil, [&] { return Sign("other", evil, Comment("1.1", game)); }, trustMaker, false},
        {"tampered byte", tampered, [&] { return Sign("maker", genuine, Comment("1.1", game)); }, trustMaker, true},
        {"signature over another file", evil,
         [&] { return Sign("maker", PatchProgram("nothing"), Comment("1.1", game)); }, trustMaker, true},
        {"wrong version", genuine, [&] { return Sign("maker", genuine, Comment("1.0", game)); }, trustMaker, false},
        {"replayed onto another game", genuine, [&] { return Sign("maker", genuine, Comment("1.1", otherGame)); },
         trustMaker, false},
        {"legacy whole-file form", genuine, [&] { return Sign("maker", genuine, Comment("1.1", game), true); },
         trustMaker, false},
        {"signed size differs", genuine,
         [&] { return Sign("maker", genuine, Comment("1.1", game) + " size=" + std::to_string(genuine.size() - 1)); },
         trustMaker, true},
        {"garbage signature", genuine, [] { return std::string("untrusted comment: x\n!!!\n"); }, trustMaker, false},
        {"oversized signature", genuine,
         [&] { return Sign("maker", genuine, Comment("1.1", game)) + std::string(8192, '\n'); }, trustMaker, false},
        {"key file that holds no key", genuine, [&] { return Sign("maker", genuine, Comment("1.1", game)); },
         [&] { WriteFileBytes(KeyFilePath(), "not a key\n"); }, false, 0x69},
        {"key file that cannot be read", genuine, [&] { return Sign("maker", genuine, Comment("1.1", game)); },
         [&] { std::filesystem::create_directory(KeyFilePath()); }, false, 0x69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(KeyFilePath());
        c.keys();
        StubPatchServer responder;
        // The answer itself is genuine: what is refused is the patch.
        responder.SignAnswersWith(Signer());
        responder.SetFile("p.exe", {c.served});
        if (c.signature)
            responder.SetFile("p.exe.minisig", {c.signature()});
        responder.SetVersionReply(1, Md5Hex(c.served), "1.1", responder.FileUrl("p.exe"));
        m_env.PointAtService(responder.Port());
        const std::string gameBefore = ReadFileBytes(m_env.GamePath());
        SetLastErrorInfo(0, wxString());

        TestUpdaterFrame* frame = RunUpdater();
        EXPECT_EQ(LastErrorCode, c.code);
        const wxString ending = c.code == 0x67 ? wxS("ファイルのダウンロードに失敗しました。\n更新に失敗しました。 ERROR : 0x67")
                                               : wxS("\n更新に失敗しました。 ERROR : 0x69");
        EXPECT_TRUE(frame->Log().EndsWith(ending)) << frame->Log().utf8_str();
        EXPECT_EQ(ReadFileBytes(m_env.GamePath()), gameBefore);
        EXPECT_EQ(MachineVersion(), wxS("1.0"));
        EXPECT_TRUE(PatchFilesBelow(m_env.DownloadRoot()).empty());
        EXPECT_EQ(responder.Requests("p.exe") > 0, c.patchFetched);
        DisposeFrame(frame);
    }
}

// A forger on the player's network answers the version check: "current"
// without a statement (a freeze), a genuine statement of an earlier request
// (a replay), answers signed by a key no trusted key certified or by an
// expired one, and a statement whose fields differ from the reply. Each is
// refused with 0x69 and nothing runs; the genuinely signed answer runs.
TEST_F(SignedUpdateTest, AnswersNotSignedForThisRequestAreRefused)
{
    // It changes nothing when it runs: the genuine answer ends interrupted.
    const std::string patch = PatchProgram("nothing");
    const std::string game = m_env.GameDigest();
    const std::string signature = Sign("maker", patch, Comment("1.1", game));
    const auto genuine = Signer();
    const auto stray = Signer("other");
    const auto expired = Signer("maker", "2020-01-01");
    StubPatchServer responder;
    responder.SetFile("p.exe", {patch});
    responder.SetFile("p.exe.minisig", {signature});
    responder.SetVersionReply(1, Md5Hex(patch), "1.1", responder.FileUrl("p.exe"));
    // What a genuine answer to an earlier request looked like.
    const std::string earlier = "/products/12/patches/next.mpac?md5=" + game + "&nonce=" + std::string(32, '0');
    std::string genuineCurrent;
    {
        StubPatchServer current;
        genuineCurrent = current.VersionReply();
    }
    // The answers are made while the responder holds its lock: from copies.
    const std::string newer = responder.VersionReply();
    const std::string replayed = SignReplyDocument(newer, *genuine, earlier, std::time(nullptr));
    m_env.PointAtService(responder.Port());
    TrustKeys({"maker"});
    struct Case {
        const char* title;
        std::function<std::string(const std::string&)> answer;
        int code;
    };
    const Case cases[] = {
        {"current without a statement", [&](const std::string&) { return genuineCurrent; }, 0x69},
        {"newer without a statement", [&](const std::string&) { return newer; }, 0x69},
        {"statement of an earlier request", [&](const std::string&) { return replayed; }, 0x69},
        {"key nobody trusted certified",
         [&](const std::string& target) {
             return SignReplyDocument(newer, *stray, target, std::time(nullptr));
         },
         0x69},
        {"expired key",
         [&](const std::string& target) {
             return SignReplyDocument(newer, *expired, target, std::time(nullptr));
         },
         0x69},
        {"signed current, newer outside",
         [&](const std::string& target) {
             return EditedDocument(SignReplyDocument(genuineCurrent, *genuine, target, std::time(nullptr)),
                                   "return_code", 1);
         },
         0x69},
        {"genuine", nullptr, 0x61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        responder.SignAnswersWith(genuine);
        responder.AnswerWith(c.answer);
        const int fetchedBefore = responder.Requests("p.exe");
        const std::string gameBefore = ReadFileBytes(m_env.GamePath());
        SetLastErrorInfo(0, wxString());
        LogCapture log;
        TestUpdaterFrame* frame = RunUpdater();
        wxLog::FlushActive(); // what the worker logged
        EXPECT_EQ(LastErrorCode, c.code) << frame->Log().utf8_str();
        if (c.code == 0x69) {
            EXPECT_TRUE(frame->Log().EndsWith(wxS("ERROR : 0x69\n更新に失敗しました。 ERROR : 0x69")))
                << frame->Log().utf8_str();
            EXPECT_EQ(responder.Requests("p.exe"), fetchedBefore);
            EXPECT_EQ(ReadFileBytes(m_env.GamePath()), gameBefore);
            EXPECT_EQ(MachineVersion(), wxS("1.0"));
            EXPECT_NE(log.text.Find(wxS("answer refused")), wxNOT_FOUND) << log.text.utf8_str();
        } else {
            EXPECT_TRUE(frame->Log().EndsWith(wxS("更新を開始します。\n更新を中断しました。"))) << frame->Log().utf8_str();
            EXPECT_EQ(responder.Requests("p.exe"), fetchedBefore + 1);
        }
        if (std::string(c.title) == "expired key") {
            EXPECT_NE(log.text.Find(wxS("expired on 2020-01-01; the machine's clock says")), wxNOT_FOUND)
                << log.text.utf8_str();
            EXPECT_NE(LastErrorMessage.Get().Find(wxS("expired on 2020-01-01")), wxNOT_FOUND);
        }
        DisposeFrame(frame);
    }
}

// A patch that the current answer no longer offers (the maker pulled it)
// leaves nothing behind: its kept part goes after the next accepted answer.
TEST_F(SignedUpdateTest, KeptPartOfAPulledPatchIsDeleted)
{
    const std::string pulled = m_env.DownloadRoot() + "/" + std::string(32, 'e');
    std::filesystem::create_directories(pulled);
    WriteFileBytes(pulled + "/patch.exe", "half a patch");
    WriteFileBytes(pulled + "/patch.exe.part", "record");
    StubPatchServer responder;
    responder.SignAnswersWith(Signer());
    m_env.PointAtService(responder.Port());
    TrustKeys({"maker"});
    TestUpdaterFrame* frame = RunUpdater();
    EXPECT_EQ(LastErrorCode, 0) << frame->Log().utf8_str();
    EXPECT_TRUE(frame->Log().EndsWith(wxS("ゲームは最新の状態です。\n更新が終了しました。")));
    EXPECT_FALSE(std::filesystem::exists(pulled));
    DisposeFrame(frame);
}

// Without a key file the MD5 alone decides, as before signing existed, and
// the log says that patches are not signed.
TEST_F(SignedUpdateTest, WithoutAKeyFileTheDigestAloneAppliesAndTheLogSaysSo)
{
    const std::string patch = PatchProgram("nothing");
    StubPatchServer responder;
    responder.SetFile("p.exe", {patch});
    responder.SetVersionReply(1, Md5Hex(patch), "1.1", responder.FileUrl("p.exe"));
    m_env.PointAtService(responder.Port());

    LogCapture log;
    TestUpdaterFrame* frame = RunUpdater();
    // The patch ran (it changes nothing, hence the interruption).
    EXPECT_EQ(LastErrorCode, 0x61);
    EXPECT_TRUE(frame->Log().EndsWith(wxS("更新を開始します。\n更新を中断しました。"))) << frame->Log().utf8_str();
    EXPECT_NE(log.text.Find(wxS("patches are not signed")), wxNOT_FOUND) << log.text.utf8_str();
    EXPECT_EQ(responder.Requests("p.exe.minisig"), 0);
    DisposeFrame(frame);
}

// The folder of the patch is the updater's own: mode 0700, and the file is
// held from the first byte until the patch has started.
TEST_F(SignedUpdateTest, DownloadFolderIsPrivate)
{
    const std::string patch = PatchProgram("nothing");
    StubPatchServer responder;
    StubPatchServer::File slow{patch};
    slow.pieceDelayMs = 2;
    responder.SetFile("p.exe", slow);
    responder.SetVersionReply(1, Md5Hex(patch), "1.1", responder.FileUrl("p.exe"));
    m_env.PointAtService(responder.Port());
    auto* frame = new TestUpdaterFrame(FastTimings());
    std::string rootMode, folderMode;
    frame->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        event.Skip();
        std::string error;
        rootMode = platform::DescribeFolderAccess(wxString::FromUTF8(m_env.DownloadRoot()).ToStdWstring(), error);
        folderMode = platform::DescribeFolderAccess(
            wxString::FromUTF8(m_env.DownloadRoot() + "/" + Md5Hex(patch)).ToStdWstring(), error);
    }, ID_DOWNLOAD_PROGRESS_EVENT);
    EXPECT_TRUE(frame->RunToEnd());
    EXPECT_EQ(rootMode, "700");
    EXPECT_EQ(folderMode, "700");
    DisposeFrame(frame);
}

// Runs a shell line in a second process and waits for it.
void RunSecondProcess(const std::string& line)
{
    platform::Process shell;
    ASSERT_TRUE(shell.Start(L"/bin/sh", {L"-c", wxString::FromUTF8(line).ToStdWstring()})) << shell.LastError();
    ASSERT_EQ(shell.Wait(platform::kWaitForever), platform::WaitResult::Exited);
    ASSERT_EQ(shell.ExitCode(), 0u) << line;
}

// The race of someone who may rename folders on the installation's path: a
// second process moves the download folder away while the signature is
// fetched and puts folders of its own at its name, and once the download is
// sealed it puts its own program at the patch's name there. The genuine
// patch runs, from the folder the updater checked; the planted program
// never does. Both kinds of patch: a program, and a "#!" script.
TEST_F(SignedUpdateTest, AFolderSwappedDuringTheDownloadChangesNothingThatRuns)
{
    const std::string marker = "\nveltra-stand-in-patch\n";
    const std::string game0 = ReadFileBytes(m_env.GamePath());
    const std::string downloads = m_env.DownloadRoot();
    const std::string plantedRan = m_env.m_root + "/planted-program-ran";
    TrustKeys({"maker"});
    const struct {
        const char* title;
        std::string patch;
    } cases[] = {
        {"program", PatchProgram("change")},
        {"script", "#!/bin/sh\nprintf '\\nveltra-stand-in-patch\\n' >> game.exe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        WriteFileBytes(m_env.GamePath(), game0);
        SetMachineValue(wxS("Version"), wxS("1.0"));
        std::filesystem::remove_all(downloads);
        std::filesystem::remove_all(downloads + ".away");
        SetLastErrorInfo(0, wxString());
        const std::string md5 = Md5Hex(c.patch);
        const std::string planted = downloads + "/" + md5;

        StubPatchServer responder;
        StubPatchServer::File signature{Sign("maker", c.patch, Comment("1.1", Md5Hex(game0)))};
        signature.beforeAnswer = [&] {
            RunSecondProcess("mv '" + downloads + "' '" + downloads + ".away' && mkdir -p '" + planted + "'");
        };
        responder.SetFile("p.exe.minisig", signature);
        responder.SetFile("p.exe", {c.patch});
        responder.SetVersionReply(1, md5, "1.1", responder.FileUrl("p.exe"));
        responder.SignAnswersWith(Signer());
        m_env.PointAtService(responder.Port());

        auto* frame = new TestUpdaterFrame(FastTimings());
        bool sealedSwap = false;
        // Sealed and verified, not started yet.
        frame->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
            event.Skip();
            RunSecondProcess("printf '#!/bin/sh\\ntouch \"%s\"\\n' '" + plantedRan + "' > '" + planted +
                             "/own' && chmod 755 '" + planted + "/own' && mv -f '" + planted + "/own' '" + planted +
                             "/patch.exe'");
            sealedSwap = true;
            responder.SetVersionReply(0, "", "", "");
        }, ID_DOWNLOAD_FINISHED_EVENT);
        EXPECT_TRUE(frame->RunToEnd());

        EXPECT_TRUE(sealedSwap);
        EXPECT_TRUE(wxDirExists(wxString::FromUTF8(downloads + ".away"))); // swapped during the fetch
        EXPECT_FALSE(wxFileExists(wxString::FromUTF8(plantedRan)));
        EXPECT_EQ(LastErrorCode, 0) << frame->Log().utf8_str();
        EXPECT_EQ(ReadFileBytes(m_env.GamePath()), game0 + marker);
        EXPECT_EQ(MachineVersion(), wxS("1.1"));
        // The held folder went after the run. What was planted in the new
        // "updates" was never run, and went with the last answer, which
        // offers no patch any more (a pulled patch's folder goes too).
        EXPECT_TRUE(FilesBelow(downloads + ".away").empty());
        EXPECT_TRUE(PatchFilesBelow(downloads).empty());
        DisposeFrame(frame);
    }
}

// A folder above the installation that others can write (a group of the
// players, say): the updater refuses before it asks or downloads anything,
// says why, and starts nothing again.
TEST_F(SignedUpdateTest, AnInstallationOthersCanChangeIsRefused)
{
    const std::string patch = PatchProgram("change");
    StubPatchServer responder;
    responder.SetFile("p.exe", {patch});
    responder.SetVersionReply(1, Md5Hex(patch), "1.1", responder.FileUrl("p.exe"));
    m_env.PointAtService(responder.Port());
    const std::string launcher = m_env.WriteLauncherScript();
    ASSERT_EQ(::chmod(m_env.m_root.c_str(), 0775), 0);

    TestUpdaterFrame* frame = RunUpdater();
    EXPECT_EQ(LastErrorCode, 0x6a);
    EXPECT_TRUE(frame->Log().EndsWith(
        wxS("インストール先のフォルダーを他のユーザーが変更できるため、更新できません。\n  ") +
        wxString::FromUTF8(m_env.m_root) + wxS(": can be written by its group or by others\n更新に失敗しました。 ERROR : 0x6a")))
        << frame->Log().utf8_str();
    EXPECT_EQ(responder.Requests("next.mpac"), 0);
    EXPECT_EQ(responder.Requests("p.exe"), 0);
    EXPECT_FALSE(wxDirExists(wxString::FromUTF8(m_env.DownloadRoot())));
    EXPECT_EQ(MachineVersion(), wxS("1.0"));
    EXPECT_FALSE(RestartAfterUpdate(LastErrorCode, wxString::FromUTF8(launcher), wxString::FromUTF8(m_env.m_installDir)));
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(m_env.RecordPath())));
    DisposeFrame(frame);
}

// The service refuses to publish a patch whose signature the updater would
// refuse.
TEST_F(SignedUpdateTest, PublishPatchChecksTheSignature)
{
    ReferenceService service;
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    const std::string patch = m_keys.Utf8("p.exe");
    WriteFileBytes(patch, "stand-in patch");
    const std::string from(32, 'a');
    const std::string signature = patch + ".minisig";
    ASSERT_FALSE(m_kit.Sign("maker", patch, Comment("1.1", from), signature).empty()) << m_kit.LastError();
    const auto publish = [&](const std::string& version, const std::string& key, std::string& output) {
        return service.RunCommand({"publish-patch", "--db", service.DatabasePath(), "--from-md5", from,
                                   "--version", version, "--patch-file", patch, "--url", "http://h/p.exe",
                                   "--signature", signature, "--key-file", m_kit.PublicKeyPath(key),
                                   "--no-preflight"},
                                  std::string(), &output);
    };
    std::string output;
    EXPECT_EQ(publish("1.1", "maker", output), 0) << output;
    EXPECT_EQ(publish("1.2", "maker", output), 1);
    EXPECT_NE(output.find("signed for version 1.1"), std::string::npos) << output;
    EXPECT_EQ(publish("1.1", "other", output), 1);
    EXPECT_NE(output.find("not trusted"), std::string::npos) << output;
    // A signature needs the patch file it belongs to.
    EXPECT_EQ(service.RunCommand({"publish-patch", "--db", service.DatabasePath(), "--from-md5", from,
                                  "--version", "1.1", "--patch-md5", from, "--url", "http://h/p.exe",
                                  "--signature", signature, "--key-file", m_kit.PublicKeyPath("maker")},
                                 std::string(), &output),
              2);
}

} // namespace
