// Test main of the game link's window tests. It looks for the listing flag
// before GoogleTest strips it from the arguments, so CTest can list the tests
// at build time without a display.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>

#include "tests/support/wxassert.h"

namespace {

// WebKit's JavaScript engine (in the main window's notice pane) releases its
// shared pointers through the out-of-line routine this program exports; a
// copy instrumented by the sanitizer's vptr check fails on its objects. This
// file is built without that check, so its copy is the exported one.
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
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
