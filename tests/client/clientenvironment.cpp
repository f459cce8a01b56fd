// Process start-up as the programs do it (sockets initialised on the main
// thread; libcurl set up by the first transfer and released at the end), and
// a private home so nothing touches the user's files.
#include <memory>

#include <gtest/gtest.h>
#include <wx/socket.h>

#include "client/serviceclient.h"
#include "tests/support/testhome.h"

namespace {

class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(wxSocketBase::Initialize());
        m_home = std::make_unique<test_support::TestHome>("veltra-client-home");
        ASSERT_TRUE(m_home->Made());
    }

    void TearDown() override
    {
        ServiceClient::Destroy();
        ReleaseCurl();
        wxSocketBase::Shutdown();
        m_home.reset();
    }

private:
    std::unique_ptr<test_support::TestHome> m_home;
};

::testing::Environment* const g_clientEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

} // namespace
