#pragma once
// The byte format of our DDE transport. Every frame is a 4-byte
// little-endian payload length followed by the payload; the payload starts
// with a kind byte. Strings are a 2-byte count of characters followed by as
// many 4-byte code points; byte blocks a 4-byte count followed by the bytes.
//
//   Connect       client -> server  magic, seq, service, topic
//   ConnectReply  server -> client  seq, accepted (1 byte)
//   Transaction   client -> server  seq, type, format, item, data
//   Reply         server -> client  seq, status, has data (1 byte), data
//   AdviseData    server -> client  format, topic, item, data
//
// Anything else, a length above kMaxFramePayload or a field running past
// the payload is a protocol error, and the connection is dropped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::dde::wire {

constexpr std::uint32_t kMagic = 0x45444456; // "VDDE"
constexpr std::size_t kMaxFramePayload = 8u << 20;
constexpr std::size_t kMaxStringLength = 255; // DDEML's limit for string handles

enum class Kind : std::uint8_t { Connect = 1, ConnectReply = 2, Transaction = 3, Reply = 4, AdviseData = 5 };

class FrameWriter {
public:
    explicit FrameWriter(Kind kind);
    FrameWriter& U8(std::uint8_t value);
    FrameWriter& U32(std::uint32_t value);
    FrameWriter& Text(const std::wstring& text);
    FrameWriter& Bytes(const void* data, std::size_t size);
    // The frame with its length prefix filled in.
    std::vector<std::uint8_t> Finish();

private:
    std::vector<std::uint8_t> m_bytes;
};

class PayloadReader {
public:
    PayloadReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool U8(std::uint8_t& value);
    bool U32(std::uint32_t& value);
    bool Text(std::wstring& text);
    bool Bytes(std::vector<std::uint8_t>& bytes);
    bool AtEnd() const { return m_offset == m_size; }

private:
    bool Take(std::size_t count, const std::uint8_t*& at);
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

enum class Split { Complete, NeedMore, Invalid };

// Looks for one whole frame at the start of `buffer`; on Complete sets the
// payload's offset and size and the frame's total size.
Split NextFrame(const std::vector<std::uint8_t>& buffer, std::size_t& payloadOffset,
                std::size_t& payloadSize, std::size_t& frameSize);

} // namespace platform::dde::wire
