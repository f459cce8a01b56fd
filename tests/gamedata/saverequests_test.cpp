// The three save data requests over real loopback HTTP: against the reference
// service for the round trip and its return codes, and against a small stub
// for replies the reference service never sends.

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <msgpack.hpp>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/socket.h>

#include "common/errorcodes.h"
#include "common/folders.h"
#include "common/savelimits.h"
#include "common/lasterror.h"
#include "client/serviceclient.h"
#include "client/sessionexchange.h"
#include "common/valuestore.h"
#include "launcher/accountcheck.h"
#include "gamedata/savedata.h"
#include "launcher/savedata/saveworkers.h"
#include "tests/gamedata/saveenvironment.h"
#include "tests/servicefixture/referenceservice.h"
#include "tests/servicefixture/testcertificates.h"
#include "tests/support/tempfolder.h"
#include "tests/support/waitfor.h"

namespace {

// Sockets and libcurl are set up once, on the main thread, as the programs do.
class NetworkEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test. libcurl's global setup has to be done before
    // worker threads use the library.
    void SetUp() override
    {
        ASSERT_TRUE(wxSocketBase::Initialize());
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    }
    // Undoes the setup in reverse order. The service client goes first, while libcurl is still
    // initialized.
    void TearDown() override
    {
        ServiceClient::Destroy();
        curl_global_cleanup();
        wxSocketBase::Shutdown();
    }
};

::testing::Environment* const g_network = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// Points the service address at loopback ports (the HTTPS one the plain
// one unless given) and the save calls' trust at a CA bundle, for one scope.
class ServiceAt {
public:
    // With only one port given, both addresses use it: ServiceAt(5000) sends plain and TLS calls
    // alike to 5000. The settings belong to the whole process, so two scopes cannot hold different
    // addresses at the same time.
    ServiceAt(int httpPort, int httpsPort = -1, const std::string& caPath = std::string())
    {
        ::setenv("VELTRA_SERVICE_HOST", "127.0.0.1", 1);
        ::setenv("VELTRA_SERVICE_HTTP_PORT", std::to_string(httpPort).c_str(), 1);
        ::setenv("VELTRA_SERVICE_HTTPS_PORT", std::to_string(httpsPort < 0 ? httpPort : httpsPort).c_str(), 1);
        SetSessionCaBundle(wxString::FromUTF8(caPath));
    }
    explicit ServiceAt(const ReferenceService& service)
        : ServiceAt(service.HttpPort(), service.HttpsPort(), service.CaPath())
    {
    }
    // Removes the variables instead of putting earlier values back. When an inner scope ends, the
    // settings of an outer one are gone too, so no service call should follow it there.
    ~ServiceAt()
    {
        ::unsetenv("VELTRA_SERVICE_HOST");
        ::unsetenv("VELTRA_SERVICE_HTTP_PORT");
        ::unsetenv("VELTRA_SERVICE_HTTPS_PORT");
        SetSessionCaBundle(wxString());
    }
};

// The certificates of the stubs, made once: the service fixture's CA and
// a certificate for 127.0.0.1 it signed.
const TestCertificatePaths& StubCertificates()
{
    // Declared before the paths because the certificates are written into it. Both are static, so
    // the files stay on disk for each stub of the run.
    static test_support::TempFolder folder("veltra-stub-tls");
    static const TestCertificatePaths paths = [] {
        TestCertificatePaths made;
        std::string error;
        EXPECT_TRUE(MakeTestCertificates(folder.Utf8(), made, error)) << error;
        return made;
    }();
    return paths;
}

// A port bound once and released: nothing listens there.
int ClosedLoopbackPort()
{
    // The port in the zeroed address is 0, which asks the system to choose a free one; getsockname
    // then reads back the choice. If either call fails, port 1 is returned as a stand-by.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(socket);
    return bound ? ntohs(address.sin_port) : 1;
}

const char* const kEmail = "sakura@example.com";
const char* const kUserName = "さくら";
// The blank, '&', '=' and '?' have a meaning of their own in URLs and form bodies, so each sign-in
// also covers a password that needs escaping there.
const char* const kPassword = "pass word&=?";

wxString UserName() { return wxString::FromUTF8(kUserName); }

// Always returns an object, even when adding the user or starting has failed, since EXPECT only
// records the failure. SaveRequestsTest checks IsRunning for that reason. The default session life
// is one hour; the expiry test passes one second.
std::unique_ptr<ReferenceService> StartService(std::int64_t sessionTtlSeconds = 3600)
{
    ReferenceServiceOptions options;
    options.sessionTtlSeconds = sessionTtlSeconds;
    auto service = std::make_unique<ReferenceService>(options);
    EXPECT_TRUE(service->AddUser(kEmail, kUserName, kPassword)) << service->LastError();
    EXPECT_TRUE(service->Start()) << service->LastError();
    return service;
}

