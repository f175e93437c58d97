#pragma once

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

// Writes the bytes through a new file in the same folder that is renamed over
// `path` (missing folders are made first): a failed write leaves the old file
// whole, a replaced file keeps its mode and a link at `path` is replaced,
// never followed. False for an empty buffer (nothing is touched) and for a
// failed write.
template <class T>
bool saveVectorToFile(const boost::filesystem::path& path, const std::vector<T>& buffer);

// The same for text; an empty text makes an empty file.
bool saveStringToFile(const boost::filesystem::path& path, const std::string& text);

// The replacing write behind both.
bool saveBytesToFile(const boost::filesystem::path& path, std::string_view bytes);

// The same write with the bytes made while they are written (see
// Core::fstools::writeFileReplacingFrom): `produce` hands them to the sink
// piece by piece.
bool saveProducedToFile(const boost::filesystem::path& path,
    const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);

extern template bool readFileToVector(const boost::filesystem::path&, std::vector<char>&);
extern template bool readFileToVector(const boost::filesystem::path&, std::vector<unsigned char>&);
extern template bool saveVectorToFile(const boost::filesystem::path&, const std::vector<char>&);
extern template bool saveVectorToFile(const boost::filesystem::path&, const std::vector<unsigned char>&);

} // namespace Quor::Crypto::fstools
