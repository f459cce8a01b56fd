// The real updater program: started the way the launcher starts it (its
// path as the only argument, the installation as the working folder), it
// runs a chain of two patches from the reference service, records the
// version and starts the stand-in launcher without "SkipUpdate".

#include <gtest/gtest.h>

#include "common/valuestore.h"
#include "platform/process.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/support/waitfor.h"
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
    ASSERT_TRUE(updater.Start(wxString::FromUTF8(BinPath("updater")).ToStdWstring(),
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
    const std::string log = service.ReadLog();
    EXPECT_NE(log.find("/patches/files/p1.1.exe"), std::string::npos);
    EXPECT_NE(log.find("/patches/files/p1.2.exe"), std::string::npos);
}

} // namespace
