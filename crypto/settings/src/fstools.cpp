#include "quor/crypto/fstools.h"

#include "quor/core/fstools.h"

#include <boost/filesystem/operations.hpp>
#include <fstream>
#include <optional>

namespace fs = boost::filesystem;

namespace Quor::Crypto::fstools {

namespace {

// Reads the whole file into the room `sizeTo(size)` gives for its size;
// returns the number of bytes read, or nothing when the file is missing or
// cannot be opened.
template <class SizeTo>
std::optional<std::size_t> readWhole(const fs::path& path, SizeTo sizeTo)
{
    boost::system::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || status.type() == fs::file_not_found) {
        QLOG_ERROR << "File " << Core::log::plain(path) << " is not exists";
        return std::nullopt;
    }
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        QLOG_ERROR << "Open file: " << Core::log::plain(path) << " fault";
        return std::nullopt;
    }
    const auto size = fs::file_size(path, ec);
    if (ec) {
        QLOG_ERROR << "Open file: " << Core::log::plain(path) << " fault";
        return std::nullopt;
    }
    in.read(sizeTo(static_cast<std::size_t>(size)), static_cast<std::streamsize>(size));
    // A file that shrank while it was read keeps only what was there.
    return static_cast<std::size_t>(in.gcount());
}

} // namespace

template <class T>
bool readFileToVector(const fs::path& path, std::vector<T>& buffer)
{
    if (!buffer.empty()) {
        QLOG_WARNING << "Buffer is not empty, but is cleaned for read";
        buffer.clear();
    }
    const std::optional<std::size_t> read = readWhole(path, [&buffer](std::size_t size) {
        buffer.resize(size);
        return reinterpret_cast<char*>(buffer.data());
    });
    buffer.resize(read ? *read : 0);
    return !buffer.empty();
}

bool readFileToBytes(const fs::path& path, FileBytes& bytes)
{
    const std::optional<std::size_t> read = readWhole(path, [&bytes](std::size_t size) {
        bytes.data.reset(new unsigned char[size]);
        return reinterpret_cast<char*>(bytes.data.get());
    });
    bytes.size = read ? *read : 0;
    return bytes.size != 0;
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
