#pragma once
// The reference online service for tests: a fresh temporary folder with a
// test CA, a database and the `veltra-service` program running as a real
// child process on free loopback ports.
//
//   ReferenceService service;
//   ASSERT_TRUE(service.AddUser("ann@example.com", "ann", "pass")) << service.LastError();
//   ASSERT_TRUE(service.Start()) << service.LastError();
//   ... http://127.0.0.1:<HttpPort()>, https://localhost:<HttpsPort()>, CaPath() ...
//
// Users, patches and the current digest may be added before or after
// Start(): the admin commands write the same database the server reads. The
// destructor stops the process (SIGTERM) and removes the folder.

#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/servicefixture/testpostgres.h"
#include "tests/support/tempfolder.h"

#include <csignal>

#include <sys/types.h>

struct ReferenceServiceOptions {
    std::string appKey = "veltra-test-app-key";
    std::int64_t sessionTtlSeconds = 3600;
    std::size_t maxBodyBytes = 8u << 20;
    bool https = true;
    int threads = 8;
    std::vector<std::string> serveArgs; // more "serve" options, e.g. {"--sign-in-delay-ms", "50"}
    // The store: an SQLite file in the folder, or a schema of its own in the
    // test PostgreSQL server.
    StoreKind store = StoreKind::Sqlite;
    // Another instance's DatabasePath(): this one shares its database, as
    // instances behind a load balancer do. That instance must outlive this.
    std::string sharedDatabase;
    // Answers to version checks that send a nonce are signed with an online
    // key of the folder's own, certified for 90 days by the folder's maker
    // key (MakerKeyText()); false: the service signs nothing.
    bool statements = true;
    // A certificate that runs out on this day ("YYYY-MM-DD", made with
    // minisign and served with --allow-expiring) instead.
    std::string certificateExpiry;
    std::string noticeHtml = "<html><head><meta charset=\"utf-8\"><title>notice</title></head>"
                             "<body><h1>\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B</h1></body></html>";
};

class ReferenceService {
public:
    explicit ReferenceService(ReferenceServiceOptions options = ReferenceServiceOptions());
    ~ReferenceService();
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    // Starts the server and waits until it answers. Prepares the folder
    // first when that has not happened yet.
    bool Start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Sends the signal and waits; true when the process ended with exit
    // code 0.
    bool Stop(int signal = SIGTERM);
    bool IsRunning();
    // Folder, certificates, database, app key and notice file.
    bool Prepare();
    const std::string& LastError() const { return m_lastError; }

    // Admin commands of the running or not yet started service.
    bool AddUser(const std::string& email, const std::string& userName, const std::string& password);
    bool PublishPatch(const std::string& fromMd5, const std::string& patchMd5, const std::string& version,
                      const std::vector<std::string>& urls);
    bool SetCurrentDigest(const std::string& md5);
    // Writes a file into the patch folder; md5 receives its digest.
    bool AddPatchFile(const std::string& name, const std::string& contents, std::string* md5 = nullptr);
    bool SetNoticeHtml(const std::string& html);
    // Runs `veltra-service <args>` with `input` on its standard input; the
    // exit code, or -1 when it could not run. output gets stdout and stderr.
    int RunCommand(const std::vector<std::string>& args, const std::string& input = std::string(),
                   std::string* output = nullptr);

    std::string Host() const { return "127.0.0.1"; }
    // The name the server certificate is issued to.
    std::string TlsHost() const { return "localhost"; }
    int HttpPort() const { return m_httpPort; }
    int HttpsPort() const { return m_httpsPort; }
    // The admin listener's port (with "--admin" among serveArgs), or -1.
    int AdminPort() const { return m_adminPort; }
    std::string HttpUrl(const std::string& path) const;
    std::string HttpsUrl(const std::string& path) const;
    // The address under which the server hands out a file of PatchDir().
    std::string PatchFileUrl(const std::string& name) const;

    const std::string& Folder() const { return m_folder; }
    const std::string& CaPath() const { return m_caPath; }
    const std::string& PatchDir() const { return m_patchDir; }
    // The --db location: the SQLite file, or the PostgreSQL URI.
    const std::string& DatabasePath() const { return m_dbPath; }
    const std::string& LogPath() const { return m_logPath; }
    const std::string& AppKey() const { return m_options.appKey; }
    // The maker key that certifies the online key, as a public key file: what
    // an installation that trusts this service holds in "Doc/update-keys.pub".
    std::string MakerKeyText() const;
    const std::string& MakerSecretKeyPath() const { return m_makerKeyPath; }
    const std::string& OnlineKeyPath() const { return m_onlineKeyPath; }
    const std::string& OnlineKeyId() const { return m_onlineKeyId; }
    const std::string& CertificatePath() const { return m_certificatePath; }
    static std::string ProgramPath();
    pid_t Pid() const { return m_pid; }
    // Everything the server wrote to its standard error so far.
    std::string ReadLog() const;
    // The log once it holds `text` after offset `from`, or as it is after
    // five seconds: a request's line is written just after its reply goes
    // out, so a client that has its answer may be ahead of the log.
    std::string LogOnceItHolds(const std::string& text, std::size_t from = 0) const;
    // Which listener took each request of this method for this path (its
    // query aside), in order, as the log tells: "http" or "https". Waits, as
    // LogOnceItHolds, until at least `atLeast` are there.
    std::vector<std::string> ListenersThatTook(const std::string& method, const std::string& path,
                                               std::size_t atLeast = 1) const;

private:
    bool Fail(const std::string& message);
    bool WaitUntilAnswering(std::chrono::steady_clock::time_point deadline);
    bool MakeStatementKeys();
    // Runs command (a program on PATH or a path); as RunCommand.
    int RunProgram(const std::vector<std::string>& command, const std::string& input, std::string* output);

    ReferenceServiceOptions m_options;
    std::string m_lastError;
    bool m_prepared = false;
    std::unique_ptr<test_support::TempFolder> m_temporary;
    std::unique_ptr<TestSchema> m_schema;
    std::string m_folder;
    std::string m_caPath;
    std::string m_certPath;
    std::string m_keyPath;
    std::string m_patchDir;
    std::string m_dbPath;
    std::string m_logPath;
    std::string m_portFile;
    std::string m_appKeyFile;
    std::string m_noticePath;
    std::string m_makerKeyPath;
    std::string m_onlineKeyPath;
    std::string m_onlineKeyId;
    std::string m_certificatePath;
    pid_t m_pid = -1;
    int m_httpPort = -1;
    int m_httpsPort = -1;
    int m_adminPort = -1;
};
