// Replacing writes: a file is never left half-written, whatever the disk
// says.

#include "quor/core/fstools.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Quor::Core::fstools {

namespace {

// Builds "what path: reason" from an errno value, and only when the caller passed somewhere to put
// it; a null `error` makes the call do nothing.
void setError(std::string* error, const std::string& what, const std::string& path, int err)
{
    if (error)
        *error = what + " " + path + ": " + std::strerror(err);
}

// Empty content returns true without any write call.
bool writeAll(int fd, std::string_view content)
{
    const char* p = content.data();
    std::size_t left = content.size();
    // The loop is needed because write may take fewer bytes than asked. EINTR retries the same
    // slice without moving on. Any other failure returns false and leaves errno as write set it,
    // which writeFileReplacingFrom then reports.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the folder's entry list, so that a completed rename survives a
// crash. A folder that cannot be flushed changes nothing about the result:
// the new file is in place by then.
void syncFolder(const std::string& folder)
{
    // O_DIRECTORY makes the open fail on anything but a folder; in that case nothing is flushed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Leaves room for the prefix and the random suffix within NAME_MAX.
constexpr std::size_t kMaxTempStem = 200;
// Bounds followLinks: after 40 hops it throws ELOOP, so a cycle of links ends instead of looping
// forever.
constexpr int kMaxLinks = 40;

// A new file "." + name + "." + six random characters in `folder`, created
// with `mode` (the umask applies); the descriptor, or -1 with errno set.
int createNew(const std::string& folder, const std::string& name, ::mode_t mode, std::string& path)
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    // A name collision fails with EEXIST because of O_EXCL, and only that error leads to another
    // attempt; any other error ends the search at once. After 100 collisions the caller sees -1
    // with errno EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, 'x');
        for (char& c : suffix)
            c = kChars[random() % (sizeof kChars - 1)];
        // The file sits in the target's own folder because rename, which commit uses, only works
        // within one file system. For example, "/x" and "data.json" give "/x/.data.json." followed
        // by six characters; a name is cut to its first 200 bytes.
        path = folder + "/." + name.substr(0, kMaxTempStem) + "." + suffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

// Each hop uses lstat. The walk stops at the first path that is not a link, or whose lstat fails,
// and returns that path, so a dangling link yields its missing destination. A relative link is
// resolved against the link's folder: "/a/b" pointing to "c" becomes "/a/c".
fs::path followLinks(const fs::path& target)
{
    fs::path p = target;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st { };
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        const fs::path next = fs::read_symlink(p);
        p = next.is_absolute() || !p.has_parent_path() ? next : p.parent_path() / next;
    }
    throw fs::filesystem_error("too many levels of symbolic links", target,
        boost::system::error_code(ELOOP, boost::system::system_category()));
}

// When both paths exist, device and inode are compared, so hard links and different spellings of
// one file match. When exactly one exists, the result is false. When neither exists, the
// normalised absolute paths are compared after following links, and any error there gives false.
bool sameFile(const fs::path& a, const fs::path& b)
{
    struct stat sa { };
    struct stat sb { };
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA != hasB)
        return false;
    boost::system::error_code ea;
    boost::system::error_code eb;
    const fs::path ra = fs::weakly_canonical(fs::absolute(followLinks(a)), ea);
    const fs::path rb = fs::weakly_canonical(fs::absolute(followLinks(b)), eb);
    return !ea && !eb && ra == rb;
}

std::unique_ptr<ReplacingFile> ReplacingFile::create(
    const fs::path& requested, const WriteOptions& options, std::string* error)
{
    try {
        // With follow, the temporary file and the rename act on the link's final destination, so
        // the link itself survives. Otherwise the rename replaces the link.
        const fs::path target = options.link == LinkAtTarget::follow ? followLinks(requested) : requested;
        const std::string name = target.filename().string();
        // A path whose last part names no file, such as "a/..", is refused before any folder or
        // file is made.
        if (name.empty() || name == "." || name == "..") {
            if (error)
                *error = "not a file path: " + requested.string();
            return nullptr;
        }
        // A bare name such as "data.json" puts the temporary file in the current folder.
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
        if (options.makeFolders && target.has_parent_path() && statusUnknownOrMissing(target.parent_path())) {
            boost::system::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                if (error)
                    *error = "cannot create the folder " + folder + ": " + ec.message();
                return nullptr;
            }
        }

        std::unique_ptr<ReplacingFile> file(new ReplacingFile());
        file->target_ = target;
        struct stat st { };
        // lstat is used, so an unfollowed link at the target is replaced rather than checked. For
        // a regular file with ExistingMode::keep, its permission bits, setuid and sticky included,
        // are applied at commit by fchmod, which overrides the umask. Otherwise the new file keeps
        // `options.mode` less the umask.
        if (::lstat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                setError(error, "cannot replace", target.string(), EISDIR);
                return nullptr;
            }
            if (S_ISREG(st.st_mode) && options.existing == ExistingMode::keep) {
                file->finalMode_ = st.st_mode & 07777;
                file->setMode_ = true;
            }
        }
        // done_ is set on failure so that the destructor does not unlink `temporary_`, which then
        // holds the last name tried, a name this call did not create.
        file->fd_ = createNew(folder, name, options.mode & 07777, file->temporary_);
        if (file->fd_ < 0) {
            setError(error, "cannot create a file in", folder, errno);
            file->done_ = true;
            return nullptr;
        }
        return file;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return nullptr;
    }
}

