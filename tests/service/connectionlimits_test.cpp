// The reference service against clients that hold connections open, guess
// passwords or offer weak TLS suites, and the permissions of the files it
// leaves: the deadlines and the per-address cap, the sign-in delay, the
// TLS 1.2 suites. Every load is bounded in count and time.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "service/returncodes.h"
#include "tests/service/rawclient.h"
#include "tests/service/servicetestclient.h"
#include "tests/service/storeparam.h"
#include "tests/service/attacksupport.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

// ---------------------------------------------------------------------------
// Deadlines and the per-address cap, short enough to watch them act.

class ServiceDeadlines : public ::testing::Test {
protected:
    // One service serves the whole suite, so each test connects from loopback addresses of its
    // own; otherwise connections left by one test could count against the cap in another.
    static void SetUpTestSuite()
    {
        ReferenceServiceOptions options;
        // 1500 ms lies well between the 400 ms for which a connection must stay open and the 4000
        // ms within which it must be gone.
        options.serveArgs = {"--header-deadline-ms", "1500", "--max-connections-per-address", "4"};
        s_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    static void TearDownTestSuite() { s_service.reset(); }
    static std::unique_ptr<ReferenceService> s_service;
};
std::unique_ptr<ReferenceService> ServiceDeadlines::s_service;

TEST_F(ServiceDeadlines, SlowHeadsAndHandshakesAreClosedAtTheDeadline)
{
    const struct {
        const char* label;
        bool tls;          // connect to the HTTPS listener
        bool handshake;    // finish the handshake first
        std::string first; // sent at once
    } cases[] = {
        {"silent socket", false, false, ""},
        {"a head sent a byte at a time", false, false, "G"},
        {"a head without its blank line", false, false, "GET / HTTP/1.1\r\nHost: x\r\n"},
        {"a TLS hello never sent", true, false, ""},
        {"a TLS hello cut short", true, false, std::string("\x16\x03\x01\x02\x00\x01", 6)},
        {"TLS done, head sent a byte at a time", true, true, "G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Destroyed at the end of each pass, so the six cases in a row hold one connection at a
        // time and stay below the cap of 4.
        RawClient client;
        ASSERT_TRUE(client.Connect(c.tls ? s_service->HttpsPort() : s_service->HttpPort(), "127.0.5.1"));
        if (c.handshake) {
            ASSERT_TRUE(client.StartTls());
        }
        ASSERT_TRUE(client.Send(c.first));
        // One more byte before the deadline: a per-read time-out would now
        // start afresh, a total deadline does not.
        EXPECT_FALSE(client.ClosedWithin(400ms));
        // The extra byte goes to the plain connections and to the finished TLS one; where the
        // handshake is still pending nothing is sent, since an "E" is no part of a hello. The
        // result is ignored, as the close that follows is what counts.
        client.Send(c.handshake || !c.tls ? "E" : "");
        EXPECT_TRUE(client.ClosedWithin(4000ms));
    }
}

TEST_F(ServiceDeadlines, AnIdleKeptAliveConnectionIsClosedAndTheNextOneServed)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(s_service->HttpPort(), "127.0.5.2"));
    ASSERT_TRUE(client.Send(RawRequest("GET", kVersionPath)));
    const RawResponse first = client.ReadResponse();
    EXPECT_EQ(200, first.status);
    // Still open after the reply, so the close awaited next comes from the deadline on an idle
    // connection and not from the end of the exchange.
    EXPECT_FALSE(first.closed);
    EXPECT_TRUE(client.ClosedWithin(4000ms));
}

TEST_F(ServiceDeadlines, EachAddressHasItsOwnConnectionCap)
{
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        // Connecting succeeds for the refused ones too: the kernel completes the TCP handshake
        // before the service accepts the connection and decides.
        ASSERT_TRUE(clients.back()->Connect(s_service->HttpPort(), "127.0.6.1"));
    }
    // Accepting is asynchronous: the refused ones are closed at once, the
    // first four stay until their deadline.
    for (int i = 4; i < 6; ++i)
        EXPECT_TRUE(clients[i]->ClosedWithin(500ms)) << i;
    // The waits above take at most 500 ms each, 1000 ms together, which keeps this check ahead of
    // the 1500 ms deadline of the first four.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(clients[i]->ClosedWithin(0ms)) << i;
    // Another address is not affected, and neither is the same one on a
    // request that comes in whole.
    EXPECT_EQ(200, Exchange(*s_service, false, RawRequest("GET", kVersionPath), "127.0.6.2").status);
    ASSERT_TRUE(clients[0]->Send(RawRequest("GET", kVersionPath)));
    EXPECT_EQ(200, clients[0]->ReadResponse().status);
}

// ---------------------------------------------------------------------------
// Guessing, with a short delay so the test need not wait long; the delay is
// the real one, only its base is smaller.

