// The real updater program: started the way the launcher starts it (its
// path as the only argument, the installation as the working folder), it
// runs a chain of two patches from the reference service, records the
// version and starts the stand-in launcher without "SkipUpdate".

#include <gtest/gtest.h>

#include <filesystem>

#include "common/rolloutcohort.h"
#include "common/valuestore.h"
#include "platform/process.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/support/waitfor.h"
#include "tests/updater/flakyserver.h"
#include "tests/updater/updatertestsupport.h"

namespace {

TEST(UpdaterProgram, UpdatesThroughTwoPatchesAndRestartsTheLauncher)
{
    UpdaterEnvironment env;
    ReferenceService service;
    const std::string patch = ReadFileBytes(BinPath("veltra_patch_change"));
    std::string patchMd5;
    ASSERT_TRUE(service.AddPatchFile("p1.1.exe", patch, &patchMd5));
    ASSERT_TRUE(service.AddPatchFile("p1.2.exe", patch));
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string game0 = ReadFileBytes(env.GamePath());
    const std::string marker = "\nveltra-stand-in-patch\n";
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {service.PatchFileUrl("p1.1.exe")}));
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0 + marker), patchMd5, "1.2", {service.PatchFileUrl("p1.2.exe")}));
    ASSERT_TRUE(service.SetCurrentDigest(Md5Hex(game0 + marker + marker)));
    env.PointAtService(service.HttpPort());
    SetRegistryValue("SkipUpdate", wxS("SkipUpdate"));
    const std::string launcher = env.WriteLauncherScript();
    setenv("VELTRA_UPDATER_CLOSE_WHEN_DONE", "0", 1);
    // The toolkit's own libraries leak at exit; the exit code is what counts.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);

    platform::Process updater;
    ASSERT_TRUE(updater.Start(wxString::FromUTF8(BinPath("updater_hermetic")).ToStdWstring(),
                              {wxString::FromUTF8(launcher).ToStdWstring()}, wxString::FromUTF8(env.m_installDir).ToStdWstring()));
    // Three version checks of at least three seconds each.
    ASSERT_EQ(updater.Wait(90000), platform::WaitResult::Exited);
    EXPECT_EQ(updater.ExitCode(), 0u);

    EXPECT_TRUE(WaitFor([&] { return ReadFileBytes(env.RecordPath()) == "started 0\n"; }));
    EXPECT_EQ(ReadFileBytes(env.GamePath()), game0 + marker + marker);
    wxString version;
    EXPECT_TRUE(GetMachineValue(wxS("Version"), version));
    EXPECT_EQ(version, wxS("1.2"));
    wxString skip;
    EXPECT_FALSE(GetRegistryValue("SkipUpdate", skip));
    // Each patch file was asked for once.
    service.LogOnceItHolds("/patches/files/p1.1.exe");
    const std::string log = service.LogOnceItHolds("/patches/files/p1.2.exe");
    EXPECT_NE(log.find("/patches/files/p1.1.exe"), std::string::npos);
    EXPECT_NE(log.find("/patches/files/p1.2.exe"), std::string::npos);
}

// The updater killed in the middle of a download: the next start asks only
// for the rest of the patch, checks the whole and installs it.
TEST(UpdaterProgram, KilledMidDownloadGoesOnAtTheNextStart)
{
    UpdaterEnvironment env;
    ReferenceService service;
    FlakyPatchServer files;
    // The stand-in patch with padding after it (a program runs the same with
    // bytes after its end), large enough that a kill lands in the middle.
    std::string patch = ReadFileBytes(BinPath("veltra_patch_change"));
    patch.append(24 * 1024 * 1024 - patch.size() % 4096, '\0');
    const std::string patchMd5 = Md5Hex(patch);
    files.SetFile("p.exe", patch);
    FlakyPatchServer::Behaviour slow{};
    slow.pieceDelayMs = 10;
    files.SetBehaviour(slow);
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string game0 = ReadFileBytes(env.GamePath());
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {files.Url("p.exe")}));
    ASSERT_TRUE(service.SetCurrentDigest(Md5Hex(game0 + "\nveltra-stand-in-patch\n")));
    env.PointAtService(service.HttpPort());
    test_support::ScopedEnvironment close("VELTRA_UPDATER_CLOSE_WHEN_DONE", "0");
    test_support::ScopedEnvironment leaks("ASAN_OPTIONS", "detect_leaks=0");
    const std::string kept = env.DownloadRoot() + "/" + patchMd5 + "/patch.exe";
    const auto start = [&](platform::Process& updater) {
        return updater.Start(wxString::FromUTF8(BinPath("updater_hermetic")).ToStdWstring(), {},
                             wxString::FromUTF8(env.m_installDir).ToStdWstring());
    };

    platform::Process first;
    ASSERT_TRUE(start(first));
    ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(kept).size() >= 8u * 1024 * 1024; }, std::chrono::seconds(60)));
    ASSERT_TRUE(first.Kill());
    ASSERT_EQ(first.Wait(10000), platform::WaitResult::Exited);
    const std::size_t keptBytes = ReadFileBytes(kept).size();
    ASSERT_LT(keptBytes, patch.size());

    files.SetBehaviour(FlakyPatchServer::Behaviour{});
    platform::Process second;
    ASSERT_TRUE(start(second));
    ASSERT_EQ(second.Wait(90000), platform::WaitResult::Exited);
    wxString version;
    EXPECT_TRUE(GetMachineValue(wxS("Version"), version));
    EXPECT_EQ(version, wxS("1.1"));
    EXPECT_EQ(ReadFileBytes(env.GamePath()), game0 + "\nveltra-stand-in-patch\n");
    // The second start asked for the rest only; the part written before the
    // kill (whole buffers) was not fetched again.
    const std::vector<std::string> ranges = files.Ranges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(keptBytes) + "-");
    EXPECT_LE(files.BytesServed(), static_cast<std::uint64_t>(1.1 * patch.size()));
    EXPECT_TRUE(PatchFilesBelow(env.DownloadRoot()).empty());
}

