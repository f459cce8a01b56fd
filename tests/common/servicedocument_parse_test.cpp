/*
 * Feeds raw MessagePack bytes to ReplyDocument and checks that it accepts exactly one complete
 * object, a map whose root keys are strings, and nothing before, after or instead of it. Good
 * replies come from ReplyBuilder, while malformed ones are spelled out byte by byte and run
 * through one parameterized test. Refusal shows in three ways: a false result, code 0x58 in the
 * shared last-error record, and no fields left in the document. Because that record outlives a
 * call, tests that expect the same code twice clear it in between.
 */
#include "common/servicedocument.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "common/lasterror.h"
#include "documentsupport.h"

namespace {

using namespace document_test;

// ---------------------------------------------------------------------------
// Accepting exactly one object

using ReplyParseTest = DocumentTest;

// Mixes a negative number, a string too long for the one-byte header (over 31 bytes), an array
// with a nested map, a 64-bit integer and binary data, so that cutting it at successive lengths
// breaks off inside each of these forms.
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
    // 0xc0 is nil, a complete value in itself, so the refusal is due to a second object following
    // and not to a broken byte.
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
    // Cleared so that the second check cannot pass on the code the first call left.
    SetLastErrorInfo(0, wxString());
    // 0x80 is an empty map and would be a valid document if the parser read it despite the size of
    // 0.
    const std::uint8_t byte = 0x80;
    EXPECT_FALSE(reply.Parse(&byte, 0));
    EXPECT_EQ(LastErrorCode, 0x58);
}

TEST_F(ReplyParseTest, EveryTruncationIsRejected)
{
    const Bytes whole = RichReply();
    // Runs from 0 to one byte short of the whole; the full length is parsed after the loop to
    // prove that the reply itself is good.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        SetLastErrorInfo(0, wxString());
        // A buffer of exactly this length, so ASan sees any read beyond it.
        const Bytes prefix(whole.begin(), whole.begin() + length);
        ReplyDocument reply;
        EXPECT_FALSE(reply.Parse(prefix.data(), prefix.size()));
        EXPECT_EQ(LastErrorCode, 0x58);
    }
    ReplyDocument reply;
    EXPECT_TRUE(Parse(reply, whole));
}

TEST_F(ReplyParseTest, FailedParseForgetsThePreviousDocument)
{
    ReplyDocument reply;
    ASSERT_TRUE(Parse(reply, RichReply()));
    // 0xc1 is the one byte MessagePack never assigns, so this parse fails at once, and the fields
    // of the earlier success must go with it.
    EXPECT_FALSE(Parse(reply, {0xc1}));
    EXPECT_FALSE(reply.Has("return_code"));
}

// The name becomes part of the gtest test name, so it has to be unique and made of letters and
// digits.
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
    // Many of the inputs begin with a good key "a", so a parser that kept what it had read before
    // the error would be caught here.
    EXPECT_FALSE(reply.Has("a"));
}

// Builds a map whose key "a" holds the given number of arrays around a nil. Nested(2) is 81 a1 61
// 91 91 c0: the map, the key, two arrays and the nil.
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
    // 0xdd starts an array with a four-byte count, here 0x00100000 or 1048576. There are 31
    // levels, a depth that is accepted elsewhere in these tests, so the missing elements and not
    // the nesting make the input bad.
    Bytes bytes = {0x81, 0xa1, 'a'};
    for (int level = 0; level < 31; ++level)
        bytes.insert(bytes.end(), {0xdd, 0x00, 0x10, 0x00, 0x00});
    bytes.push_back(0xc0);
    return bytes;
}

// RootArray to RootNil are well-formed values of the wrong kind. NilKey puts its bad key second,
// so checking the first key alone is not enough. JustTooDeep is one level beyond what
// ModerateNestingIsAccepted reads.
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
    ReplyDocument reply;
    // Together with the refused Nested(32) this fixes the limit: 31 arrays inside the root map
    // pass and one more does not.
    EXPECT_TRUE(Parse(reply, Nested(31)));
}

// The whole format is understood even where this system never reads it.
TEST_F(ReplyParseTest, UnusedTypesInsideAreAccepted)
{
    // The inner map has an integer key, which is refused at the root but allowed further down, and
    // the 300 bytes of binary data need a two-byte length.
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
    EXPECT_TRUE(reply.Has("bin"));
}

} // namespace
