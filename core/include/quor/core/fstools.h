#pragma once

#include "quor/core/log.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

namespace Quor::Core::fstools {

bool readFileAsBase64(const boost::filesystem::path& path, std::string& out);
bool saveFileFromBase64(const boost::filesystem::path& path, const std::string& base64);
bool readFileToString(const boost::filesystem::path& path, std::string& out);
bool saveStringToFile(const boost::filesystem::path& path, const std::string& text);

// Like saveStringToFile, but the file is created (or narrowed to) readable
// and writable by its owner only: for files that hold credentials.
bool savePrivateStringToFile(const boost::filesystem::path& path, const std::string& text);

template <class T>
bool readFileToVector(const boost::filesystem::path& path, std::vector<T>& out)
{
    static_assert(sizeof(T) == 1, "byte vectors only");
    if (!boost::filesystem::exists(path)) {
        QLOG_ERROR << "File " << path << " is not exists";
        return false;
    }
    if (!out.empty()) {
        QLOG_WARNING << "Buffer is not empty, but is cleaned for read";
        out.clear();
    }
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.resize(static_cast<std::size_t>(boost::filesystem::file_size(path)));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return !out.empty();
}

template <class T>
bool saveVectorToFile(const boost::filesystem::path& path, const std::vector<T>& data)
{
    static_assert(sizeof(T) == 1, "byte vectors only");
    if (data.empty()) {
        QLOG_WARNING << "There is nothing to save";
        return false;
    }
    if (path.has_parent_path() && !boost::filesystem::exists(path.parent_path()))
        boost::filesystem::create_directories(path.parent_path());
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace Quor::Core::fstools
