// The libraries as the programs players get link them (the gate of the
// hermetic overrides closed): nothing of the environment moves the service,
// the installation, the machine-wide store or the computer's name, and an
// installation without its key file refuses an unsigned patch.
//
// This binary writes no value: with the overrides closed the stores would be
// the machine's own.

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "buildsettings.h"
#include "client/serviceclient.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/testoverrides.h"
#include "tests/support/tempfolder.h"
#include "tests/support/waitfor.h"
#include "tests/updater/updatertestsupport.h"
#include "updater/app.h"
#include "updater/filedownload.h"

namespace {

TEST(PlayersBuild, TheEnvironmentChangesNoServiceStoreInstallationOrMachine)
{
    ASSERT_FALSE(platform::HonoursTestOverrides());
    test_support::ScopedEnvironment host("VELTRA_SERVICE_HOST", "forger.invalid");
    test_support::ScopedEnvironment http("VELTRA_SERVICE_HTTP_PORT", "8080");
    test_support::ScopedEnvironment https("VELTRA_SERVICE_HTTPS_PORT", "8443");
    test_support::ScopedEnvironment machine("VELTRA_REGISTRY_HKLM", "/tmp/forged-machine-store");
    test_support::ScopedEnvironment user("VELTRA_REGISTRY_HKCU", "/tmp/forged-user-store");
    test_support::ScopedEnvironment install("VELTRA_INSTALL_DIR", "/tmp/forged-installation");
    test_support::ScopedEnvironment computer("VELTRA_COMPUTER_NAME", "FORGED");

    EXPECT_EQ(GetServiceHost(), wxString::FromUTF8(VELTRA_SERVICE_HOST));
    EXPECT_EQ(GetServiceHttpPort(), VELTRA_SERVICE_HTTP_PORT);
    EXPECT_EQ(GetServiceHttpsPort(), VELTRA_SERVICE_HTTPS_PORT);
    EXPECT_EQ(platform::RegistryRootFolder(platform::RegistryRoot::LocalMachine), "/var/lib/veltra/registry");
    EXPECT_NE(platform::RegistryRootFolder(platform::RegistryRoot::CurrentUser), "/tmp/forged-user-store");
    EXPECT_EQ(UpdaterInstallationFolder(), UpdaterProgramFolder());
    EXPECT_NE(platform::GetComputerName(), L"FORGED");
}

TEST(PlayersBuild, MissingKeyFileRefusesAnUnsignedPatchWithoutFetchingIt)
{
    test_support::TempFolder installation("veltra-players");
    const wxString keyPath = wxString::FromUTF8(installation.Path().string() + "/Doc/update-keys.pub");
    PatchTrust trust;
    trust.keys = LoadTrustedKeys(keyPath);
    ASSERT_EQ(trust.keys.state, TrustedKeys::State::Unreadable);
    EXPECT_NE(trust.keys.reason.find(keyPath.utf8_string()), std::string::npos) << trust.keys.reason;

    // The forger's patch matches the digest it announces.
    StubPatchServer forger;
    const std::string patch = "#!/bin/sh\ntouch '" + installation.Path().string() + "/ran'\n";
    forger.SetFile("patch.exe", {patch});
    DownloadOptions options;
    options.trust = trust;
    DownloadReceiver receiver;
    auto channel = WorkerChannel::Open(&receiver);
    const wxString root = wxString::FromUTF8(installation.Path().string() + "/updates");
    auto* worker = new ObservedWorker(channel, wxString::FromUTF8(forger.FileUrl("patch.exe")), root,
                                      wxString::FromUTF8(Md5Hex(patch)), options);
    std::future<void> ended = worker->ended.get_future();
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(WaitFor([&] { return receiver.finished; }, std::chrono::seconds(60)));
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    EXPECT_EQ(receiver.errorCode, kErrorPatchSignatureRefused);
    EXPECT_FALSE(receiver.patch);
    EXPECT_EQ(forger.Requests("patch.exe"), 0);
    EXPECT_EQ(forger.Requests("patch.exe.minisig"), 0);
    EXPECT_TRUE(FilesBelow(installation.Path()).empty());
}

} // namespace
