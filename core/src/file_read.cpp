// Bounded reads of regular files: a pipe, a device or a huge file put where
// a file is expected must neither block the caller nor fill its memory.

#include "quor/base64/codec.h"
#include "quor/core/fstools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor::Core::fstools {

namespace {

// Owns at most one descriptor (-1 for none) and closes it when destroyed or replaced, so every
// early return below closes what was opened; release() drops ownership without closing.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    void release() { fd_ = -1; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Fills *error with what, a space and the path, then the system's text for err when it is nonzero;
// a null error means the caller wants no message.
void describe(std::string* error, const char* what, const boost::filesystem::path& path, int err = 0)
{
    if (!error)
        return;
    *error = std::string(what) + " " + path.string();
    if (err)
        *error += std::string(": ") + std::strerror(err);
}

// Opens `path` when it is a regular file of at most `maxSize` bytes; `size`
// receives its size. The kind is checked before the open (a device is never
// opened) and again on the open file (the path may have changed in between;
// the open does not wait for a pipe's writer).
ReadStatus openRegular(
    const boost::filesystem::path& path, std::size_t maxSize, Descriptor& fd, std::size_t& size, std::string* error)
{
    struct stat st { };
    // Checked on the path first: a missing file or a missing folder on the way (ENOENT, ENOTDIR)
    // is missing, any other stat failure is failed.
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        describe(error, "cannot read", path, err);
        return err == ENOENT || err == ENOTDIR ? ReadStatus::missing : ReadStatus::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        describe(error, "not a regular file:", path);
        return ReadStatus::notRegular;
    }
    // Callers that pass static_cast<std::size_t>(-1) as maxSize turn this limit off, since no size
    // can exceed it.
    if (static_cast<unsigned long long>(st.st_size) > maxSize) {
        describe(error, "file too large:", path);
        return ReadStatus::tooLarge;
    }
    // O_NONBLOCK keeps a FIFO's open from waiting for a writer; O_NOCTTY and O_CLOEXEC keep a
    // terminal from becoming the controlling one and the descriptor from passing to programs
    // started later.
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        describe(error, "cannot open", path, err);
        return err == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        describe(error, "not a regular file:", path);
        return ReadStatus::notRegular;
    }
    size = static_cast<std::size_t>(st.st_size);
    return ReadStatus::ok;
}

// Reads the open file to its end in chunks handed to `take`; more than
// `maxSize` bytes (a file that grew) is a refusal.
template <class Take>
ReadStatus readChunks(int fd, const boost::filesystem::path& path, std::size_t maxSize, std::string* error, Take take)
{
    unsigned char chunk[16384];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            describe(error, "cannot read", path, errno);
            return ReadStatus::failed;
        }
        if (n == 0)
            return ReadStatus::ok;
        // Counted before take sees the chunk: with limit 20000 and a file grown to 32768 bytes or
        // more, the second 16384-byte read makes 32768 and stops, so take gets only the first
        // chunk.
        total += static_cast<std::size_t>(n);
        if (total > maxSize) {
            describe(error, "file too large:", path);
            return ReadStatus::tooLarge;
        }
        take(chunk, static_cast<std::size_t>(n));
    }
}

// Makes each public entry noexcept: a std::exception from body (say, a failed allocation) becomes
// failed with its what() text in *error, and an exception while copying that text is dropped.
template <class Body>
ReadStatus guarded(std::string* error, Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        if (error) {
            try {
                *error = e.what();
            } catch (...) {
            }
        }
        return ReadStatus::failed;
    }
}

} // namespace

ReadStatus readRegularFile(
    const boost::filesystem::path& path, std::size_t maxSize, std::string& out, std::string* error) noexcept
{
    return guarded(error, [&] {
        Descriptor fd;
        std::size_t size = 0;
        ReadStatus status = openRegular(path, maxSize, fd, size, error);
        if (status != ReadStatus::ok)
            return status;
        // Built aside and swapped in only on ok, so out keeps its old contents on every failure.
        std::string text;
        text.reserve(size);
        status = readChunks(fd.get(), path, maxSize, error,
            [&](const unsigned char* p, std::size_t n) { text.append(reinterpret_cast<const char*>(p), n); });
        if (status == ReadStatus::ok)
            out.swap(text);
        return status;
    });
}

ReadStatus appendRegularFileAsBase64(
    const boost::filesystem::path& path, std::size_t maxSize, std::string& out, std::string* error) noexcept
{
    // out may already hold text; on any failure the encoded output appended so far is cut back to
    // this length.
    const std::size_t kept = out.size();
    const ReadStatus status = guarded(error, [&] {
        Descriptor fd;
        std::size_t size = 0;
        ReadStatus s = openRegular(path, maxSize, fd, size, error);
        if (s != ReadStatus::ok)
            return s;
        out.reserve(kept + base64codec::encodedLength(size));
        base64codec::Encoder encoder;
        s = readChunks(
            fd.get(), path, maxSize, error, [&](const unsigned char* p, std::size_t n) { encoder.update(p, n, out); });
        // The encoder's remaining output is written only after the whole file was read.
        if (s == ReadStatus::ok)
            encoder.finish(out);
        return s;
    });
    if (status != ReadStatus::ok && out.size() > kept)
        out.resize(kept);
    return status;
}

ReadStatus checkRegularFile(const boost::filesystem::path& path, std::string* error) noexcept
{
    return guarded(error, [&] {
        Descriptor fd;
        std::size_t size = 0;
        // No size limit: only existence and kind are checked, and the descriptor closes on return.
        return openRegular(path, static_cast<std::size_t>(-1), fd, size, error);
    });
}

int openRegularFile(
    const boost::filesystem::path& path, std::size_t& size, ReadStatus& status, std::string* error) noexcept
{
    Descriptor fd;
    status = guarded(error, [&] { return openRegular(path, static_cast<std::size_t>(-1), fd, size, error); });
    if (status != ReadStatus::ok)
        return -1;
    // Ownership passes to the caller through release(); on failure the Descriptor closes the file
    // and -1 is returned.
    const int open = fd.get();
    fd.release();
    return open;
}

namespace detail {

// Fills data until size bytes are read or the file ends, retrying interrupted reads; returns the
// count read, or -1 on a read error.
long long readOpenFile(int fd, void* data, std::size_t size) noexcept
{
    auto* p = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

void closeFile(int fd) noexcept
{
    // Negative descriptors are ignored, so the -1 of a failed openRegularFile can be passed here.
    if (fd >= 0)
        ::close(fd);
}

} // namespace detail

} // namespace Quor::Core::fstools
