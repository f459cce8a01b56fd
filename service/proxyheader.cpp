/*
 * Decides from the first bytes of a connection whether a proxy header stands there, and reads the
 * client's address and port from it. ParseProxyHeader picks the text or the binary parser by the
 * first byte; both ask for more until the header is whole, then set `header.bytes` so the caller
 * knows where the data after it begins. No state is kept between calls, so each one starts again
 * from the first byte. The range functions stand apart: they turn written networks into bytes and
 * match socket addresses against them.
 */
#include "service/proxyheader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Holds a zero byte and has no terminator, so it is compared by its size, not as a string.
const char kBinarySignature[12] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
const char kTextSignature[] = "PROXY ";
constexpr std::size_t kMaxTextLine = 107;

// The bytes of an address in network order; false for other families.
bool AddressBytes(const sockaddr_storage& address, int& family, const unsigned char*& bytes)
{
    if (address.ss_family == AF_INET) {
        family = AF_INET;
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
        return true;
    }
    if (address.ss_family != AF_INET6)
        return false;
    const auto* v6 = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr);
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, kMapped, sizeof kMapped) == 0) {
        family = AF_INET;
        // Points at the last four of the 16 bytes, inside the caller's address, and is valid only
        // while that lives.
        bytes = v6 + 12;
    } else {
        family = AF_INET6;
        bytes = v6;
    }
    return true;
}

bool ParsePort(const std::string& text, int& port)
{
    // At most five digits keep std::stoi from overflowing; 65536 to 99999 fail the last test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n" or "PROXY UNKNOWN ...\r\n".
ProxyResult ParseText(const char* data, std::size_t size, ProxyHeader& header)
{
    const std::size_t scan = std::min(size, kMaxTextLine);
    const void* end = std::memchr(data, '\n', scan);
    // No line end yet: 50 bytes may still grow into a line, but 107 without one are already too
    // many.
    if (!end)
        return size >= kMaxTextLine ? ProxyResult::Malformed : ProxyResult::NeedMore;
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - data) + 1;
    if (length < 2 || data[length - 2] != '\r')
        return ProxyResult::Malformed;
    std::vector<std::string> words;
    std::string word;
    // Splits at each single space, so a doubled one adds an empty word, and a TCP4 or TCP6 line
    // then fails the count of five below.
    for (std::size_t i = sizeof kTextSignature - 1; i < length - 2; ++i) {
        if (data[i] == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += data[i];
        }
    }
    words.push_back(word);
    header.bytes = length;
    if (words[0] == "UNKNOWN") {
        header.local = true;
        return ProxyResult::Complete;
    }
    const int family = words[0] == "TCP4" ? AF_INET : words[0] == "TCP6" ? AF_INET6 : 0;
    unsigned char scratch[16];
    int destinationPort = 0;
    // `scratch` serves only the test: the client's address is kept as text, the destination is
    // checked and dropped.
    if (family == 0 || words.size() != 5 || inet_pton(family, words[1].c_str(), scratch) != 1 ||
        inet_pton(family, words[2].c_str(), scratch) != 1 || !ParsePort(words[3], header.port) ||
        !ParsePort(words[4], destinationPort))
        return ProxyResult::Malformed;
    header.local = false;
    header.address = words[1];
    return ProxyResult::Complete;
}

ProxyResult ParseBinary(const unsigned char* data, std::size_t size, ProxyHeader& header)
{
    if (size < 16)
        return ProxyResult::NeedMore;
    const int version = data[12] >> 4;
    const int command = data[12] & 0x0f;
    const std::size_t length = (static_cast<std::size_t>(data[14]) << 8) | data[15];
    // Judged from the first 16 bytes, so an overlong length is refused at once rather than waited
    // for.
    if (version != 2 || command > 1 || 16 + length > kMaxProxyHeaderBytes)
        return ProxyResult::Malformed;
    if (size < 16 + length)
        return ProxyResult::NeedMore;
    header.bytes = 16 + length;
    const int family = data[13] >> 4;
    const int transport = data[13] & 0x0f;
    // LOCAL, or a family the service has no use for: the connection's own
    // address stands.
    header.local = command == 0 || transport != 1 || (family != 1 && family != 2);
    if (header.local)
        return ProxyResult::Complete;
    const std::size_t addressBytes = family == 1 ? 4 : 16;
    // Two addresses and two ports: 12 bytes for IPv4, 36 for IPv6. More is allowed and skipped, as
    // `header.bytes` counts it.
    if (length < 2 * addressBytes + 4)
        return ProxyResult::Malformed;
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == 1 ? AF_INET : AF_INET6, data + 16, text, sizeof text);
    header.address = text;
    const unsigned char* port = data + 16 + 2 * addressBytes;
    header.port = (port[0] << 8) | port[1];
    return ProxyResult::Complete;
}

} // namespace

bool ParseAddressRange(const std::string& text, AddressRange& range)
{
    const std::size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    range = AddressRange();
    if (inet_pton(AF_INET, address.c_str(), range.bytes) == 1)
        range.family = AF_INET;
    else if (inet_pton(AF_INET6, address.c_str(), range.bytes) == 1)
        range.family = AF_INET6;
    else
        return false;
    const int maximum = range.family == AF_INET ? 32 : 128;
    range.prefix = maximum;
    if (slash == std::string::npos)
        return true;
    const std::string bits = text.substr(slash + 1);
    // Three digits at most, for std::stoi; "/33" on an IPv4 address gets past this and fails the
    // last test.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    range.prefix = std::stoi(bits);
    return range.prefix <= maximum;
}

bool RangeContains(const AddressRange& range, const sockaddr_storage& address)
{
    int family = 0;
    const unsigned char* bytes = nullptr;
    if (!AddressBytes(address, family, bytes) || family != range.family)
        return false;
    const int whole = range.prefix / 8;
    if (std::memcmp(bytes, range.bytes, static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = range.prefix % 8;
    // Also keeps a full prefix from reading past the array: /128 gives whole = 16, one beyond the
    // last byte.
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (bytes[whole] & mask) == (range.bytes[whole] & mask);
}

bool AnyRangeContains(const std::vector<AddressRange>& ranges, const sockaddr_storage& address)
{
    for (const AddressRange& range : ranges) {
        if (RangeContains(range, address))
            return true;
    }
    return false;
}

ProxyResult ParseProxyHeader(const char* data, std::size_t size, ProxyHeader& header)
{
    const std::size_t text = sizeof kTextSignature - 1;
    if (size > 0 && data[0] == 'P') {
        // Compares as many bytes as have come, so a wrong start is refused early and a right but
        // short one asks for more.
        if (std::memcmp(data, kTextSignature, std::min(size, text)) != 0)
            return ProxyResult::Malformed;
        return size < text ? ProxyResult::NeedMore : ParseText(data, size, header);
    }
    // With no bytes at all this compares nothing and passes, and ParseBinary answers NeedMore.
    if (std::memcmp(data, kBinarySignature, std::min(size, sizeof kBinarySignature)) != 0)
        return ProxyResult::Malformed;
    return ParseBinary(reinterpret_cast<const unsigned char*>(data), size, header);
}

bool LooksLikeProxyHeader(const char* data, std::size_t size)
{
    // Wants a whole signature, so a start too short to tell gives false, where ParseProxyHeader
    // would answer NeedMore.
    const std::size_t text = sizeof kTextSignature - 1;
    return (size >= text && std::memcmp(data, kTextSignature, text) == 0) ||
           (size >= sizeof kBinarySignature && std::memcmp(data, kBinarySignature, sizeof kBinarySignature) == 0);
}