// A patch that changes nothing: the updater makes the install id, reports
// the failure over HTTPS, and a report it could not send goes at its next
// start.
TEST(UpdaterProgram, ReportsAFailedPatchNowOrAtTheNextStart)
{
    UpdaterEnvironment env;
    ReferenceService service;
    std::string patchMd5;
    ASSERT_TRUE(service.AddPatchFile("p.exe", ReadFileBytes(BinPath("veltra_patch_nothing")), &patchMd5));
    ASSERT_TRUE(service.Start()) << service.LastError();
    const std::string game0 = ReadFileBytes(env.GamePath());
    ASSERT_TRUE(service.PublishPatch(Md5Hex(game0), patchMd5, "1.1", {service.PatchFileUrl("p.exe")}));
    WriteFileBytes(env.m_installDir + "/Doc/cacert.pem", ReadFileBytes(service.CaPath()));
    env.PointAtService(service.HttpPort());
    test_support::ScopedEnvironment close("VELTRA_UPDATER_CLOSE_WHEN_DONE", "0");
    test_support::ScopedEnvironment leaks("ASAN_OPTIONS", "detect_leaks=0");
    const auto run = [&](int httpsPort) {
        test_support::ScopedEnvironment https("VELTRA_SERVICE_HTTPS_PORT", std::to_string(httpsPort));
        platform::Process updater;
        ASSERT_TRUE(updater.Start(wxString::FromUTF8(BinPath("updater_hermetic")).ToStdWstring(), {},
                                  wxString::FromUTF8(env.m_installDir).ToStdWstring()));
        ASSERT_EQ(updater.Wait(60000), platform::WaitResult::Exited);
    };
    const auto tried = [&] {
        std::string output;
        service.RunCommand({"rollout-status", "--db", service.DatabasePath(), "--from-md5", Md5Hex(game0),
                            "--version", "1.1"},
                           std::string(), &output);
        return output;
    };
    const std::string reports = env.DownloadRoot() + "/reports";

    // First with nobody on the HTTPS port: the report stays.
    run(UnusedPort());
    wxString installId;
    ASSERT_TRUE(GetMachineValue(wxS("InstallId"), installId));
    EXPECT_TRUE(IsInstallId(installId.ToStdString())) << installId;
    ASSERT_EQ(FilesBelow(reports).size(), 1u);
    EXPECT_NE(tried().find("tried 0\n"), std::string::npos) << tried();
    // The check carried a cohort (the log keeps its value to itself), never
    // the id.
    const std::string log = service.ReadLog();
    EXPECT_NE(log.find("cohort="), std::string::npos) << log;
    EXPECT_EQ(log.find(installId.ToStdString()), std::string::npos);

    // Then with the service there: the kept report and the new one go; the
    // installation counts once for the release.
    run(service.HttpsPort());
    EXPECT_TRUE(WaitFor([&] { return FilesBelow(reports).empty(); }));
    const std::string status = tried();
    EXPECT_NE(status.find("tried 1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("code 0x61: 1"), std::string::npos) << status;
    wxString sameId;
    ASSERT_TRUE(GetMachineValue(wxS("InstallId"), sameId));
    EXPECT_EQ(sameId, installId);
}

// The updater runs with raised rights: an OpenSSL configuration named in its
// environment must not load code into it.
TEST(UpdaterProgram, LoadsNoOpenSslConfigurationFromItsEnvironment)
{
    UpdaterEnvironment env;
    const std::string mark = env.m_root + "/module-mark";
    const std::string configuration = env.m_root + "/hostile.cnf";
    ASSERT_TRUE(WriteFileBytes(configuration, "openssl_conf = init\n[init]\nproviders = providers\n"
                                              "[providers]\nhostile = hostile\n[hostile]\n"
                                              "module = " VELTRA_HOSTILE_MODULE "\nactivate = 1\n"));
    test_support::ScopedEnvironment conf("OPENSSL_CONF", configuration);
    test_support::ScopedEnvironment marker("VELTRA_HOSTILE_MARK", mark);

    // The configuration is hostile indeed: OpenSSL's own program loads it.
    platform::Process openssl;
    ASSERT_TRUE(openssl.Start(L"/usr/bin/openssl", {L"version"}));
    ASSERT_EQ(openssl.Wait(30000), platform::WaitResult::Exited);
    ASSERT_EQ(ReadFileBytes(mark), "loaded\n");
    std::filesystem::remove(mark);

    // The updater starts its libraries (libcurl asks OpenSSL to load its
    // configuration), checks the version against nobody and ends.
    env.PointAtService(UnusedPort());
    test_support::ScopedEnvironment close("VELTRA_UPDATER_CLOSE_WHEN_DONE", "0");
    test_support::ScopedEnvironment leaks("ASAN_OPTIONS", "detect_leaks=0");
    platform::Process updater;
    ASSERT_TRUE(updater.Start(wxString::FromUTF8(BinPath("updater_hermetic")).ToStdWstring(), {},
                              wxString::FromUTF8(env.m_installDir).ToStdWstring()));
    ASSERT_EQ(updater.Wait(60000), platform::WaitResult::Exited);
    EXPECT_FALSE(std::filesystem::exists(mark));
}

} // namespace
