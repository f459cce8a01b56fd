/*
 * Checks the MessagePack documents exchanged with a service, comparing exact bytes on the writing
 * side and results plus the global last-error record on the reading side. Requests are built key
 * by key and their packed bytes compared with hand-written sequences. Replies come from
 * ReplyBuilder, from raw byte lists or from a packed request, go through Parse or Load, and are
 * then read field by field. Get calls record a failure as 0x59 (field absent) or 0x58 (wrong type,
 * or no document), while Read calls return a status. Because that record is global and a
 * successful read leaves it alone, tests reset it between calls whose codes they check separately.
 */
#include "common/servicedocument.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "common/lasterror.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given and adds nothing between them, so expected messages can mix
// literal header bytes with text. An empty part contributes no bytes, which the zero-length string
// case depends on.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Yields the characters alone, with no MessagePack header or terminator; the caller writes the
// matching length byte itself, such as 0xaa (0xa0 plus 10) before ten characters.
Bytes Ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Replies produced by msgpack-c itself, which writes the modern headers
// (0xd9 str8, bin, every integer width): what a newer service may send.
class ReplyBuilder {
public:
    // Writes the header only. The caller must follow it with exactly that many key and value
    // pairs, since nothing here checks the count; Map(2) needs four objects after it.
    ReplyBuilder& Map(std::uint32_t entries)
    {
        m_packer.pack_map(entries);
        return *this;
    }
    ReplyBuilder& Array(std::uint32_t elements)
    {
        m_packer.pack_array(elements);
        return *this;
    }
    ReplyBuilder& Str(const std::string& text)
    {
        // The packer picks the shortest header for the size: one byte up to 31, 0xd9 up to 255,
        // then the wider forms. The body is written separately and must be exactly as long as
        // announced.
        m_packer.pack_str(static_cast<std::uint32_t>(text.size()));
        m_packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
        return *this;
    }
    // Bin writes a different MessagePack type from Str even for the same bytes, which is what the
    // wrong-type tests rely on.
    ReplyBuilder& Bin(const std::string& bytes)
    {
        m_packer.pack_bin(static_cast<std::uint32_t>(bytes.size()));
        m_packer.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return *this;
    }
    // Integers take the smallest encoding that holds the value, whatever their C++ type: 5 becomes
    // the single byte 0x05. Tests that need a particular width spell out the bytes instead.
    template <typename T>
    ReplyBuilder& Value(const T& value)
    {
        m_packer.pack(value);
        return *this;
    }
    // Copies the buffer, so the result stays valid after a temporary builder is destroyed at the
    // end of the statement.
    Bytes Build() const
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(m_buffer.data());
        return Bytes(data, data + m_buffer.size());
    }

private:
    // Must stay declared before m_packer, which is constructed with a reference to it and writes
    // into it.
    msgpack::sbuffer m_buffer;
    msgpack::packer<msgpack::sbuffer> m_packer{m_buffer};
};

// Every test starts from a clean last-error record, so a code seen after a
// call was set by that call.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { SetLastErrorInfo(0, wxString()); }

    // Many callers pass a temporary vector that is gone once the statement ends, so the fields
    // they read afterwards must come from data the reply keeps for itself.
    static bool Parse(ReplyDocument& reply, const Bytes& bytes) { return reply.Parse(bytes.data(), bytes.size()); }
};

// ---------------------------------------------------------------------------
// Writing

using RequestDocumentTest = DocumentTest;

// 0x81 is a map of one entry (0x80 plus 1), and each 0xaa is a string of ten bytes (0xa0 plus 10).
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

// One value length and the header expected in front of it: one, three or five bytes depending on
// the length.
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
    // Sizes are asserted first because the slices below step past the start of both vectors by the
    // header length; a shorter result would put those iterators out of range.
    ASSERT_EQ(packed.size(), expected.size());
    // The 3 covers the map header 0x81, the key header 0xa1 and the key 'k'. Comparing this short
    // prefix makes a wrong header readable in the failure output.
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 3 + c.header.size()),
              Bytes(expected.begin(), expected.begin() + 3 + c.header.size()));
    // Wrapped in EXPECT_TRUE so that a mismatch prints no vector contents, which here can reach
    // 70008 bytes.
    EXPECT_TRUE(packed == expected);
}

