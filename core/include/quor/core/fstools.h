#pragma once

#include "quor/core/log.h"

#include <boost/filesystem.hpp>
#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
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
    replace, // the new file always has the given mode (masked by the umask)
};

// What a replacing write does with a symbolic link at the target.
enum class LinkAtTarget {
    // The link is the name the user gave the file: the file it leads to (links
    // followed to the end) is replaced in its own folder, the link stays.
    follow,
    // The link was put where the file is to go (a shared or private folder):
    // it is replaced by the new file and never followed.
    replace,
};

struct WriteOptions {
    // A new file gets this mode masked by the process's umask, as
    // open(O_CREAT) would give it.
    ::mode_t mode = 0666;
    ExistingMode existing = ExistingMode::keep;
    LinkAtTarget link = LinkAtTarget::follow;
    // Missing folders on the way to the file are made first.
    bool makeFolders = false;
};

// A file that is to replace `target` once complete: it is made new, in the
// folder the file is written to, and written by name or descriptor. commit()
// flushes it to disk and renames it over the file; until then the target is
// untouched, and a file never committed is removed when this goes.
class ReplacingFile {
public:
    // Null (with the reason in `error`) when the new file cannot be made.
    static std::unique_ptr<ReplacingFile> create(
        const boost::filesystem::path& target, const WriteOptions& options = {}, std::string* error = nullptr);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The new file's name and a descriptor open on it for reading and
    // writing.
    const std::string& path() const { return temporary_; }
    int descriptor() const { return fd_; }
    // The file that commit() replaces (links resolved when followed).
    const boost::filesystem::path& target() const { return target_; }

    // False (with the reason in `error`) when the file could not be flushed
    // or renamed; the target is then as it was and the new file is gone.
    bool commit(std::string* error = nullptr);

private:
    ReplacingFile() = default;

    boost::filesystem::path target_;
    std::string temporary_;
    int fd_ = -1;
    ::mode_t finalMode_ = 0;
    bool setMode_ = false;
    bool done_ = false;
};

// Writes `content` to `target` without ever leaving a half-written file
// (ReplacingFile). On failure the old file is left whole, no new file
// remains, false is returned and `error` (when given) says what failed and
// why.
bool writeFileReplacing(const boost::filesystem::path& target, std::string_view content,
    const WriteOptions& options = {}, std::string* error = nullptr) noexcept;

// Appends bytes to the file a replacing write is making; false when they
// could not be written.
using ContentSink = std::function<bool(std::string_view bytes)>;
using ContentProducer = std::function<bool(const ContentSink&)>;

// writeFileReplacing with the content made while it is written, so that it
// never has to be held whole: `produce` passes the content piece by piece to
// the sink it gets and returns true when all of it went through. When it
// returns false (or throws) the write fails as a failed write does and the
// target is untouched.
bool writeFileReplacingFrom(const boost::filesystem::path& target, const ContentProducer& produce,
    const WriteOptions& options = {}, std::string* error = nullptr) noexcept;

// The file a write to `target` lands on when links are followed: `target`
// itself unless it is a symbolic link, else the end of its chain of links.
// Throws the path library's error for a loop.
boost::filesystem::path followLinks(const boost::filesystem::path& target);

// Whether two names lead to the same file: the same device and inode when
// both exist, else the same path once the folders and links on the way are
// resolved.
bool sameFile(const boost::filesystem::path& a, const boost::filesystem::path& b);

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

// Whether `path` (links followed) is a regular file that can be opened for
// reading, found out without waiting on it: a named pipe or a device is
// refused as notRegular and never read.
ReadStatus checkRegularFile(const boost::filesystem::path& path, std::string* error = nullptr) noexcept;

// Opens `path` for reading when it is a regular file (checked as
// checkRegularFile does); the descriptor, or -1 with the refusal in `status`.
// `size` receives the file's size.
int openRegularFile(
    const boost::filesystem::path& path, std::size_t& size, ReadStatus& status, std::string* error = nullptr) noexcept;

// The Base64 text of a regular file's bytes (at most `maxSize` of them).
bool readFileAsBase64(
    const boost::filesystem::path& path, std::string& out, std::size_t maxSize = static_cast<std::size_t>(-1));

// Decodes the Base64 text into the file (folders made when missing), by a
// replacing write. Text that is not valid Base64 as a whole writes nothing:
// the old file stays as it was and false is returned.
bool saveFileFromBase64(const boost::filesystem::path& path, std::string_view base64,
    const WriteOptions& options = {0666, ExistingMode::keep, LinkAtTarget::follow, true});

// Decodes `text` piece by piece into `sink`. False as soon as the text shows
// itself not to be valid Base64 (or the sink refuses), so a write fed by it
// fails before anything is replaced.
bool decodeBase64Into(std::string_view text, const ContentSink& sink);

bool readFileToString(const boost::filesystem::path& path, std::string& out);

// The bytes into the file by a replacing write (folders made when missing);
// false, with an error record, when it failed.
bool saveBytesToFile(const boost::filesystem::path& path, std::string_view bytes,
    const WriteOptions& options = {0666, ExistingMode::keep, LinkAtTarget::follow, true});
bool saveProducedToFile(const boost::filesystem::path& path, const ContentProducer& produce,
    const WriteOptions& options = {0666, ExistingMode::keep, LinkAtTarget::follow, true});

bool saveStringToFile(const boost::filesystem::path& path, const std::string& text);

// Like saveStringToFile, but for files that hold credentials or settings: a
// new file is readable and writable by its owner only (0600), a replaced one
// is narrowed to that, and a link put in its place is replaced, never
// followed. `error` (when given) says why it failed.
bool savePrivateStringToFile(
    const boost::filesystem::path& path, const std::string& text, std::string* error = nullptr);

// How a path appears in the records of readFileToVector: in the path
// library's quoted form, or as its plain native text.
enum class PathInLog { quoted, plain };

namespace detail {
std::string loggedPath(const boost::filesystem::path& path, PathInLog form);
// Reads the open descriptor to its end into `data` (room for `size`
// bytes); the count read, or -1 on a read error.
long long readOpenFile(int fd, void* data, std::size_t size) noexcept;
void closeFile(int fd) noexcept;
} // namespace detail

// The whole file into `out` (emptied first); false for a file that is
// missing (or whose status cannot be read), is not a regular file (a pipe is
// never waited on), cannot be opened or is empty. `Buffer` is any byte
// container with empty, clear, resize and data.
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
    std::size_t size = 0;
    ReadStatus status = ReadStatus::ok;
    std::string why;
    const int fd = openRegularFile(path, size, status, &why);
    if (fd < 0) {
        QLOG_ERROR << "Open file: " << detail::loggedPath(path, form) << " fault: " << why;
        return false;
    }
    out.resize(size);
    const long long n = detail::readOpenFile(fd, out.data(), size);
    detail::closeFile(fd);
    // A file that shrank while it was read keeps only what was there.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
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
    return saveBytesToFile(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

} // namespace Quor::Core::fstools
