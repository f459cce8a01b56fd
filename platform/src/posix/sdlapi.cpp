#include "sdlapi.h"

#include <dlfcn.h>

#include <mutex>

namespace platform::dinput {
namespace {

// The name the library's runtime package installs (the one the linker
// would have recorded).
constexpr char kSdlLibrary[] = "libSDL2-2.0.so.0";

bool LoadInto(SdlApi& api)
{
    void* library = dlopen(kSdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    bool complete = true;
#define VELTRA_SDL_LOOK_UP(name)                                                        \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "SDL_" #name)); \
    complete = complete && api.name != nullptr;
    VELTRA_SDL_FUNCTIONS(VELTRA_SDL_LOOK_UP)
#undef VELTRA_SDL_LOOK_UP
    // Never closed: the functions are used until the process ends.
    return complete;
}

} // namespace

const SdlApi* LoadSdlApi()
{
    static SdlApi api;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] { loaded = LoadInto(api); });
    return loaded ? &api : nullptr;
}

} // namespace platform::dinput
