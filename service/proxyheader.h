#pragma once
// The header a load balancer puts in front of a connection to tell the
// client's real address (HAProxy's PROXY protocol, text version 1 and binary
// version 2), and the address ranges whose connections must carry one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>

// An IPv4 or IPv6 network, "10.0.0.0/8", "2001:db8::/32", or one address.
struct AddressRange {
    int family = 0;             // AF_INET or AF_INET6
    unsigned char bytes[16] = {};
    int prefix = 0;             // leading bits that must match
};

// False when the text is not an address with an optional "/bits".
bool ParseAddressRange(const std::string& text, AddressRange& range);
// An IPv4 address mapped into IPv6 (::ffff:a.b.c.d) counts as IPv4.
bool RangeContains(const AddressRange& range, const sockaddr_storage& address);
bool AnyRangeContains(const std::vector<AddressRange>& ranges, const sockaddr_storage& address);

enum class ProxyResult { NeedMore, Complete, Malformed };

struct ProxyHeader {
    std::size_t bytes = 0;  // the header's length, first byte to last
    bool local = false;     // the balancer's own connection (a health check): no client address
    std::string address;    // the client's numeric address when !local
    int port = 0;
};

// The longest header taken: a version 1 line is at most 107 bytes; version 2
// may carry extensions, which are skipped.
constexpr std::size_t kMaxProxyHeaderBytes = 16 + 1024;

// Reads a header from the first bytes of a connection. NeedMore: too few
// bytes to decide; Malformed: not a header, or a broken one.
ProxyResult ParseProxyHeader(const char* data, std::size_t size, ProxyHeader& header);

// True when the bytes begin like a header of either version (for refusing
// one from a client that may not send it).
bool LooksLikeProxyHeader(const char* data, std::size_t size);