class ServiceGuessing : public OnEachStore {
protected:
    // Each test gets a service of its own, because the failures one test causes would delay the
    // sign-ins of the next.
    void SetUp() override
    {
        ReferenceServiceOptions options = OnStore();
        options.serveArgs = {"--sign-in-delay-ms", "400"};
        m_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(m_service->AddUser("alice@example.com", "alice", "alice-pass")) << m_service->LastError();
        ASSERT_TRUE(m_service->Start()) << m_service->LastError();
    }

    std::int32_t Try(const std::string& email, const std::string& password)
    {
        return SignIn(*m_service, email, password).returnCode;
    }

    std::unique_ptr<ReferenceService> m_service;
};

TEST_P(ServiceGuessing, GuessingIsSlowedAndTheOwnerGetsInAfterTheDelay)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(signin::kWrongPassword, Try("alice@example.com", "guess" + std::to_string(i)));
    // The fourth failure starts the delay.
    EXPECT_EQ(signin::kWrongPassword, Try("alice@example.com", "guess3"));
    // Taken after the fourth failure was answered, so start + 450 ms lies past the end of a 400 ms
    // delay that began before this moment.
    const auto start = std::chrono::steady_clock::now();
    const RawResponse refused = Exchange(*m_service, true,
                                         RawRequest("POST", kSignInPath,
                                                    MultipartSignIn(SignInDocument(m_service->AppKey(),
                                                                                   "alice@example.com", "alice-pass")),
                                                    "multipart/form-data; boundary=XyZ"));
    // Even the right password waits: the answer must not tell a guesser
    // that it was right.
    EXPECT_EQ(signin::kTooManyAttempts, ReturnCode(refused.body));
    // Retry-After counts in whole seconds, so what remains of the 400 ms is rounded up to 1; a 0
    // would invite an immediate retry.
    EXPECT_EQ("1", refused.Header("retry-after"));
    std::this_thread::sleep_until(start + 450ms);
    EXPECT_EQ(signin::kSignedIn, Try("alice@example.com", "alice-pass"));
    // Success clears the account's count: one wrong password is just wrong.
    EXPECT_EQ(signin::kWrongPassword, Try("alice@example.com", "typo"));
}

TEST_P(ServiceGuessing, ListingAccountsFromOneAddressIsSlowedToo)
{
    // Each name is new, so no account gathers more than one failure. The twelfth try is refused
    // even so, which leaves the count kept for the client's address.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(signin::kUnknownUser, Try("nobody" + std::to_string(i) + "@example.com", "x"));
    EXPECT_EQ(signin::kTooManyAttempts, Try("someone-else@example.com", "x"));
}

// ---------------------------------------------------------------------------
// TLS 1.2 suites, against an RSA certificate so static RSA can be offered.

