#pragma once
// A file's bytes mapped read-only into memory, so that a large file is used
// where it lies instead of being read into a buffer: the system brings in and
// drops its pages as they are touched. An empty file maps as no bytes.

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the regular file at path (a link is refused); false with the
    // system's reason in error. An earlier mapping is released first.
    bool Open(const std::filesystem::path& path, std::string& error);
    void Close();

    const unsigned char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_mapping = nullptr; // Windows: the mapping object
};

} // namespace platform
