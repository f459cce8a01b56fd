// The Windows sign-in worker (libcurl on the static OpenSSL, Winsock) against
// the reference service running natively on loopback. The test command
// starts the service with its demo account and tells where through the
// environment:
//   VELTRA_WINDOWS_TEST_SERVICE  the service folder (Windows path): ports,
//                                ca.pem, app.key, other-ca.pem (a CA that
//                                did not issue the service's certificate)
//   VELTRA_DEMO_PASSWORD         the password of demo@example.com

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "ui/libraries.h"
#include "client/serviceclient.h"
#include "common/valuestore.h"
#include "gamedata/savedata.h"
#include "launcher/accountcheck.h"
#include "tests/windows/nativeservice.h"

namespace {

// The events a worker queues, as its window would receive them.
class Recorder : public wxEvtHandler {
public:
    Recorder() { Bind(wxEVT_THREAD, &Recorder::OnEvent, this, ID_ACCOUNT_CHECK_EVENT); }

    // Pumps pending events until one of the states arrives; null on time-out.
    const wxThreadEvent* WaitFor(std::initializer_list<int> states)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const wxThreadEvent& event : m_events)
                if (std::find(states.begin(), states.end(), event.GetInt()) != states.end())
                    return &event;
            if (wxAppConsole* app = wxAppConsole::GetInstance())
                app->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

private:
    void OnEvent(wxThreadEvent& event) { m_events.push_back(event); }
    std::vector<wxThreadEvent> m_events;
};

class NativeServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitialiseLibraries(); }
    static void TearDownTestSuite() { ReleaseLibraries(); }

    void SetUp() override
    {
        if (!NativeServiceGiven(m_folder, m_password))
            GTEST_SKIP() << "no reference service given (scripts/test.d/windows.sh starts one)";
        ASSERT_TRUE(PointAtNativeService(m_folder));
        ServiceClient::Destroy();
    }

    void TearDown() override { ServiceClient::Destroy(); }

    // Runs one sign-in; the event of its result or failure.
    wxThreadEvent SignIn(const wxString& mail, const wxString& password, const wxString& caPath)
    {
        Recorder recorder;
        auto* worker = new AccountCheckThread(WorkerChannel::Open(&recorder), mail, password, wxS("PC-01"), caPath, 0);
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        // Whichever ends the sign-in: waiting for the result alone would
        // sit out the whole time-out on every failure.
        const wxThreadEvent* result = recorder.WaitFor({ACCOUNT_CHECK_RESULT, ACCOUNT_CHECK_FAILED});
        EXPECT_NE(result, nullptr);
        // Detached: it ends by itself shortly after its last event.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return result ? *result : wxThreadEvent();
    }

    wxString CaPath() const { return m_folder + "\\ca.pem"; }

    wxString m_folder;
    wxString m_password;
};

TEST_F(NativeServiceTest, SignInOutcomesOverHttps)
{
    const struct {
        const char* name;
        wxString mail;
        bool rightPassword;
        long returnCode;
    } cases[] = {
        {"signed in", wxS("demo@example.com"), true, 0},
        {"unknown user", wxS("nobody@example.com"), true, 3},
        {"wrong password", wxS("demo@example.com"), false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxThreadEvent result = SignIn(c.mail, c.rightPassword ? m_password : wxS("wrong"), CaPath());
        ASSERT_EQ(result.GetInt(), ACCOUNT_CHECK_RESULT);
        EXPECT_EQ(result.GetExtraLong(), c.returnCode);
        if (c.returnCode == 0) {
            EXPECT_FALSE(result.GetString().empty()) << "a session key";
        }
    }
}

TEST_F(NativeServiceTest, CertificateOfAnotherAuthorityFailsTheSignIn)
{
    // other-ca.pem: a real authority that did not issue the service's
    // certificate.
    const wxThreadEvent result = SignIn(wxS("demo@example.com"), m_password, m_folder + "\\other-ca.pem");
    EXPECT_EQ(result.GetInt(), ACCOUNT_CHECK_FAILED);
}

// The save calls take the key over HTTPS (the CA of the service folder, as
// the installation's bundle), and the end of the session stops them.
TEST_F(NativeServiceTest, TheEndOfTheSessionStopsItsSaveCalls)
{
    const wxThreadEvent result = SignIn(wxS("demo@example.com"), m_password, CaPath());
    ASSERT_EQ(result.GetInt(), ACCOUNT_CHECK_RESULT);
    const wxString key = result.GetString();
    const auto listCode = [&key] {
        int code = -1;
        std::int64_t updatedAt = 0;
        EXPECT_TRUE(RequestSaveDataList(key, wxS("demo"), code, updatedAt));
        return code;
    };
    EXPECT_EQ(listCode(), 0);
    EXPECT_TRUE(EndServiceSession(key));
    EXPECT_EQ(listCode(), 1) << "sign-in expired";
}

} // namespace
