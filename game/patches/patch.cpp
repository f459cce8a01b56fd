// Stand-in for a patch program: the updater runs it in the installation
// folder and only looks at whether "game.exe" changed afterwards. One source,
// three programs (VELTRA_PATCH_MODE):
//   1 change:  appends a marker line to "game/game.exe" or "./game.exe"
//              (the stand-in game is an ELF program; bytes after its
//              sections do not stop it from running), exit 0
//   2 nothing: touches nothing, exit 0
//   3 fail:    touches nothing, exit 3
// Exit code 2: the change patch found no game.exe or could not write it.

#include <cstdio>
#include <fstream>
#include <string>

#ifndef VELTRA_PATCH_MODE
#error "VELTRA_PATCH_MODE must be 1 (change), 2 (nothing) or 3 (fail)"
#endif

namespace {
bool Exists(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

[[maybe_unused]] int AppendMarker()
{
    const char* candidates[] = {"game/game.exe", "game.exe"};
    for (const char* path : candidates) {
        if (!Exists(path))
            continue;
        std::ofstream game(path, std::ios::binary | std::ios::app);
        game << "\nveltra-stand-in-patch\n";
        return game.good() ? 0 : 2;
    }
    std::fprintf(stderr, "patch: no game.exe here\n");
    return 2;
}
} // namespace

int main()
{
#if VELTRA_PATCH_MODE == 1
    return AppendMarker();
#elif VELTRA_PATCH_MODE == 2
    return 0;
#else
    return 3;
#endif
}
