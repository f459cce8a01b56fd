// The pieces the attack cases rest on, in process: request framing and the
// chunked body counter, the bounded document reader, the sign-in throttle
// with a clock the test moves.
#include <gtest/gtest.h>

#include "service/requestfields.h"
#include "service/requestframe.h"
#include "service/signinthrottle.h"
#include "service/store.h"
#include "tests/service/storeparam.h"

namespace {

using namespace std::chrono_literals;

// Besides a plain head, the table holds heads that have to be refused. Framing that contradicts
// itself, such as lengths 1 and 2 or a length next to chunked, is Malformed; the reader must not
// pick one of the two. The part after the loop looks at the fields a complete head fills in.
TEST(RequestFrame, HeadsAreReadOrRefused)
{
    const struct {
        const char* label;
        std::string bytes;
        HeadResult result;
    } cases[] = {
        {"complete", "GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n", HeadResult::Complete},
        {"no blank line yet", "GET /a HTTP/1.1\r\nHost: x\r\n", HeadResult::NeedMore},
        {"too long without a blank line", std::string(kMaxHeadBytes + 1, 'a'), HeadResult::TooLarge},
        {"no request line", "GET\r\n\r\n", HeadResult::Malformed},
        {"header line without a colon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", HeadResult::Malformed},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n", HeadResult::Malformed},
        {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadResult::Malformed},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", HeadResult::Malformed},
        {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", HeadResult::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh head for each case, so that nothing parsed from one case can carry over into the
        // next.
        RequestHead head;
        EXPECT_EQ(c.result, ReadRequestHead(c.bytes, head));
    }
    RequestHead head;
    // Header names and the coding match in any letter case and with spaces around the value. The
    // bytes after the blank line belong to the body and do not stop the head from being Complete.
    ASSERT_EQ(HeadResult::Complete,
              ReadRequestHead("POST /up%20load?x=1 HTTP/1.1\r\ntransfer-encoding:  Chunked \r\nExpect: 100-continue\r\n\r\nbody", head));
    EXPECT_EQ("POST", head.method);
    // The path ends before the question mark and keeps its escapes: %20 is not turned into a space
    // at this stage.
    EXPECT_EQ("/up%20load", head.path);
    EXPECT_TRUE(head.chunked);
    EXPECT_TRUE(head.expectContinue);
    // Only the Expect line goes, together with its line break; the other lines keep their order
    // and bytes.
    EXPECT_EQ(std::string("POST /a HTTP/1.1\r\nHost: x\r\n\r\n"),
              WithoutExpectHeader("POST /a HTTP/1.1\r\nExpect: 100-continue\r\nHost: x\r\n\r\n"));
}

// Each body is scanned against a limit on its raw bytes, framing included. In "two chunks" that is
// 8 bytes for the first chunk, 7 for the second, 3 for the zero size and 2 for the last line
// break: 20, which is both the limit and the reported end. NEXT lies behind that end and is not
// counted.
TEST(RequestFrame, ChunkedBodiesAreCountedAsTheyArrive)
{
    const struct {
        const char* label;
        std::string body;
        // A body of exactly this many bytes passes: size a gives 3 + 12 + 3 + 2 = 20, while size b
        // brings one more data byte and makes 21. An announced size counts at once, so ffff is
        // refused under a limit of 10 although only 6 bytes have come.
        std::uint64_t limit;
        ChunkedBodyScanner::Result result;
        // Offset just past the body's final line break, where a following request would begin. It
        // is compared for Complete results only.
        std::size_t end;
    } cases[] = {
        // The limit counts the body as sent: sizes, extensions, trailers.
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nNEXT", 20, ChunkedBodyScanner::Result::Complete, 20},
        {"extension and trailer", "3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 25, ChunkedBodyScanner::Result::Complete, 25},
        {"exactly the limit", "a\r\n0123456789\r\n0\r\n\r\n", 20, ChunkedBodyScanner::Result::Complete, 20},
        {"one byte over", "b\r\n0123456789a\r\n0\r\n\r\n", 20, ChunkedBodyScanner::Result::TooLarge, 0},
        {"over before the data arrives", "ffff\r\n", 10, ChunkedBodyScanner::Result::TooLarge, 0},
        {"a size beyond 64 bits", "fffffffffffffffffffff\r\n", 1u << 20, ChunkedBodyScanner::Result::TooLarge, 0},
        {"leading zeros", std::string(30, '0') + "3\r\nabc\r\n0\r\n\r\n", 30, ChunkedBodyScanner::Result::TooLarge, 0},
        {"zeros without end", std::string(100000, '0'), 65536, ChunkedBodyScanner::Result::TooLarge, 0},
        {"a long extension", "3;" + std::string(40, 'e') + "\r\nabc\r\n0\r\n\r\n", 40, ChunkedBodyScanner::Result::TooLarge, 0},
        {"trailer lines without end", "0\r\n" + std::string(1000, 'X') + "\r\n", 500, ChunkedBodyScanner::Result::TooLarge, 0},
        {"not hex", "zz\r\n", 10, ChunkedBodyScanner::Result::Malformed, 0},
        {"data longer than its size", "2\r\nabc\r\n", 10, ChunkedBodyScanner::Result::Malformed, 0},
        {"not yet complete", "3\r\nab", 10, ChunkedBodyScanner::Result::NeedMore, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ChunkedBodyScanner scanner(c.limit);
        std::size_t end = 0;
        EXPECT_EQ(c.result, scanner.Scan(c.body.data(), c.body.size(), end));
        if (c.result == ChunkedBodyScanner::Result::Complete) {
            EXPECT_EQ(c.end, end);
        }
    }
    // Fed a byte at a time, the scanner gives the same answer.
    const std::string body = "3\r\nabc\r\n0\r\n\r\n";
    // The limit is the body's own 13 bytes, so this also shows that bytes seen in earlier calls
    // are not counted twice.
    ChunkedBodyScanner scanner(body.size());
    std::size_t end = 0;
    // Each call passes the whole buffer from its start with a larger size, not just the new byte.
    // The prefixes of 1 to 12 bytes must all ask for more.
    for (std::size_t size = 1; size < body.size(); ++size)
        ASSERT_EQ(ChunkedBodyScanner::Result::NeedMore, scanner.Scan(body.data(), size, end)) << size;
    EXPECT_EQ(ChunkedBodyScanner::Result::Complete, scanner.Scan(body.data(), body.size(), end));
    EXPECT_EQ(body.size(), end);
}

// Builds a string from byte values written as int, because values such as 0xa1 would be a
// narrowing error in a list of signed char. Zero bytes are kept, since the string is grown one
// char at a time.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

// The reader is asked for two fields, a and b, and accepts at most twice as many map entries: four
// pass, with unknown ones skipped, and five are refused. Nesting has a bound too: an array
// directly under a field is a WrongType, but an array inside that array makes the whole body
// NotADocument.
TEST(RequestFields, DocumentsAreBoundedByTheFieldsRead)
{
    // The bodies are MessagePack: 0xa1 starts a one-byte string, 0x82 a map of two entries, 0x91
    // an array of one, and 0xc0 is nil.
    const std::string a = Bytes({0xa1, 'a'});
    const std::string b = Bytes({0xa1, 'b'});
    const std::string one = Bytes({0xa1, '1'});
    const struct {
        const char* label;
        std::string body;
        FieldsResult result;
    } cases[] = {
        {"both fields", Bytes({0x82}) + a + one + b + one, FieldsResult::Ok},
        {"a few unknown fields besides", Bytes({0x84}) + a + one + b + one + Bytes({0xa1, 'c', 0xc0, 0xa1, 'd', 0xc0}),
         FieldsResult::Ok},
        {"more entries than twice the fields read", Bytes({0x85}) + a + one + b + one +
                                                        Bytes({0xa1, 'c', 0xc0, 0xa1, 'd', 0xc0, 0xa1, 'e', 0xc0}),
         FieldsResult::NotADocument},
        {"a map announcing 2^32-1 entries", Bytes({0xdf, 0xff, 0xff, 0xff, 0xff}) + a + one, FieldsResult::NotADocument},
        {"a value nested two deep", Bytes({0x82}) + a + Bytes({0x91, 0x91, 0xc0}) + b + one, FieldsResult::NotADocument},
        {"an array as a value", Bytes({0x82}) + a + Bytes({0x91, 0xc0}) + b + one, FieldsResult::WrongType},
        {"bytes after the document", Bytes({0x82}) + a + one + b + one + "x", FieldsResult::NotADocument},
        {"a field missing", Bytes({0x81}) + a + one, FieldsResult::Missing},
        {"not a map", Bytes({0x92, 0xc0, 0xc0}), FieldsResult::NotADocument},
        {"a key that is not a string", Bytes({0x82, 0x01}) + one + a + one, FieldsResult::NotADocument},
        {"empty", "", FieldsResult::NotADocument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::map<std::string, std::string> fields;
        EXPECT_EQ(c.result, ReadStringFields(c.body, {"a", "b"}, fields));
        if (c.result == FieldsResult::Ok) {
            EXPECT_EQ("1", fields["a"]);
            EXPECT_EQ("1", fields["b"]);
        }
    }
}

// The throttle over a real store, on each backend, with an injected clock.
class Throttle : public OnEachStore {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a store that did
    // not open.
    void SetUp() override { ASSERT_TRUE(m_store.Open(m_databases.Make("throttle.db"))) << m_store.LastError(); }
    // The clock lambda reads m_now anew at each call, so a test moves time for a throttle it
    // already has by changing the member. It holds the fixture's pointer, so the throttle must not
    // outlive the fixture.
    SignInThrottle Make(ThrottleSettings settings = ThrottleSettings())
    {
        return SignInThrottle(m_store, settings, [this] { return m_now; });
    }
    std::int64_t m_now = 3600 * 1000; // milliseconds
    // Declared before the store: members are destroyed in reverse order, so the store goes first
    // and its databases after it.
    FreshDatabases m_databases{GetParam()};
    ServiceStore m_store;
};

// Failures one to three cost nothing, the fourth costs one second, and each further one doubles
// that up to 64 seconds at the tenth; the eleventh stays there. Admit asks from another address
// than the failures came from, so only the account's count can cause the delay.
TEST_P(Throttle, DelaysDoubleAfterTheFreeFailuresUpToTheCap)
{
    SignInThrottle throttle = Make();
    const std::chrono::milliseconds expected[] = {0ms, 0ms, 0ms, 1000ms, 2000ms, 4000ms, 8000ms,
                                                  16000ms, 32000ms, 64000ms, 64000ms};
    for (const auto delay : expected) {
        throttle.Failed("ann@example.com", "10.0.0.1");
        EXPECT_EQ(delay, throttle.Admit("ann@example.com", "10.0.0.2"));
        if (delay.count() > 0) {
            // Moving the clock by exactly the delay must be enough: the bound is inclusive, and no
            // extra millisecond is needed.
            m_now += delay.count();
            EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));
        }
    }
}

TEST_P(Throttle, AccountsAndAddressesAreCountedApart)
{
    SignInThrottle throttle = Make();
    for (int i = 0; i < 4; ++i)
        throttle.Failed("ann@example.com", "10.0.0.1");
    EXPECT_EQ(1000ms, throttle.Admit("ann@example.com", "10.0.0.9"));   // the account, from anywhere
    EXPECT_EQ(0ms, throttle.Admit("bob@example.com", "10.0.0.1"));      // the address, still under its ten
    // Each name fails once only, so no account leaves its free failures and the delay that follows
    // can come only from the address.
    for (int i = 0; i < 7; ++i)
        throttle.Failed("user" + std::to_string(i) + "@example.com", "10.0.0.1");
    EXPECT_EQ(1000ms, throttle.Admit("bob@example.com", "10.0.0.1"));   // eleven failures from one address
    EXPECT_EQ(0ms, throttle.Admit("bob@example.com", "10.0.0.2"));
}

TEST_P(Throttle, SuccessClearsTheAccountAndOldFailuresAreForgotten)
{
    SignInThrottle throttle = Make();
    for (int i = 0; i < 4; ++i)
        throttle.Failed("ann@example.com", "10.0.0.1");
    throttle.Succeeded("ann@example.com", "10.0.0.1");
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));
    // Had the success not cleared the count, this would be the fifth failure and cost 2000 ms; it
    // counts as the first.
    throttle.Failed("ann@example.com", "10.0.0.2");
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));

    for (int i = 0; i < 3; ++i)
        throttle.Failed("cat@example.com", "10.0.0.3");
    // Sixteen minutes without a failure outlast the default memory. Otherwise the next failure
    // would be the fourth and bring a delay of 1000 ms.
    m_now += 16 * 60 * 1000;
    throttle.Failed("cat@example.com", "10.0.0.3"); // the count started over
    EXPECT_EQ(0ms, throttle.Admit("cat@example.com", "10.0.0.3"));
}

