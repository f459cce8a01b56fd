// Process start-up as the programs do it (sockets and libcurl initialised on
// the main thread), and a private home so nothing touches the user's files.
#include <memory>

#include <curl/curl.h>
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
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        m_home = std::make_unique<test_support::TestHome>("veltra-client-home");
        ASSERT_TRUE(m_home->Made());
    }

    void TearDown() override
    {
        ServiceClient::Destroy();
        curl_global_cleanup();
        wxSocketBase::Shutdown();
        m_home.reset();
    }

private:
    std::unique_ptr<test_support::TestHome> m_home;
};

::testing::Environment* const g_clientEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

} // namespace