// Both sides of each switch are covered: 31 to 32 leaves the one-byte header, and 65535 to 65536
// moves from a two-byte to a four-byte length. 255 and 256 both stay with 0xda. Lengths are
// big-endian, so 70000, which is 0x00011170, is written as 00 01 11 70.
INSTANTIATE_TEST_SUITE_P(Thresholds, StringHeaderTest,
                         ::testing::Values(StringHeaderCase{0, {0xa0}}, StringHeaderCase{1, {0xa1}},
                                           StringHeaderCase{31, {0xbf}}, StringHeaderCase{32, {0xda, 0x00, 0x20}},
                                           StringHeaderCase{255, {0xda, 0x00, 0xff}},
                                           StringHeaderCase{256, {0xda, 0x01, 0x00}},
                                           StringHeaderCase{65535, {0xda, 0xff, 0xff}},
                                           StringHeaderCase{65536, {0xdb, 0x00, 0x01, 0x00, 0x00}},
                                           StringHeaderCase{70000, {0xdb, 0x00, 0x01, 0x11, 0x70}}),
                         [](const ::testing::TestParamInfo<StringHeaderCase>& info) {
                             // GoogleTest needs parameter names that are unique and made of
                             // letters, digits or underscores; the length alone tells these cases
                             // apart.
                             return "Bytes" + std::to_string(info.param.length);
                         });

// A 32-byte key is one past the one-byte header's limit of 31, so it gets 0xda with length 0x0020.
// The empty value still takes its own header, 0xa0.
TEST_F(RequestDocumentTest, KeyLengthsUseTheSameHeaders)
{
    RequestDocument request;
    const std::string key(32, 'k');
    request.AddBytes(key, "", 0);
    EXPECT_EQ(request.Pack(), Concat({{0x81, 0xda, 0x00, 0x20}, Ascii(key), {0xa0}}));
}

// A number of entries and the map header expected for it. The header holds the count of pairs, not
// of keys and values together.
struct MapHeaderCase {
    std::size_t entries;
    Bytes header;
};

class MapHeaderTest : public ::testing::TestWithParam<MapHeaderCase> {};

TEST_P(MapHeaderTest, MapGetsHeaderForItsCount)
{
    const MapHeaderCase& c = GetParam();
    RequestDocument request;
    // Keys are the decimal numbers, so they are all different. That matters because adding an
    // existing key replaces its value and would leave the count short.
    for (std::size_t i = 0; i < c.entries; ++i)
        request.AddBytes(std::to_string(i), "", 0);

    const Bytes packed = request.Pack();
    ASSERT_GE(packed.size(), c.header.size());
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + c.header.size()), c.header);

    // Reading the result back proves that the header's count matches the entries really written. A
    // missing or surplus entry would make Parse fail or change the size of the map.
    ReplyDocument reply;
    ASSERT_TRUE(reply.Parse(packed.data(), packed.size()));
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(reply.GetStringMap(entries));
    EXPECT_EQ(entries.size(), c.entries);
}

// Up to 15 entries fit in the header byte itself (0x80 plus 15 is 0x8f). 16 needs a two-byte count
// after 0xde, and 65536 a four-byte count after 0xdf.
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
    // Added as session_key, body, md5 but written as body, md5, session_key: the bytes depend on
    // the set of keys and not on the order of the calls.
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
    // Expected order is Z (0x5a), a (0x61), ab, then the key starting with 0xc3. A comparison of
    // signed chars would see 0xc3 as negative and put that key first.
    EXPECT_EQ(request.Pack(), Bytes({0x84, 0xa1, 'Z', 0xa0, 0xa1, 'a', 0xa0, 0xa2, 'a', 'b', 0xa0, 0xa2, 0xc3, 0xa9, 0xa0}));
}

// The map still counts one entry (0x81) and holds the later value, even though the two calls used
// different Add methods. Text and bytes share one set of keys.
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
    // Begins and ends with a zero byte, so a writer that treated the value as a C string would
    // lose data. The array has no terminator, which makes sizeof exactly 4.
    const char raw[] = {'\0', '\xff', '\x81', '\0'};
    request.AddBytes("b", raw, sizeof raw);
    // The two characters take six bytes in UTF-8, hence 0xa6: the header counts encoded bytes, not
    // characters. Key b comes first although it was added second.
    EXPECT_EQ(request.Pack(), Bytes({0x82, 0xa1, 'b', 0xa4, 0x00, 0xff, 0x81, 0x00, 0xa1, 't', 0xa6, 0xe6, 0x97, 0xa5,
                                     0xe6, 0x9c, 0xac}));
}

// ---------------------------------------------------------------------------
// Reading

using ReplyDocumentTest = DocumentTest;