// The launcher's own sign-in; the service's session key, empty on failure.
wxString SignIn(const ReferenceService& service)
{
    // Stores a machine value, so callers create their SaveEnvironment before signing in. A
    // ServiceAt for the same service must be in force as well, because that is where the address
    // comes from.
    SetMachineValue(wxS("AppKey"), wxString::FromUTF8(service.AppKey()));
    // The thread object is never started. Its request method is called directly and runs on the
    // test's own thread, which is why the channel needs no window.
    AccountCheckThread signIn(WorkerChannel::Open(nullptr), wxString::FromUTF8(kEmail), wxString::FromUTF8(kPassword), wxS("machine"),
                              wxString::FromUTF8(service.CaPath()), 0);
    // -1 differs from the success code 0, so the check below fails if the call never writes a
    // return code.
    std::int32_t returnCode = -1;
    wxString sessionKey;
    EXPECT_TRUE(signIn.StartAccountCheckHttps(returnCode, sessionKey, wxString::FromUTF8(kEmail),
                                              wxString::FromUTF8(kPassword), wxS("machine")));
    EXPECT_EQ(returnCode, 0);
    return sessionKey;
}

// One service runs for the whole suite, and its user and uploaded packages carry over from test to
// test. The registry root, the address and the folders are new for each test.
class SaveRequestsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = StartService(); }
    static void TearDownTestSuite() { s_service.reset(); }

    void SetUp() override
    {
        // StartService can hand back a service that is not running; stopping here spares the test
        // body a row of misleading connection errors.
        ASSERT_TRUE(s_service && s_service->IsRunning());
        SetLastErrorInfo(0, wxEmptyString);
    }

    wxString Save() const { return m_folders / wxS("save"); }

    static std::unique_ptr<ReferenceService> s_service;
    SaveEnvironment m_environment;
    // Dereferences s_service while the fixture is being constructed, before SetUp has checked it.
    // This relies on SetUpTestSuite having run and on StartService never returning null.
    ServiceAt m_address{*s_service};
    TempFolder m_folders;
};

std::unique_ptr<ReferenceService> SaveRequestsTest::s_service;

