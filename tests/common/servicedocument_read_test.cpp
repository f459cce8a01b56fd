/*
 * Reads typed fields out of parsed reply documents and checks the value, the output variable and
 * the last-error record after each kind of outcome. Input comes from RequestDocument, from
 * ReplyBuilder, or from literal bytes where the exact encoding matters. The Get functions return a
 * bool and record 0x59 for a missing field or 0x58 for one of the wrong type, while the Read
 * functions return a FieldStatus and leave the record alone. A failed read must not touch its
 * output, so outputs often start with a marker value. The record is shared and success does not
 * clear it, so tests reset it before expecting the same code again.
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
#include "documentsupport.h"

namespace {

using namespace document_test;

// ---------------------------------------------------------------------------
// Reading

using ReplyDocumentTest = DocumentTest;

TEST_F(ReplyDocumentTest, RoundTripOfTextsAndBytes)
{
    const wxString japanese = wxString::FromUTF8("\xe3\x83\x99\xe3\x83\xab\xe3\x83\x88\xe3\x83\xa9"); // ベルトラ
    // The length is given because the data starts with a zero byte; without it the string would be
    // empty.
    const std::string binary("\0\x01\xfe\xff", 4);
    RequestDocument request;
    request.AddText("name", japanese);
    request.AddText("empty", wxString());
    request.AddBytes("body", binary.data(), binary.size());
    const Bytes packed = request.Pack();

    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, packed));
    // The marker shows that reading an empty text really stores an empty text, which differs from
    // leaving the output alone.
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

TEST_F(ReplyDocumentTest, TextInCodePage932)
{
    // 日本語 in code page 932, and a half-width katakana ｱ (one byte 0xb1).
    const std::string cp932("\x93\xfa\x96\x7b\x8c\xea\xb1");
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("user").Str(cp932).Str("empty").Str("").Build()));
    wxString text, empty = wxS("unchanged");
    ASSERT_TRUE(reply.GetText("user", text, TextDecoding::Cp932));
    // The single byte 0xb1 becomes U+FF71, three bytes in UTF-8, so the decoder must tell one-byte
    // characters from the two-byte ones before it.
    EXPECT_EQ(text, wxString::FromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xef\xbd\xb1"));
    EXPECT_TRUE(reply.GetText("empty", empty, TextDecoding::Cp932));
    EXPECT_TRUE(empty.empty());
}

TEST_F(ReplyDocumentTest, TextThatDoesNotDecodeIsWrongType)
{
    ReplyDocument reply;
    // 0xff cannot occur in UTF-8 at all, and 0x81 is the first half of a two-byte character in
    // code page 932 with its second half missing.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("utf8").Str("\xff\xfe").Str("sjis").Str("\x81").Build()));
    wxString text = wxS("unchanged");
    EXPECT_FALSE(reply.GetText("utf8", text, TextDecoding::Utf8));
    EXPECT_EQ(LastErrorCode, 0x58);
    // Without this reset the second check would pass on the code of the first failure.
    SetLastErrorInfo(0, wxString());
    EXPECT_FALSE(reply.GetText("sjis", text, TextDecoding::Cp932));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_EQ(text, wxS("unchanged"));
}

TEST_F(ReplyDocumentTest, Str8HeadersAreRead)
{
    // 0xd9 is followed by a one-byte length: 0x0b is 11, the length of "return_code". Both strings
    // would fit the shorter header, yet a key written this way must still be found by name.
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
    // The four string headers in turn: 0xa2 holds the length 2 in itself, 0xd9 has one length byte
    // (40), 0xda has two (0x012c is 300) and 0xdb has four (0x00011170 is 70000), high byte first.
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
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(1).Str("other").Value(1).Build()));
    EXPECT_FALSE(reply.Has("return_code"));
    EXPECT_TRUE(reply.Has("other"));

    // Each output starts with a value the document does not contain, so a reader that cleared or
    // defaulted it on failure would show up below.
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
    // The outputs are compared only after all six calls have failed, so one set of checks covers
    // them together.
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
    // A code and a text that the readers would not produce, so any write to the record in the next
    // steps is noticed.
    SetLastErrorInfo(0x57, wxS("earlier request"));
    ReplyDocument reply;
    const Bytes bytes = ReplyBuilder().Map(3).Str("code").Value(7).Str("name").Str("Ann").Str("big").Value(
                                           std::int64_t(1) << 40).Build();
    // Load is the counterpart of Parse that does not touch the record; Parse would store 0x58 on
    // failure.
    ASSERT_TRUE(reply.Load(bytes.data(), bytes.size()));
    // Never loaded, so a read from it reports the wrong type and not a missing field: there is no
    // map in which the field could be absent.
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
    // The reads run while this array is initialized, from top to bottom as braced lists guarantee.
    // The later entries therefore work on what the earlier ones stored, and the loop below only
    // compares the results.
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
    // The first read stored 7. The later reads into the same variable failed, on 2^40 and on the
    // empty document, and must not have changed it.
    EXPECT_EQ(i32, 7);
    EXPECT_EQ(text, wxS("Ann"));
    EXPECT_FALSE(never.Load("\xc1", 1)) << "0xc1 is never used";
    EXPECT_EQ(LastErrorCode, 0x57);
    EXPECT_EQ(LastErrorMessage, wxS("earlier request"));

    // The recording forms turn the same statuses into the codes.
    EXPECT_EQ(ErrorCodeFor(FieldStatus::Read), 0);
    EXPECT_EQ(ErrorCodeFor(FieldStatus::Missing), 0x59);
    EXPECT_EQ(ErrorCodeFor(FieldStatus::WrongType), 0x58);
    // Recording a status also turns it into a bool, so a Get function can return the result
    // directly.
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
    // The getter for "md5" succeeded after the failure, yet the code of the missing field stays. A
    // caller can read several fields and look at the record once at the end.
    EXPECT_EQ(LastErrorCode, 0x59);
}

// One integer encoding and what each width should make of it. Where neither width fits, value is
// not used and is simply 0.
struct IntegerCase {
    const char* name;
    Bytes encoding;
    bool fitsInt32;
    bool fitsInt64;
    std::int64_t value;
};

class IntegerLimitTest : public DocumentTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerLimitTest, ReadsWithinRangeAndRejectsBeyond)
{
    const IntegerCase& c = GetParam();
    ReplyDocument reply;
    // The header bytes are a map with one entry and the key "n"; the encoding under test follows
    // as its value.
    ASSERT_TRUE(Parse(reply, Concat({{0x81, 0xa1, 'n'}, c.encoding})));

    std::int32_t i32 = 99;
    EXPECT_EQ(reply.GetInt("n", i32), c.fitsInt32);
    // The expected value stays 64 bits wide here, so a number cut down to 32 bits would not
    // compare equal. On refusal the 99 must survive.
    EXPECT_EQ(i32, c.fitsInt32 ? c.value : 99);
    EXPECT_EQ(LastErrorCode, c.fitsInt32 ? 0 : 0x58);

    // The 32-bit read may have left 0x58, which would make the expected 0 below fail.
    SetLastErrorInfo(0, wxString());
    std::int64_t i64 = 99;
    EXPECT_EQ(reply.GetInt64("n", i64), c.fitsInt64);
    EXPECT_EQ(i64, c.fitsInt64 ? c.value : 99);
    EXPECT_EQ(LastErrorCode, c.fitsInt64 ? 0 : 0x58);
}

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
    // The calls run in order while the array is filled. The record is checked once after the loop,
    // so it shows that a failure was recorded but not which one.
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
    // Takes the second element, whose 2 differs from the first one's 1, so the array's order is
    // checked too.
    EXPECT_TRUE(list[1].GetInt("no", no));
    EXPECT_EQ(no, 2);

    ReplyDocument info;
    ASSERT_TRUE(reply.GetMap("info", info));
    wxString name;
    EXPECT_TRUE(info.GetText("name", name));
    EXPECT_EQ(name, wxS("n"));

    std::int32_t absent = 0;
    // A nested document reports a missing field with the same code as the root does.
    EXPECT_FALSE(info.GetInt("absent", absent));
    EXPECT_EQ(LastErrorCode, 0x59);
}

TEST_F(ReplyDocumentTest, ArrayWithANonMapElementIsRejected)
{
    // The first element is a valid empty map and the second is the number 3. One bad element
    // refuses the whole array, and the caller's five entries stay as they were.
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
    // Parsing succeeds because only the root's keys have to be strings at that point. The integer
    // keys in "m" and in the element of "l" are refused when GetMap or GetArray opens them as
    // documents.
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
        // Held by pointer so that the input can be freed in the middle of the scope, before the
        // nested map is taken.
        auto bytes = std::make_unique<Bytes>(
            ReplyBuilder().Map(2).Str("info").Map(1).Str("name").Str("kept").Str("x").Str("also kept").Build());
        ReplyDocument reply;
        ASSERT_TRUE(Parse(reply, *bytes));
        bytes.reset();
        ASSERT_TRUE(reply.GetMap("info", info));
        // A plain copy of the whole document, made just before the original is destroyed at the
        // end of this block.
        copy = reply;
    }
    std::string name, x;
    EXPECT_TRUE(info.GetBytes("name", name));
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(copy.GetBytes("x", x));
    EXPECT_EQ(x, "also kept");
}

// In place the strings stay where they lie in the input (a large reply is
// not copied); otherwise the rules of Parse hold.
TEST_F(ReplyDocumentTest, InPlaceStringsLieInTheInput)
{
    // Three bytes and then " body" make 8. The leading zero byte would end the string at once if
    // the length were not given.
    const std::string binary("\x00\x01\xff body", 8);
    RequestDocument request;
    request.AddText("name", wxS("名前"));
    request.AddBytes("body", binary.data(), binary.size());
    const Bytes packed = request.Pack();
    // Start of the input, used below to test whether a returned pointer lies inside it. The packed
    // bytes must outlive the document, because its strings point into them.
    const char* first = reinterpret_cast<const char*>(packed.data());

    ReplyDocument reply;
    ASSERT_TRUE(reply.ParseInPlace(packed.data(), packed.size()));
    const char* data = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(reply.GetBytesView("body", data, size));
    EXPECT_EQ(std::string(data, size), binary);
    // Both ends are tested, since a view that started inside but ran past the end would be wrong
    // as well.
    EXPECT_TRUE(data >= first && data + size <= first + packed.size()) << "a view into the input";
    wxString name;
    EXPECT_TRUE(reply.GetText("name", name));
    EXPECT_EQ(name, wxS("名前"));

    // The copying parse keeps its own bytes.
    ReplyDocument copied;
    ASSERT_TRUE(Parse(copied, packed));
    ASSERT_TRUE(copied.GetBytesView("body", data, size));
    EXPECT_EQ(std::string(data, size), binary);
    // The text is equal but the address is not: this document does not depend on the packed bytes
    // after parsing.
    EXPECT_FALSE(data >= first && data < first + packed.size());

    // Missing and wrong-typed fields, and bytes that are not one document.
    EXPECT_FALSE(reply.GetBytesView("absent", data, size));
    EXPECT_EQ(LastErrorCode, 0x59);
    ReplyDocument numbers;
    // Kept in a named variable because an in-place parse refers to these bytes later; a temporary
    // would be gone by the time the field is read.
    const Bytes withNumber = ReplyBuilder().Map(1).Str("return_code").Value(0).Build();
    ASSERT_TRUE(numbers.ParseInPlace(withNumber.data(), withNumber.size()));
    EXPECT_FALSE(numbers.GetBytesView("return_code", data, size));
    EXPECT_EQ(LastErrorCode, 0x58);
    // Leaving out the last byte cuts the final string short. The document was valid until now, so
    // this also shows that the in-place parse drops the earlier contents on failure.
    EXPECT_FALSE(reply.ParseInPlace(packed.data(), packed.size() - 1));
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_FALSE(reply.Has("body")) << "a failed parse leaves no document";
}

TEST_F(ReplyDocumentTest, StringMapOfTheWholeDocument)
{
    ReplyDocument reply;
    // The keys are sent as "b" then "a"; the result is an ordered map, so the order in the reply
    // makes no difference.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("b").Str("2").Str("a").Str("1").Build()));
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(reply.GetStringMap(entries));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

    // Parsing again into the same object replaces its document. This time "n" holds a number,
    // which a map of strings cannot take.
    ASSERT_TRUE(Parse(reply, ReplyBuilder().Map(2).Str("a").Str("1").Str("n").Value(2).Build()));
    EXPECT_FALSE(reply.GetStringMap(entries));
    EXPECT_EQ(LastErrorCode, 0x58);
    // The count from the first document stays. A result that had been cleared and then filled up
    // to the bad entry would hold only "a".
    EXPECT_EQ(entries.size(), 2u);
}

TEST_F(ReplyDocumentTest, DocumentThatWasNeverParsedHasNoFields)
{
    ReplyDocument reply;
    std::int32_t value = 0;
    std::map<std::string, std::string> entries;
    EXPECT_FALSE(reply.Has("return_code"));
    EXPECT_FALSE(reply.GetInt("return_code", value));
    // With no document at all the code is 0x58, not the 0x59 of a parsed document that lacks the
    // field.
    EXPECT_EQ(LastErrorCode, 0x58);
    EXPECT_FALSE(reply.GetStringMap(entries));
}

} // namespace
