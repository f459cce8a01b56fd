// Our headers first, then the system's <windows.h> and <ddeml.h> directly:
// they are guarded against a second inclusion, so the macros stay away.
#include "allsharedheaders.h"

#include <windows.h>
#include <ddeml.h>

#include "tests/windows/windowsmacros.h"

#include <gtest/gtest.h>

TEST(WindowsMacros, OurNamesBeforeTheSystemHeaders)
{
    EXPECT_EQ(platform::dde::XTYP_CONNECT, 0x1062u);
    EXPECT_EQ(platform::dde::DMLERR_NO_ERROR, 0u);
    EXPECT_FALSE(platform::GetComputerName().empty());
}
