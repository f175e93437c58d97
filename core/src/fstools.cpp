#include "quor/core/fstools.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"

#include <sstream>

namespace fs = boost::filesystem;

namespace Quor::Core::fstools {

bool statusUnknownOrMissing(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return st.type() == fs::file_not_found || st.type() == fs::status_error;
}

void createParentFolder(const fs::path& file)
{
    if (file.has_parent_path() && statusUnknownOrMissing(file.parent_path()))
        fs::create_directories(file.parent_path());
}

namespace detail {

std::string loggedPath(const fs::path& path, PathInLog form)
{
    if (form == PathInLog::plain)
        return path.string();
    std::ostringstream s;
    s << path;
    return s.str();
}

} // namespace detail

bool readFileAsBase64(const fs::path& path, std::string& out, std::size_t maxSize)
{
    QLOG_VERBOSE << "[F] readFileAsBase64: " << log::plain(path);
    if (statusUnknownOrMissing(path)) {
        QLOG_ERROR << "File not found: " << path;
        return false;
    }
    // Only a regular file is read: a pipe or a device where the file should
    // be is refused like a file that cannot be opened.
    std::string text;
    if (appendRegularFileAsBase64(path, maxSize, text) != ReadStatus::ok) {
        QLOG_ERROR << "Open file: " << path << " error";
        return false;
    }
    out.swap(text);
    return true;
}

bool saveFileFromBase64(const fs::path& path, const std::string& base64)
{
    QLOG_VERBOSE << "[F] saveFileFromBase64: " << log::plain(path);
    createParentFolder(path);
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        QLOG_ERROR << "Open file: " << path << " error";
        return false;
    }
    const std::string bytes = base64::decode(base64);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

bool readFileToString(const fs::path& path, std::string& out)
{
    QLOG_VERBOSE << "[F] readFileToString: " << log::plain(path);
    if (!fs::exists(path)) {
        QLOG_ERROR << "File " << path << " is not exists";
        return false;
    }
    if (!out.empty()) {
        QLOG_INFO << "String is not empty, but is cleaned for read";
        out.clear();
    }
    std::ifstream in(path.string());
    if (!in) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.resize(static_cast<std::size_t>(fs::file_size(path)));
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

bool saveStringToFile(const fs::path& path, const std::string& text)
{
    QLOG_VERBOSE << "[F] saveStringToFile: " << log::plain(path);
    createParentFolder(path);
    std::ofstream out(path.string(), std::ios::trunc);
    if (!out) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool savePrivateStringToFile(const fs::path& path, const std::string& text, std::string* error)
{
    QLOG_VERBOSE << "[F] savePrivateStringToFile: " << log::plain(path);
    createParentFolder(path);
    std::string why;
    if (!writeFileReplacing(path, text, 0600, ExistingMode::replace, &why)) {
        QLOG_ERROR << "Open file: " << path << " fault";
        QLOG_ERROR << "File not saved: " << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}

} // namespace Quor::Core::fstools
