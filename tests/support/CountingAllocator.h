#pragma once

// Counts every heap allocation of the process: replaces the global operator new and
// delete. Include this header in exactly one source file of a program, then read
// CountingAllocator::Count() around the code that must not allocate. FailAfter(n)
// makes the n-th allocation of the calling thread from then on throw std::bad_alloc,
// to show what code does when memory runs out at each of its allocations.
//
// AddressSanitizer brings its own allocator and checks, so sanitized builds keep the
// standard operators (THRONG_COUNTING_ALLOCATOR is 0 there and Count() stays 0).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define THRONG_COUNTING_ALLOCATOR 0
#else
#define THRONG_COUNTING_ALLOCATOR 1
#endif

namespace CountingAllocator {

inline std::atomic<std::uint64_t> g_allocations{0};

// Allocations of this thread until one fails; 0: none fails.
inline thread_local std::uint64_t t_failIn = 0;

inline std::uint64_t Count() {
    return g_allocations.load(std::memory_order_relaxed);
}

// The n-th allocation of this thread from now throws (once); 0 disarms.
inline void FailAfter(std::uint64_t n) {
    t_failIn = n;
}

// True when the armed allocation is this one (and disarms).
inline bool FailsNow() {
    if (t_failIn == 0) {
        return false;
    }
    return --t_failIn == 0;
}

inline void* Allocate(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

inline void* AllocateAligned(std::size_t n, std::align_val_t a) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (FailsNow()) {
        throw std::bad_alloc();
    }
    const auto align = static_cast<std::size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) {
        return p;
    }
    throw std::bad_alloc();
}

}  // namespace CountingAllocator

#if THRONG_COUNTING_ALLOCATOR
void* operator new(std::size_t n) {
    return CountingAllocator::Allocate(n);
}
void* operator new[](std::size_t n) {
    return CountingAllocator::Allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return CountingAllocator::AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return CountingAllocator::AllocateAligned(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#endif
