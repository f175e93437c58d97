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
        bytes_.reset(new unsigned char[size]);
        capacity_ = size;
    }
    size_ = size;
}

bool readFileToBytes(const fs::path& path, FileBytes& bytes)
{
    return Core::fstools::readFileInto(path, bytes, Core::fstools::PathInLog::plain);
}

bool saveBytesToFile(const fs::path& path, std::string_view bytes)
{
    return saveProducedToFile(path, [bytes](const Core::fstools::ContentSink& sink) { return sink(bytes); });
}

bool saveProducedToFile(
    const fs::path& path, const std::function<bool(const std::function<bool(std::string_view)>&)>& produce)
{
    if (path.has_parent_path() && !fs::exists(path.parent_path()))
        fs::create_directories(path.parent_path());
    std::string why;
    if (!Core::fstools::writeFileReplacingFrom(path, produce, 0644, Core::fstools::ExistingMode::keep, &why)) {
        QLOG_ERROR << "Open file: " << Core::log::plain(path) << " fault: " << why;
        return false;
    }
    return true;
}

template <class T>
bool saveVectorToFile(const fs::path& path, const std::vector<T>& buffer)
{
    if (buffer.empty()) {
        QLOG_WARNING << "There is nothing to save";
        return false;
    }
    return saveBytesToFile(path, std::string_view(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

bool saveStringToFile(const fs::path& path, const std::string& text)
{
    QLOG_VERBOSE << "[F] saveStringToFile: " << Core::log::plain(path);
    return saveBytesToFile(path, text);
}

template bool readFileToVector(const fs::path&, std::vector<char>&);
template bool readFileToVector(const fs::path&, std::vector<unsigned char>&);
template bool saveVectorToFile(const fs::path&, const std::vector<char>&);
template bool saveVectorToFile(const fs::path&, const std::vector<unsigned char>&);

} // namespace Quor::Crypto::fstools
