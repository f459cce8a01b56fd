/*
 * Turns the text of a Range header into one inclusive span of byte positions within a file of a
 * given size. Pieces that miss the file are skipped, the others are merged, and a malformed piece
 * makes the whole header count for nothing. first and last are meaningful only when the result is
 * Partial.
 */
#include "service/byterange.h"

#include <algorithm>

RangeResult ResolveRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last)
{
    const std::string prefix = "bytes=";
    if (header.empty() || header.compare(0, prefix.size(), prefix) != 0)
        return RangeResult::Whole;
    constexpr std::size_t kMaxRanges = 16;
    bool any = false;
    std::size_t count = 0;
    std::size_t begin = prefix.size();
    // The <= lets an empty last piece through: "bytes=0-5," ends in a piece without a dash, so the
    // result is Whole.
    while (begin <= header.size()) {
        std::size_t end = header.find(',', begin);
        if (end == std::string::npos)
            end = header.size();
        std::string rangeText = header.substr(begin, end - begin);
        rangeText.erase(0, rangeText.find_first_not_of(' '));
        rangeText.erase(rangeText.find_last_not_of(' ') + 1);
        begin = end + 1;
        const std::size_t dash = rangeText.find('-');
        if (++count > kMaxRanges || dash == std::string::npos)
            return RangeResult::Whole;
        const std::string from = rangeText.substr(0, dash);
        const std::string to = rangeText.substr(dash + 1);
        auto number = [](const std::string& text, std::uint64_t& value) {
            // Nineteen digits always fit in 64 bits, so stoull cannot throw.
            if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
                return false;
            value = std::stoull(text);
            return true;
        };
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (from.empty()) { // the last b bytes
            if (!number(to, b))
                return RangeResult::Whole;
            if (b == 0 || size == 0)
                continue;
            // For size 1000, "-200" gives 800 to 999, and "-5000" gives the whole file.
            a = b >= size ? 0 : size - b;
            b = size - 1;
        } else {
            if (!number(from, a) || (!to.empty() && !number(to, b)) || (!to.empty() && b < a))
                return RangeResult::Whole;
            if (a >= size)
                continue;
            b = to.empty() || b >= size ? size - 1 : b;
        }
        // The span covers gaps too: "0-9,90-99" gives 0 to 99.
        first = any ? std::min(first, a) : a;
        last = any ? std::max(last, b) : b;
        any = true;
    }
    return any ? RangeResult::Partial : RangeResult::Unsatisfiable;
}

