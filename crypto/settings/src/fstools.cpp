/*
 * Gives the module its file reading tools on top of the core ones, logging paths as plain text.
 * FileBytes is a growable raw buffer that is filled without first being zeroed.
 */
#include "quor/crypto/fstools.h"

#include "quor/core/fstools.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace Quor::Crypto::fstools {

template <class T>
bool readFileToVector(const fs::path& path, std::vector<T>& buffer)
{
    return Core::fstools::readFileToVector(path, buffer, Core::fstools::PathInLog::plain);
}

void FileBytes::resize(std::size_t size)
{
    if (size > capacity_) {
        // Growing discards the old bytes rather than copying them; shrinking keeps the larger
        // block for reuse.
        bytes_.reset(new unsigned char[size]);
        capacity_ = size;
    }
    size_ = size;
}

bool readFileToBytes(const fs::path& path, FileBytes& bytes)
{
    return Core::fstools::readFileInto(path, bytes, Core::fstools::PathInLog::plain);
}

template bool readFileToVector(const fs::path&, std::vector<char>&);
template bool readFileToVector(const fs::path&, std::vector<unsigned char>&);

} // namespace Quor::Crypto::fstools
