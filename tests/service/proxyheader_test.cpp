// Client addresses carried by a balancer's PROXY header: the parser on its
// own, then the service's listeners taking headers only from the networks
// the operator names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "service/proxyheader.h"
#include "tests/service/attacksupport.h"

namespace {

using namespace std::chrono_literals;
using namespace attack_test;

// A version 2 header for a TCP over IPv4 client (command 1) or the
// balancer's own connection (command 0).
std::string BinaryHeader(const std::string& source, int port, int command = 1, std::size_t extra = 0)
{
    // The length is given because the signature holds a zero byte; without it the string would end
    // after the first four characters.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    // The high half of the byte is the protocol version, the low half the command: 0x21 for a
    // carried client, 0x20 for the balancer's own connection.
    header += static_cast<char>(0x20 | command);
    header += static_cast<char>(0x11);
    // The length counts what follows the 16 fixed bytes: two IPv4 addresses and two ports make 12.
    // With 20 extra bytes it is 32, sent high byte first as 0x00 0x20.
    const std::size_t length = 12 + extra;
    header += static_cast<char>(length >> 8);
    header += static_cast<char>(length & 0xff);
    in_addr address{};
    inet_pton(AF_INET, source.c_str(), &address);
    // inet_pton already leaves the address in network order, so its bytes are copied as they lie
    // in memory. The ports below are split by hand: 6000 is 0x1770 and goes out as 0x17, 0x70.
    header.append(reinterpret_cast<const char*>(&address), 4);
    inet_pton(AF_INET, "127.0.0.1", &address);
    header.append(reinterpret_cast<const char*>(&address), 4);
    header += static_cast<char>(port >> 8);
    header += static_cast<char>(port & 0xff);
    header += std::string("\x01\xbb", 2);
    return header + std::string(extra, '\0');
}

std::string TextHeader(const std::string& source, int port = 40000)
{
    return "PROXY TCP4 " + source + " 127.0.0.1 " + std::to_string(port) + " 80\r\n";
}

TEST(ProxyHeaderParser, ReadsBothVersionsAndRefusesBrokenHeaders)
{
    // The fixed part of an IPv6 header: 0x21 is version 2 with command 1, the next 0x21 is TCP
    // over IPv6, and 0x0024 announces 36 bytes, which are two addresses of 16 and two ports of 2.
    std::string ipv6Header("\r\n\r\n\0\r\nQUIT\n\x21\x21\x00\x24", 16);
    in6_addr v6{};
    inet_pton(AF_INET6, "2001:db8::7", &v6);
    ipv6Header.append(reinterpret_cast<const char*>(&v6), 16);
    ipv6Header.append(reinterpret_cast<const char*>(&v6), 16);
    // The source port 0x3039 is 12345, the number the table expects for this header.
    ipv6Header += std::string("\x30\x39\x01\xbb", 4);
    // NeedMore is for a valid beginning that may still be completed, Malformed for input that no
    // further bytes can mend. The overlong line and the overlong binary length must therefore be
    // refused at once, although neither is complete.
    const struct {
        const char* label;
        std::string bytes;
        ProxyResult result;
        std::string address; // "": the balancer's own connection
        int port;
    } cases[] = {
        {"text, IPv4", TextHeader("203.0.113.7", 5555) + "GET /", ProxyResult::Complete, "203.0.113.7", 5555},
        {"text, IPv6", "PROXY TCP6 2001:db8::1 ::1 443 80\r\n", ProxyResult::Complete, "2001:db8::1", 443},
        {"text, unknown", "PROXY UNKNOWN\r\n", ProxyResult::Complete, "", 0},
        {"text, half a line", "PROXY TCP4 203.0", ProxyResult::NeedMore, "", 0},
        {"text, a bad address", "PROXY TCP4 203.0.113 127.0.0.1 1 2\r\n", ProxyResult::Malformed, "", 0},
        {"text, a port too large", "PROXY TCP4 1.2.3.4 1.2.3.4 65536 2\r\n", ProxyResult::Malformed, "", 0},
        {"text, no carriage return", "PROXY TCP4 1.2.3.4 1.2.3.4 1 2\n", ProxyResult::Malformed, "", 0},
        {"text, a line too long", "PROXY TCP4 " + std::string(120, '1'), ProxyResult::Malformed, "", 0},
        {"binary, IPv4", BinaryHeader("198.51.100.4", 6000), ProxyResult::Complete, "198.51.100.4", 6000},
        {"binary, IPv6", ipv6Header, ProxyResult::Complete, "2001:db8::7", 12345},
        {"binary, with extensions", BinaryHeader("198.51.100.4", 1, 1, 20), ProxyResult::Complete, "198.51.100.4", 1},
        {"binary, local", BinaryHeader("198.51.100.4", 1, 0), ProxyResult::Complete, "", 0},
        {"binary, signature only", BinaryHeader("198.51.100.4", 1).substr(0, 14), ProxyResult::NeedMore, "", 0},
        {"binary, addresses cut short", BinaryHeader("198.51.100.4", 1).substr(0, 20), ProxyResult::NeedMore, "", 0},
        {"binary, version 3", std::string("\r\n\r\n\0\r\nQUIT\n\x31\x11\x00\x0c", 16) + std::string(12, '\0'),
         ProxyResult::Malformed, "", 0},
        {"binary, too long", std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\xff\xff", 16), ProxyResult::Malformed, "", 0},
        {"an HTTP request", "GET / HTTP/1.1\r\n\r\n", ProxyResult::Malformed, "", 0},
        {"a TLS hello", std::string("\x16\x03\x01\x00\xa5", 5), ProxyResult::Malformed, "", 0},
    };
    for (const auto& c : cases) {
        ProxyHeader header;
        EXPECT_EQ(c.result, ParseProxyHeader(c.bytes.data(), c.bytes.size(), header)) << c.label;
        // The fields are compared only for a complete header; for the other results the test asks
        // nothing of them.
        if (c.result != ProxyResult::Complete)
            continue;
        // An expected empty address means a local header. Both the text form UNKNOWN and the
        // binary command 0 must set it.
        EXPECT_EQ(c.address.empty(), header.local) << c.label;
        EXPECT_EQ(c.address, header.address) << c.label;
        EXPECT_EQ(c.port, header.port) << c.label;
        // The header must report where it ends, so that the caller can hand the rest on. In the
        // first case the header takes 42 bytes and "GET /" begins at index 42; in the other
        // complete cases the header is the whole input.
        EXPECT_EQ(c.bytes.find("GET") == std::string::npos ? c.bytes.size() : c.bytes.find("GET"), header.bytes)
            << c.label;
    }
}

TEST(ProxyHeaderParser, MatchesAddressesAgainstNetworks)
{
    auto v4 = [](const char* text) {
        sockaddr_storage address{};
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, text, &in->sin_addr);
        return address;
    };
    auto v6 = [](const char* text) {
        sockaddr_storage address{};
        auto* in = reinterpret_cast<sockaddr_in6*>(&address);
        in->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &in->sin6_addr);
        return address;
    };
    const struct {
        const char* range;
        sockaddr_storage address;
        bool contains;
    } cases[] = {
        {"10.0.0.0/8", v4("10.200.1.1"), true},
        {"10.0.0.0/8", v4("11.0.0.1"), false},
        {"192.168.1.128/25", v4("192.168.1.200"), true},
        {"192.168.1.128/25", v4("192.168.1.100"), false},
        {"127.0.0.9", v4("127.0.0.9"), true},
        {"127.0.0.9", v4("127.0.0.10"), false},
        {"127.0.0.9/32", v6("::ffff:127.0.0.9"), true},
        {"2001:db8::/32", v6("2001:db8:1::5"), true},
        {"2001:db8::/32", v6("2001:db9::5"), false},
        {"2001:db8::/32", v4("32.1.13.184"), false},
        {"0.0.0.0/0", v4("8.8.8.8"), true},
    };
    for (const auto& c : cases) {
        AddressRange range;
        // The match is tried only on a range that parsed, since it would mean nothing otherwise.
        ASSERT_TRUE(ParseAddressRange(c.range, range)) << c.range;
        EXPECT_EQ(c.contains, RangeContains(range, c.address)) << c.range;
    }
    AddressRange range;
    // The prefix may not exceed 32 bits for IPv4 or 128 for IPv6, may not be empty or have
    // characters behind it, and the address must be a full numeric one, not a host name.
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x", "host.example", "10.0.0/8"})
        EXPECT_FALSE(ParseAddressRange(bad, range)) << bad;
}

