#pragma once
// Folders of the user that the desktop names.

#include <string>

namespace platform {

// The user's Pictures folder, made when it is missing; empty when there is
// none. Windows: the shell's known folder (SHGetKnownFolderPath with
// KF_FLAG_CREATE). Elsewhere: XDG_PICTURES_DIR of the user's
// "user-dirs.dirs" ($XDG_CONFIG_HOME, default ~/.config), else ~/Pictures,
// the folder xdg-user-dirs makes by default. An entry that names the home
// folder itself means the user turned the folder off: empty.
std::wstring GetPicturesFolder();

} // namespace platform
