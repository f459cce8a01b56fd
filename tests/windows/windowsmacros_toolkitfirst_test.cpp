// The toolkit first: on Windows <wx/app.h> includes <windows.h> with all of
// its macros, then come our headers.
#include <wx/app.h>

#include "allsharedheaders.h"
#include "tests/windows/windowsmacros.h"

#include <gtest/gtest.h>

TEST(WindowsMacros, OurNamesAfterTheToolkitsHeaders)
{
    // The constants keep the values DDEML gives them.
    EXPECT_EQ(platform::dde::CF_TEXT, 1u);
    EXPECT_EQ(platform::dde::CF_UNICODETEXT, 13u);
    EXPECT_EQ(platform::dde::XTYP_POKE, 0x4090u);
    EXPECT_EQ(platform::dde::CP_WINUNICODE, 1200);
    // Declared and called under its own name: this links.
    EXPECT_FALSE(platform::GetComputerName().empty());
}
