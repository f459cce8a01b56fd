// The rights of a program the updater starts again on POSIX systems: the
// user who asked for the updater's rights (PKEXEC_UID, SUDO_UID), found and
// really taken by the child, with the reduced environment. The drop itself
// needs root; without it those cases are skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/desktopuser.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testhome.h"

namespace {

using platform::posix::DesktopUser;
using platform::posix::DesktopUserPlaces;

// The search starts and ends at position 0, and the "=" is part of what must match, so "USER" does
// not pick up "USERNAME=x". An absent variable gives "<unset>", which keeps it apart from one that
// is set but empty.
std::string Variable(const DesktopUser& user, const std::string& name)
{
    for (const std::string& entry : user.environment) {
        if (entry.rfind(name + "=", 0) == 0)
            return entry.substr(name.size() + 1);
    }
    return "<unset>";
}

// The names are sorted so that a comparison does not depend on the order in which the environment
// was built.
std::vector<std::string> Names(const DesktopUser& user)
{
    std::vector<std::string> names;
    for (const std::string& entry : user.environment)
        names.push_back(entry.substr(0, entry.find('=')));
    std::sort(names.begin(), names.end());
    return names;
}

// Null when the system has no such user, so callers check before using it. The entry lives in the
// C library's static storage, which a later getpwnam or getpwuid call may overwrite.
const passwd* Nobody()
{
    return getpwnam("nobody");
}

// A folder every user may enter, for what the dropped child runs and writes.
class SharedFolder {
public:
    // 0755 lets other users enter and read, but not write. A test whose child writes files must
    // therefore make a subfolder that belongs to that child's user.
    SharedFolder() : m_folder("veltra-desktopuser") { chmod(Path().c_str(), 0755); }
    std::string Path() const { return m_folder.Path().string(); }

private:
    test_support::TempFolder m_folder;
};

// Leaves a socket file owned by the given user. Nothing listens on it: bind creates the file and
// close does not remove it, so its type and owner can be examined without a running bus.
void MakeBus(const std::string& path, uid_t owner)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
    // A group of -1 leaves the group as it is, so only the owner changes.
    ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
}

// Three cases count as nobody else asking: neither variable set, PKEXEC_UID naming this process's
// own user, and SUDO_UID naming it.
TEST(DesktopUser, NobodyElseAskingKeepsThisProcessAndItsEnvironment)
{
    struct Case {
        const char* pkexec;
        const char* sudo;
    };
    const std::string self = std::to_string(geteuid());
    for (const Case& c : {Case{nullptr, nullptr}, Case{self.c_str(), nullptr}, Case{nullptr, self.c_str()}}) {
        test_support::ScopedEnvironment pkexec("PKEXEC_UID");
        test_support::ScopedEnvironment sudo("SUDO_UID");
        if (c.pkexec)
            setenv("PKEXEC_UID", c.pkexec, 1);
        if (c.sudo)
            setenv("SUDO_UID", c.sudo, 1);
        test_support::ScopedEnvironment marker("VELTRA_MARKER", "kept");
        DesktopUser user;
        // Starts as the opposite of the expected answer, so the check below shows that the call
        // wrote it.
        bool changes = true;
        std::string error;
        ASSERT_TRUE(platform::posix::FindDesktopUser(DesktopUserPlaces{}, user, changes, error)) << error;
        EXPECT_FALSE(changes);
        EXPECT_EQ(user.uid, geteuid());
        EXPECT_EQ(Variable(user, "VELTRA_MARKER"), "kept");
    }
}

TEST(DesktopUser, MalformedOrUnknownAskerStartsNothing)
{
    // The twenty nines exceed even 64 bits and must not wrap around to some valid id. 4294967294
    // is 2^32 - 2, which fits a 32-bit uid_t, so it has to be refused because no account has it
    // and not because of its form.
    for (const char* value : {"", "abc", "12x", "-1", " 5", "99999999999999999999", "4294967294"}) {
        test_support::ScopedEnvironment pkexec("PKEXEC_UID", value);
        DesktopUser user;
        bool changes = false;
        std::string error;
        EXPECT_FALSE(platform::posix::FindDesktopUser(DesktopUserPlaces{}, user, changes, error)) << value;
        EXPECT_FALSE(error.empty()) << value;
    }
}

