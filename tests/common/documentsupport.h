#pragma once
// What the service document tests share: byte helpers, replies built by
// msgpack-c itself, and a fixture that starts from a clean last-error record.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "common/lasterror.h"
#include "common/servicedocument.h"

namespace document_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes Ascii(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Replies produced by msgpack-c itself, which writes the modern headers
// (0xd9 str8, bin, every integer width): what a newer service may send.
class ReplyBuilder {
public:
    ReplyBuilder& Map(std::uint32_t entries)
    {
        m_packer.pack_map(entries);
        return *this;
    }
    ReplyBuilder& Array(std::uint32_t elements)
    {
        m_packer.pack_array(elements);
        return *this;
    }
    ReplyBuilder& Str(const std::string& text)
    {
        m_packer.pack_str(static_cast<std::uint32_t>(text.size()));
        m_packer.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
        return *this;
    }
    ReplyBuilder& Bin(const std::string& bytes)
    {
        m_packer.pack_bin(static_cast<std::uint32_t>(bytes.size()));
        m_packer.pack_bin_body(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return *this;
    }
    template <typename T>
    ReplyBuilder& Value(const T& value)
    {
        m_packer.pack(value);
        return *this;
    }
    Bytes Build() const
    {
        const auto* data = reinterpret_cast<const std::uint8_t*>(m_buffer.data());
        return Bytes(data, data + m_buffer.size());
    }

private:
    msgpack::sbuffer m_buffer;
    msgpack::packer<msgpack::sbuffer> m_packer{m_buffer};
};

// Every test starts from a clean last-error record, so a code seen after a
// call was set by that call.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { SetLastErrorInfo(0, wxString()); }

    static bool Parse(ReplyDocument& reply, const Bytes& bytes) { return reply.Parse(bytes.data(), bytes.size()); }
};

} // namespace document_test
