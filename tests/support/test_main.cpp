// Test main for code that needs the toolkit's base library but no display.
#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/testhome.h"
#include "tests/support/wxassert.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing of the run reaches the real home, not even after a test's own
    // home has restored the variables.
    test_support::TestHome runHome("veltra-run");
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    wxSetAssertHandler(VeltraTestAssertHandler);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int result = RUN_ALL_TESTS();
    // Messages that workers logged are queued for the main thread. Flushed
    // here they reach stderr; left to the toolkit's cleanup, which drops our
    // target first, a Windows program without a console shows them in a
    // message box that nobody closes, and the run never ends.
    wxLog::FlushActive();
    return result;
}
