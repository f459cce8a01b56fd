/*
 * Builds and takes apart the transport's length-prefixed frames. FrameWriter appends fields to one
 * buffer whose first four bytes stay reserved until Finish fills in the length. On the receiving
 * side NextFrame finds a whole frame at the front of the link's buffer, and PayloadReader then
 * walks its payload, reading the fields in the order they were written. A failed read or
 * Split::Invalid makes the transport drop the link.
 */
#include "ddewire.h"

#include <cstring>

namespace platform::dde::wire {

FrameWriter::FrameWriter(Kind kind)
{
    m_bytes.resize(4);
    m_bytes.push_back(static_cast<std::uint8_t>(kind));
}

FrameWriter& FrameWriter::U8(std::uint8_t value)
{
    m_bytes.push_back(value);
    return *this;
}

FrameWriter& FrameWriter::U32(std::uint32_t value)
{
    // Lowest byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

FrameWriter& FrameWriter::Text(const std::wstring& text)
{
    // Longer text is cut to 255 characters without notice, since PayloadReader::Text refuses a
    // larger count.
    const std::size_t count = std::min(text.size(), kMaxStringLength);
    m_bytes.push_back(static_cast<std::uint8_t>(count));
    m_bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    for (std::size_t i = 0; i < count; ++i)
        U32(static_cast<std::uint32_t>(text[i]));
    return *this;
}

FrameWriter& FrameWriter::Bytes(const void* data, std::size_t size)
{
    U32(static_cast<std::uint32_t>(size));
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size > 0)
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    return *this;
}

std::vector<std::uint8_t> FrameWriter::Finish()
{
    // The prefix counts the payload without itself: a ConnectReply has 1 kind byte, 4 for seq and
    // 1 for accepted, so it says 6. The buffer is moved out, so a writer yields one frame and is
    // then spent.
    const auto payload = static_cast<std::uint32_t>(m_bytes.size() - 4);
    for (int i = 0; i < 4; ++i)
        m_bytes[i] = static_cast<std::uint8_t>(payload >> (8 * i));
    return std::move(m_bytes);
}

bool PayloadReader::Take(std::size_t count, const std::uint8_t*& at)
{
    // m_offset stays at or below m_size, so the subtraction cannot wrap, whereas adding a huge
    // count to m_offset might.
    if (count > m_size - m_offset)
        return false;
    at = m_data + m_offset;
    m_offset += count;
    return true;
}

bool PayloadReader::U8(std::uint8_t& value)
{
    const std::uint8_t* at;
    if (!Take(1, at))
        return false;
    value = *at;
    return true;
}

bool PayloadReader::U32(std::uint32_t& value)
{
    const std::uint8_t* at;
    if (!Take(4, at))
        return false;
    value = std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
            std::uint32_t(at[3]) << 24;
    return true;
}

bool PayloadReader::Text(std::wstring& text)
{
    const std::uint8_t* at;
    if (!Take(2, at))
        return false;
    const std::size_t count = std::size_t(at[0]) | std::size_t(at[1]) << 8;
    if (count > kMaxStringLength)
        return false;
    text.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c;
        // Values above the last Unicode code point are refused; the text may then be partly
        // filled.
        if (!U32(c) || c > 0x10FFFF)
            return false;
        text += static_cast<wchar_t>(c);
    }
    return true;
}

bool PayloadReader::Bytes(std::vector<std::uint8_t>& bytes)
{
    std::uint32_t count;
    const std::uint8_t* at;
    if (!U32(count) || !Take(count, at))
        return false;
    bytes.assign(at, at + count);
    return true;
}

Split NextFrame(const std::vector<std::uint8_t>& buffer, std::size_t& payloadOffset,
                std::size_t& payloadSize, std::size_t& frameSize)
{
    if (buffer.size() < 4)
        return Split::NeedMore;
    const std::size_t length = std::size_t(buffer[0]) | std::size_t(buffer[1]) << 8 |
                               std::size_t(buffer[2]) << 16 | std::size_t(buffer[3]) << 24;
    // A payload holds at least its kind byte, so zero is invalid. Testing the length before
    // waiting for the rest refuses an oversized frame from its prefix alone.
    if (length == 0 || length > kMaxFramePayload)
        return Split::Invalid;
    if (buffer.size() < 4 + length)
        return Split::NeedMore;
    payloadOffset = 4;
    payloadSize = length;
    frameSize = 4 + length;
    return Split::Complete;
}

} // namespace platform::dde::wire