// Admit is not a pure question: past the free failures, a result of zero also reserves the single
// place until Failed or Succeeded is called or the hold runs out.
TEST_P(Throttle, PastTheFreeFailuresOneAttemptAtATimeGetsThrough)
{
    SignInThrottle throttle = Make();
    for (int i = 0; i < 3; ++i) {
        // Within the free failures parallel attempts are fine.
        EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.1"));
        EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));
        throttle.Failed("ann@example.com", "10.0.0.1");
    }
    // The next attempt is admitted and holds the door until it reports.
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.1"));
    EXPECT_GT(throttle.Admit("ann@example.com", "10.0.0.2").count(), 0);
    throttle.Failed("ann@example.com", "10.0.0.1");
    EXPECT_EQ(1000ms, throttle.Admit("ann@example.com", "10.0.0.2"));
    // An attempt that never reports frees the door after the hold.
    m_now += 1000;
    // This attempt is left without a report on purpose; the next admission has to come from the
    // hold running out.
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));
    m_now += 10000;
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.3"));
    throttle.Succeeded("ann@example.com", "10.0.0.3");
    // The clock has not moved since the last admission, so only the success can have opened the
    // door again.
    EXPECT_EQ(0ms, throttle.Admit("ann@example.com", "10.0.0.2"));
}

