// Byte buffers of the provider. Large ones (messages and their content) are
// mapped in transparent huge pages: filling a fresh 64 MiB buffer then takes
// 32 page faults instead of 16,384, which is most of what copying the content
// of a large message in or out costs.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace devcsp {

template <typename T>
struct BigAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kThreshold = 2 * kHugePage;

    BigAllocator() = default;
    template <typename U>
    BigAllocator(const BigAllocator<U>&)
    {
    }

    // Elements made without a value are left uninitialised, so that a buffer
    // can be sized and then filled with one memcpy (see append).
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    static size_t mappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        if (bytes < kThreshold)
            return static_cast<T*>(::operator new(bytes));
        // Map one huge page more than needed and give back the unaligned ends.
        const size_t len = mappedSize(bytes);
        void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start)
            munmap(raw, aligned - start);
        if (const size_t tail = start + len + kHugePage - (aligned + len))
            munmap(reinterpret_cast<void*>(aligned + len), tail);
        madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE); // a hint: ordinary pages otherwise
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kThreshold)
            ::operator delete(p);
        else
            munmap(p, mappedSize(bytes));
    }

    template <typename U>
    bool operator==(const BigAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const BigAllocator<U>&) const
    {
        return false;
    }
};

using Bytes = std::vector<uint8_t, BigAllocator<uint8_t>>;

// Appends n bytes with memcpy: the library's range insert copies through the
// allocator one byte at a time.
inline void append(Bytes& out, const void* p, size_t n)
{
    if (n == 0)
        return;
    const size_t at = out.size();
    if (at + n > out.capacity()) {
        Bytes bigger;
        bigger.reserve(std::max(at + n, 2 * out.capacity()));
        bigger.resize(at);
        if (at)
            std::memcpy(bigger.data(), out.data(), at);
        out.swap(bigger);
    }
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
}

} // namespace devcsp
