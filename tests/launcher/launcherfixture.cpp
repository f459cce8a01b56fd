#include "tests/launcher/launcherfixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include "client/sessionexchange.h"
#include "client/worker.h"
#include "common/folders.h"
#include "common/valuestore.h"
#include "launcher/noticepane.h"
#include "platform/usersecrets.h"
#include "tests/support/waitfor.h"

namespace {

void WriteFile(const wxString& path, const std::string& content)
{
    // An output stream creates a missing file but not its folders, so these have to exist before
    // it opens.
    std::filesystem::create_directories(std::filesystem::path(path.ToStdString()).parent_path());
    std::ofstream(path.ToStdString(), std::ios::binary) << content;
}

// Records where and with what it was started, next to itself.
const char kStandInUpdater[] =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$(dirname \"$0\")/updater-record.txt\"\n";

// A port the system just handed out and took back.
int UnusedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Returned unchanged when socket, bind or getsockname fails.
    int port = 9;
    // sin_port is still zero here, which lets the system choose a free port; getsockname then
    // tells which one it was.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // The socket never listened, and closing it gives the port back, so a connection to it is
    // refused as long as nobody else takes the port.
    if (fd >= 0)
        close(fd);
    return port;
}

} // namespace

int ExpectDataManager::OnInvoked(dialogSaveDataManagerEx* dialog) const
{
    // The manager's one text is its status; it says "checking" while the
    // list request runs.
    wxStaticText* status = FindFirst<wxStaticText>(dialog);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, hence the
    // explicit failure and return before status is used.
    if (!status) {
        ADD_FAILURE() << "the manager shows no status";
        return wxID_CANCEL;
    }
    EXPECT_TRUE(WaitFor([status] { return status->GetLabel() != wxS("*クラウドデータの確認中*"); }))
        << "the list request did not end";
    EXPECT_EQ(status->GetLabel(), m_status);
    return wxID_CANCEL;
}

int ExpectLogin::OnInvoked(dialogLoginEx* dialog) const
{
    std::vector<wxTextCtrl*> fields;
    std::vector<wxCheckBox*> boxes;
    CollectWindows(dialog, fields);
    CollectWindows(dialog, boxes);
    EXPECT_EQ(fields.size(), 2u);
    EXPECT_EQ(boxes.size(), 2u);
    // The lines below index both vectors, so a dialog with other controls ends here, after the
    // failures above were recorded.
    if (fields.size() != 2 || boxes.size() != 2)
        return m_result;
    // The prefill has to be compared before the typing below overwrites it.
    if (m_checkPrefill) {
        EXPECT_EQ(dialog->GetMailAddress(), m_prefillMail);
        EXPECT_EQ(dialog->GetPassword(), m_prefillPassword);
    }
    if (m_type) {
        fields[0]->SetValue(m_mail);
        fields[1]->SetValue(m_password);
        boxes[0]->SetValue(m_save);
    }
    boxes[1]->SetValue(m_offline);
    return m_result;
}

void LauncherTest::SetUp()
{
    ASSERT_TRUE(m_temporaryHome.Create("veltra-launcher-"));
    m_home = m_temporaryHome.Folder();
    UseUnreachableService();
    // As the main window does: tests write the sign-in data before making one.
    SetSecretSealer(platform::SealForUser, platform::OpenForUser);

    // A program path with a space: it must reach the updater as one argument.
    m_programPath = Path("Program Files") + wxFILE_SEP_PATH + "launcher";
    // The installation lies below the temporary home, so removing the home removes it too.
    m_install = Path("install");
    WriteFile(InstallPath("Doc/cacert.pem"), "not a certificate\n");
    WriteFile(InstallPath("updater.exe"), kStandInUpdater);
    // The updater is a shell script and can only be started as a program with the execute
    // permission.
    wxFileName(InstallPath("updater.exe")).SetPermissions(wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE);
    WriteFile(InstallPath("game/game.exe"), "stand-in game 1.0\n");
    ASSERT_TRUE(SetMachineValue("Version", "1.0.0"));

    m_savedCwd = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(m_install));
    // The opener captures this fixture, so TearDown has to replace it before the object is gone.
    SetBrowserOpener([this](const wxString& url) {
        m_browserCalls.push_back(url);
        return true;
    });
}

