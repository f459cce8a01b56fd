// Test main for window tests: starts a toolkit application (needs a display,
// Xvfb in CI) with the libraries the programs start, and runs the tests on
// its GUI thread. Listing the tests, which CTest does at build time, needs no
// display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "ui/libraries.h"
#include "tests/support/displayfailure.h"
#include "tests/support/testhome.h"
#include "tests/support/wxassert.h"

namespace {

// WebKit's JavaScript engine, built without run-time type information,
// releases its shared pointers through the out-of-line release routine the
// program exports. A copy instrumented by the sanitizer's vptr check fails on
// its objects; this file is built without that check and is linked first
// (veltra_add_test puts its object ahead of the test's own), so its copy is
// the one exported.
[[maybe_unused]] const std::shared_ptr<int> g_uninstrumentedRelease = std::make_shared<int>(0);

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }

protected:
    // The programs' own traits: workers' sockets stay off the GUI loop.
    wxAppTraits* CreateTraits() override { return CreateApplicationTraits(); }
};

} // namespace

int main(int argc, char** argv)
{
    // GoogleTest removes its own flags from the arguments: look first.
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();

    // Nothing of the run reaches the real home, not even after a test's own
    // home has restored the variables; the toolkit starts inside it too.
    test_support::TestHome runHome("veltra-run");
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        const char* display = std::getenv("DISPLAY");
        fprintf(stderr, "%s '%s'\n", kDisplayFailureMarker, display ? display : "(unset)");
        return 1;
    }
    wxSetAssertHandler(VeltraTestAssertHandler);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    InitialiseLibraries();
    const int result = RUN_ALL_TESTS();
    ReleaseLibraries();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