TEST_F(ReplyDocumentTest, RoundTripOfTextsAndBytes)
{
    const wxString japanese = wxString::FromUTF8("\xe3\x83\x99\xe3\x83\xab\xe3\x83\x88\xe3\x83\xa9"); // ベルトラ
    // The length is passed explicitly because the data starts with a zero byte; without it the
    // string would be empty.
    const std::string binary("\0\x01\xfe\xff", 4);
    RequestDocument request;
    request.AddText("name", japanese);
    request.AddText("empty", wxString());
    request.AddBytes("body", binary.data(), binary.size());
    const Bytes packed = request.Pack();

    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, packed));
    // The starting text shows that reading an empty field really assigns an empty string, rather
    // than leaving the output alone as a failed read does.
    wxString name, empty = wxS("unchanged");
    std::string body;
    EXPECT_TRUE(reply.GetText("name", name));
    EXPECT_EQ(name, japanese);
    EXPECT_TRUE(reply.GetText("empty", empty));
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(reply.GetBytes("body", body));
    EXPECT_EQ(body, binary);
    EXPECT_EQ(LastErrorCode, 0);
}

// Three double-byte characters and one single-byte one, seven bytes in all, must decode to four
// characters. The empty value checks that an empty result is not mistaken for a decoding failure.
TEST_F(ReplyDocumentTest, TextInCodePage932)
{
    // 日本語 in code page 932, and a half-width katakana ｱ (one byte 0xb1).
    const std::string cp932("\x93\xfa\x96\x7b\x8c\xea\xb1");
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("user").Str(cp932).Str("empty").Str("").Build()));
    wxString text, empty = wxS("unchanged");
    ASSERT_TRUE(reply.GetText("user", text, TextDecoding::Cp932));
    EXPECT_EQ(text, wxString::FromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb1"));
    EXPECT_TRUE(reply.GetText("empty", empty, TextDecoding::Cp932));
    EXPECT_TRUE(empty.empty());
}

TEST_F(ReplyDocumentTest, TextThatDoesNotDecodeIsWrongType)
{
    ReplyDocument reply;
    // 0xff cannot occur in UTF-8, and 0x81 is the first half of a double-byte character with its
    // second half absent. Parse accepts both because text is decoded only when a field is read.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("utf8").Str("\xff\xfe").Str("sjis").Str("\x81").Build()));
    wxString text = wxS("unchanged");
    EXPECT_FALSE(reply.GetText("utf8", text, TextDecoding::Utf8));
    EXPECT_EQ(LastErrorCode, 0x58);
    // Without this reset the second check would also pass on the 0x58 left by the first call.
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(reply.GetText("sjis", text, TextDecoding::Cp932));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(text, wxS("unchanged"));
}

// Both the key and the value use 0xd9 although a one-byte header would do for either. The lookup
// must match the key's bytes, whichever header carried them.
TEST_F(ReplyDocumentTest, Str8HeadersAreRead)
{
    const Bytes bytes = Concat({{0x81, 0xd9, 0x0b}, Ascii("return_code"), {0xd9, 0x02}, Ascii("ok")});
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, bytes));
    std::string value;
    ASSERT_TRUE(reply.GetBytes("return_code", value));
    EXPECT_EQ(value, "ok");
}

TEST_F(ReplyDocumentTest, EveryStringHeaderIsRead)
{
    const std::string s40(40, 'x'), s300(300, 'y'), s70000(70000, 'z');
    // One value for each header form: 2 bytes under 0xa2, 40 under 0xd9, 300 (0x012c) under 0xda
    // and 70000 (0x00011170) under 0xdb.
    const Bytes bytes =
        Concat({{0x84, 0xa1, 'a', 0xa2, 'h', 'i'}, {0xa1, 'b', 0xd9, 40}, Ascii(s40), {0xa1, 'c', 0xda, 0x01, 0x2c},
                Ascii(s300), {0xa1, 'd', 0xdb, 0x00, 0x01, 0x11, 0x70}, Ascii(s70000)});
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, bytes));
    std::string a, b, c, d;
    EXPECT_TRUE(reply.GetBytes("a", a) && reply.GetBytes("b", b) && reply.GetBytes("c", c) && reply.GetBytes("d", d));
    EXPECT_EQ(a, "hi");
    EXPECT_EQ(b, s40);
    EXPECT_EQ(c, s300);
    EXPECT_EQ(d, s70000);
}