TEST_F(SaveRequestsTest, UploadListAndDownloadRoundTrip)
{
    const wxString session = SignIn(*s_service);
    ASSERT_FALSE(session.empty());

    int code = -1;
    std::int64_t updatedAt = 0;
    ASSERT_TRUE(RequestSaveDataList(session, UserName(), code, updatedAt)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_EQ(code, 0);
    // Holds only while no other test of the suite has uploaded for this user, so this test has to
    // stay ahead of those that do.
    EXPECT_LT(updatedAt, 1) << "nothing uploaded yet";

    const FileTree tree = {{wxString::FromUTF8("セーブ/データ01.sav"), std::string(3000, 's')},
                           {wxS("system.dat"), "system"},
                           {wxS("empty.bin"), ""}};
    WriteTree(Save(), tree);
    // Gives Save0 to Save7 the values 7 to 14; the 14 is looked for in Save7 at the end.
    SaveEnvironment::SetEightNumbers(7);
    SavePackage uploaded;
    ASSERT_TRUE(PackSaveData(Save(), uploaded));

    // Taken before the upload, so the service's time must lie between this value and the clock
    // after the list call. Both limits are inclusive because the times are whole seconds.
    const std::int64_t before = std::time(nullptr);
    // Set back before each request, so that a 0 afterwards was written by that request and is not
    // left over from the one before.
    code = -1;
    ASSERT_TRUE(RequestSaveDataUpload(session, uploaded, code)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_EQ(code, 0);

    code = -1;
    ASSERT_TRUE(RequestSaveDataList(session, UserName(), code, updatedAt));
    EXPECT_EQ(code, 0);
    EXPECT_GE(updatedAt, before);
    EXPECT_LE(updatedAt, std::int64_t(std::time(nullptr)));

    code = -1;
    SavePackage downloaded;
    ASSERT_TRUE(RequestSaveDataDownload(session, UserName(), code, downloaded));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(downloaded, uploaded);
    EXPECT_EQ(LastErrorCode, 0);

    // Clears the numbers so that the 14 checked below can only come from the downloaded package.
    SaveEnvironment::SetEightNumbers(0);
    // The folder "restored" does not exist yet, so this also covers a restore that has no old data
    // to replace.
    ASSERT_TRUE(RestoreSaveData(m_folders / wxS("restored"), downloaded));
    EXPECT_EQ(ReadTree(m_folders / wxS("restored")), tree);
    EXPECT_EQ(SaveEnvironment::SaveNumber(7), 14);
}

// The session key goes to the HTTPS listener only: each save call arrives
// there and none at the plain-HTTP one, and with a CA bundle that does not
// vouch for the service none leaves at all.
TEST(SaveRequestsOverTls, EachCallArrivesAtTheHttpsListenerOnly)
{
    // A service of its own keeps the requests and the log checked at the end free of other tests'
    // calls.
    const std::unique_ptr<ReferenceService> service = StartService();
    SaveEnvironment environment;
    TempFolder folders;
    // The lambda ends the sign-in's ServiceAt before the next one begins. Were it still alive, its
    // destructor would later remove the settings the next scope made.
    const wxString session = [&] {
        ServiceAt address(*service);
        return SignIn(*service);
    }();
    ASSERT_FALSE(session.empty());
    WriteTree(folders / wxS("save"), {{wxS("system.dat"), "system"}});
    SaveEnvironment::SetEightNumbers(1);
    SavePackage package;
    ASSERT_TRUE(PackSaveData(folders / wxS("save"), package));

    const auto makeCalls = [&] {
        int codes[3] = {-1, -1, -1};
        std::int64_t updatedAt = 0;
        SavePackage downloaded;
        // A braced list is evaluated from left to right, so the upload is finished before the list
        // and the download ask for its data.
        const bool answered[3] = {RequestSaveDataUpload(session, package, codes[0]),
                                  RequestSaveDataList(session, UserName(), codes[1], updatedAt),
                                  RequestSaveDataDownload(session, UserName(), codes[2], downloaded)};
        return std::make_pair(std::vector<bool>(answered, answered + 3), std::vector<int>(codes, codes + 3));
    };
    {
        // A bundle of another authority: the service is not the one trusted.
        ServiceAt address(service->HttpPort(), service->HttpsPort(), StubCertificates().caCertificate);
        SetLastErrorInfo(0, wxEmptyString);
        const auto [answered, codes] = makeCalls();
        EXPECT_EQ(answered, std::vector<bool>(3, false));
        // The return codes keep their -1, which shows that no reply was read. The connection was
        // refused over its certificate, a transfer failure (0x57), unlike the 0x56 of a host that
        // cannot be reached.
        EXPECT_EQ(codes, std::vector<int>(3, -1));
        EXPECT_EQ(LastErrorCode, 0x57);
    }
    ServiceAt address(*service);
    const auto [answered, codes] = makeCalls();
    EXPECT_EQ(answered, std::vector<bool>(3, true)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_EQ(codes, std::vector<int>(3, 0));

    const std::vector<std::string> overTls{"https"};
    // Comparing with the whole list, not just looking for "https" in it, makes the test fail if
    // the plain listener took the request as well.
    EXPECT_EQ(service->ListenersThatTook("POST", "/products/12/save_data/upload.mpac"), overTls);
    EXPECT_EQ(service->ListenersThatTook("GET", "/products/12/save_data.mpac"), overTls);
    EXPECT_EQ(service->ListenersThatTook("GET", "/products/12/save_data/1/download.mpac"), overTls);
    EXPECT_EQ(service->ReadLog().find("session key over plain HTTP"), std::string::npos);
}

// The whole round trip through two instances of the service that share one
// PostgreSQL database, as behind a load balancer: signed in and uploaded
// through one, listed and downloaded through the other.
TEST(SaveRequestsOnTwoInstances, UploadThroughOneDownloadThroughTheOther)
{
    // The user, the session and the upload are all made through the first instance. The second can
    // know them only from the shared database.
    ReferenceServiceOptions options;
    options.store = StoreKind::Postgres;
    ReferenceService first(options);
    ASSERT_TRUE(first.AddUser(kEmail, kUserName, kPassword)) << first.LastError();
    ASSERT_TRUE(first.Start()) << first.LastError();
    // Set only after the first instance has started, and read from it, so that the second joins
    // that database instead of using one of its own.
    options.sharedDatabase = first.DatabasePath();
    ReferenceService second(options);
    ASSERT_TRUE(second.Start()) << second.LastError();
    SaveEnvironment environment;
    TempFolder folders;

    SavePackage uploaded;
    wxString session;
    {
        // This scope must close before the ServiceAt for the second instance is made, as its
        // destructor removes the address settings.
        ServiceAt address(first);
        session = SignIn(first);
        ASSERT_FALSE(session.empty());
        WriteTree(folders / wxS("save"), {{wxS("system.dat"), "system"}});
        SaveEnvironment::SetEightNumbers(3);
        ASSERT_TRUE(PackSaveData(folders / wxS("save"), uploaded));
        int code = -1;
        ASSERT_TRUE(RequestSaveDataUpload(session, uploaded, code)) << FormatLastErrorCode(LastErrorCode);
        EXPECT_EQ(code, 0);
    }
    ServiceAt address(second);
    int code = -1;
    std::int64_t updatedAt = 0;
    ASSERT_TRUE(RequestSaveDataList(session, UserName(), code, updatedAt)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_EQ(code, 0);
    EXPECT_GE(updatedAt, 1);
    SavePackage downloaded;
    code = -1;
    ASSERT_TRUE(RequestSaveDataDownload(session, UserName(), code, downloaded)) << FormatLastErrorCode(LastErrorCode);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(downloaded, uploaded);
}

// The download's report waits out the minimum duration, its work does not:
// the save folder and the numbers are restored while the worker still waits.
// The package is unpacked while the minimum duration runs, but the local
// data changes only after it, at the commit point: a stop before that keeps
// everything, and leaves no staged folder behind.
TEST_F(SaveRequestsTest, ADownloadStoppedBeforeItsCommitPointChangesNothing)
{
    const wxString session = SignIn(*s_service);
    ASSERT_FALSE(session.empty());
    const FileTree tree = {{wxS("slot1/game.sav"), std::string(64, 'g')}, {wxS("system.dat"), "system"}};
    WriteTree(Save(), tree);
    // The package carries 20 to 27, and the numbers are then set to 0 to 7. Save7 therefore tells
    // the two apart at the end: 7 if nothing was restored, 27 if it was.
    SaveEnvironment::SetEightNumbers(20);
    SavePackage package;
    ASSERT_TRUE(PackSaveData(Save(), package));
    int code = -1;
    ASSERT_TRUE(RequestSaveDataUpload(session, package, code));
    ASSERT_EQ(code, 0);

    // Another machine's older data.
    SaveEnvironment::SetEightNumbers(0);
    const wxString target = m_folders / wxS("other");
    const FileTree old = {{wxS("old.sav"), "old"}};
    WriteTree(target, old);

    wxEvtHandler window;
    const auto channel = WorkerChannel::Open(&window);
    // Shared ownership, because this thread stops the transfer and asks for its state while the
    // worker uses the same gate.
    const auto gate = std::make_shared<TransferGate>();
    // Ten minutes, far longer than the 60 and 30 seconds this test waits. A worker that ends
    // within those must have been woken by the stop and cannot simply have reached the end of its
    // minimum.
    const long aLongMinimum = 10 * 60 * 1000;
    auto* worker = new SaveDownloadThread(channel, session, target, UserName(), aLongMinimum);
    // The gate is handed over before the worker starts. From the start on, the test follows the
    // worker only through the gate, the folders and the live count, not through this pointer.
    worker->SetGate(gate);
    ASSERT_TRUE(StartWorker(worker, "test", "ADownloadStoppedBeforeItsCommitPointChangesNothing"));
    // The staged folder fills within the minimum ("system.dat" comes last).
    const auto siblingOfTarget = [this] {
        // Stays empty when nothing matches. The target "other" itself has no dot and is not found,
        // so the same lambda serves to find the staged folder and later to show that it is gone.
        wxString name;
        wxDir(m_folders.Path()).GetFirst(&name, wxS("other.*"), wxDIR_DIRS | wxDIR_FILES | wxDIR_HIDDEN);
        return name;
    };
    WaitFor([&] { return wxFileExists(m_folders / (siblingOfTarget() + wxS("/system.dat"))); },
            std::chrono::seconds(60), WhileWaiting::HandleNothing);
    EXPECT_TRUE(siblingOfTarget().StartsWith(wxS("other.restoring-"))) << siblingOfTarget().utf8_string();
    // The last file is already unpacked at this point, yet the target still holds the old data:
    // staging is complete and committing has not begun.
    EXPECT_EQ(ReadTree(target), old);
    EXPECT_EQ(WorkerThread::LiveCount(), 1) << "the worker waits out its minimum before it commits";

    // The player stops: the worker ends at once and changes nothing.
    EXPECT_FALSE(gate->Stop()) << "not yet committed";
    channel->Revoke();
    EXPECT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(30)));
    EXPECT_TRUE(gate->HasEnded());
    EXPECT_EQ(ReadTree(target), old);
    EXPECT_EQ(SaveEnvironment::SaveNumber(7), 7) << "the old numbers (the package has 27)";
    EXPECT_EQ(siblingOfTarget(), wxString()) << "the staged folder is gone";
}

// A download whose numbers cannot be written puts the old data back, and its
// report names the numbers' failure: the undo reads the worker's own record,
// not the process-wide one the window thread last wrote.
TEST_F(SaveRequestsTest, ADownloadWhoseNumbersCannotBeWrittenReportsWhy)
{
    const wxString session = SignIn(*s_service);
    ASSERT_FALSE(session.empty());
    WriteTree(Save(), {{wxS("system.dat"), "new"}});
    SaveEnvironment::SetEightNumbers(30);
    SavePackage package;
    ASSERT_TRUE(PackSaveData(Save(), package));
    int code = -1;
    ASSERT_TRUE(RequestSaveDataUpload(session, package, code));
    ASSERT_EQ(code, 0);

    const wxString target = m_folders / wxS("other");
    const FileTree old = {{wxS("old.sav"), "old"}};
    WriteTree(target, old);
    // The first number's file taken by a folder: its key opens, the write fails.
    const wxString firstNumber = m_environment.InRegistry(wxS("software/tarnholme/veltra/save0/value.v"));
    // The file exists because SetEightNumbers has just written Save0. It has to go first, since a
    // folder cannot be created over a file of the same name.
    ASSERT_TRUE(wxRemoveFile(firstNumber));
    ASSERT_TRUE(wxFileName::Mkdir(firstNumber, 0777, wxPATH_MKDIR_FULL));
    // A stale code of the window thread, which the report must not carry.
    SetLastErrorInfo(kErrorRequestFailed, wxS("the window's"));

    wxEvtHandler window;
    std::vector<WorkerReport> reports;
    // The handler adds to a plain vector without a lock. It runs when this thread lets events
    // through during WaitFor, not on the worker's thread.
    window.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) { reports.push_back(DecodeSaveEvent(event)); });
    const auto channel = WorkerChannel::Open(&window);
    // A minimum of 0 takes out the wait, so the worker goes on to its commit as soon as the
    // package is staged.
    ASSERT_TRUE(StartWorker(new SaveDownloadThread(channel, session, target, UserName(), 0), "test",
                            "ADownloadWhoseNumbersCannotBeWrittenReportsWhy"));
    // The last report is the outcome; progress reports may come before it.
    const auto ended = [&] { return !reports.empty() && reports.back().state >= SAVE_PHASE_FIRST_FAILURE
                                    && reports.back().state <= SAVE_PHASE_ANSWERED; };
    // The condition accepts failures and successes alike, so an unexpected success ends the wait
    // too and then fails the checks below instead of running into the time limit.
    EXPECT_TRUE(WaitFor(ended, std::chrono::seconds(60)));
    ASSERT_TRUE(WorkerThread::WaitForAll(std::chrono::seconds(60)));
    channel->Revoke();

    ASSERT_TRUE(ended());
    EXPECT_EQ(reports.back().state, SAVE_PHASE_SECOND_FAILURE);
    EXPECT_EQ(reports.back().errorCode, kErrorSaveNumberNotWritten);
    // The new folder was already unpacked when the number failed, so this shows that a late
    // failure also returns the files to their old state.
    EXPECT_EQ(ReadTree(target), old) << "the old save folder is back";
    EXPECT_EQ(LastErrorCode, kErrorRequestFailed) << "the worker never wrote the window's record";
}

