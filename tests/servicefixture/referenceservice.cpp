/*
 * Runs a service program as a child process for tests and drives its admin commands, all on files
 * in one temporary folder. Prepare() fills that folder once, and the methods that run a command or
 * start the server call it first. Commands go through RunProgram(), which waits for the exit code,
 * while Start() leaves the server running and learns its ports from a file the server writes.
 * m_pid is above zero only while a server is held, and m_lastError keeps the latest failure.
 */
#include "tests/servicefixture/referenceservice.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/evp.h>

#include "tests/servicefixture/testcertificates.h"

extern char** environ;

namespace {

bool WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    // The flush comes before the check because a full disk may show only when the buffered bytes
    // are written out.
    return static_cast<bool>(file.flush());
}

// A missing file gives an empty string, which lets the polling code read the port file before it
// exists.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xA7 becomes "a7", so MD5's 16 bytes make 32 characters.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

// Starts the program with stdin from `stdinFd` (or /dev/null) and stdout and
// stderr appended to `outputPath`. Returns the process id or -1.
pid_t Spawn(const std::vector<std::string>& args, int stdinFd, const std::string& outputPath, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added: stdout is opened first, then stderr becomes a
    // copy of it. O_APPEND keeps what is already there, so service.log grows across restarts.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // A name without a slash, such as minisign, is looked up on PATH. The call returns the error
    // number itself and does not report through errno.
    const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(result);
        return -1;
    }
    return pid;
}

// waitpid with a deadline; true with the exit status when the process ended.
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // WNOHANG gives 0 while the child still runs. Success also reaps the child, so its id must
        // not be used again.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        // Checked after the poll, so even a zero timeout looks at the process once. A timeout
        // leaves the process running; the callers then kill and reap it.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

ReferenceService::ReferenceService(ReferenceServiceOptions options) : m_options(std::move(options)) {}

ReferenceService::~ReferenceService()
{
    // The server must be gone before the members are destroyed, since they hold the folder and the
    // schema it works on.
    Stop();
    if (m_temporary && std::getenv("VELTRA_KEEP_SERVICE_FOLDER"))
        m_temporary->Keep();
}

std::string ReferenceService::ProgramPath()
{
    const char* overridden = std::getenv("VELTRA_SERVICE_PROGRAM");
    // An empty variable counts as unset and gives the path built in at compile time.
    return overridden && *overridden ? overridden : VELTRA_SERVICE_PROGRAM;
}

bool ReferenceService::Fail(const std::string& message)
{
    m_lastError = message;
    return false;
}

bool ReferenceService::Prepare()
{
    if (m_prepared)
        return true;
    // A folder name without m_prepared means that an earlier attempt stopped halfway. It is not
    // repeated, and the last recorded reason goes into the new message.
    if (!m_folder.empty())
        return Fail("the service folder could not be prepared: " + m_lastError);
    m_temporary = std::make_unique<test_support::TempFolder>("veltra-service");
    if (!m_temporary->Made())
        return Fail("cannot create a temporary folder");
    // Must be set before the first RunCommand() below, which would call Prepare() again while this
    // is empty.
    m_folder = m_temporary->Utf8();
    m_patchDir = m_folder + "/patches";
    m_dbPath = m_folder + "/service.db";
    // A shared database wins over the chosen store, so no schema is made for it. For PostgreSQL
    // m_dbPath is a URI instead of a file path.
    if (!m_options.sharedDatabase.empty()) {
        m_dbPath = m_options.sharedDatabase;
    } else if (m_options.store == StoreKind::Postgres) {
        m_schema = std::make_unique<TestSchema>();
        if (!m_schema->Made())
            return Fail("no PostgreSQL schema: " + m_schema->Error());
        m_dbPath = m_schema->Uri();
    }
    m_logPath = m_folder + "/service.log";
    m_portFile = m_folder + "/ports";
    m_appKeyFile = m_folder + "/app.key";
    m_noticePath = m_folder + "/notice.html";
    std::error_code error;
    if (!std::filesystem::create_directory(m_patchDir, error))
        return Fail("cannot create " + m_patchDir);
    TestCertificatePaths certificates;
    std::string certificateError;
    if (!MakeTestCertificates(m_folder, certificates, certificateError))
        return Fail(certificateError);
    m_caPath = certificates.caCertificate;
    m_certPath = certificates.serverCertificate;
    m_keyPath = certificates.serverKey;
    if (!WriteFile(m_appKeyFile, m_options.appKey) || !WriteFile(m_noticePath, m_options.noticeHtml))
        return Fail("cannot write into " + m_folder);
    std::string output;
    if (RunCommand({"init", "--db", m_dbPath}, std::string(), &output) != 0)
        return Fail("init failed: " + output);
    if (m_options.statements && !MakeStatementKeys())
        return false;
    // Set last, so that a failure in any step above leaves it false.
    m_prepared = true;
    return true;
}

