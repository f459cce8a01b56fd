#pragma once
// Finds where one HTTP/1.x request ends in the bytes received so far, before
// any worker thread sees it: the head, then a body of Content-Length bytes or
// a chunked body whose data bytes are counted as they arrive. Nothing is
// decoded here beyond what framing and the limits need; the HTTP library
// parses the complete request afterwards.

#include <cstddef>
#include <cstdint>
#include <string>

// The longest head (request line and header lines) taken.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct RequestHead {
    std::string method;
    std::string path;             // the target up to '?', still percent-encoded
    std::size_t headBytes = 0;    // up to and including the blank line
    bool chunked = false;
    std::uint64_t contentLength = 0;
    bool expectContinue = false;
};

enum class HeadResult {
    NeedMore,  // no blank line yet and the head is still short enough
    Complete,
    TooLarge,  // over kMaxHeadBytes without a blank line: 431
    Malformed, // no request line, a bad length, an unknown transfer coding: 400
};

HeadResult ReadRequestHead(const std::string& bytes, RequestHead& head);

// Follows a chunked body across calls, never keeping more than its position.
class ChunkedBodyScanner {
public:
    enum class Result { NeedMore, Complete, TooLarge, Malformed };

    // limit: the most bytes the body may take on the wire, size lines,
    // extensions and trailers included.
    explicit ChunkedBodyScanner(std::uint64_t limit) : m_limit(limit) {}

    // body holds every byte after the head received so far (it only grows
    // between calls); on Complete, end is the offset just past the body.
    Result Scan(const char* body, std::size_t size, std::size_t& end);

private:
    enum class State { Size, SizeLineEnd, Data, DataEnd, Trailer };

    // The steps of Scan, one per state; each moves m_at past what it took.
    Result ScanSizeByte(char c);
    Result ScanSizeLineEnd(char c);
    void TakeData(std::size_t size);
    Result ScanDataEnd(char c);
    Result ScanTrailerByte(const char* body, char c, std::size_t& end);

    std::uint64_t m_limit;        // bytes of the whole body as sent, framing included
    std::uint64_t m_remaining = 0; // of the current chunk
    std::uint64_t m_size = 0;
    bool m_sizeDigits = false;
    bool m_inExtension = false;
    std::size_t m_lineStart = 0;  // of the current trailer line
    std::size_t m_at = 0;
    State m_state = State::Size;
};

// The head without its "Expect" line: the front answers "100 Continue"
// itself, so the library must not send a second one.
std::string WithoutExpectHeader(const std::string& head);
