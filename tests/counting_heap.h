// The counting heap of lifo_allocation_test and of the exercises on lifo: it replaces the global
// allocation functions with ones that count every call, so that a test proves what a stack asks
// of the heap instead of trusting the code. It defines the replacements, which may not be inline,
// so one source of a test binary includes it, and no other.

#ifndef COUNTING_HEAP_H
#define COUNTING_HEAP_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>

namespace counting_heap {

// Every call of the allocation functions since the program started, an allocation that failed
// included.
struct allocation_log {
    std::size_t scalar_news = 0;
    std::size_t array_news = 0;
    std::size_t scalar_deletes = 0;
    std::size_t array_deletes = 0;
    std::size_t last_array_bytes = 0;
    const void* last_array = nullptr;
    const void* last_array_deleted = nullptr;

    bool operator==(const allocation_log&) const = default;
};

inline void PrintTo(const allocation_log& log, std::ostream* os)
{
    *os << "{new: " << log.scalar_news << ", new[]: " << log.array_news
        << ", delete: " << log.scalar_deletes << ", delete[]: " << log.array_deletes
        << ", last new[]: " << log.last_array_bytes << " bytes at " << log.last_array
        << ", last delete[]: " << log.last_array_deleted << "}";
}

inline allocation_log heap;
// Makes the next array allocation throw std::bad_alloc, as any operator new may.
inline bool fail_next_array = false;

inline void* allocate(std::size_t bytes)
{
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) {
        return p;
    }
    throw std::bad_alloc();
}

// A null pointer is no release: deleting one does nothing, and is not counted.
inline void release(void* p, std::size_t& deletes) noexcept
{
    if (p != nullptr) {
        ++deletes;
    }
    std::free(p);
}

} // namespace counting_heap

// NOLINTBEGIN(misc-definitions-in-headers): a replacement of these functions may not be inline,
// and one source of each binary includes this header.
//
// Each is kept from being inlined. Optimising, g++ would otherwise see the malloc inside an
// inlined operator new meet an operator delete that it did not inline, or the free inside an
// inlined delete meet an operator new, and warn of a mismatched pair (-Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t bytes)
{
    ++counting_heap::heap.scalar_news;
    return counting_heap::allocate(bytes);
}

[[gnu::noinline]] void* operator new[](std::size_t bytes)
{
    counting_heap::allocation_log& heap = counting_heap::heap;
    ++heap.array_news;
    if (counting_heap::fail_next_array) {
        counting_heap::fail_next_array = false;
        throw std::bad_alloc();
    }
    void* p = counting_heap::allocate(bytes);
    heap.last_array_bytes = bytes;
    heap.last_array = p;
    return p;
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    counting_heap::release(p, counting_heap::heap.scalar_deletes);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t /*bytes*/) noexcept
{
    counting_heap::release(p, counting_heap::heap.scalar_deletes);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    if (p != nullptr) {
        counting_heap::heap.last_array_deleted = p;
    }
    counting_heap::release(p, counting_heap::heap.array_deletes);
}

[[gnu::noinline]] void operator delete[](void* p, std::size_t /*bytes*/) noexcept
{
    operator delete[](p);
}
// NOLINTEND(misc-definitions-in-headers)

#endif
