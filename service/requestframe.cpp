#include "service/requestframe.h"

#include <cctype>
#include <strings.h>

namespace {

std::string Trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool ParseLength(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

HeadResult ReadRequestHead(const std::string& bytes, RequestHead& head)
{
    const std::size_t blank = bytes.find("\r\n\r\n");
    if (blank == std::string::npos)
        return bytes.size() > kMaxHeadBytes ? HeadResult::TooLarge : HeadResult::NeedMore;
    if (blank + 4 > kMaxHeadBytes)
        return HeadResult::TooLarge;
    head = RequestHead();
    head.headBytes = blank + 4;

    std::size_t lineEnd = bytes.find("\r\n");
    const std::string requestLine = bytes.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || firstSpace == 0 || secondSpace == std::string::npos)
        return HeadResult::Malformed;
    head.method = requestLine.substr(0, firstSpace);
    const std::string target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    head.path = target.substr(0, target.find('?'));

    bool hasLength = false;
    bool hasCoding = false;
    while (lineEnd < blank) {
        const std::size_t begin = lineEnd + 2;
        lineEnd = bytes.find("\r\n", begin);
        const std::string line = bytes.substr(begin, lineEnd - begin);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return HeadResult::Malformed;
        const std::string name = line.substr(0, colon);
        const std::string value = Trimmed(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            std::uint64_t length = 0;
            // Two different lengths would let two readers disagree on where
            // the next request starts.
            if (!ParseLength(value, length) || (hasLength && length != head.contentLength))
                return HeadResult::Malformed;
            head.contentLength = length;
            hasLength = true;
        } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
            // Only "chunked" alone is understood; anything else cannot be
            // framed safely.
            if (hasCoding || strcasecmp(value.c_str(), "chunked") != 0)
                return HeadResult::Malformed;
            head.chunked = true;
            hasCoding = true;
        } else if (strcasecmp(name.c_str(), "Expect") == 0) {
            head.expectContinue = strcasecmp(value.c_str(), "100-continue") == 0;
        }
    }
    if (hasLength && hasCoding)
        return HeadResult::Malformed;
    return HeadResult::Complete;
}

namespace {
// The longest size line extension, and an eighth of the longest trailer line.
constexpr std::uint64_t kMaxSizeLine = 1024;
} // namespace

ChunkedBodyScanner::Result ChunkedBodyScanner::Scan(const char* body, std::size_t size, std::size_t& end)
{
    // Each chunk: hex size [; extension] CRLF, data, CRLF; a zero size ends
    // the chunks, then trailer lines up to an empty line. Every byte counts
    // against the limit, framing included: leading zeros, extensions and
    // trailers would otherwise let a client grow the buffer without end.
    // Each step takes what it can from m_at on; NeedMore means go on.
    while (m_at < size) {
        if (m_at >= m_limit)
            return Result::TooLarge;
        const char c = body[m_at];
        Result result = Result::NeedMore;
        switch (m_state) {
        case State::Size:
            result = ScanSizeByte(c);
            break;
        case State::SizeLineEnd:
            result = ScanSizeLineEnd(c);
            break;
        case State::Data:
            TakeData(size);
            break;
        case State::DataEnd:
            result = ScanDataEnd(c);
            break;
        case State::Trailer:
            result = ScanTrailerByte(body, c, end);
            break;
        }
        if (result != Result::NeedMore)
            return result;
    }
    if (m_state == State::Trailer && m_at - m_lineStart > kMaxSizeLine * 8)
        return Result::Malformed;
    return Result::NeedMore;
}

// A byte of the size line: hex digits, then an optional extension, up to CR.
ChunkedBodyScanner::Result ChunkedBodyScanner::ScanSizeByte(char c)
{
    if (c == '\r') {
        if (!m_sizeDigits)
            return Result::Malformed;
        m_state = State::SizeLineEnd;
    } else if (m_inExtension || c == ';') {
        m_inExtension = true;
        if (++m_remaining > kMaxSizeLine) // reused as the extension's length
            return Result::Malformed;
    } else {
        const int digit = HexValue(c);
        if (digit < 0 || m_size > (m_limit >> 4) + 1)
            return digit < 0 ? Result::Malformed : Result::TooLarge;
        m_size = (m_size << 4) | static_cast<std::uint64_t>(digit);
        m_sizeDigits = true;
    }
    ++m_at;
    return Result::NeedMore;
}

// The LF that ends the size line: on to the data, or to the trailer after
// the last (zero) chunk.
ChunkedBodyScanner::Result ChunkedBodyScanner::ScanSizeLineEnd(char c)
{
    if (c != '\n')
        return Result::Malformed;
    ++m_at;
    // Refused as soon as the announced data cannot fit.
    if (m_size > m_limit - m_at)
        return Result::TooLarge;
    m_remaining = m_size;
    m_inExtension = false;
    m_sizeDigits = false;
    if (m_size == 0) {
        m_state = State::Trailer;
        m_lineStart = m_at;
    } else {
        m_state = State::Data;
    }
    m_size = 0;
    return Result::NeedMore;
}

// As much of the chunk's data as has arrived.
void ChunkedBodyScanner::TakeData(std::size_t size)
{
    const std::uint64_t available = size - m_at;
    const std::uint64_t take = available < m_remaining ? available : m_remaining;
    m_at += static_cast<std::size_t>(take);
    m_remaining -= take;
    if (m_remaining == 0)
        m_state = State::DataEnd;
}

// CR then LF after each chunk's data (m_remaining counts them).
ChunkedBodyScanner::Result ChunkedBodyScanner::ScanDataEnd(char c)
{
    if ((m_remaining == 0 && c != '\r') || (m_remaining == 1 && c != '\n'))
        return Result::Malformed;
    ++m_at;
    if (++m_remaining == 2) {
        m_remaining = 0;
        m_state = State::Size;
    }
    return Result::NeedMore;
}

// A byte of the trailer; an empty line ends the body.
ChunkedBodyScanner::Result ChunkedBodyScanner::ScanTrailerByte(const char* body, char c, std::size_t& end)
{
    ++m_at;
    if (c != '\n')
        return Result::NeedMore;
    if (m_at - m_lineStart > kMaxSizeLine * 8)
        return Result::Malformed;
    if (m_at - m_lineStart == 2 && body[m_lineStart] == '\r') {
        end = m_at;
        return Result::Complete;
    }
    m_lineStart = m_at;
    return Result::NeedMore;
}

std::string WithoutExpectHeader(const std::string& head)
{
    std::string out;
    std::size_t begin = 0;
    while (begin < head.size()) {
        std::size_t end = head.find("\r\n", begin);
        end = end == std::string::npos ? head.size() : end + 2;
        const std::string line = head.substr(begin, end - begin);
        if (strncasecmp(line.c_str(), "Expect:", 7) != 0)
            out += line;
        begin = end;
    }
    return out;
}
