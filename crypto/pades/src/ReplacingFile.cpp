/*
 * Reserves a hidden temporary file beside a target; commit gives it the target's permissions,
 * flushes it and renames it over the target. Until commit succeeds, the destructor deletes the
 * temporary, so an abandoned write leaves the target untouched.
 */
#include "quor/crypto/pades/ReplacingFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quor::Crypto {

ReplacingFile::ReplacingFile(const boost::filesystem::path& target)
    : target_(target)
{
    // Same folder as the target, so the rename stays within one file system; "doc.pdf" gives
    // "./.doc.pdf.XXXXXX".
    const boost::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
    ::close(fd);
    temporary_ = name.data();
}

ReplacingFile::~ReplacingFile()
{
    if (!committed_)
        ::unlink(temporary_.c_str());
}

bool ReplacingFile::commit(std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("open");
    struct stat existing { };
    // lstat does not follow links: only a regular target lends its permission bits, and anything
    // else gets 0644.
    const mode_t mode =
        ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) ? (existing.st_mode & 07777) : 0644;
    // The data reaches the disk before the name switches over.
    const bool flushed = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!flushed)
        return fail("flush");
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        return fail("rename");
    committed_ = true;
    return true;
}

} // namespace Quor::Crypto