int ReferenceService::RunCommand(const std::vector<std::string>& args, const std::string& input, std::string* output)
{
    // Prepare() itself runs "init" through here once the folder exists.
    if (m_folder.empty() && !Prepare())
        return -1;
    std::vector<std::string> command{ProgramPath()};
    command.insert(command.end(), args.begin(), args.end());
    const int code = RunProgram(command, input, output);
    // Only a positive code gets the prefix, because RunProgram() has then put the command's output
    // in m_lastError. For -1 its own message stands.
    if (code > 0)
        Fail("veltra-service " + (args.empty() ? std::string() : args[0]) + " failed: " + m_lastError);
    return code;
}

bool ReferenceService::MakeStatementKeys()
{
    m_makerKeyPath = m_folder + "/maker.key";
    m_onlineKeyPath = m_folder + "/online.key";
    m_certificatePath = m_folder + "/online.pub.minisig";
    const std::string onlinePublic = m_folder + "/online.pub";
    // -W makes keys without a password, so minisign does not stop to ask for one. The names must
    // match the paths used here and in MakerKeyText().
    for (const std::string& name : {"maker", "online"}) {
        if (RunProgram({"minisign", "-G", "-W", "-p", m_folder + "/" + name + ".pub", "-s",
                        m_folder + "/" + name + ".key"}, std::string(), nullptr) != 0)
            return Fail("minisign -G failed: " + m_lastError);
    }
    // The key id is the last word of the public key file's comment line: "untrusted comment:
    // minisign public key 1A2B" gives "1A2B". With no space in the line, npos + 1 wraps to 0 and
    // the whole line is taken.
    const std::string firstLine = ReadFile(onlinePublic).substr(0, ReadFile(onlinePublic).find('\n'));
    m_onlineKeyId = firstLine.substr(firstLine.rfind(' ') + 1);
    if (m_options.certificateExpiry.empty()) {
        std::string output;
        if (RunCommand({"certify-statement-key", "--maker-key", m_makerKeyPath, "--online-key", onlinePublic, "--out",
                        m_certificatePath}, std::string(), &output) != 0)
            return Fail("certify-statement-key failed: " + output);
        return true;
    }
    // The id and the day go into the trusted comment, which minisign covers with its signature. An
    // expiry of "2031-01-31" ends the text with "expires=2031-01-31".
    const std::string comment = "veltra-statement-key id=" + m_onlineKeyId + " expires=" + m_options.certificateExpiry;
    if (RunProgram({"minisign", "-S", "-s", m_makerKeyPath, "-m", onlinePublic, "-x", m_certificatePath, "-t", comment},
                   std::string(), nullptr) != 0)
        return Fail("minisign -S failed: " + m_lastError);
    return true;
}

std::string ReferenceService::MakerKeyText() const
{
    return ReadFile(m_folder + "/maker.pub");
}

int ReferenceService::RunProgram(const std::vector<std::string>& command, const std::string& input, std::string* output)
{
    const std::string outputPath = m_folder + "/command.out";
    // Spawn() appends, so the previous command's output has to go first.
    std::remove(outputPath.c_str());
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets only the copy
    // made on its stdin. With the write end inherited, it would never see the end of its input.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        Fail("pipe: " + std::string(std::strerror(errno)));
        return -1;
    }
    std::string error;
    const pid_t pid = Spawn(command, pipeFds[0], outputPath, error);
    close(pipeFds[0]);
    // Inputs are a line or two, well below the pipe's buffer.
    if (pid > 0 && !input.empty() && write(pipeFds[1], input.data(), input.size()) < 0)
        error = "cannot write the command's input";
    // Gives the command its end of input, also when nothing was written. This must come before the
    // wait, or a command that reads to the end would hang until the deadline.
    close(pipeFds[1]);
    if (pid < 0) {
        Fail(error);
        return -1;
    }
    int status = 0;
    if (!WaitForExit(pid, std::chrono::seconds(60), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        Fail("the command did not finish");
        return -1;
    }
    const std::string text = ReadFile(outputPath);
    // Filled before the exit status is looked at, so callers get the output of a failed command
    // too.
    if (output)
        *output = text;
    if (!WIFEXITED(status)) {
        Fail("the command died: " + text);
        return -1;
    }
    // A nonzero exit code is returned as it is; -1 stays reserved for commands that gave no exit
    // code.
    if (WEXITSTATUS(status) != 0)
        Fail(text);
    return WEXITSTATUS(status);
}

