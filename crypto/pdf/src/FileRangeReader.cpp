/*
 * Reads chosen byte ranges of one file through a fixed buffer. The constructors open or duplicate
 * a descriptor and take the file size, addRange records ranges checked against that size, and each
 * next() fills the buffer from the current range and moves on to the following range once one is
 * used up. Every read is a pread at an explicit offset, so the descriptor's own offset is neither
 * used nor moved.
 */
#include "quor/crypto/FileRangeReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace Quor::Crypto {

FileRangeReader::FileRangeReader(const boost::filesystem::path& file, std::size_t bufferSize)
    : buffer_(std::max<std::size_t>(bufferSize, 1))
{
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    start(file.string());
}

FileRangeReader::FileRangeReader(int fd, std::size_t bufferSize)
    : buffer_(std::max<std::size_t>(bufferSize, 1))
{
    // The duplicate is the reader's own to close in the destructor; the caller's fd stays open.
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot read the open file");
    start("the open file");
}

void FileRangeReader::start(const std::string& name)
{
    struct stat st { };
    if (::fstat(fd_, &st) != 0) {
        // errno is saved before close(), which may change it.
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), "cannot read the size of " + name);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Read once from start to end.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileRangeReader::~FileRangeReader() { ::close(fd_); }

void FileRangeReader::clearRanges()
{
    ranges_.clear();
    range_ = 0;
    done_ = 0;
    error_.clear();
}

bool FileRangeReader::addRange(std::int64_t start, std::int64_t length)
{
    // Written as length > size - start rather than start + length > size so the sum cannot wrap;
    // with size 100, start 90: length 10 is accepted, 11 refused.
    if (start < 0 || length < 0 || static_cast<std::uint64_t>(start) > size_ ||
        static_cast<std::uint64_t>(length) > size_ - static_cast<std::uint64_t>(start))
        return false;
    ranges_.emplace_back(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(length));
    return true;
}

bool FileRangeReader::next(DataPiece& part)
{
    part = DataPiece{};
    // Finished and zero-length ranges are skipped here, so an empty part comes only after the last
    // range.
    while (range_ < ranges_.size() && done_ == ranges_[range_].second) {
        ++range_;
        done_ = 0;
    }
    if (range_ == ranges_.size())
        return true;
    const auto [start, length] = ranges_[range_];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - done_, buffer_.size()));
    std::size_t got = 0;
    // pread may return fewer bytes than asked; the loop continues until the whole chunk is in the
    // buffer.
    while (got < want) {
        const ssize_t n = ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(start + done_ + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? std::strerror(errno) : "the file ended before the range";
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    done_ += got;
    part = DataPiece{buffer_.data(), got};
    return true;
}

} // namespace Quor::Crypto

namespace Quor::Crypto {

DataSource FileRangeReader::source()
{
    return [this](DataPiece& part) { return next(part); };
}

} // namespace Quor::Crypto
