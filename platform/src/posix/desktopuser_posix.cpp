// The player's rights for the programs the updater starts again (POSIX).

#include "platform/posix/desktopuser.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/close_range.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "utf8.h"

// Starts a program under the account that PKEXEC_UID or SUDO_UID names, when that differs from the
// effective user of this process. FindDesktopUser settles the uid, groups, home and environment.
// StartAsUser then forks, and the child switches to that account before execve. Everything that
// allocates or reads the user database happens before the fork, so the child only makes system
// calls on finished data. A close-on-exec pipe tells the parent whether the child got as far as
// the new program.
extern char** environ;

namespace platform {

namespace posix {

namespace {

constexpr char kFixedPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

// PKEXEC_UID, else SUDO_UID: decimal digits only. False when neither is set;
// a set but malformed one is an error.
bool RequestingUid(uid_t& uid, bool& malformed)
{
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* text = std::getenv(name);
        if (!text)
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        // strtoul accepts leading blanks and a sign, so the first character is tested separately;
        // that also refuses an empty value. "1000x" fails because the end pointer stops at the x.
        // The last uid_t value, 4294967295 with 32 bits, is refused because system calls use it as
        // "no id".
        malformed = *text < '0' || *text > '9' || *end != '\0' || errno != 0 ||
                    value >= static_cast<unsigned long>(static_cast<uid_t>(-1));
        uid = static_cast<uid_t>(value);
        return true;
    }
    return false;
}

bool BelongsTo(const std::string& path, uid_t uid, mode_t kind)
{
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this path fails the kind test whatever
    // it points to.
    return lstat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind && info.st_uid == uid;
}

// Builds the list from the account entry; only the two display variables are copied from this
// process. The runtime directory and bus are named together or not at all, and only when both
// belong to the user.
std::vector<std::string> ReducedEnvironment(const passwd& entry, const DesktopUserPlaces& places)
{
    std::vector<std::string> environment{std::string("HOME=") + entry.pw_dir, std::string("USER=") + entry.pw_name,
                                         std::string("LOGNAME=") + entry.pw_name,
                                         std::string("SHELL=") + (entry.pw_shell ? entry.pw_shell : "/bin/sh"),
                                         kFixedPath};
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    const std::string runtime = places.runtimeBase + "/" + std::to_string(entry.pw_uid);
    const std::string bus = runtime + "/bus";
    if (BelongsTo(runtime, entry.pw_uid, S_IFDIR) && BelongsTo(bus, entry.pw_uid, S_IFSOCK)) {
        environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    return environment;
}

} // namespace

bool FindDesktopUser(const DesktopUserPlaces& places, DesktopUser& user, bool& changes, std::string& error)
{
    // Stays the effective uid when neither variable is set, which makes `changes` false below.
    uid_t uid = geteuid();
    bool malformed = false;
    const bool requested = RequestingUid(uid, malformed);
    if (malformed) {
        error = "PKEXEC_UID or SUDO_UID is not a user number";
        return false;
    }
    // Run as root, SUDO_UID=1000 gives true and SUDO_UID=0 gives false. When false, the groups and
    // home stay empty and the environment is a full copy of this process's.
    changes = requested && uid != geteuid();
    user = DesktopUser{};
    user.uid = uid;
    user.gid = getegid();
    if (!changes) {
        for (char** variable = environ; variable && *variable; ++variable)
            user.environment.emplace_back(*variable);
        return true;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fallback size. The strings in `entry`
    // point into this buffer, so it must outlive every use of them.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_name ||
        !entry.pw_dir) {
        error = "user " + std::to_string(uid) + " has no entry";
        return false;
    }
    user.gid = entry.pw_gid;
    user.home = entry.pw_dir;
    // The groups initgroups() would give, read here: the child after fork()
    // may only make system calls.
    int count = 64;
    user.groups.resize(static_cast<std::size_t>(count));
    // When the array is too small, the call returns -1 and puts the needed number in `count`. With
    // 70 groups the first call fails, the array grows to 70 and the second succeeds.
    while (getgrouplist(entry.pw_name, entry.pw_gid, user.groups.data(), &count) < 0)
        user.groups.resize(static_cast<std::size_t>(count));
    user.groups.resize(static_cast<std::size_t>(count));
    user.environment = ReducedEnvironment(entry, places);
    return true;
}

namespace {

// What the child reports through its pipe when it cannot go on.
struct ChildFailure {
    // An index into kSteps in StartAsUser; the two must stay in step.
    int step;
    int error;
};

[[noreturn]] void FailInChild(int pipe, int step)
{
    const ChildFailure failure{step, errno};
    [[maybe_unused]] const ssize_t written = write(pipe, &failure, sizeof failure);
    // _exit skips the exit handlers and stdio buffers the child inherited from the parent.
    _exit(127);
}

[[noreturn]] void BecomeAndRun(const DesktopUser& user, char* const* argv, char* const* envp, int pipe)
{
    // Nothing this process holds open (the instance lock, files of the
    // installation) reaches the program; the report pipe stays until exec.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        FailInChild(pipe, 6);
    // Groups and gid come before setuid, because the process loses the right to change them once
    // it has given up root.
    if (setgroups(user.groups.size(), user.groups.data()) != 0)
        FailInChild(pipe, 0);
    if (setgid(user.gid) != 0)
        FailInChild(pipe, 1);
    if (setuid(user.uid) != 0)
        FailInChild(pipe, 2);
    // The old rights must be gone for good.
    if (getuid() != user.uid || geteuid() != user.uid || getgid() != user.gid || getegid() != user.gid ||
        (user.uid != 0 && setuid(0) == 0))
        FailInChild(pipe, 3);
    // Runs after the switch, so the home directory is entered with the user's own rights; "/"
    // serves when that fails.
    if (chdir(user.home.c_str()) != 0 && chdir("/") != 0)
        FailInChild(pipe, 4);
    execve(argv[0], argv, envp);
    FailInChild(pipe, 5);
}

} // namespace

bool StartAsUser(const std::string& program, const DesktopUser& user, pid_t& started, std::string& error)
{
    static const char* const kSteps[] = {"setgroups", "setgid", "setuid", "dropping the old rights", "chdir",
                                         "execve", "close_range"};
    std::string path = program;
    std::vector<char*> argv{path.data(), nullptr};
    std::vector<std::string> variables = user.environment;
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = "pipe: " + SystemErrorText(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        BecomeAndRun(user, argv.data(), envp.data(), report[1]);
    }
    // The parent's copy of the write end must go before the read, or the pipe would never report
    // its end and the read would block.
    close(report[1]);
    if (pid < 0) {
        error = "fork: " + SystemErrorText(errno);
        close(report[0]);
        return false;
    }
    // Nothing arrives when execve succeeded: the pipe closed with it.
    ChildFailure failure{};
    ssize_t got = 0;
    do
        got = read(report[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    started = pid;
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        // The child exits right after its report, so this wait is short and leaves no zombie.
        waitpid(pid, &status, 0);
        // A report of step 2 for uid 1000 reads "setuid for user 1000: " and then the system's
        // error text.
        error = std::string(kSteps[failure.step]) + " for user " + std::to_string(user.uid) + ": " +
                SystemErrorText(failure.error);
        return false;
    }
    return true;
}

} // namespace posix

bool StartAsDesktopUser(const std::wstring& program, std::string& error)
{
    posix::DesktopUser user;
    bool changes = false;
    if (!posix::FindDesktopUser(posix::DesktopUserPlaces{}, user, changes, error))
        return false;
    if (!changes)
        return StartElevatable(program, {}, std::wstring(), error);
    // Nobody waits for it: it is reaped when this program ends.
    pid_t started = 0;
    return posix::StartAsUser(posix::WideToUtf8(program), user, started, error);
}

} // namespace platform
