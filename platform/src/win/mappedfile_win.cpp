#include "platform/mappedfile.h"

#include "win_error.h"

namespace platform {

MappedFile::~MappedFile()
{
    Close();
}

void MappedFile::Close()
{
    if (m_data)
        UnmapViewOfFile(m_data);
    if (m_mapping)
        CloseHandle(m_mapping);
    m_data = nullptr;
    m_mapping = nullptr;
    m_size = 0;
}

bool MappedFile::Open(const std::filesystem::path& path, std::string& error)
{
    Close();
    // Others may read the file, never change it while it is mapped; a
    // reparse point (a link) is opened as itself and refused below.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = win::ErrorText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    bool mapped = false;
    if (!GetFileInformationByHandle(file, &info) || !GetFileSizeEx(file, &size)) {
        error = win::ErrorText(GetLastError());
    } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        error = "not a regular file";
    } else if (size.QuadPart == 0) {
        mapped = true;
    } else {
        m_mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void* data = m_mapping ? MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!data) {
            error = win::ErrorText(GetLastError());
            Close();
        } else {
            m_data = static_cast<const unsigned char*>(data);
            m_size = static_cast<std::size_t>(size.QuadPart);
            mapped = true;
        }
    }
    CloseHandle(file);
    return mapped;
}

} // namespace platform