TEST(DesktopUser, TheAskersEntryAndSessionMakeTheWholeEnvironment)
{
    const passwd* nobody = Nobody();
    // If the tests already run as nobody, the asker would be this process's own user and nothing
    // would change, which is the case tested above.
    if (!nobody || geteuid() == nobody->pw_uid)
        GTEST_SKIP() << "no user nobody other than this one";
    SharedFolder places;
    // The session folder is named after the numeric id below the given place: uid 65534 gives
    // "<folder>/65534". It does not exist yet, which the first half of the test needs.
    const std::string runtime = places.Path() + "/" + std::to_string(nobody->pw_uid);
    test_support::ScopedEnvironment pkexec("PKEXEC_UID", std::to_string(nobody->pw_uid));
    // The two variables disagree on purpose: SUDO_UID names this process's user, so the result can
    // be nobody only if PKEXEC_UID is preferred.
    test_support::ScopedEnvironment sudo("SUDO_UID", std::to_string(geteuid()));
    test_support::ScopedEnvironment display("DISPLAY", ":77");
    test_support::ScopedEnvironment wayland("WAYLAND_DISPLAY");
    // This variable and LD_PRELOAD must not reach the new environment. The exact list of names
    // below would show either of them.
    test_support::ScopedEnvironment service("VELTRA_SERVICE_HOST", "forger.invalid");
    test_support::ScopedEnvironment preload("LD_PRELOAD", "/tmp/hostile.so");
    const DesktopUserPlaces where{places.Path()};

    // Repeats the search after each change to the folder. It uses EXPECT because gtest's ASSERT
    // macros need a function that returns void.
    const auto find = [&] {
        DesktopUser user;
        bool changes = false;
        std::string error;
        EXPECT_TRUE(platform::posix::FindDesktopUser(where, user, changes, error)) << error;
        EXPECT_TRUE(changes);
        return user;
    };
    // No session folder of the user: neither runtime variable.
    DesktopUser user = find();
    EXPECT_EQ(user.uid, nobody->pw_uid);
    EXPECT_EQ(user.gid, nobody->pw_gid);
    // DISPLAY is taken over because it is set here, while the unset WAYLAND_DISPLAY leaves no
    // entry, not even an empty one.
    EXPECT_EQ(Names(user), (std::vector<std::string>{"DISPLAY", "HOME", "LOGNAME", "PATH", "SHELL", "USER"}));
    EXPECT_EQ(Variable(user, "HOME"), nobody->pw_dir);
    EXPECT_EQ(Variable(user, "USER"), "nobody");
    EXPECT_EQ(Variable(user, "LOGNAME"), "nobody");
    EXPECT_EQ(Variable(user, "SHELL"), nobody->pw_shell);
    EXPECT_EQ(Variable(user, "PATH"), "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(Variable(user, "DISPLAY"), ":77");

    // The skip stands here and not at the top so that the checks above also run without root. From
    // here on, files have to be given to another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "the session folders of another user need root";
    // A folder of the user's without its bus, then a bus of another user,
    // then both the user's own.
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The user's folder alone is not enough: without a bus in it, XDG_RUNTIME_DIR is left out too.
    EXPECT_EQ(Variable(find(), "XDG_RUNTIME_DIR"), "<unset>");
    MakeBus(runtime + "/bus", geteuid());
    EXPECT_EQ(Variable(find(), "DBUS_SESSION_BUS_ADDRESS"), "<unset>");
    // Only the owner of the same socket changes, so ownership alone decides between the refusal
    // above and the acceptance below.
    ASSERT_EQ(lchown((runtime + "/bus").c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
    user = find();
    EXPECT_EQ(Variable(user, "XDG_RUNTIME_DIR"), runtime);
    EXPECT_EQ(Variable(user, "DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + runtime + "/bus");
    // The six names from the first half plus the two session variables.
    EXPECT_EQ(Names(user).size(), 8u);
}

// The real drop, as root: the started program reports its ids, groups and
// environment.
TEST(DesktopUser, StartedProgramRunsWithTheAskersIdsGroupsAndEnvironment)
{
    const passwd* nobody = Nobody();
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    SharedFolder folder;
    const std::string out = folder.Path() + "/out";
    // Only nobody may write here, so the report files can appear only if the script runs with that
    // user's rights, or still as root, which the ids in them would reveal.
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(chown(out.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string program = folder.Path() + "/report.sh";
    {
        // The block closes the stream before the script is started. That flushes the text, and
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream script(program);
        // The ids file gets three lines: user, group, all groups. The closing "exit 0" is needed
        // because the test for descriptor 77 fails when all is well, and its status would
        // otherwise become the script's.
        script << "#!/bin/sh\nid -u > '" << out << "/ids'\nid -g >> '" << out << "/ids'\nid -G >> '" << out
               << "/ids'\nenv | sort > '" << out << "/env'\n[ -e /proc/$$/fd/77 ] && echo leaked > '" << out
               << "/fds'\nexit 0\n";
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // This process is in a group that nobody is not in, and holds a
    // descriptor open that the program must not get.
    ASSERT_EQ(setgroups(1, std::vector<gid_t>{0}.data()), 0);
    const int held = open("/etc/passwd", O_RDONLY);
    // dup2 leaves the copy without close-on-exec, so 77 survives an exec unless the start closes
    // it explicitly.
    ASSERT_EQ(dup2(held, 77), 77);

    test_support::ScopedEnvironment pkexec("PKEXEC_UID", std::to_string(nobody->pw_uid));
    test_support::ScopedEnvironment hostile("VELTRA_INSTALL_DIR", "/tmp/forged");
    platform::posix::DesktopUser user;
    bool changes = false;
    std::string error;
    ASSERT_TRUE(platform::posix::FindDesktopUser(DesktopUserPlaces{folder.Path()}, user, changes, error)) << error;
    pid_t started = 0;
    ASSERT_TRUE(platform::posix::StartAsUser(program, user, started, error)) << error;
    int status = 0;
    // This works only if the started program is a direct child of this process, and it also reaps
    // it.
    ASSERT_EQ(waitpid(started, &status, 0), started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream idsFile(out + "/ids");
    std::string uid, gid, groups;
    std::getline(idsFile, uid);
    std::getline(idsFile, gid);
    std::getline(idsFile, groups);
    EXPECT_EQ(uid, std::to_string(nobody->pw_uid));
    EXPECT_EQ(gid, std::to_string(nobody->pw_gid));
    std::string expectedGroups;
    // Built in the form "id -G" prints, separated by blanks: groups 100 and 200 become "100 200".
    // The order has to agree as well.
    for (const gid_t group : user.groups)
        expectedGroups += (expectedGroups.empty() ? "" : " ") + std::to_string(group);
    EXPECT_EQ(groups, expectedGroups);
    EXPECT_EQ(groups.find(" 0"), std::string::npos) << groups;
    // Exactly the reduced environment (the shell adds its PWD).
    std::ifstream envFile(out + "/env");
    std::vector<std::string> seen;
    for (std::string line; std::getline(envFile, line);) {
        if (line.rfind("PWD=", 0) != 0)
            seen.push_back(line);
    }
    // The script's sort runs without locale variables and so compares bytes, as std::sort does
    // here. Both lists therefore come in the same order.
    std::vector<std::string> expected = user.environment;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "USER=nobody"), seen.end());
    // The script creates this file only when it finds the descriptor, so failing to open it is the
    // good outcome.
    EXPECT_FALSE(std::ifstream(out + "/fds").good()) << "descriptor 77 reached the program";
    close(77);
    close(held);
}

// The user is filled in by hand with this process's own ids, so the result depends on starting the
// program and not on finding a user.
TEST(DesktopUser, AProgramThatCannotStartIsReported)
{
    DesktopUser user;
    user.uid = geteuid();
    user.gid = getegid();
    user.home = "/";
    if (geteuid() != 0) {
        // Without root the groups cannot be set: the first step reports it.
        user.groups = {getegid()};
    }
    pid_t started = 0;
    std::string error;
    EXPECT_FALSE(platform::posix::StartAsUser("/nonexistent/program", user, started, error));
    // As root the groups can be set and the start gets as far as the missing program. Otherwise
    // setgroups is refused, even for a group the process already has, so the error must name that
    // call.
    EXPECT_NE(error.find(geteuid() == 0 ? "execve" : "setgroups"), std::string::npos) << error;
}

} // namespace
