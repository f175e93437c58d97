#pragma once

#include <boost/filesystem/path.hpp>

#include <cstddef>

namespace Quor::Crypto {

// A file mapped read-only into memory: its pages come from the page cache as
// they are read, so a large file costs address space rather than a copy.
class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened or mapped.
    explicit MappedFile(const boost::filesystem::path& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace Quor::Crypto
