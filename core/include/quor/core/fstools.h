#pragma once

#include "quor/core/log.h"

#include <boost/filesystem.hpp>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Quor::Core::fstools {

// True when the path's status is "not found" or cannot be determined: the
// test that decides whether a folder or file is to be created.
bool statusUnknownOrMissing(const boost::filesystem::path& p);

// Creates the folder of `file` (with its parents) when it is missing;
// failures leave as the path library's exceptions.
void createParentFolder(const boost::filesystem::path& file);

// What a replacing write does with the mode of a file already at the target.
enum class ExistingMode {
    keep,    // the new file takes the mode of the file it replaces
    replace, // the new file always has the given mode
};

// Writes `content` to `target` without ever leaving a half-written file: the
// bytes go to a new file in the same folder, which is flushed to disk and
// then renamed over the target. A symbolic link at the target is replaced,
// never followed. A new file gets `mode` exactly (no umask); a replaced
// regular file keeps its own mode unless `existing` says otherwise. The
// target's folder must exist. On failure the old file is left whole, no
// temporary file remains, false is returned and `error` (when given) says
// what failed and why.
bool writeFileReplacing(const boost::filesystem::path& target, std::string_view content, ::mode_t mode = 0644,
    ExistingMode existing = ExistingMode::keep, std::string* error = nullptr) noexcept;

// Appends bytes to the file a replacing write is making; false when they
// could not be written.
using ContentSink = std::function<bool(std::string_view bytes)>;

// writeFileReplacing with the content made while it is written, so that it
// never has to be held whole: `produce` passes the content piece by piece to
// the sink it gets and returns true when all of it went through. When it
// returns false (or throws) the write fails as a failed write does.
bool writeFileReplacingFrom(const boost::filesystem::path& target,
    const std::function<bool(const ContentSink&)>& produce, ::mode_t mode = 0644,
    ExistingMode existing = ExistingMode::keep, std::string* error = nullptr) noexcept;

// Outcome of readRegularFile.
enum class ReadStatus {
    ok,
    missing,    // nothing at the path (or a dangling link)
    notRegular, // a folder, pipe, device, socket...
    tooLarge,   // a regular file larger than the cap
    failed,     // present but could not be opened or read
};

// Reads the whole file into `out` when `path` (links followed) is a regular
// file of at most `maxSize` bytes; anything else is refused without opening
// it for long: a named pipe never blocks the call, a device is never read.
// `out` is left unchanged unless ok is returned; `error` (when given) says
// why on refusal.
ReadStatus readRegularFile(
    const boost::filesystem::path& path, std::size_t maxSize, std::string& out, std::string* error = nullptr) noexcept;

// Like readRegularFile, but appends the Base64 text of the file's bytes to
// `out` as it reads, without holding the bytes themselves. On refusal `out`
// keeps the text it had.
ReadStatus appendRegularFileAsBase64(
    const boost::filesystem::path& path, std::size_t maxSize, std::string& out, std::string* error = nullptr) noexcept;

// The Base64 text of a regular file's bytes (at most `maxSize` of them).
bool readFileAsBase64(
    const boost::filesystem::path& path, std::string& out, std::size_t maxSize = static_cast<std::size_t>(-1));
bool saveFileFromBase64(const boost::filesystem::path& path, const std::string& base64);
bool readFileToString(const boost::filesystem::path& path, std::string& out);
bool saveStringToFile(const boost::filesystem::path& path, const std::string& text);

// Like saveStringToFile, but for files that hold credentials: the file is
// readable and writable by its owner only and is replaced whole
// (writeFileReplacing), so a failed save leaves the old file intact. The
// folder is made when missing. `error` (when given) says why it failed.
bool savePrivateStringToFile(
    const boost::filesystem::path& path, const std::string& text, std::string* error = nullptr);

// How a path appears in the records of readFileToVector: in the path
// library's quoted form, or as its plain native text.
enum class PathInLog { quoted, plain };

namespace detail {
std::string loggedPath(const boost::filesystem::path& path, PathInLog form);
}

// The whole file into `out` (emptied first); false for a file that is
// missing (or whose status cannot be read), cannot be opened or is empty.
// `Buffer` is any byte container with empty, clear, resize and data.
template <class Buffer>
bool readFileInto(const boost::filesystem::path& path, Buffer& out, PathInLog form = PathInLog::quoted)
{
    static_assert(sizeof(*out.data()) == 1, "byte buffers only");
    if (statusUnknownOrMissing(path)) {
        QLOG_ERROR << "File " << detail::loggedPath(path, form) << " is not exists";
        return false;
    }
    if (!out.empty()) {
        QLOG_WARNING << "Buffer is not empty, but is cleaned for read";
        out.clear();
    }
    std::ifstream in(path.string(), std::ios::binary);
    boost::system::error_code ec;
    const auto size = in ? boost::filesystem::file_size(path, ec) : 0;
    if (!in || ec) {
        QLOG_ERROR << "Open file: " << detail::loggedPath(path, form) << " fault";
        return false;
    }
    out.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    // A file that shrank while it was read keeps only what was there.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return !out.empty();
}

template <class T>
bool readFileToVector(const boost::filesystem::path& path, std::vector<T>& out, PathInLog form = PathInLog::quoted)
{
    return readFileInto(path, out, form);
}

template <class T>
bool saveVectorToFile(const boost::filesystem::path& path, const std::vector<T>& data)
{
    static_assert(sizeof(T) == 1, "byte vectors only");
    if (data.empty()) {
        QLOG_WARNING << "There is nothing to save";
        return false;
    }
    createParentFolder(path);
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    if (!out) {
        QLOG_ERROR << "Open file: " << path << " fault";
        return false;
    }
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace Quor::Core::fstools
