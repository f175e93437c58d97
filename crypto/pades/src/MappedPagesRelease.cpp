#include "MappedPagesRelease.h"

#include <sys/mman.h>

namespace Quor::Crypto {

MappedPagesRelease::MappedPagesRelease(const unsigned char* data, std::size_t size, std::chrono::milliseconds period)
    : data_(const_cast<unsigned char*>(data))
    , size_(size)
    , period_(period)
{
    if (data_ && size_ > 0)
        thread_ = std::thread([this] { run(); });
}

MappedPagesRelease::~MappedPagesRelease()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void MappedPagesRelease::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
        lock.unlock();
        release();
        lock.lock();
    }
}

void MappedPagesRelease::release()
{
    // The mapping is private and never written: dropping its pages loses
    // nothing, and whatever reads it meanwhile finds the same bytes.
    ::madvise(data_, size_, MADV_DONTNEED);
}

} // namespace Quor::Crypto