// A file dropped without a successful commit loses its temporary file; the target is left as it
// was.
ReplacingFile::~ReplacingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!done_)
        ::unlink(temporary_.c_str());
}

// The order is close, reopen by name, chmod, fsync, rename, then flush the folder, so the name
// only points at new content once that content is on disk. Errors from close are reported because
// write-back failures can first show there.
bool ReplacingFile::commit(std::string* error)
{
    if (done_) {
        if (error)
            *error = "already finished: " + temporary_;
        return false;
    }
    // The file may have been written by name, even replaced under that name
    // by another replacing write: what is flushed is what the name holds.
    int err = 0;
    const char* step = nullptr;
    if (::close(fd_) != 0) {
        step = "cannot close";
        err = errno;
    }
    fd_ = -1;
    if (!step) {
        const int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            step = "cannot open";
            err = errno;
        } else {
            if (setMode_ && ::fchmod(fd, finalMode_) != 0)
                step = "cannot set the mode of";
            else if (::fsync(fd) != 0)
                step = "cannot flush";
            // errno is read once after both calls: if fchmod fails, fsync is skipped and the error
            // is fchmod's. When both succeed, `step` stays null and `err` is unused.
            err = errno;
            ::close(fd);
        }
    }
    if (step) {
        setError(error, step, temporary_, err);
        return false; // removed by the destructor
    }
    // rename swaps the name in one step. On failure done_ stays false, so the destructor removes
    // the temporary file and the target keeps its old content.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        setError(error, "cannot replace", target_.string(), errno);
        return false;
    }
    // done_ is set before the folder flush, since a failed flush does not change the result.
    done_ = true;
    syncFolder(target_.has_parent_path() ? target_.parent_path().string() : std::string("."));
    return true;
}

bool writeFileReplacing(
    const fs::path& target, std::string_view content, const WriteOptions& options, std::string* error) noexcept
{
    // The content is handed to the sink in a single call.
    return writeFileReplacingFrom(
        target, [content](const ContentSink& sink) { return sink(content); }, options, error);
}

// Creates the temporary file, lets the producer push bytes through a sink that writes each slice
// fully to the descriptor, and commits only when the producer reports success.
bool writeFileReplacingFrom(
    const fs::path& target, const ContentProducer& produce, const WriteOptions& options, std::string* error) noexcept
{
    try {
        std::unique_ptr<ReplacingFile> file = ReplacingFile::create(target, options, error);
        if (!file)
            return false;
        const int fd = file->descriptor();
        bool produced = false;
        // errno is cleared so that a producer that returns false, or throws, without a system
        // failure is reported as ECANCELED rather than with an earlier, unrelated error.
        errno = 0;
        try {
            produced = produce([fd](std::string_view bytes) { return writeAll(fd, bytes); });
        } catch (...) {
            errno = 0;
        }
        if (!produced) {
            // A producer that gave up on its own leaves no system error.
            setError(error, "cannot write", file->path(), errno == 0 ? ECANCELED : errno);
            // Returning drops `file`, whose destructor removes the temporary file.
            return false;
        }
        return file->commit(error);
    } catch (const std::exception& e) {
        if (error) {
            // Copying the message can itself throw, for example on allocation; that is swallowed
            // because the function is noexcept.
            try {
                *error = e.what();
            } catch (...) {
            }
        }
        return false;
    }
}

} // namespace Quor::Core::fstools