TEST_F(ReplyDocumentTest, MissingFieldSetsFieldMissingAndLeavesOutputs)
{
    ReplyDocument reply;
    // The document is valid and holds another field, so the failures below mean an absent key. A
    // reply without any document gives 0x58 instead.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(1).Str("other").Value(1).Build()));
    EXPECT_FALSE(reply.Has("return_code"));
    EXPECT_TRUE(reply.Has("other"));

    // The outputs start with recognisable values so that a getter which clears its output before
    // looking up the key is noticed.
    std::int32_t i32 = 7;
    std::int64_t i64 = 7;
    wxString text = wxS("t");
    std::string bytes = "b";
    std::vector<ReplyDocument> array(1);
    ReplyDocument map;
    EXPECT_FALSE(reply.GetInt("return_code", i32));
    EXPECT_EQ(LastErrorCode, 0x59);
    EXPECT_TRUE(LastErrorMessage.empty());
    EXPECT_FALSE(reply.GetInt64("return_code", i64));
    EXPECT_FALSE(reply.GetText("return_code", text));
    EXPECT_FALSE(reply.GetBytes("return_code", bytes));
    EXPECT_FALSE(reply.GetArray("return_code", array));
    EXPECT_FALSE(reply.GetMap("return_code", map));
    EXPECT_EQ(LastErrorCode, 0x59);
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(i64, 7);
    EXPECT_EQ(text, wxS("t"));
    EXPECT_EQ(bytes, "b");
    EXPECT_EQ(array.size(), 1u);
}

// The readers report what they found and leave the record as it was, so a
// unit reading its own file (the value store) cannot disturb the code of a
// failed service request.
TEST_F(ReplyDocumentTest, ReadersReportAStatusAndLeaveTheRecordAlone)
{
    // 0x57 differs from both codes the field getters set, so a write by either route would show at
    // the end of the reads.
    SetLastErrorInfo(0x57, wxS("earlier request"));
    ReplyDocument reply;
    const Bytes bytes = ReplyBuilder().Map(3).Str("code").Value(7).Str("name").Str("Ann").Str("big").Value(
                                           std::int64_t(1) << 40).Build();
    ASSERT_TRUE(reply.Load(bytes.data(), bytes.size()));
    // Without a document every field read is a wrong type rather than a missing field, since there
    // is no map to search.
    ReplyDocument never;
    std::int32_t i32 = -1;
    wxString text;
    std::string raw;
    std::map<std::string, std::string> strings;
    struct Case {
        const char* label;
        FieldStatus status;
        FieldStatus expected;
    };
    // Elements of a braced list are evaluated in order, so i32 becomes 7 in the first row. The
    // later failing reads of "big", which is 2 to the power 40, and of the empty document must
    // leave it at 7, as checked below.
    const Case cases[] = {
        {"int read", reply.ReadInt("code", i32), FieldStatus::Read},
        {"text read", reply.ReadText("name", text), FieldStatus::Read},
        {"missing", reply.ReadBytes("absent", raw), FieldStatus::Missing},
        {"wrong type", reply.ReadText("code", text), FieldStatus::WrongType},
        {"beyond 32 bits", reply.ReadInt("big", i32), FieldStatus::WrongType},
        {"not all strings", reply.ReadStringMap(strings), FieldStatus::WrongType},
        {"no document", never.ReadInt("code", i32), FieldStatus::WrongType},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.label;
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(text, wxS("Ann"));
    EXPECT_FALSE(never.Load("\xc1", 1)) << "0xc1 is never used";
    EXPECT_EQ(LastErrorCode, 0x57);
    EXPECT_EQ(LastErrorMessage, wxS("earlier request"));

    // The recording forms turn the same statuses into the codes.
    EXPECT_EQ(ErrorCodeFor(FieldStatus::Read), 0);
    EXPECT_EQ(ErrorCodeFor(FieldStatus::Missing), 0x59);
    EXPECT_EQ(ErrorCodeFor(FieldStatus::WrongType), 0x58);
    // Returns true only for a field that was read, so a getter can pass the result straight on. It
    // writes to the record only on failure.
    EXPECT_FALSE(RecordFieldStatus(FieldStatus::Missing));
    EXPECT_EQ(LastErrorCode, 0x59);
    EXPECT_TRUE(RecordFieldStatus(FieldStatus::Read));
    EXPECT_EQ(LastErrorCode, 0x59) << "a field read does not clear the record";
}

// A later present field does not clear the code of an earlier missing one.
TEST_F(ReplyDocumentTest, RecordKeepsTheLastMissingField)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(1).Str("md5").Str("x").Build()));
    std::int32_t code = 0;
    std::string md5;
    EXPECT_FALSE(reply.GetInt("return_code", code));
    EXPECT_TRUE(reply.GetBytes("md5", md5));
    EXPECT_EQ(LastErrorCode, 0x59);
}