// The balancer sits on 127.0.0.9; the fixture itself talks from 127.0.0.1.
constexpr const char* kBalancer = "127.0.0.9";

// One service is started for the whole suite and shared by its tests, so a connection one test
// leaves open would count against the address limits in the next. The clients are local objects
// for that reason too: they close as each test ends.
class ServiceBehindProxyHeaders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ReferenceServiceOptions options;
        // The network option is repeated, once for each range. The limit of two connections per
        // address is what the cap test fills, and the 3 s header deadline is well below the 10 s
        // the last test allows.
        options.serveArgs = {"--proxy-protocol-from", std::string(kBalancer) + "/32", "--proxy-protocol-from",
                             "10.1.0.0/16", "--max-connections-per-address", "2", "--header-deadline-ms", "3000"};
        s_service = std::make_unique<ReferenceService>(options);
        ASSERT_TRUE(s_service->Start()) << s_service->LastError();
    }
    static void TearDownTestSuite() { s_service.reset(); }

    // Connects from the source, sends `first` in two halves and a version
    // check after it (over TLS when asked).
    static RawResponse Through(const std::string& source, const std::string& first, bool tls = false)
    {
        // Each early return gives an empty response with status 0, the same value as for a
        // connection closed without an answer, so the table needs only one number for both.
        RawClient client;
        if (!client.Connect(tls ? s_service->HttpsPort() : s_service->HttpPort(), source))
            return RawResponse();
        // Cutting the header in two, with a short pause between the halves, makes the service
        // likely to see an incomplete header first and need a second read. An empty `first` has
        // two empty halves, so the request or the handshake then comes first.
        const std::size_t half = first.size() / 2;
        if (!client.Send(first.substr(0, half)))
            return RawResponse();
        std::this_thread::sleep_for(20ms);
        // The header travels in plain bytes ahead of the TLS handshake, so the handshake may start
        // only after the second half is sent.
        if (!client.Send(first.substr(half)) || (tls && !client.StartTls()))
            return RawResponse();
        // The result of this send isn't checked: if the service has already closed the connection,
        // the read that follows ends with status 0, which the table expects for such cases.
        client.Send(RawRequest("GET", kVersionPath));
        return client.ReadResponse(5s);
    }
    static std::unique_ptr<ReferenceService> s_service;
};
std::unique_ptr<ReferenceService> ServiceBehindProxyHeaders::s_service;

