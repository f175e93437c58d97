#include "quor/core/fstools.h"

#include "quor/base64/codec.h"
#include "quor/core/base64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Quor::Core::fstools {

namespace {

bool statusUnknownOrMissing(const fs::path& p)
{
    boost::system::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return st.type() == fs::file_not_found || st.type() == fs::status_error;
}

} // namespace

bool readFileAsBase64(const fs::path& path, std::string& out)
{
    QLOG_VERBOSE << "[F] readFileAsBase64: " << log::plain(path);
    if (statusUnknownOrMissing(path)) {
        QLOG_ERROR << "File not found: " << path;
        return false;
    }
    std::ifstream in(path.string(), std::ios::binary);
    if (!in) {
        QLOG_ERROR << "Open file: " << path << " error";
        return false;
    }
    std::string text;
    base64codec::Encoder encoder;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk), in.gcount() > 0)
        encoder.update(reinterpret_cast<const unsigned char*>(chunk), static_cast<std::size_t>(in.gcount()), text);
    encoder.finish(text);
    out.swap(text);
    return true;
}

bool saveFileFromBase64(const fs::path& path, const std::string& base64)
{
    QLOG_VERBOSE << "[F] saveFileFromBase64: " << log::plain(path);
    if (path.has_parent_path() && statusUnknownOrMissing(path.parent_path()))
        fs::create_directories(path.parent_path());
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
    if (path.has_parent_path() && !fs::exists(path.parent_path()))
        fs::create_directories(path.parent_path());
    std::ofstream out(path.string(), std::ios::trunc);
    if (!out) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

bool savePrivateStringToFile(const fs::path& path, const std::string& text)
{
    QLOG_VERBOSE << "[F] saveStringToFile: " << log::plain(path);
    if (path.has_parent_path() && !fs::exists(path.parent_path()))
        fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    // An existing file keeps its mode on open: narrow it too.
    bool ok = ::fchmod(fd, 0600) == 0;
    const char* p = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        QLOG_ERROR << "Write file: " << path << " fault";
    }
    return ok;
}

} // namespace Quor::Core::fstools