bool ReferenceService::AddUser(const std::string& email, const std::string& userName, const std::string& password)
{
    if (!Prepare())
        return false;
    // The password goes in on stdin as one line, so it is not among the process arguments.
    return RunCommand({"add-user", "--db", m_dbPath, "--email", email, "--name", userName}, password + "\n") == 0;
}

bool ReferenceService::PublishPatch(const std::string& fromMd5, const std::string& patchMd5,
                                    const std::string& version, const std::vector<std::string>& urls)
{
    if (!Prepare())
        return false;
    std::vector<std::string> args{"publish-patch", "--db", m_dbPath, "--from-md5", fromMd5,
                                  "--patch-md5", patchMd5, "--version", version, "--allow-unsigned", "--replace",
                                  "--no-preflight"};
    // Each address gets its own option: two addresses add "--url a --url b", and an empty list
    // adds none.
    for (const std::string& url : urls) {
        args.push_back("--url");
        args.push_back(url);
    }
    return RunCommand(args) == 0;
}

bool ReferenceService::SetCurrentDigest(const std::string& md5)
{
    return Prepare() && RunCommand({"set-current", "--db", m_dbPath, "--md5", md5}) == 0;
}

bool ReferenceService::AddPatchFile(const std::string& name, const std::string& contents, std::string* md5)
{
    if (!Prepare())
        return false;
    if (!WriteFile(m_patchDir + "/" + name, contents))
        return Fail("cannot write the patch file " + name);
    if (md5)
        *md5 = Md5Hex(contents);
    return true;
}

bool ReferenceService::SetNoticeHtml(const std::string& html)
{
    if (!Prepare())
        return false;
    m_options.noticeHtml = html;
    // Prepare() may just have written the old page, so this write must follow it. Fail() returns
    // false, which makes the whole expression false.
    return WriteFile(m_noticePath, html) || Fail("cannot write the notice page");
}

bool ReferenceService::Start(std::chrono::milliseconds timeout)
{
    if (m_pid > 0)
        return true;
    if (!Prepare())
        return false;
    // A port file left by an earlier run would be taken for the new server's and give dead ports.
    std::remove(m_portFile.c_str());
    // The machine's own settings (/etc/veltra/service.conf) stay out of tests.
    std::vector<std::string> command{ProgramPath(), "serve",
                                     "--config", "/dev/null",
                                     "--db", m_dbPath,
                                     "--http", "127.0.0.1:0",
                                     "--port-file", m_portFile,
                                     "--app-key-file", m_appKeyFile,
                                     "--session-ttl", std::to_string(m_options.sessionTtlSeconds),
                                     "--max-body", std::to_string(m_options.maxBodyBytes),
                                     "--notice", m_noticePath,
                                     "--patch-dir", m_patchDir,
                                     "--threads", std::to_string(m_options.threads),
                                     // Tests stop at once; a test of the drain asks for one.
                                     "--drain-seconds", "0"};
    // As with --http, port 0 lets the system choose a free port, so the real number is known only
    // from the port file.
    if (m_options.https) {
        for (const char* arg : {"--https", "127.0.0.1:0", "--cert", m_certPath.c_str(), "--key", m_keyPath.c_str()})
            command.push_back(arg);
    }
    if (!m_options.statements)
        command.push_back("--no-statements");
    else
        command.insert(command.end(), {"--statement-key", m_onlineKeyPath, "--statement-certificate", m_certificatePath});
    if (!m_options.certificateExpiry.empty())
        command.push_back("--allow-expiring");
    command.insert(command.end(), m_options.serveArgs.begin(), m_options.serveArgs.end());
    std::string error;
    m_pid = Spawn(command, -1, m_logPath, error);
    if (m_pid < 0)
        return Fail(error);
    if (!WaitUntilAnswering(std::chrono::steady_clock::now() + timeout)) {
        // Saved first because Stop() may put its own failure into m_lastError.
        const std::string reason = m_lastError;
        Stop();
        return Fail(reason + "\n--- service log ---\n" + ReadLog());
    }
    return true;
}