// One encoded number with the range check expected for each width. The value is compared only
// where the matching flag is true; rows that fit neither width carry a 0 that no check uses.
struct IntegerCase {
    const char* name;
    Bytes encoding;
    bool fitsInt32;
    bool fitsInt64;
    std::int64_t value;
};

// Combines the fixture's reset and Parse helper with GoogleTest's parameter support; TestWithParam
// alone would bring a second Test base.
class IntegerLimitTest : public DocumentTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerLimitTest, ReadsWithinRangeAndRejectsBeyond)
{
    const IntegerCase& c = GetParam();
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, Concat({{0x81, 0xa1, 'n'}, c.encoding})));

    // 99 is not the value of any case, so finding it after a failed read proves that the output
    // was left untouched.
    std::int32_t i32 = 99;
    EXPECT_EQ(reply.GetInt("n", i32), c.fitsInt32);
    EXPECT_EQ(i32, c.fitsInt32 ? c.value : 99);
    EXPECT_EQ(LastErrorCode, c.fitsInt32 ? 0 : 0x58);

    // A value such as 2147483648 fails the 32-bit read with 0x58 and then passes the 64-bit one,
    // which must be seen to leave 0.
    SetLastErrorInfo(0, wxString());
    std::int64_t i64 = 99;
    EXPECT_EQ(reply.GetInt64("n", i64), c.fitsInt64);
    EXPECT_EQ(i64, c.fitsInt64 ? c.value : 99);
    EXPECT_EQ(LastErrorCode, c.fitsInt64 ? 0 : 0x58);
}

// What counts is the value, not the width or sign of its encoding: 7 in a nine-byte unsigned form
// still reads as 7. The limits are tested one step either side. An unsigned value of 2 to the
// power 63 must be refused, not wrapped to a negative number. The float holds exactly 1.0 and the
// string "1", and neither is converted.
INSTANTIATE_TEST_SUITE_P(
    Limits, IntegerLimitTest,
    ::testing::Values(
        IntegerCase{"PositiveFixint", {0x05}, true, true, 5},
        IntegerCase{"NegativeFixint", {0xff}, true, true, -1},
        IntegerCase{"Int8HoldingPositive", {0xd0, 0x05}, true, true, 5},
        IntegerCase{"Uint64HoldingSmall", {0xcf, 0, 0, 0, 0, 0, 0, 0, 7}, true, true, 7},
        IntegerCase{"Int32Max", {0xce, 0x7f, 0xff, 0xff, 0xff}, true, true, 2147483647},
        IntegerCase{"Int32MaxPlusOne", {0xce, 0x80, 0x00, 0x00, 0x00}, false, true, 2147483648LL},
        IntegerCase{"Int32Min", {0xd2, 0x80, 0x00, 0x00, 0x00}, true, true, -2147483648LL},
        IntegerCase{"Int32MinMinusOne", {0xd3, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff}, false, true,
                    -2147483649LL},
        IntegerCase{"Int64Max", {0xcf, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, true,
                    std::numeric_limits<std::int64_t>::max()},
        IntegerCase{"Int64MaxPlusOne", {0xcf, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, false, 0},
        IntegerCase{"Uint64Max", {0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false, false, 0},
        IntegerCase{"Int64Min", {0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}, false, true,
                    std::numeric_limits<std::int64_t>::min()},
        IntegerCase{"String", {0xa1, '1'}, false, false, 0}, IntegerCase{"Nil", {0xc0}, false, false, 0},
        IntegerCase{"Float", {0xcb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0}, false, false, 0}),
    [](const ::testing::TestParamInfo<IntegerCase>& info) { return std::string(info.param.name); });

// Binary values are valid MessagePack but not what a text or byte-string
// field holds.
TEST_F(ReplyDocumentTest, WrongTypesAreRejected)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply,
                      ReplyBuilder().Map(3).Str("bin").Bin("abc").Str("int").Value(5).Str("array").Array(0).Build()));
    wxString text;
    std::string bytes;
    ReplyDocument map;
    std::vector<ReplyDocument> array;
    struct Read {
        const char* what;
        bool ok;
    };
    // All eight calls have run by the time the loop starts, so the loop only reports results. The
    // last-error check after it therefore sees the code of the final failure, not one per row.
    const Read reads[] = {
        {"text from bin", reply.GetText("bin", text)},   {"bytes from bin", reply.GetBytes("bin", bytes)},
        {"text from int", reply.GetText("int", text)},   {"bytes from array", reply.GetBytes("array", bytes)},
        {"map from array", reply.GetMap("array", map)},  {"array from int", reply.GetArray("int", array)},
        {"array from bin", reply.GetArray("bin", array)}, {"map from bin", reply.GetMap("bin", map)},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_FALSE(read.ok);
    }
    EXPECT_EQ(LastErrorCode, 0x58);
}

