/*
 * Prepares a fuzzing process before its first input and gives the targets their file helpers.
 * LLVMFuzzerInitialize runs Initialize, which creates the scratch folder, points the environment
 * into it and starts wxWidgets, and only then SetUpTarget, so a target's own set-up can already
 * use Scratch. The folder's path is kept in g_scratch, which stays empty until Initialize has run;
 * an exit handler removes the folder.
 */
#include "tests/fuzz/fuzzsupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

namespace veltra_fuzz {

namespace {
std::string g_scratch;

// Records of every thread are dropped: a fuzzing run reports only findings.
class DiscardingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override {}
};

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
}
} // namespace

void Initialize()
{
    // A filled path marks the set-up as done, so a second call changes nothing.
    if (!g_scratch.empty())
        return;
    std::string base = std::filesystem::temp_directory_path().string() + "/veltra-fuzz-XXXXXX";
    // mkdtemp replaces the six X in place, so base holds the real, unique path afterwards.
    if (!mkdtemp(base.data()))
        std::abort();
    g_scratch = base;
    std::atexit(RemoveScratch);

    // Every platform lookup lands in the scratch folder, never in the
    // user's own registry or runtime folder.
    setenv("VELTRA_REGISTRY_HKCU", (g_scratch + "/hkcu").c_str(), 1);
    setenv("VELTRA_REGISTRY_HKLM", (g_scratch + "/hklm").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (g_scratch + "/run").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_scratch + "/data").c_str(), 1);
    setenv("XDG_STATE_HOME", (g_scratch + "/state").c_str(), 1);
    std::filesystem::create_directories(g_scratch + "/run");
    std::filesystem::permissions(g_scratch + "/run", std::filesystem::perms::owner_all);

    static wxInitializer toolkit;
    // SetActiveTarget hands back the previous target, which then belongs to the caller and has to
    // be deleted here.
    delete wxLog::SetActiveTarget(new DiscardingLog);
}

const std::string& Scratch()
{
    return g_scratch;
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace veltra_fuzz

// Weak, so a target's own definition replaces this one at link time without a duplicate symbol.
__attribute__((weak)) void veltra_fuzz::SetUpTarget() {}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    veltra_fuzz::Initialize();
    veltra_fuzz::SetUpTarget();
    return 0;
}
