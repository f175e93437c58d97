#pragma once

// Small file systems for tests that need a full disk or a read-only folder.
// The mounts are made in a private mount namespace of the calling process:
// call these in a child (quortest::runInChild), never in the test process.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>

namespace quortest {

// Mounts a tmpfs with `options` (for example "size=16k") at `where`, seen by
// this process only.
inline void mountPrivateTmpfs(const std::string& where, const std::string& options)
{
    if (::unshare(CLONE_NEWNS) != 0)
        throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::runtime_error(std::string("make private: ") + std::strerror(errno));
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
}

// Makes a mount from mountPrivateTmpfs read-only, its content kept.
inline void remountReadOnly(const std::string& where)
{
    if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error(std::string("remount read-only: ") + std::strerror(errno));
}

} // namespace quortest

namespace quortest {

// Writes a file into `folder` until its file system has no room left.
inline void fillFileSystem(const std::string& folder)
{
    const std::string path = folder + "/filler";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) { }
    std::fclose(f);
}

} // namespace quortest
