// Test main for window tests: starts a toolkit application (needs a display,
// Xvfb in CI) and runs the tests on its GUI thread. Listing the tests, which
// CTest does at build time, needs no display.
#include <cstring>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "tests/support/wxassert.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
}

int main(int argc, char** argv)
{
    // GoogleTest removes its own flags from the arguments: look first.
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
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
