// Replacing writes: a file is never left half-written, whatever the disk
// says.

#include "quor/core/fstools.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quor::Core::fstools {

namespace {

void setError(std::string* error, const std::string& what, const std::string& path, int err)
{
    if (error)
        *error = what + " " + path + ": " + std::strerror(err);
}

bool writeAll(int fd, std::string_view content)
{
    const char* p = content.data();
    std::size_t left = content.size();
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
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Leaves room for the prefix and the random suffix within NAME_MAX.
constexpr std::size_t kMaxTempStem = 200;

} // namespace

bool writeFileReplacing(const boost::filesystem::path& target, std::string_view content, ::mode_t mode,
    ExistingMode existing, std::string* error) noexcept
{
    return writeFileReplacingFrom(
        target, [content](const ContentSink& sink) { return sink(content); }, mode, existing, error);
}

bool writeFileReplacingFrom(const boost::filesystem::path& target,
    const std::function<bool(const ContentSink&)>& produce, ::mode_t mode, ExistingMode existing,
    std::string* error) noexcept
{
    try {
        const std::string name = target.filename().string();
        if (name.empty() || name == "." || name == "..") {
            if (error)
                *error = "not a file path: " + target.string();
            return false;
        }
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");

        ::mode_t finalMode = mode & 07777;
        struct stat st { };
        if (::lstat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                setError(error, "cannot replace", target.string(), EISDIR);
                return false;
            }
            if (S_ISREG(st.st_mode) && existing == ExistingMode::keep)
                finalMode = st.st_mode & 07777;
        }

        std::string temp = folder + "/." + name.substr(0, kMaxTempStem) + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            setError(error, "cannot create a file in", folder, errno);
            return false;
        }
        const char* step = nullptr;
        int stepErrno = 0;
        bool produced = false;
        errno = 0;
        try {
            produced = produce([fd](std::string_view bytes) { return writeAll(fd, bytes); });
        } catch (...) {
            errno = 0;
        }
        if (!produced) {
            step = "cannot write";
            // A producer that gave up on its own leaves no system error.
            if (errno == 0)
                errno = ECANCELED;
        } else if (::fchmod(fd, finalMode) != 0)
            step = "cannot set the mode of";
        else if (::fsync(fd) != 0)
            step = "cannot flush";
        stepErrno = errno;
        if (::close(fd) != 0 && !step) {
            step = "cannot close";
            stepErrno = errno;
        }
        if (step) {
            setError(error, step, temp, stepErrno);
            ::unlink(temp.c_str());
            return false;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            setError(error, "cannot replace", target.string(), errno);
            ::unlink(temp.c_str());
            return false;
        }
        syncFolder(folder);
        return true;
    } catch (const std::exception& e) {
        if (error) {
            try {
                *error = e.what();
            } catch (...) {
            }
        }
        return false;
    }
}

} // namespace Quor::Core::fstools