TEST_F(ServiceBehindProxyHeaders, TakesHeadersOnlyFromTheNamedBalancers)
{
    const struct {
        const char* label;
        std::string source;
        std::string first;
        bool tls;
        int status; // 0: closed without an answer
    } cases[] = {
        {"text header", kBalancer, TextHeader("203.0.113.7"), false, 200},
        {"binary header", kBalancer, BinaryHeader("203.0.113.8", 1234), false, 200},
        {"binary header before TLS", kBalancer, BinaryHeader("203.0.113.8", 1234), true, 200},
        {"the balancer's own connection", kBalancer, BinaryHeader("0.0.0.0", 0, 0), false, 200},
        {"text header for an unknown family", kBalancer, "PROXY UNKNOWN\r\n", false, 200},
        {"no header from the balancer", kBalancer, "", false, 0},
        {"no header before TLS", kBalancer, "", true, 0},
        {"a broken header", kBalancer, "PROXY TCP4 203.0.113.7\r\n", false, 0},
        {"a header from a client", "127.0.0.1", TextHeader("203.0.113.7"), false, 0},
        {"a binary header from a client", "127.0.0.1", BinaryHeader("203.0.113.7", 1), false, 0},
        {"a plain client", "127.0.0.1", "", false, 200},
    };
    for (const auto& c : cases) {
        const RawResponse response = Through(c.source, c.first, c.tls);
        EXPECT_EQ(c.status, response.status) << c.label;
    }
}

TEST_F(ServiceBehindProxyHeaders, CapsConnectionsByTheCarriedAddress)
{
    // Two connections each for two clients, all through one balancer: the
    // balancer's own address is capped by the total only.
    std::vector<std::unique_ptr<RawClient>> held;
    // All four connections share the source 127.0.0.9. Were they counted by that address, the
    // limit of two would already refuse the third.
    for (const char* client : {"198.51.100.1", "198.51.100.1", "198.51.100.2", "198.51.100.2"}) {
        held.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(held.back()->Connect(s_service->HttpPort(), kBalancer));
        ASSERT_TRUE(held.back()->Send(TextHeader(client)));
    }
    // Requests are sent only when all four connections are open, so the answers show that they are
    // allowed at the same time. They stay open in `held` for the checks below.
    for (auto& client : held) {
        ASSERT_TRUE(client->Send(RawRequest("GET", kVersionPath)));
        EXPECT_EQ(200, client->ReadResponse(5s).status);
    }
    RawClient third;
    ASSERT_TRUE(third.Connect(s_service->HttpPort(), kBalancer));
    ASSERT_TRUE(third.Send(TextHeader("198.51.100.1")));
    // No request is sent here: the carried address alone must lead to the close.
    EXPECT_TRUE(third.ClosedWithin(5s)) << "a third connection of one client";
    EXPECT_EQ(200, Through(kBalancer, TextHeader("198.51.100.3")).status) << "another client";
}

TEST_F(ServiceBehindProxyHeaders, ClosesABalancerConnectionWhoseHeaderNeverEnds)
{
    RawClient client;
    ASSERT_TRUE(client.Connect(s_service->HttpPort(), kBalancer));
    // This is a valid beginning without a line end, so the parser keeps asking for more and only a
    // time limit can end the connection.
    ASSERT_TRUE(client.Send("PROXY TCP4 203.0.113.7 "));
    EXPECT_TRUE(client.ClosedWithin(10s));
}

} // namespace
