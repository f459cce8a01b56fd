/*
 * Translates between C++ values and libpq's binary format, in which integers travel in network
 * byte order. A Params is filled by chained calls in the order of $1, $2 and so on, then Resolve
 * produces the pointers that go with Lengths and Formats. It borrows the bytes of strings but
 * stores its own copies of numbers, so the strings must outlive the call that runs the statement.
 */
#pragma once
// The values the PostgreSQL backend exchanges with libpq, all in binary
// form: the parameters of a statement, and the columns of a result (bytes
// pass unchanged, numbers need no parsing).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <endian.h>
#include <libpq-fe.h>

namespace pgvalues {

// The parameters of one statement, all binary.
class Params {
public:
    Params& Bytes(const std::string& value)
    {
        return Add(value.data(), value.size());
    }
    Params& Int64(std::int64_t value)
    {
        m_numbers.push_back(static_cast<std::int64_t>(htobe64(static_cast<std::uint64_t>(value))));
        // The size after the push is a one-based position, which leaves 0 to mean that the
        // parameter is no number of this kind.
        return Add(nullptr, sizeof(std::int64_t), m_numbers.size());
    }
    Params& Int32(std::int32_t value)
    {
        m_small.push_back(static_cast<std::int32_t>(htobe32(static_cast<std::uint32_t>(value))));
        return Add(nullptr, sizeof(std::int32_t), 0, m_small.size());
    }
    int Count() const { return static_cast<int>(m_lengths.size()); }
    // Pointers are resolved last: the number vectors may have moved.
    void Resolve(std::vector<const char*>& values) const
    {
        values.clear();
        for (std::size_t i = 0; i < m_lengths.size(); ++i) {
            if (m_numberAt[i])
                values.push_back(reinterpret_cast<const char*>(&m_numbers[m_numberAt[i] - 1]));
            else if (m_smallAt[i])
                values.push_back(reinterpret_cast<const char*>(&m_small[m_smallAt[i] - 1]));
            else
                values.push_back(m_values[i]);
        }
    }
    const int* Lengths() const { return m_lengths.data(); }
    const int* Formats() const { return m_formats.data(); }

private:
    Params& Add(const char* data, std::size_t size, std::size_t numberAt = 0, std::size_t smallAt = 0)
    {
        // For a number this is a placeholder that Resolve replaces. An empty string keeps its
        // non-null pointer, so it is sent as an empty value, not as NULL.
        m_values.push_back(data ? data : "");
        m_lengths.push_back(static_cast<int>(size));
        m_formats.push_back(1);
        m_numberAt.push_back(numberAt);
        m_smallAt.push_back(smallAt);
        return *this;
    }
    std::vector<const char*> m_values;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
    std::vector<std::size_t> m_numberAt;
    std::vector<std::size_t> m_smallAt;
    std::vector<std::int64_t> m_numbers;
    std::vector<std::int32_t> m_small;
};

// A NULL column gives an empty string; callers that must tell them apart use PQgetisnull.
inline std::string Column(const PGresult* result, int row, int column)
{
    return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

inline std::int64_t ColumnInt64(const PGresult* result, int row, int column)
{
    std::uint64_t raw = 0;
    // A value of another width, NULL included, is not copied and reads as 0.
    if (PQgetlength(result, row, column) == sizeof raw)
        std::memcpy(&raw, PQgetvalue(result, row, column), sizeof raw);
    return static_cast<std::int64_t>(be64toh(raw));
}

inline std::int32_t ColumnInt32(const PGresult* result, int row, int column)
{
    std::uint32_t raw = 0;
    if (PQgetlength(result, row, column) == sizeof raw)
        std::memcpy(&raw, PQgetvalue(result, row, column), sizeof raw);
    return static_cast<std::int32_t>(be32toh(raw));
}

} // namespace pgvalues
