/*
 * Runs a private D-Bus session bus and a gnome-keyring-daemon on it for as long as the object
 * lives. The constructor starts the bus, puts its address into this process's environment, starts
 * the keyring, which inherits that address, and then polls until the platform code accepts it. The
 * order matters, since each step needs the one before, and the first failure leaves its reason in
 * m_error. Stop undoes it in reverse and may be called more than once.
 */
#include "privatekeyring.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/usersecrets.h"

namespace {

using Clock = std::chrono::steady_clock;
// Applies separately to the bus printing its address and to the keyring answering.
constexpr std::chrono::seconds kStartWait{10};
constexpr char kPassword[] = "keyring test password";

// The program with its standard input and output on the given descriptors
// (-1: /dev/null); the child's copies of the others are closed on exec.
pid_t Spawn(const std::vector<std::string>& words, int input, int output)
{
    // Prepared before the fork, so the child has nothing to allocate. The pointers lead into the
    // caller's words, which stay alive during the call.
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        // dup2 clears close-on-exec on the copy, so a pipe end made with O_CLOEXEC still reaches
        // the program as its input or output.
        dup2(input >= 0 ? input : null, STDIN_FILENO);
        dup2(output >= 0 ? output : null, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output copied from the parent. The parent
        // still gets a positive pid, so callers notice a missing program only by its silence.
        _exit(127);
    }
    return pid;
}

void End(pid_t& pid)
{
    // The guard matters: kill with 0 or -1 would signal a whole group of processes, or nearly all
    // of them. The pid becomes -1 below, so a second call does nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    // Waits without a limit and goes on when a signal interrupts it, so the child is reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// One line of the child's output, within the start wait.
bool ReadLine(int fd, std::string& line)
{
    const auto deadline = Clock::now() + kStartWait;
    char c = 0;
    while (Clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop check the deadline while the child is silent.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        // No byte means the child closed its output, usually by ending, so waiting longer is
        // pointless.
        if (read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

} // namespace

PrivateKeyring::PrivateKeyring(const test_support::TestHome& home)
{
    if (StartBus(home) && StartKeyring())
        WaitUntilKeyringAnswers();
}

PrivateKeyring::~PrivateKeyring()
{
    Stop();
}

bool PrivateKeyring::StartBus(const test_support::TestHome& home)
{
    // No service folders: nothing is started on demand, the test says what runs.
    const std::string config = home.Utf8("session-bus.conf");
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                          << "<listen>unix:path=" << home.Utf8("session-bus") << "</listen>\n"
                          << "<auth>EXTERNAL</auth>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    m_bus = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, -1, out[1]);
    // With this process's copy closed, the end of the daemon gives end of file at once. Otherwise
    // ReadLine would wait out its full ten seconds.
    close(out[1]);
    std::string address;
    const bool read = ReadLine(out[0], address);
    close(out[0]);
    if (m_bus <= 0 || !read || address.empty()) {
        m_error = "dbus-daemon did not start";
        return false;
    }
    m_address = std::make_unique<test_support::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

bool PrivateKeyring::StartKeyring()
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        m_error = "pipe failed";
        return false;
    }
    // --unlock reads the login keyring's password from standard input and
    // makes that keyring (the default one) when there is none yet.
    m_keyring = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], -1);
    close(in[0]);
    // The terminating null is left out, since it is not part of the password. Closing the pipe
    // next marks the end of the input.
    [[maybe_unused]] const auto written = write(in[1], kPassword, sizeof kPassword - 1);
    close(in[1]);
    if (m_keyring <= 0) {
        m_error = "gnome-keyring-daemon did not start";
        return false;
    }
    return true;
}

bool PrivateKeyring::WaitUntilKeyringAnswers()
{
    const auto deadline = Clock::now() + kStartWait;
    while (Clock::now() < deadline) {
        // This asks through the code under test, so success means that the keyring is running,
        // reachable and unlocked.
        if (platform::CurrentSecretKeeper() == platform::SecretKeeper::Keyring)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "the keyring did not answer on the private bus";
    return false;
}

bool PrivateKeyring::Lock()
{
    // With --print-reply the program waits for the answer, so exit status 0 means the call came
    // back without an error.
    const pid_t pid = Spawn({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                             "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                             "array:objpath:/org/freedesktop/secrets/collection/login"},
                            -1, -1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void PrivateKeyring::Freeze()
{
    // A stopped process keeps its connection and its name on the bus but answers nothing.
    if (m_keyring > 0 && kill(m_keyring, SIGSTOP) == 0)
        m_frozen = true;
}

void PrivateKeyring::Resume()
{
    if (m_frozen && kill(m_keyring, SIGCONT) == 0)
        m_frozen = false;
}

void PrivateKeyring::Stop()
{
    // A stopped process does not act on SIGTERM until it is continued, so without this End would
    // wait forever for a frozen keyring.
    Resume();
    End(m_keyring);
    End(m_bus);
    m_address.reset();
}