// The commit point decides once: a stop after it comes too late and says so.
TEST(TransferGateTest, AStopAfterTheCommitPointComesTooLate)
{
    // Stop comes first: it reports false, as nothing was committed, and from then on TryCommit
    // refuses, so the worker may not change the data.
    TransferGate before;
    EXPECT_FALSE(before.Stop());
    EXPECT_FALSE(before.TryCommit());
    // Here the commit comes first, and Stop answers true. A caller must then treat the data as
    // changed.
    TransferGate after;
    EXPECT_TRUE(after.TryCommit());
    EXPECT_TRUE(after.Stop());
    // Being committed and having ended are separate states. Between them the worker is still
    // replacing data, so only MarkEnded makes HasEnded true.
    EXPECT_FALSE(after.HasEnded());
    after.MarkEnded();
    EXPECT_TRUE(after.HasEnded());
}

// The requests return true because a proper reply arrived; the refusal is in the return code. The
// same unknown session is 1 for list and download but 4 for upload, so callers have to check
// different codes.
TEST_F(SaveRequestsTest, UnknownSessionGetsTheSignInExpiredCodes)
{
    const wxString unknown = wxS("no-such-session");
    int code = -1;
    std::int64_t updatedAt = 0;
    ASSERT_TRUE(RequestSaveDataList(unknown, UserName(), code, updatedAt));
    EXPECT_EQ(code, 1);

    code = -1;
    SavePackage package;
    ASSERT_TRUE(RequestSaveDataDownload(unknown, UserName(), code, package));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(package.empty());

    code = -1;
    // A single byte will do as a package, since the session is refused whatever the body holds.
    ASSERT_TRUE(RequestSaveDataUpload(unknown, SavePackage{0x80}, code));
    EXPECT_EQ(code, 4);
}

