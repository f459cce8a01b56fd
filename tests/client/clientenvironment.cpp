// Process start-up as the programs do it (sockets and libcurl initialised on
// the main thread), and a private home so nothing touches the user's files.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include "common/serviceclient.h"

namespace {

class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(wxSocketBase::Initialize());
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);

        m_home = wxFileName::CreateTempFileName(wxS("veltra-client-home"));
        wxRemoveFile(m_home);
        wxFileName::Mkdir(m_home, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
        const wxString sep = wxFILE_SEP_PATH;
        wxSetEnv(wxS("XDG_DATA_HOME"), m_home + sep + wxS("data"));
        wxSetEnv(wxS("XDG_STATE_HOME"), m_home + sep + wxS("state"));
        wxSetEnv(wxS("XDG_CONFIG_HOME"), m_home + sep + wxS("config"));
        wxSetEnv(wxS("VELTRA_REGISTRY_HKCU"), m_home + sep + wxS("hkcu"));
        wxSetEnv(wxS("VELTRA_REGISTRY_HKLM"), m_home + sep + wxS("hklm"));
    }

    void TearDown() override
    {
        ServiceClient::Destroy();
        curl_global_cleanup();
        wxSocketBase::Shutdown();
        wxFileName::Rmdir(m_home, wxPATH_RMDIR_RECURSIVE);
    }

private:
    wxString m_home;
};

::testing::Environment* const g_clientEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

} // namespace