// The clock stands still during the flood, so ann's delay must still be the full second after 500
// other names have been recorded.
TEST_P(Throttle, AFloodOfNamesCannotPushOutAnAccountInItsDelay)
{
    SignInThrottle throttle = Make();
    for (int i = 0; i < 4; ++i)
        throttle.Failed("ann@example.com", "10.0.0.1");
    // Each name from an address of its own, so no address count stops them.
    for (int i = 0; i < 500; ++i)
        throttle.Failed("x" + std::to_string(i), "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_EQ(1000ms, throttle.Admit("ann@example.com", "10.9.9.9"));
}

// The eleven addresses differ only in their last part, and each failure uses a new name. They
// share their first 64 bits, so the eleventh takes that network over its ten, also for an address
// never seen before. The neighbouring network 1:3 is untouched.
TEST_P(Throttle, AnIpv6ClientIsCountedPerSlash64)
{
    SignInThrottle throttle = Make();
    for (int i = 0; i < 11; ++i)
        throttle.Failed("user" + std::to_string(i) + "@example.com", "2001:db8:1:2::" + std::to_string(i + 1));
    EXPECT_EQ(1000ms, throttle.Admit("bob@example.com", "2001:db8:1:2:ffff::9"));
    EXPECT_EQ(0ms, throttle.Admit("bob@example.com", "2001:db8:1:3::1"));
}

TEST_P(Throttle, ZeroBaseTurnsItOff)
{
    ThrottleSettings off;
    off.baseDelay = 0ms;
    SignInThrottle none = Make(off);
    // Fifty failures are beyond the free ones of both the account and the address, and Admit asks
    // with the same pair, so either count would show here.
    for (int i = 0; i < 50; ++i)
        none.Failed("ann@example.com", "10.0.0.1");
    EXPECT_EQ(0ms, none.Admit("ann@example.com", "10.0.0.1"));
}

VELTRA_ON_EACH_STORE(Throttle);

// Mapped IPv4 addresses all begin with 64 zero bits. Cut like other IPv6 addresses, they would
// share the key ::/64, and one client's failures would delay the rest. Text that does not parse as
// an address is its own key.
TEST(ThrottleAddressKey, Ipv6ByItsFirst64BitsAndMappedIpv4AsIpv4)
{
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.key, ThrottleAddressKey(c.address)) << c.address;
}

} // namespace
