#pragma once
// POSIX: who a program started by the updater runs as. The updater may run
// with other rights than the player who asked for it (through pkexec or
// sudo, which name that player in PKEXEC_UID or SUDO_UID); the launcher it
// starts again must come back with the player's rights, never its own.

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::posix {

// The identity and the whole environment of the started program.
struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;          // the user's supplementary groups
    std::string home;
    std::vector<std::string> environment; // "NAME=value"
};

// Where each user's runtime folder lies ("/run/user"); tests name another.
struct DesktopUserPlaces {
    std::string runtimeBase = "/run/user";
};

// The user this process acts for. Without PKEXEC_UID and SUDO_UID (or when
// they name this process's own user) that is this process's user, with its
// environment as it is (changes: false). Otherwise the named user, with
// HOME, USER, LOGNAME and SHELL from its entry, a fixed PATH, DISPLAY and
// WAYLAND_DISPLAY kept, XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS set to
// <runtimeBase>/<uid> and its bus when both exist and belong to the user,
// and nothing else (changes: true). False with the reason when a variable is
// malformed or the user has no entry.
bool FindDesktopUser(const DesktopUserPlaces& places, DesktopUser& user, bool& changes, std::string& error);

// Starts program without arguments as user: the child takes the user's
// groups, then its group, then its user, and checks that it cannot take the
// old rights back, before the program replaces it. False with the reason
// when the child could not do so or the program could not start; the
// child's process id in started.
bool StartAsUser(const std::string& program, const DesktopUser& user, pid_t& started, std::string& error);

} // namespace platform::posix