TEST_F(SaveRequestsTest, ServiceThatCannotBeReachedFailsWith0x56)
{
    // Overrides the address set by the fixture's m_address for the rest of the test.
    ServiceAt nowhere(ClosedLoopbackPort());

    int code = -1;
    std::int64_t updatedAt = 0;
    SavePackage package;
    // The three requests share one return code variable. It is not reset in the loop, because none
    // of them may write to it when no connection was made.
    const std::function<bool()> requests[] = {
        [&] { return RequestSaveDataList(wxS("key"), UserName(), code, updatedAt); },
        [&] { return RequestSaveDataDownload(wxS("key"), UserName(), code, package); },
        [&] { return RequestSaveDataUpload(wxS("key"), SavePackage{0x80}, code); },
    };
    for (const auto& request : requests) {
        SetLastErrorInfo(0, wxEmptyString);
        EXPECT_FALSE(request());
        EXPECT_EQ(LastErrorCode, 0x56);
        EXPECT_EQ(code, -1);
    }
}

// A package no download could bring back never leaves: refused with 0x6e
// before anything is sent (nothing listens at the address, which would be
// 0x56). One byte less than the refusal is sent.
TEST_F(SaveRequestsTest, AnUploadLargerThanTheDownloadTakesIsRefusedBeforeItIsSent)
{
    ServiceAt nowhere(ClosedLoopbackPort());
    // Both sizes make the call return false, so only the recorded code tells them apart: the limit
    // plus one is refused for its size, while exactly the limit passes that check and fails at
    // connecting.
    const struct {
        std::size_t size;
        int code;
    } cases[] = {{kSavePackageLimit + 1, kErrorSaveTooLarge}, {kSavePackageLimit, kErrorHostUnreachable}};
    for (const auto& c : cases) {
        SetLastErrorInfo(0, wxEmptyString);
        int code = -1;
        EXPECT_FALSE(RequestSaveDataUpload(wxS("key"), SavePackage(c.size, 0x80), code)) << c.size;
        EXPECT_EQ(LastErrorCode, c.code) << c.size;
        EXPECT_EQ(code, -1);
    }
}

