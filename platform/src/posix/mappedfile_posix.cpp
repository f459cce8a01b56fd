#include "platform/mappedfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MappedFile::~MappedFile()
{
    Close();
}

void MappedFile::Close()
{
    if (m_data && m_size)
        munmap(const_cast<unsigned char*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

bool MappedFile::Open(const std::filesystem::path& path, std::string& error)
{
    Close();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool mapped = false;
    if (fstat(fd, &status) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
    } else if (status.st_size == 0) {
        mapped = true;
    } else {
        void* data = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) {
            error = std::strerror(errno);
        } else {
            m_data = static_cast<const unsigned char*>(data);
            m_size = static_cast<std::size_t>(status.st_size);
            mapped = true;
        }
    }
    close(fd);
    return mapped;
}

} // namespace platform
