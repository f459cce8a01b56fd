// Hexadecimal text to bytes, as the pass phrase settings and veltractl use it.

#include <gtest/gtest.h>

#include <string>

#include "common/hex.h"

namespace {

struct HexCase {
    const char* hex;
    bool accepted;
    std::string bytes;
};

const HexCase kCases[] = {
    {"", true, ""},
    {"00ff7F", true, std::string("\x00\xff\x7f", 3)},
    {"837E8363", true, "\x83\x7e\x83\x63"},
    {"ABC", false, ""},  // odd number of digits
    {"zz", false, ""},   // not a digit
    {"0 1", false, ""},  // blanks are not skipped
    {"0x10", false, ""}, // no prefix
};

TEST(BytesFromHexTest, DecodesPairsAndRefusesAnythingElse)
{
    for (const HexCase& c : kCases) {
        SCOPED_TRACE(c.hex);
        std::string bytes = "untouched";
        EXPECT_EQ(BytesFromHex(c.hex, bytes), c.accepted);
        EXPECT_EQ(bytes, c.accepted ? c.bytes : std::string("untouched"));
    }
}

} // namespace
