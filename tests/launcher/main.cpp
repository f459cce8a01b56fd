// Test main of the launcher's window tests. Like tests/support's GUI main,
// but it looks for the listing flag before GoogleTest strips it from the
// arguments, so CTest can list the tests at build time without a display.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "launcher/app.h"
#include "tests/support/wxassert.h"

namespace {

// WebKit's JavaScript engine, built without run-time type information,
// releases its shared pointers through the out-of-line release routine this
// program exports. A copy instrumented by the sanitizer's vptr check fails on
// its objects; this file is built without that check and comes first in the
// link, so its copy is the one exported.
[[maybe_unused]] const std::shared_ptr<int> g_uninstrumentedRelease = std::make_shared<int>(0);

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();

    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start the toolkit (is DISPLAY set?)\n");
        return 1;
    }
    wxSetAssertHandler(VeltraTestAssertHandler);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // As the launcher's start-up does: workers use sockets and libcurl.
    InitialiseLibraries();
    const int result = RUN_ALL_TESTS();
    ReleaseLibraries();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