// Each getter on its own so the record is checked after every call.
TEST_F(ReplyDocumentTest, WrongTypeSetsNotOneObjectCode)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(1).Str("bin").Bin("abc").Build()));
    std::string bytes = "unchanged";
    EXPECT_FALSE(reply.GetBytes("bin", bytes));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(bytes, "unchanged");
}

TEST_F(ReplyDocumentTest, NestedMapsAndArrays)
{
    // Each count covers its own level only: the root has three entries, and the two small maps are
    // the elements announced by Array(2).
    const Bytes bytes = ReplyBuilder()
                            .Map(3)
                            .Str("return_code")
                            .Value(0)
                            .Str("list")
                            .Array(2)
                            .Map(1).Str("no").Value(1)
                            .Map(1).Str("no").Value(2)
                            .Str("info")
                            .Map(1).Str("name").Str("n")
                            .Build();
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, bytes));

    std::vector<ReplyDocument> list;
    ASSERT_TRUE(reply.GetArray("list", list));
    ASSERT_EQ(list.size(), 2u);
    std::int32_t no = 0;
    // Taking the second element, whose "no" is 2, shows that array order is kept.
    EXPECT_TRUE(list[1].GetInt("no", no));
    EXPECT_EQ(no, 2);

    ReplyDocument info;
    ASSERT_TRUE(reply.GetMap("info", info));
    wxString name;
    EXPECT_TRUE(info.GetText("name", name));
    EXPECT_EQ(name, wxS("n"));

    // A field absent from a nested document is recorded in the same way as one absent from the
    // root.
    std::int32_t absent = 0;
    EXPECT_FALSE(info.GetInt("absent", absent));
    EXPECT_EQ(LastErrorCode, 0x59);
}

// The first element is an acceptable empty map and the second is the integer 3. The whole array is
// refused, and the five existing entries remain, so a caller does not get a partly filled list.
TEST_F(ReplyDocumentTest, ArrayWithANonMapElementIsRejected)
{
    const Bytes bytes = ReplyBuilder().Map(1).Str("list").Array(2).Map(0).Value(3).Build();
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, bytes));
    std::vector<ReplyDocument> list(5);
    EXPECT_FALSE(reply.GetArray("list", list));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(list.size(), 5u);
}

TEST_F(ReplyDocumentTest, NestedMapWithNonStringKeysIsRejected)
{
    // Encodes {"m": {1: "x"}, "l": [{2: 3}]}. Parse accepts it because only the root's keys must
    // be strings at that point; the rule reaches nested maps when GetMap or GetArray turns them
    // into documents.
    const Bytes bytes = ReplyBuilder().Map(2).Str("m").Map(1).Value(1).Str("x").Str("l").Array(1).Map(1).Value(2).Value(3).Build();
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, bytes));
    ReplyDocument map;
    std::vector<ReplyDocument> list;
    EXPECT_FALSE(reply.GetMap("m", map));
    EXPECT_EQ(LastErrorCode, 0x58);
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(reply.GetArray("l", list));
    EXPECT_EQ(LastErrorCode, 0x58);
}

// Nested documents and copies share the parsed data; they must stay valid
// after the document they came from and the caller's bytes are gone.
TEST_F(ReplyDocumentTest, PartsOutliveTheirDocumentAndTheInput)
{
    ReplyDocument info;
    ReplyDocument copy;
    {
        // Held by pointer so the input can be freed before anything is extracted. A reply that
        // merely pointed into these bytes would then be reading released memory.
        auto bytes = std::make_unique<Bytes>(
            ReplyBuilder().Map(2).Str("info").Map(1).Str("name").Str("kept").Str("x").Str("also kept").Build());
        ReplyDocument reply;
        ASSERT_TRUE(Parse(reply, *bytes));
        bytes.reset();
        ASSERT_TRUE(reply.GetMap("info", info));
        // The copy is made just before the original goes out of scope, so the checks below use
        // only the copy and the nested part.
        copy = reply;
    }
    std::string name, x;
    EXPECT_TRUE(info.GetBytes("name", name));
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(copy.GetBytes("x", x));
    EXPECT_EQ(x, "also kept");
}

