#pragma once

#include "quor/core/fstools.h"
#include "quor/core/log.h"

#include <boost/filesystem/path.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Quor::Crypto::fstools {

// Whole file into `buffer` (emptied first). False for a missing, unreadable
// or empty file.
template <class T>
bool readFileToVector(const boost::filesystem::path& path, std::vector<T>& buffer);

// A file's bytes in a buffer that is not cleared before it is read.
class FileBytes {
public:
    unsigned char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Growing takes fresh memory without writing it; shrinking keeps it.
    void resize(std::size_t size);

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// readFileToVector for documents that are only read once: the same
// refusals, without writing the memory twice.
bool readFileToBytes(const boost::filesystem::path& path, FileBytes& bytes);

// Files are written by the core's replacing writer (Core::fstools): a
// failed write leaves the old file whole, a new file gets 0666 masked by the
// umask, a replaced one keeps its mode, a link the caller named is written
// through and missing folders are made.
using Core::fstools::saveBytesToFile;
using Core::fstools::saveProducedToFile;
using Core::fstools::saveStringToFile;
using Core::fstools::saveVectorToFile;

extern template bool readFileToVector(const boost::filesystem::path&, std::vector<char>&);
extern template bool readFileToVector(const boost::filesystem::path&, std::vector<unsigned char>&);

} // namespace Quor::Crypto::fstools
