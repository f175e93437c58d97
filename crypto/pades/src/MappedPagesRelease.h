#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace Quor::Crypto {

// While it lives, drops the pages of a read-only file mapping from the
// process every few milliseconds, so that reading a large mapped file from
// start to end leaves only the pages read since the last drop in the
// process's resident set. The page cache keeps the pages: a page read again
// is mapped again from there with the same bytes.
class MappedPagesRelease {
public:
    MappedPagesRelease(
        const unsigned char* data, std::size_t size, std::chrono::milliseconds period = std::chrono::milliseconds(5));
    ~MappedPagesRelease();
    MappedPagesRelease(const MappedPagesRelease&) = delete;
    MappedPagesRelease& operator=(const MappedPagesRelease&) = delete;

private:
    void run();
    void release();

    void* data_;
    std::size_t size_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace Quor::Crypto