TEST_F(ReplyDocumentTest, StringMapOfTheWholeDocument)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("b").Str("2").Str("a").Str("1").Build()));
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(reply.GetStringMap(entries));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

    // Parsing into the same object replaces its document. One integer value makes the whole call
    // fail, and the two entries from the earlier read stay in the output.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("a").Str("1").Str("n").Value(2).Build()));
    EXPECT_FALSE(reply.GetStringMap(entries));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ReplyDocumentTest, DocumentThatWasNeverParsedHasNoFields)
{
    ReplyDocument reply;
    std::int32_t value = 0;
    std::map<std::string, std::string> entries;
    EXPECT_FALSE(reply.Has("return_code"));
    EXPECT_FALSE(reply.GetInt("return_code", value));
    // The code is 0x58 and not 0x59: without a document, a field is not reported as merely absent.
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_FALSE(reply.GetStringMap(entries));
}

// ---------------------------------------------------------------------------
// Accepting exactly one object

using ReplyParseTest = DocumentTest;

// Mixes a negative integer, a string long enough for a 0xd9 header, an array holding a map, a
// 64-bit number and binary data, so cutting it at each byte lands inside many kinds of header and
// body.
Bytes RichReply()
{
    return ReplyBuilder()
        .Map(4)
        .Str("return_code")
        .Value(-3)
        .Str("session_key")
        .Str(std::string(40, 's'))
        .Str("list")
        .Array(1)
        .Map(1).Str("size").Value(std::int64_t{1} << 40)
        .Str("data")
        .Bin("\x01\x02")
        .Build();
}

TEST_F(ReplyParseTest, ExtraByteAfterTheObjectIsRejected)
{
    Bytes bytes = RichReply();
    // 0xc0 is a complete nil object by itself, so even well-formed data after the root map makes
    // the body invalid.
    bytes.push_back(0xc0);
    ReplyDocument reply;
    EXPECT_FALSE(Parse(reply, bytes));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_TRUE(LastErrorMessage.empty());
}

TEST_F(ReplyParseTest, EmptyBodyIsRejected)
{
    ReplyDocument reply;
    EXPECT_FALSE(reply.Parse(nullptr, 0));
    EXPECT_EQ(LastErrorCode, 0x58);
    SetLastErrorInfo(0, wxString());
    // The byte is a valid empty map, so a parser that looked at it in spite of the zero length
    // would wrongly succeed.
    const std::uint8_t byte = 0x80;
    EXPECT_FALSE(reply.Parse(&byte, 0));
    EXPECT_EQ(LastErrorCode, 0x58);
}

TEST_F(ReplyParseTest, EveryTruncationIsRejected)
{
    const Bytes whole = RichReply();
    // The root map is complete only at its last byte, so each shorter prefix, including the empty
    // one, must fail.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        SetLastErrorInfo(0, wxString());
        // A buffer of exactly this length, so ASan sees any read beyond it.
        const Bytes prefix(whole.begin(), whole.begin() + length);
        ReplyDocument reply;
        EXPECT_FALSE(reply.Parse(prefix.data(), prefix.size()));
        EXPECT_EQ(LastErrorCode, 0x58);
    }
    // The full reply has to parse; otherwise the rejections above could come from its contents
    // instead of from the cut.
    ReplyDocument reply;
    EXPECT_TRUE(Parse(reply, whole));
}

// A failed parse leaves the object empty, so a caller that goes on reading cannot take the
// previous reply's return_code for the new one.
TEST_F(ReplyParseTest, FailedParseForgetsThePreviousDocument)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, RichReply()));
    EXPECT_FALSE(Parse(reply, {0xc1}));
    EXPECT_FALSE(reply.Has("return_code"));
}

struct BadReplyCase {
    const char* name;
    Bytes bytes;
};

class BadReplyTest : public DocumentTest, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadReplyTest, IsNotOneDocument)
{
    ReplyDocument reply;
    EXPECT_FALSE(Parse(reply, GetParam().bytes));
    EXPECT_EQ(LastErrorCode, 0x58);
    // Several cases contain a readable key "a" before the damage, so this shows that nothing
    // parsed up to that point is kept.
    EXPECT_FALSE(reply.Has("a"));
}

// Puts the arrays under key "a" of a root map and a nil in the innermost one; depth 2 gives 81 a1
// 61 91 91 c0. The map is a level as well, so the result is depth + 1 containers deep.
Bytes Nested(std::size_t depth)
{
    Bytes bytes = {0x81, 0xa1, 'a'};
    bytes.insert(bytes.end(), depth, 0x91); // arrays of one element, each inside the last
    bytes.push_back(0xc0);
    return bytes;
}

