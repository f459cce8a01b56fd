#include "common/servicedocument.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "common/lasterror.h"
#include "documentsupport.h"

namespace {

using namespace document_test;

// ---------------------------------------------------------------------------
// Writing

using RequestDocumentTest = DocumentTest;

TEST_F(RequestDocumentTest, OneEntryOfTenByteTextsUsesFixedHeaders)
{
    RequestDocument request;
    request.AddText("0123456789", wxS("abcdefghij"));
    EXPECT_EQ(request.Pack(), Concat({{0x81, 0xaa}, Ascii("0123456789"), {0xaa}, Ascii("abcdefghij")}));
}

TEST_F(RequestDocumentTest, EmptyDocumentIsAnEmptyMap)
{
    EXPECT_EQ(RequestDocument().Pack(), Bytes({0x80}));
}

struct StringHeaderCase {
    std::size_t length;
    Bytes header;
};

class StringHeaderTest : public ::testing::TestWithParam<StringHeaderCase> {};

// The raw family only: 0xd9 would be the modern choice for 32..255 bytes.
TEST_P(StringHeaderTest, ValueGetsRawFamilyHeader)
{
    const StringHeaderCase& c = GetParam();
    const std::string value(c.length, 'v');
    RequestDocument request;
    request.AddBytes("k", value.data(), value.size());

    const Bytes packed = request.Pack();
    const Bytes expected = Concat({{0x81, 0xa1, 'k'}, c.header, Ascii(value)});
    ASSERT_EQ(packed.size(), expected.size());
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 3 + c.header.size()),
              Bytes(expected.begin(), expected.begin() + 3 + c.header.size()));
    EXPECT_TRUE(packed == expected);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, StringHeaderTest,
                         ::testing::Values(StringHeaderCase{0, {0xa0}}, StringHeaderCase{1, {0xa1}},
                                           StringHeaderCase{31, {0xbf}}, StringHeaderCase{32, {0xda, 0x00, 0x20}},
                                           StringHeaderCase{255, {0xda, 0x00, 0xff}},
                                           StringHeaderCase{256, {0xda, 0x01, 0x00}},
                                           StringHeaderCase{65535, {0xda, 0xff, 0xff}},
                                           StringHeaderCase{65536, {0xdb, 0x00, 0x01, 0x00, 0x00}},
                                           StringHeaderCase{70000, {0xdb, 0x00, 0x01, 0x11, 0x70}}),
                         [](const ::testing::TestParamInfo<StringHeaderCase>& info) {
                             return "Bytes" + std::to_string(info.param.length);
                         });

TEST_F(RequestDocumentTest, KeyLengthsUseTheSameHeaders)
{
    RequestDocument request;
    const std::string key(32, 'k');
    request.AddBytes(key, "", 0);
    EXPECT_EQ(request.Pack(), Concat({{0x81, 0xda, 0x00, 0x20}, Ascii(key), {0xa0}}));
}

struct MapHeaderCase {
    std::size_t entries;
    Bytes header;
};

class MapHeaderTest : public ::testing::TestWithParam<MapHeaderCase> {};

TEST_P(MapHeaderTest, MapGetsHeaderForItsCount)
{
    const MapHeaderCase& c = GetParam();
    RequestDocument request;
    for (std::size_t i = 0; i < c.entries; ++i)
        request.AddBytes(std::to_string(i), "", 0);

    const Bytes packed = request.Pack();
    ASSERT_GE(packed.size(), c.header.size());
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + c.header.size()), c.header);

    ReplyDocument reply;
    ASSERT_TRUE(reply.Parse(packed.data(), packed.size()));
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(reply.GetStringMap(entries));
    EXPECT_EQ(entries.size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, MapHeaderTest,
                         ::testing::Values(MapHeaderCase{15, {0x8f}}, MapHeaderCase{16, {0xde, 0x00, 0x10}},
                                           MapHeaderCase{65535, {0xde, 0xff, 0xff}},
                                           MapHeaderCase{65536, {0xdf, 0x00, 0x01, 0x00, 0x00}}),
                         [](const ::testing::TestParamInfo<MapHeaderCase>& info) {
                             return "Entries" + std::to_string(info.param.entries);
                         });

TEST_F(RequestDocumentTest, KeysAreWrittenInAscendingByteOrder)
{
    RequestDocument request;
    request.AddText("session_key", wxS("s"));
    request.AddText("body", wxS("b"));
    request.AddText("md5", wxS("m"));
    EXPECT_EQ(request.Pack(), Concat({{0x83, 0xa4}, Ascii("body"), {0xa1, 'b', 0xa3}, Ascii("md5"), {0xa1, 'm', 0xab},
                                      Ascii("session_key"), {0xa1, 's'}}));
}

// Bytes above 0x7f sort after ASCII (unsigned), and a prefix sorts first.
TEST_F(RequestDocumentTest, KeyOrderIsUnsignedBytewise)
{
    RequestDocument request;
    request.AddBytes("\xc3\xa9", "", 0);
    request.AddBytes("ab", "", 0);
    request.AddBytes("a", "", 0);
    request.AddBytes("Z", "", 0);
    EXPECT_EQ(request.Pack(), Bytes({0x84, 0xa1, 'Z', 0xa0, 0xa1, 'a', 0xa0, 0xa2, 'a', 'b', 0xa0, 0xa2, 0xc3, 0xa9, 0xa0}));
}

TEST_F(RequestDocumentTest, AddingAKeyAgainReplacesItsValue)
{
    RequestDocument request;
    request.AddText("md5", wxS("first"));
    request.AddBytes("md5", "second", 6);
    EXPECT_EQ(request.Pack(), Concat({{0x81, 0xa3}, Ascii("md5"), {0xa6}, Ascii("second")}));
}

TEST_F(RequestDocumentTest, TextIsWrittenAsUtf8AndBytesAsTheyAre)
{
    RequestDocument request;
    request.AddText("t", wxString::FromUTF8("\xe6\x97\xa5\xe6\x9c\xac")); // 日本
    const char raw[] = {'\0', '\xff', '\x81', '\0'};
    request.AddBytes("b", raw, sizeof raw);
    EXPECT_EQ(request.Pack(), Bytes({0x82, 0xa1, 'b', 0xa4, 0x00, 0xff, 0x81, 0x00, 0xa1, 't', 0xa6, 0xe6, 0x97, 0xa5,
                                     0xe6, 0x9c, 0xac}));
}

} // namespace