void LauncherTest::TearDown()
{
    DestroyFrame();
    // The window's end sends the end of its session; it goes before the service.
    EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
    SetSessionCaBundle(wxString());
    SetBrowserOpener([](const wxString& url) { return wxLaunchDefaultBrowser(url); });
    wxSetWorkingDirectory(m_savedCwd);
    m_service.reset();
    m_temporaryHome.Remove();
}

void LauncherTest::StartService(const ReferenceServiceOptions& options)
{
    m_service = std::make_unique<ReferenceService>(options);
    ASSERT_TRUE(m_service->AddUser(kMail, kUserName, kPassword)) << m_service->LastError();
    ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    PointAtService();
    ASSERT_TRUE(wxCopyFile(wxString(m_service->CaPath()), InstallPath("Doc/cacert.pem")));
    // As a main window sets it from the installation (windows opened without one).
    SetSessionCaBundle(InstallPath("Doc/cacert.pem"));
    ASSERT_TRUE(SetMachineValue("AppKey", wxString(m_service->AppKey())));
}

void LauncherTest::PointAtService()
{
    wxSetEnv("VELTRA_SERVICE_HOST", wxString(m_service->Host()));
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", wxString::Format("%d", m_service->HttpPort()));
    wxSetEnv("VELTRA_SERVICE_HTTPS_PORT", wxString::Format("%d", m_service->HttpsPort()));
}

void LauncherTest::UseUnreachableService()
{
    // A loopback port nothing listens on: connections are refused at once.
    // (Not a low port: browsers refuse those before trying.)
    const wxString port = wxString::Format("%d", UnusedLoopbackPort());
    wxSetEnv("VELTRA_SERVICE_HOST", "127.0.0.1");
    wxSetEnv("VELTRA_SERVICE_HTTP_PORT", port);
    wxSetEnv("VELTRA_SERVICE_HTTPS_PORT", port);
}

std::string LauncherTest::GameDigest() const
{
    wxString digest;
    GetFileMD5String(InstallPath("game/game.exe"), digest);
    return digest.ToStdString();
}

LauncherTimings LauncherTest::FastTimings(long workerMinimum)
{
    // Only these two values change; the notice load limits keep their defaults, and tests that
    // need short ones set them on the result.
    LauncherTimings timings;
    timings.pollMilliseconds = 5;
    timings.workerMinimumMilliseconds = workerMinimum;
    return timings;
}

TestFrame* LauncherTest::MakeFrame(bool skipUpdate, bool runStartup)
{
    return MakeFrame(skipUpdate, runStartup, FastTimings());
}

TestFrame* LauncherTest::MakeFrame(bool skipUpdate, bool runStartup, const LauncherTimings& timings)
{
    DestroyFrame();
    m_frame = new TestFrame(m_programPath, skipUpdate, timings, runStartup);
    return m_frame;
}

void LauncherTest::DestroyFrame()
{
    // A window that closed itself may already be deleted. The pointer is only looked up in the
    // toolkit's list here, not followed, and is then forgotten.
    if (!m_frame || !wxTopLevelWindows.Find(m_frame)) {
        m_frame = nullptr;
        return;
    }
    // The ProcessIdle below may still reach this window, which must not begin its start sequence
    // while it is being deleted.
    m_frame->StartNothingOnIdle();
    m_frame->Destroy();
    m_frame = nullptr;
    // Deletes the window (and anything else scheduled for deletion).
    wxTheApp->ProcessIdle();
}

void LauncherTest::OpenDataManagerExpecting(TestFrame* frame, const wxString& status)
{
    wxString user;
    if (!GetRegistryValue("LastSignInUser", user) || user.empty()) {
        ASSERT_TRUE(SetRegistryValue("LastSignInUser", kUserName));
        frame->UpdateSignInState(false, wxString());
    }
    wxButton* button = FindButton(frame, wxS("データ管理"));
    ASSERT_NE(button, nullptr);
    // IsThisEnabled looks at the button's own state and ignores a disabled parent.
    ASSERT_TRUE(button->IsThisEnabled());
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    wxTEST_DIALOG(button->ProcessWindowEvent(click), ExpectDataManager(status));
}

std::vector<std::string> LauncherTest::UpdaterRecord() const
{
    // Without a record the stream fails to open and the result is empty, which means that no
    // updater has written one. An updater started with two arguments gives three lines, the folder
    // first.
    std::ifstream file(InstallPath("updater-record.txt").ToStdString());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}