bool WriteRsaCertificate(const std::string& certPath, const std::string& keyPath)
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The chain stops at the first failure, so a null key or certificate is not used. Version 2
    // means X.509 v3, as the field counts from zero. The subject is set before it is copied as
    // issuer, which makes the certificate self-signed, and the signature comes last because it
    // covers the other fields. Validity runs from an hour ago to an hour ahead.
    bool ok = key && cert && X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert), 3600) &&
              X509_set_pubkey(cert, key) == 1 &&
              X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1 && X509_sign(cert, key, EVP_sha256()) != 0;
    FILE* certFile = ok ? std::fopen(certPath.c_str(), "w") : nullptr;
    FILE* keyFile = ok ? std::fopen(keyPath.c_str(), "w") : nullptr;
    // The null cipher writes the key unencrypted, so the service can load it without a passphrase.
    ok = certFile && keyFile && PEM_write_X509(certFile, cert) == 1 &&
         PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (certFile)
        std::fclose(certFile);
    if (keyFile)
        std::fclose(keyFile);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST(ServiceTls, Tls12TakesOnlyForwardSecretAeadSuites)
{
    // Not started: it just lends its folder to the certificate files. Declared before `service`,
    // it is destroyed after it.
    ReferenceService probe;
    ASSERT_TRUE(probe.Prepare()) << probe.LastError();
    const std::string certPath = probe.Folder() + "/rsa.pem";
    const std::string keyPath = probe.Folder() + "/rsa.key";
    ASSERT_TRUE(WriteRsaCertificate(certPath, keyPath));
    ReferenceServiceOptions options;
    options.serveArgs = {"--cert", certPath, "--key", keyPath};
    ReferenceService service(options);
    ASSERT_TRUE(service.Start()) << service.LastError();

    // Static RSA with AES-GCM has no forward secrecy, ECDHE with CBC is not AEAD, and finite-field
    // DHE with AES-GCM is refused though it has both. These rows stop at TLS 1.2 because OpenSSL's
    // cipher list does not govern the TLS 1.3 suites: a 1.3 handshake could succeed whatever was
    // listed.
    const struct {
        const char* label;
        const char* suites;
        int maxVersion;
        bool accepted;
    } cases[] = {
        {"static RSA with AES-GCM", "AES128-GCM-SHA256:AES256-GCM-SHA384", TLS1_2_VERSION, false},
        {"static RSA with SHA1-CBC", "AES128-SHA:AES256-SHA", TLS1_2_VERSION, false},
        {"ECDHE with SHA1-CBC", "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA", TLS1_2_VERSION, false},
        {"ECDHE with SHA2-CBC", "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384", TLS1_2_VERSION, false},
        {"finite-field DHE with AES-GCM", "DHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, false},
        {"ECDHE with AES-GCM", "ECDHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, true},
        {"ECDHE with ChaCha20-Poly1305", "ECDHE-RSA-CHACHA20-POLY1305", TLS1_2_VERSION, true},
        {"TLS 1.3", "", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        RawClient client;
        ASSERT_TRUE(client.Connect(service.HttpsPort()));
        TlsOptions tls;
        tls.cipherList = c.suites;
        tls.maxVersion = c.maxVersion;
        EXPECT_EQ(c.accepted, client.StartTls(tls));
    }
}

// ---------------------------------------------------------------------------
// Files with secrets in them.

TEST(ServiceFiles, InitClosesAWorldReadableDatabase)
{
    ReferenceService service;
    ASSERT_TRUE(service.Prepare()) << service.LastError();
    const std::string path = service.Folder() + "/loose.db";
    // open() applies the umask to its mode, so fchmod sets 0644 exactly; under a umask of 077 the
    // file would start as 0600 and the test would prove nothing.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0644);
    ::close(fd);
    ASSERT_EQ(0644u, ModeOf(path));
    EXPECT_EQ(0, service.RunCommand({"init", "--db", path}));
    EXPECT_EQ(0600u, ModeOf(path));
}

TEST(ServiceFiles, TheLogFileIsTheOwnersOnly)
{
    ReferenceService probe;
    ASSERT_TRUE(probe.Prepare()) << probe.LastError();
    const std::string fresh = probe.Folder() + "/fresh.log";
    const std::string loose = probe.Folder() + "/loose.log";
    {
        std::ofstream existing(loose);
        existing << "earlier lines\n";
    }
    ::chmod(loose.c_str(), 0644);
    for (const std::string& path : {fresh, loose}) {
        SCOPED_TRACE(path);
        ReferenceServiceOptions options;
        options.serveArgs = {"--log", path};
        ReferenceService service(options);
        ASSERT_TRUE(service.Start()) << service.LastError();
        EXPECT_EQ(0600u, ModeOf(path));
        // The line may come a moment after the port file the fixture waits for.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (FileText(path).find("veltra-service: listening") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_NE(std::string::npos, FileText(path).find("veltra-service: listening"));
    }
    // rfind with position 0 looks at the start alone, so a result of 0 means the file begins with
    // the earlier line.
    EXPECT_EQ(0u, FileText(loose).rfind("earlier lines\n", 0)); // appended, not replaced
}

TEST(ServiceFiles, ALogPipeKeepsItsMode)
{
    // A device or a pipe is shared with other writers: "--log /dev/null"
    // once closed the machine's /dev/null to everyone but root.
    ReferenceService probe;
    ASSERT_TRUE(probe.Prepare()) << probe.LastError();
    const std::string pipe = probe.Folder() + "/collector.fifo";
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    // mkfifo is subject to the umask; a usual 022 would turn 0622 into 0600, so the mode is set
    // separately.
    ASSERT_EQ(0, ::chmod(pipe.c_str(), 0622));
    // The read end is opened before the service starts, so that opening the pipe for writing finds
    // a reader. Without O_NONBLOCK this call would itself wait for a writer, and O_CLOEXEC keeps
    // the descriptor out of programs the test executes.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ReferenceServiceOptions options;
    options.serveArgs = {"--log", pipe};
    ReferenceService service(options);
    ASSERT_TRUE(service.Start()) << service.LastError();
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (received.find("veltra-service: listening") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        // Gives 0 while no writer has the pipe open and -1 while one has it open without data;
        // both lead to another try. Text is gathered in `received` because the line may arrive in
        // pieces.
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        if (got > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(std::string::npos, received.find("veltra-service: listening"));
    EXPECT_EQ(0622u, ModeOf(pipe));
    // Stopped before the reader closes: a write to a pipe without a reader fails and raises
    // SIGPIPE.
    service.Stop();
    ::close(reader);
}

TEST(ServiceFiles, AnAppKeyFileOthersCanReadIsWarnedAbout)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
        // The trace shows the mode in decimal: 384 is 0600 and 420 is 0644.
        SCOPED_TRACE(mode);
        ReferenceService service;
        ASSERT_TRUE(service.Prepare()) << service.LastError();
        ASSERT_EQ(0, ::chmod((service.Folder() + "/app.key").c_str(), mode));
        ASSERT_TRUE(service.Start()) << service.LastError();
        // Read once without polling, so the warning has to be in the log by the time Start
        // returns.
        const bool warned = service.ReadLog().find("others can read or change the application key file") != std::string::npos;
        EXPECT_EQ(mode != 0600, warned);
    }
}

VELTRA_ON_EACH_STORE(ServiceGuessing);

} // namespace