bool ReferenceService::WaitUntilAnswering(std::chrono::steady_clock::time_point deadline)
{
    // The port file appears once both listeners are bound.
    for (;;) {
        int status = 0;
        // Checking the child first ends the wait at once when the server fails on startup. This
        // call has reaped it, so m_pid is cleared and nothing signals that id later.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return Fail("veltra-service ended before it was ready");
        }
        std::istringstream ports(ReadFile(m_portFile));
        std::string line;
        while (std::getline(ports, line)) {
            // rfind with position 0 tests only the start of the line. "http=8080" skips 5
            // characters and gives 8080; an "https=" line does not match here because its fifth
            // character is "s".
            if (line.rfind("http=", 0) == 0)
                m_httpPort = std::atoi(line.c_str() + 5);
            else if (line.rfind("https=", 0) == 0)
                m_httpsPort = std::atoi(line.c_str() + 6);
            else if (line.rfind("admin=", 0) == 0)
                m_adminPort = std::atoi(line.c_str() + 6);
        }
        if (m_httpPort > 0 && (!m_options.https || m_httpsPort > 0))
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return Fail("veltra-service wrote no port file in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    httplib::Client client(Host(), m_httpPort);
    client.set_connection_timeout(std::chrono::seconds(2));
    while (std::chrono::steady_clock::now() < deadline) {
        // A reply with any status counts, as the result is true once a response arrived. Only HTTP
        // is tried, even with HTTPS on.
        if (client.Get("/products/12/notice"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Fail("veltra-service does not answer on port " + std::to_string(m_httpPort));
}

bool ReferenceService::Stop(int signal)
{
    if (m_pid <= 0)
        return true;
    const pid_t pid = m_pid;
    // Cleared before the signal, so the object counts as stopped on every path below and the
    // destructor does not signal the id again.
    m_pid = -1;
    m_httpPort = m_httpsPort = m_adminPort = -1;
    int status = 0;
    kill(pid, signal);
    if (!WaitForExit(pid, std::chrono::seconds(15), status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return Fail("veltra-service did not stop on signal " + std::to_string(signal));
    }
    // A death by the signal itself counts as a failure too. The message shows the raw wait status,
    // so exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Fail("veltra-service stopped with status " + std::to_string(status) + "\n" + ReadLog());
    return true;
}

bool ReferenceService::IsRunning()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // Asking also reaps a server that has ended, which leaves Stop() nothing to do.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

std::string ReferenceService::HttpUrl(const std::string& path) const
{
    return "http://" + Host() + ":" + std::to_string(m_httpPort) + path;
}

std::string ReferenceService::HttpsUrl(const std::string& path) const
{
    return "https://" + TlsHost() + ":" + std::to_string(m_httpsPort) + path;
}

std::string ReferenceService::PatchFileUrl(const std::string& name) const
{
    // The port is known only after Start(), so addresses for PublishPatch() have to be built after
    // it.
    return HttpUrl("/patches/files/" + name);
}

std::string ReferenceService::ReadLog() const
{
    return ReadFile(m_logPath);
}

std::string ReferenceService::LogOnceItHolds(const std::string& text, std::size_t from) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string log = ReadLog();
    // An offset beyond the end of the log finds nothing and so counts as not yet there. Taking
    // ReadLog().size() before a request leaves out earlier lines.
    while (log.find(text, from) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = ReadLog();
    }
    return log;
}

std::vector<std::string> ReferenceService::ListenersThatTook(const std::string& method, const std::string& path,
                                                             std::size_t atLeast) const
{
    // "<6>veltra-service: time=... route=... request="https GET /path?query 200""
    const auto read = [&] {
        std::vector<std::string> schemes;
        std::istringstream log(ReadLog());
        std::string line;
        while (std::getline(log, line)) {
            const std::size_t request = line.find(" request=\"");
            if (line.find("veltra-service: ") == std::string::npos || request == std::string::npos)
                continue;
            // The marker is 10 characters long, so adding 10 lands just after the opening quote.
            // In "https GET /a?b=1 200" the third word is /a?b=1, and cutting at the question mark
            // leaves /a. Without one, find gives npos and the whole target is kept.
            std::istringstream words(line.substr(request + 10));
            std::string scheme, verb, target;
            words >> scheme >> verb >> target;
            const bool isRequest = scheme == "http" || scheme == "https";
            if (isRequest && verb == method && target.substr(0, target.find('?')) == path)
                schemes.push_back(scheme);
        }
        return schemes;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> schemes = read();
    // Each round reads the whole log again, so the list is replaced and not added to. After the
    // deadline a shorter list is returned, so callers must check its size.
    while (schemes.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        schemes = read();
    }
    return schemes;
}
