#pragma once

#include "quor/crypto/cp/DataPiece.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quor::Crypto {

// Reads ranges of a file one after another into one reusable buffer, a
// buffer's worth at a time: the bytes of a large file pass through the
// process without being held in it.
class FileRangeReader {
public:
    static constexpr std::size_t DefaultBufferSize = std::size_t{4} << 20;

    // Throws std::system_error when the file cannot be opened.
    explicit FileRangeReader(const boost::filesystem::path& file, std::size_t bufferSize = DefaultBufferSize);
    // The file already open as `fd` (which stays the caller's), read through
    // a descriptor of its own. Throws std::system_error.
    explicit FileRangeReader(int fd, std::size_t bufferSize = DefaultBufferSize);
    ~FileRangeReader();
    FileRangeReader(const FileRangeReader&) = delete;
    FileRangeReader& operator=(const FileRangeReader&) = delete;

    // Size of the file when it was opened.
    std::uint64_t size() const { return size_; }
    // Forgets the ranges, to read others through the same buffer.
    void clearRanges();
    // Adds the range to the ones read; false (nothing added) when it does
    // not lie inside the file.
    bool addRange(std::int64_t start, std::int64_t length);
    // The next bytes of the ranges in order, valid until the next call; an
    // empty part after the last. False when the file cannot be read (error()
    // tells why).
    bool next(DataPiece& part);
    const std::string& error() const { return error_; }
    // next() as a DataSource.
    DataSource source();

private:
    void start(const std::string& name);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_; // start, length
    std::size_t range_ = 0;
    std::uint64_t done_ = 0; // bytes of the current range already given
    std::vector<unsigned char> buffer_;
    std::string error_;
};

} // namespace Quor::Crypto