// One real wait: the service's shortest session life is one second.
TEST(SaveRequestsExpiry, ExpiredSessionGetsTheSignInExpiredCodes)
{
    const std::unique_ptr<ReferenceService> service = StartService(1);
    SaveEnvironment environment;
    ServiceAt address(*service);
    const wxString session = SignIn(*service);
    ASSERT_FALSE(session.empty());
    // The 2.1 seconds span at least two full second marks, so the session is over even if the
    // service counts in whole seconds. A sign-in at 10.9 s, for example, is tried again at 13.0 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    int code = -1;
    ASSERT_TRUE(RequestSaveDataUpload(session, SavePackage{0x80}, code));
    EXPECT_EQ(code, 4);
    code = -1;
    SavePackage package;
    ASSERT_TRUE(RequestSaveDataDownload(session, UserName(), code, package));
    EXPECT_EQ(code, 1);
}

// ---------------------------------------------------------------------------
// Replies of a stub service: shapes the reference service never sends.

struct Value {
    // Writes one value to a packer. The helpers below capture copies of their arguments, so a
    // Value can be kept and nested in others after the arguments are gone.
    std::function<void(msgpack::packer<msgpack::sbuffer>&)> pack;
};
Value Int(std::int64_t v) { return {[v](auto& p) { p.pack(v); }}; }
// Uses the older raw string format, which has no header with an 8-bit length: a text of 32 to 255
// bytes gets a 16-bit one. Length and content are written by separate calls, and the two sizes
// must agree.
Value Str(const std::string& s) { return {[s](auto& p) { p.pack_v4raw(std::uint32_t(s.size())); p.pack_v4raw_body(s.data(), std::uint32_t(s.size())); }}; }
// The same bytes marked as binary instead of string. The download refuses a body of this type,
// which is what the case "body_of_binary_type" needs.
Value Bin(const std::string& s) { return {[s](auto& p) { p.pack_bin(std::uint32_t(s.size())); p.pack_bin_body(s.data(), std::uint32_t(s.size())); }}; }
Value Array(const std::vector<std::vector<std::pair<std::string, Value>>>& maps);
// Writes the fields in the order given and does not look for repeated keys, so a reply can be laid
// out exactly as a case needs it.
Value MapOf(const std::vector<std::pair<std::string, Value>>& fields)
{
    return {[fields](auto& p) {
        p.pack_map(std::uint32_t(fields.size()));
        for (const auto& [key, value] : fields) {
            p.pack(key);
            value.pack(p);
        }
    }};
}
// Each element is itself a map. Array({}) is an empty list, while Array({{}}) holds one map
// without fields; the list cases expect different results for the two.
Value Array(const std::vector<std::vector<std::pair<std::string, Value>>>& maps)
{
    return {[maps](auto& p) {
        p.pack_array(std::uint32_t(maps.size()));
        for (const auto& fields : maps)
            MapOf(fields).pack(p);
    }};
}
std::string Document(const std::vector<std::pair<std::string, Value>>& fields)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    MapOf(fields).pack(packer);
    // The size is passed along because a packed document may contain zero bytes, which would end a
    // plain C string early.
    return std::string(buffer.data(), buffer.size());
}

// Uses the program's own digest function, so the text has the letter case that the download
// compares with.
std::string Md5(const std::string& bytes)
{
    wxString digest;
    GetMD5String(bytes.data(), bytes.size(), digest);
    return digest.utf8_string();
}

