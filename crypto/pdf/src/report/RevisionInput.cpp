/*
 * Reads the report's file by offset and presents a prefix of it to qpdf. ReadOnlyFile owns the
 * descriptor and does the pread calls, which move no shared file position. RevisionInput keeps its
 * own position and clamps every read to its length. It serves small reads from a 64 KiB window
 * that is refilled on a miss. Several RevisionInputs sharing one ReadOnlyFile therefore do not
 * move each other's place.
 */
#include "RevisionInput.h"

#include "quor/core/fstools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor::Crypto::report {

namespace {
constexpr std::size_t kCacheSize = 64 * 1024;
}

ReadOnlyFile::ReadOnlyFile(const boost::filesystem::path& path)
    : name_(path.string())
{
    // Without blocking: a named pipe is refused, not waited on.
    std::size_t size = 0;
    Core::fstools::ReadStatus status;
    std::string why;
    fd_ = Core::fstools::openRegularFile(path, size, status, &why);
    if (fd_ < 0)
        throw std::runtime_error("can't open " + name_ + ": " + why);
    size_ = size;
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t length) const
{
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so it loops, retrying on EINTR. A zero return ends
    // early, and the count returned is then below length.
    while (done < length) {
        const ssize_t n = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("read error on " + name_ + ": " + std::strerror(errno));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

RevisionInput::RevisionInput(std::shared_ptr<const ReadOnlyFile> file, std::uint64_t length)
    : file_(std::move(file))
    , length_(static_cast<qpdf_offset_t>(std::min(length, file_->size())))
    , cache_(kCacheSize)
{
}

void RevisionInput::seek(qpdf_offset_t offset, int whence)
{
    qpdf_offset_t to = offset;
    if (whence == SEEK_CUR)
        to = at_ + offset;
    else if (whence == SEEK_END)
        to = length_ + offset;
    // Seeking past length_ is allowed, and a read there returns 0.
    if (to < 0)
        throw std::runtime_error(getName() + ": seek before the beginning of the file");
    at_ = to;
}

void RevisionInput::unreadCh(char)
{
    // Steps back one byte without checking the character, since the input is never written.
    if (at_ > 0)
        --at_;
}

size_t RevisionInput::read(char* buffer, size_t length)
{
    last_offset = at_;
    if (at_ >= length_)
        return 0;
    const auto wanted = static_cast<qpdf_offset_t>(std::min<std::uint64_t>(length, length_ - at_));
    // A request at least as large as the cache goes straight to the file and leaves the cache as
    // it was.
    if (wanted >= static_cast<qpdf_offset_t>(kCacheSize)) {
        const std::size_t n = file_->readAt(at_, buffer, static_cast<std::size_t>(wanted));
        at_ += static_cast<qpdf_offset_t>(n);
        return n;
    }
    // Refills when the requested span is not wholly inside the window. Example: the cache holds
    // 0–65535 and at_ is 65530 asking 10 bytes; 65540 exceeds 65536, so the cache is refilled from
    // 65530.
    if (at_ < cacheStart_ || at_ + wanted > cacheStart_ + cacheLength_) {
        const auto fill = static_cast<std::size_t>(std::min<qpdf_offset_t>(kCacheSize, length_ - at_));
        cacheStart_ = at_;
        cacheLength_ = static_cast<qpdf_offset_t>(file_->readAt(at_, cache_.data(), fill));
    }
    // A short fill at the end of the file yields fewer bytes than wanted.
    const auto n = static_cast<std::size_t>(std::min(wanted, cacheStart_ + cacheLength_ - at_));
    std::memcpy(buffer, cache_.data() + (at_ - cacheStart_), n);
    at_ += static_cast<qpdf_offset_t>(n);
    return n;
}

qpdf_offset_t RevisionInput::findAndSkipNextEOL()
{
    qpdf_offset_t eol = -1;
    char chunk[1024];
    while (true) {
        const qpdf_offset_t start = at_;
        const std::size_t n = read(chunk, sizeof chunk);
        if (n == 0) {
            at_ = length_;
            // At the end of input, the position goes to length_. It returns the first end-of-line
            // found, or length_ when there was none.
            return eol < 0 ? length_ : eol;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const bool isEol = chunk[i] == '\r' || chunk[i] == '\n';
            // eol marks the first CR or LF. The scan then skips the whole run of CR and LF, across
            // chunks, and leaves the position on the first byte after it. Example: "ab\r\ncd" read
            // from 0 returns 2 and leaves the position at 4.
            if (eol < 0 && isEol) {
                eol = start + static_cast<qpdf_offset_t>(i);
            } else if (eol >= 0 && !isEol) {
                at_ = start + static_cast<qpdf_offset_t>(i);
                return eol;
            }
        }
    }
}

} // namespace Quor::Crypto::report
