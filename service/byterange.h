#pragma once
// The one span of a file a "Range: bytes=" header asks for.

#include <cstdint>
#include <string>

// "bytes=" ranges resolved against the size: the one range to send, merged
// when several were asked for. False: none can be satisfied (416). A header
// that is not a byte range at all is ignored (whole file).
enum class RangeResult { Whole, Partial, Unsatisfiable };
RangeResult ResolveRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last);