// Answers every request with one body, over HTTPS as the save calls go.
class StubService {
public:
    // The handlers are set before the listening thread starts, and the port is bound here in the
    // constructor, so Port() is valid once the object exists.
    explicit StubService(std::string body)
        : m_body(std::move(body)),
          m_server(StubCertificates().serverCertificate.c_str(), StubCertificates().serverKey.c_str())
    {
        m_server.Get(".*", [this](const httplib::Request&, httplib::Response& response) { Reply(response); });
        m_server.Post(".*", [this](const httplib::Request&, httplib::Response& response) { Reply(response); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the server loop runs, so that a request or a destructor coming right after
        // the constructor meets a running server.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StubService()
    {
        // Stopping makes listen_after_bind return, and only then can the join finish. Without the
        // join, destroying the thread member would end the program.
        m_server.stop();
        m_thread.join();
    }
    int Port() const { return m_port; }

private:
    void Reply(httplib::Response& response) { response.set_content(m_body, "application/x-msgpack"); }

    std::string m_body;
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
};

// result says whether the reply could be read as a document with the expected types, not whether a
// package came. A missing field or a wrong digest still returns true and shows only in lastError.
struct DownloadReplyCase {
    const char* label;
    std::string reply;
    bool result;
    int code;         // return code afterwards (-1: not written)
    int lastError;    // record afterwards (0: untouched)
    bool delivered;   // the package is the body
};

void PrintTo(const DownloadReplyCase& c, std::ostream* os) { *os << c.label; }

// Must stay above the table: the cases are built from it while globals are initialized, which
// happens from top to bottom.
const std::string kBody = "package bytes";

// The digest is compared exactly, so upper-case hex counts as wrong. The return code is stored
// before the body is looked at: a binary body leaves 0 there, whereas a return code sent as text
// leaves the caller's -1. With code 3 the absence of a body is no error.
const DownloadReplyCase kDownloadReplies[] = {
    {"delivered", Document({{"body", Str(kBody)}, {"md5", Str(Md5(kBody))}, {"return_code", Int(0)}}), true, 0, 0, true},
    {"digest_in_upper_case", Document({{"body", Str(kBody)}, {"md5", Str(wxString::FromUTF8(Md5(kBody)).Upper().utf8_string())}, {"return_code", Int(0)}}),
     true, 0, 0x60, false},
    {"digest_of_other_bytes", Document({{"body", Str(kBody)}, {"md5", Str(Md5("other"))}, {"return_code", Int(0)}}), true, 0, 0x60, false},
    {"no_digest", Document({{"body", Str(kBody)}, {"return_code", Int(0)}}), true, 0, 0x60, false},
    {"no_body", Document({{"md5", Str(Md5(kBody))}, {"return_code", Int(0)}}), true, 0, 0x59, false},
    {"no_data_code_3", Document({{"return_code", Int(3)}}), true, 3, 0, false},
    {"no_return_code", Document({{"body", Str(kBody)}, {"md5", Str(Md5(kBody))}}), true, -1, 0x59, false},
    {"body_of_binary_type", Document({{"body", Bin(kBody)}, {"md5", Str(Md5(kBody))}, {"return_code", Int(0)}}), false, 0, 0x58, false},
    {"return_code_as_text", Document({{"return_code", Str("0")}}), false, -1, 0x58, false},
    {"trailing_byte", Document({{"return_code", Int(0)}}) + "x", false, -1, 0x58, false},
    {"empty_reply", "", false, -1, 0x58, false},
};

class DownloadReplyTest : public ::testing::TestWithParam<DownloadReplyCase> {};

TEST_P(DownloadReplyTest, ReadsTheReplyAsTheServiceSentIt)
{
    const DownloadReplyCase& c = GetParam();
    StubService stub(c.reply);
    // The stub speaks TLS only, so both ports are the same, and its CA has to be trusted or the
    // call would fail before any reply was read.
    ServiceAt address(stub.Port(), stub.Port(), StubCertificates().caCertificate);
    SetLastErrorInfo(0, wxEmptyString);

    int code = -1;
    SavePackage package;
    EXPECT_EQ(RequestSaveDataDownload(wxS("key"), UserName(), code, package), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(LastErrorCode, c.lastError);
    // Whenever the body is not accepted the package must be empty, so bytes that failed the digest
    // check never reach the caller.
    EXPECT_EQ(package, c.delivered ? SavePackage(kBody.begin(), kBody.end()) : SavePackage());
}

INSTANTIATE_TEST_SUITE_P(Replies, DownloadReplyTest, ::testing::ValuesIn(kDownloadReplies),
                         [](const auto& info) { return std::string(info.param.label); });

// updatedAt is expected to keep the -5 unless a time was read. A 0 could not be told from a value
// the request had written itself.
struct ListReplyCase {
    const char* label;
    std::string reply;
    bool result;
    int code;
    std::int64_t updatedAt; // afterwards; the caller passes in -5
    int lastError;
};

void PrintTo(const ListReplyCase& c, std::ostream* os) { *os << c.label; }

// Only the first element is read: 1700000000 wins over the 5 after it. An empty list is a normal
// answer without an error, but an element without updated_at is a missing field (0x59). 4102444800
// is above 2147483647, so it would not survive a signed 32-bit variable.
const ListReplyCase kListReplies[] = {
    {"first_element_counts", Document({{"return_code", Int(0)}, {"save_data", Array({{{"updated_at", Int(1700000000)}}, {{"updated_at", Int(5)}}})}}),
     true, 0, 1700000000, 0},
    {"time_beyond_32_bits", Document({{"return_code", Int(0)}, {"save_data", Array({{{"updated_at", Int(4102444800)}}})}}), true, 0, 4102444800, 0},
    {"empty_list", Document({{"return_code", Int(0)}, {"save_data", Array({})}}), true, 0, -5, 0},
    {"no_save_data", Document({{"return_code", Int(0)}}), true, 0, -5, 0x59},
    {"no_updated_at", Document({{"return_code", Int(0)}, {"save_data", Array({{}})}}), true, 0, -5, 0x59},
    {"no_return_code", Document({{"save_data", Array({})}}), true, -1, -5, 0x59},
    {"other_code", Document({{"return_code", Int(1)}, {"save_data", Array({})}}), true, 1, -5, 0},
    {"save_data_not_an_array", Document({{"return_code", Int(0)}, {"save_data", Str("x")}}), false, 0, -5, 0x58},
    {"updated_at_as_text", Document({{"return_code", Int(0)}, {"save_data", Array({{{"updated_at", Str("1")}}})}}), false, 0, -5, 0x58},
};

class ListReplyTest : public ::testing::TestWithParam<ListReplyCase> {};

TEST_P(ListReplyTest, ReadsTheReplyAsTheServiceSentIt)
{
    const ListReplyCase& c = GetParam();
    StubService stub(c.reply);
    ServiceAt address(stub.Port(), stub.Port(), StubCertificates().caCertificate);
    SetLastErrorInfo(0, wxEmptyString);

    int code = -1;
    std::int64_t updatedAt = -5;
    // As with the download, a missing field still returns true and only a wrong type returns
    // false, so the return value alone does not say that a time was found.
    EXPECT_EQ(RequestSaveDataList(wxS("key"), UserName(), code, updatedAt), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(updatedAt, c.updatedAt);
    EXPECT_EQ(LastErrorCode, c.lastError);
}

INSTANTIATE_TEST_SUITE_P(Replies, ListReplyTest, ::testing::ValuesIn(kListReplies),
                         [](const auto& info) { return std::string(info.param.label); });

// Replies longer than their request allows fail as a transfer failure,
// whatever they hold: 1 MiB for the list, 64 MiB for the download.
struct OversizedReplyCase {
    // accepted settles three expectations together: the call's result, whether the return code was
    // written, and whether the record holds 0x57.
    const char* label;
    bool download;
    std::size_t bodySize;
    bool accepted;
};

void PrintTo(const OversizedReplyCase& c, std::ostream* os) { *os << c.label; }

// The padding of a document to a size: an extra field the reader ignores.
std::string DocumentOfSize(bool download, std::size_t size)
{
    const std::string body = "package";
    auto fields = download ? std::vector<std::pair<std::string, Value>>{{"body", Str(body)}, {"md5", Str(Md5(body))},
                                                                          {"return_code", Int(0)}}
                           : std::vector<std::pair<std::string, Value>>{{"return_code", Int(0)},
                                                                          {"save_data", Array({})}};
    // The key (1 + 7 bytes) and the 32-bit length header (5 bytes) of the padding.
    const std::size_t bare = Document(fields).size() + 1 + 7 + 5;
    // For the list the bare document has 25 bytes, and 13 more for the padding's key and header
    // make 38; a size of 1048576 thus takes 1048538 letters. The sum is right only while the
    // padding has at least 65536 bytes, since a shorter one gets a smaller header.
    fields.emplace_back("padding", Str(std::string(size - bare, 'p')));
    const std::string document = Document(fields);
    // Checks the arithmetic above, so that a changed field cannot quietly move the cases off their
    // limits.
    EXPECT_EQ(document.size(), size);
    return document;
}

// Each limit is tested at its exact size, which passes, and one byte beyond, which fails. The 2
// MiB download shows that the list's smaller limit is not applied to it.
const OversizedReplyCase kOversizedReplies[] = {
    {"list_of_1_MiB", false, 1024 * 1024, true},
    {"list_past_1_MiB", false, 1024 * 1024 + 1, false},
    {"download_of_2_MiB", true, 2 * 1024 * 1024, true},
    {"download_of_64_MiB", true, 64 * 1024 * 1024, true},
    {"download_past_64_MiB", true, 64 * 1024 * 1024 + 1, false},
};

class OversizedReplyTest : public ::testing::TestWithParam<OversizedReplyCase> {};

TEST_P(OversizedReplyTest, FailsPastItsLimit)
{
    const OversizedReplyCase& c = GetParam();
    StubService stub(DocumentOfSize(c.download, c.bodySize));
    ServiceAt address(stub.Port(), stub.Port(), StubCertificates().caCertificate);
    SetLastErrorInfo(0, wxEmptyString);
    int code = -1;
    bool answered = false;
    if (c.download) {
        SavePackage package;
        answered = RequestSaveDataDownload(wxS("key"), UserName(), code, package);
    } else {
        std::int64_t updatedAt = 0;
        answered = RequestSaveDataList(wxS("key"), UserName(), code, updatedAt);
    }
    EXPECT_EQ(answered, c.accepted);
    // The document is valid and carries return code 0, so a -1 afterwards shows that nothing from
    // a reply past the limit was used.
    EXPECT_EQ(code, c.accepted ? 0 : -1);
    EXPECT_EQ(LastErrorCode, c.accepted ? 0 : 0x57);
}

INSTANTIATE_TEST_SUITE_P(Replies, OversizedReplyTest, ::testing::ValuesIn(kOversizedReplies),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
