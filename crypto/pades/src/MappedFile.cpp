/*
 * Maps a whole file read-only and privately into memory: opens it, takes its size from fstat, maps
 * that many bytes and then closes the descriptor, which the mapping does not need. An empty file
 * is not mapped, and the destructor unmaps only what was mapped.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Quor::Crypto {

namespace {

[[noreturn]] void fail(const char* what, const boost::filesystem::path& file)
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + file.string());
}

} // namespace

MappedFile::MappedFile(const boost::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open", file);
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        // close can change errno, so it is saved and put back for the message fail builds.
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot read the size of", file);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file keeps data_ null and size 0.
    if (size_ > 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        const int error = errno;
        ::close(fd);
        if (mapped == MAP_FAILED) {
            errno = error;
            fail("cannot map", file);
        }
        // Read once from start to end.
        ::madvise(mapped, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const unsigned char*>(mapped);
    } else {
        ::close(fd);
    }
}

MappedFile::~MappedFile()
{
    if (data_)
        ::munmap(const_cast<unsigned char*>(data_), size_);
}

} // namespace Quor::Crypto