// Every level declares a million elements that never come.
Bytes NestedHugeCounts()
{
    Bytes bytes = {0x81, 0xa1, 'a'};
    // 31 arrays is a depth that Nested shows to be accepted, so the failure must come from the
    // counts. Each declares 0x00100000, or 1048576, elements; reserving them all would mean room
    // for over 32 million elements from a 159-byte input.
    for (int level = 0; level < 31; ++level)
        bytes.insert(bytes.end(), {0xdd, 0x00, 0x10, 0x00, 0x00});
    bytes.push_back(0xc0);
    return bytes;
}

// The cases fall into root objects that are not maps, root keys that are not strings, surplus
// data, counts beyond the input and excessive depth. NilKey has a good first entry, so every root
// key must be checked, not just the first. Garbage starts with '<', 0x3c, which alone is the
// integer 60. A nesting of 100000 would exhaust the stack of a parser that recursed without a
// limit.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BadReplyTest,
    ::testing::Values(
        BadReplyCase{"NeverUsedByte", {0xc1}},
        BadReplyCase{"Garbage", Ascii("<html>not a reply</html>")},
        BadReplyCase{"RootArray", {0x91, 0xa1, 'a'}},
        BadReplyCase{"RootInteger", {0x05}},
        BadReplyCase{"RootString", {0xa1, 'a'}},
        BadReplyCase{"RootNil", {0xc0}},
        BadReplyCase{"IntegerKey", {0x81, 0x01, 0xa1, 'a'}},
        BadReplyCase{"BinaryKey", {0x81, 0xc4, 0x01, 'a', 0xa1, 'a'}},
        BadReplyCase{"NilKey", {0x82, 0xa1, 'a', 0x01, 0xc0, 0x02}},
        BadReplyCase{"TwoObjects", {0x80, 0x80}},
        // Declared counts and lengths far beyond the bytes that follow: must
        // fail without reserving room for them.
        BadReplyCase{"HugeRootMap", {0xdf, 0xff, 0xff, 0xff, 0xff, 0xa1, 'a', 0xa1, 'b'}},
        BadReplyCase{"HugeArray", {0x81, 0xa1, 'a', 0xdd, 0xff, 0xff, 0xff, 0xff, 0xc0}},
        BadReplyCase{"HugeNestedMap", {0x81, 0xa1, 'a', 0xdf, 0x7f, 0xff, 0xff, 0xff, 0xa1, 'b', 0xc0}},
        BadReplyCase{"HugeString", {0x81, 0xa1, 'a', 0xdb, 0xff, 0xff, 0xff, 0xff, 'x'}},
        BadReplyCase{"HugeBinary", {0x81, 0xa1, 'a', 0xc6, 0xff, 0xff, 0xff, 0xff, 'x'}},
        BadReplyCase{"HugeExt", {0x81, 0xa1, 'a', 0xc9, 0xff, 0xff, 0xff, 0xff, 0x01, 'x'}},
        BadReplyCase{"NestedHugeCounts", NestedHugeCounts()},
        BadReplyCase{"DeepNesting", Nested(100000)},
        BadReplyCase{"JustTooDeep", Nested(32)}),
    [](const ::testing::TestParamInfo<BadReplyCase>& info) { return std::string(info.param.name); });

// Service documents nest a few levels; that much must still be read.
TEST_F(ReplyParseTest, ModerateNestingIsAccepted)
{
    // 31 arrays inside the root map make 32 levels, the deepest accepted; the JustTooDeep case
    // adds one more and is refused.
    ReplyDocument reply;
    EXPECT_TRUE(Parse(reply, Nested(31)));
}

// The whole format is understood even where this system never reads it.
TEST_F(ReplyParseTest, UnusedTypesInsideAreAccepted)
{
    // The 300-byte binary needs a two-byte length, and the inner map has an integer key, which is
    // allowed below the root.
    const Bytes bytes = ReplyBuilder()
                            .Map(5)
                            .Str("f").Value(1.5)
                            .Str("b").Value(true)
                            .Str("n").Value(msgpack::type::nil_t())
                            .Str("bin").Bin(std::string(300, 'b'))
                            .Str("m").Map(1).Value(1).Value(2)
                            .Build();
    ReplyDocument reply;
    EXPECT_TRUE(Parse(reply, bytes));
    // Has reports that the key is present whatever its type, so it is true here even though
    // GetText and GetBytes refuse binary values.
    EXPECT_TRUE(reply.Has("bin"));
}

} // namespace
