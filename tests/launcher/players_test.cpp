// The launcher's library as the program players get links it (the gate of
// the hermetic overrides closed): the environment names neither its
// installation nor its service.

#include <gtest/gtest.h>

#include "buildsettings.h"
#include "client/serviceclient.h"
#include "launcher/app.h"
#include "platform/testoverrides.h"
#include "tests/support/testhome.h"

namespace {

TEST(LauncherPlayersBuild, InstallationAndServiceAreItsOwn)
{
    ASSERT_FALSE(platform::HonoursTestOverrides());
    test_support::ScopedEnvironment install("VELTRA_INSTALL_DIR", "/tmp/forged-installation");
    test_support::ScopedEnvironment host("VELTRA_SERVICE_HOST", "forger.invalid");
    test_support::ScopedEnvironment https("VELTRA_SERVICE_HTTPS_PORT", "8443");
    EXPECT_EQ(ResolveInstallDirectory("/opt/veltra/launcher"), wxS("/opt/veltra"));
    EXPECT_EQ(GetServiceHost(), wxString::FromUTF8(VELTRA_SERVICE_HOST));
    EXPECT_EQ(GetServiceHttpsPort(), VELTRA_SERVICE_HTTPS_PORT);
}

} // namespace
