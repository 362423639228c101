// The counting heap of lifo_allocation_test and of the exercises on lifo: it replaces the global
// allocation functions with ones that count every call, so that a test proves what a stack asks
// of the heap instead of trusting the code. It defines the replacements, which may not be inline,
// so one source of a test binary includes it, and no other.

#ifndef COUNTING_HEAP_H
#define COUNTING_HEAP_H

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define COUNTING_HEAP_MAPS_HUGE_ARRAYS
#endif

#include <array>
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
// Makes the next array allocation fail, as any operator new may: the throwing forms throw
// std::bad_alloc, and the std::nothrow forms return a null pointer.
inline bool fail_next_array = false;

// What the allocation functions of every form share: each asks the C library for the bytes,
// aligned as the form asks, and gives a null pointer where it has none. A block is released by
// give_back() with the alignment it was asked with, as the C library that gave it expects:
// Windows' has no std::aligned_alloc, and an over-aligned block of its own goes back by
// _aligned_free. They are inlined even unoptimised, so that they add no frame to the few of an
// allocation's stack that a sanitizer shows.
[[gnu::always_inline]] inline void* obtain(std::size_t bytes, std::align_val_t alignment) noexcept
{
    const auto align = static_cast<std::size_t>(alignment);
    if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        return std::malloc(bytes == 0 ? 1 : bytes);
    }
    // aligned_alloc takes a size that is a whole number of alignments.
    const std::size_t rounded = bytes == 0 ? align : (bytes + align - 1) / align * align;
#ifdef _WIN32
    return _aligned_malloc(rounded, align);
#else
    return std::aligned_alloc(align, rounded);
#endif
}

[[gnu::always_inline]] inline void give_back(void* p, std::align_val_t alignment) noexcept
{
#ifdef _WIN32
    if (static_cast<std::size_t>(alignment) > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        _aligned_free(p);
        return;
    }
#else
    static_cast<void>(alignment);
#endif
    std::free(p);
}

// The allocation of one object, by new, of any form; null where the heap has none.
inline void* scalar_new(std::size_t bytes, std::align_val_t alignment) noexcept
{
    ++heap.scalar_news;
    return obtain(bytes, alignment);
}

// An array of a gibibyte or more, such as a stack's of more ints than its 32-bit count can hold,
// is mapped by the heap itself, where the system has mmap, and its pages cost address space
// alone until they are written. From the C library under AddressSanitizer, such a block would
// cost a second for each 16 GiB, to mark each of its bytes usable, and again to mark it
// released. A mapped array has no redzones, so AddressSanitizer cannot see a write past its end;
// no test writes near the end of one. A few are mapped at a time; the heap has none for more.
inline constexpr std::size_t huge_array_bytes = std::size_t{1} << 30U;

struct huge_array {
    void* start = nullptr;
    std::size_t bytes = 0;
};

inline std::array<huge_array, 8> huge_arrays{};

// A huge array, mapped; null where the system has no mmap, or no room for it, or the heap has
// no room to keep it.
inline void* map_huge_array([[maybe_unused]] std::size_t bytes) noexcept
{
#ifdef COUNTING_HEAP_MAPS_HUGE_ARRAYS
    for (huge_array& array : huge_arrays) {
        if (array.start == nullptr) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) {
                return nullptr;
            }
            array = {p, bytes};
            return p;
        }
    }
#endif
    return nullptr;
}

// Unmaps p, if it is a huge array that the heap mapped, and says whether it was.
inline bool unmap_huge_array([[maybe_unused]] void* p) noexcept
{
#ifdef COUNTING_HEAP_MAPS_HUGE_ARRAYS
    for (huge_array& array : huge_arrays) {
        if (p != nullptr && array.start == p) {
            munmap(array.start, array.bytes);
            array = {};
            return true;
        }
    }
#endif
    return false;
}

// The allocation of an array, by new[], of any form; null where the heap has none, or where
// fail_next_array was set.
inline void* array_new(std::size_t bytes, std::align_val_t alignment) noexcept
{
    ++heap.array_news;
    if (fail_next_array) {
        fail_next_array = false;
        return nullptr;
    }
#ifdef COUNTING_HEAP_MAPS_HUGE_ARRAYS
    void* p = bytes >= huge_array_bytes ? map_huge_array(bytes) : obtain(bytes, alignment);
#else
    void* p = obtain(bytes, alignment);
#endif
    if (p != nullptr) {
        heap.last_array_bytes = bytes;
        heap.last_array = p;
    }
    return p;
}

// What the forms that throw make of a null pointer.
inline void* or_throw(void* p)
{
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// The alignment of the forms that take none.
inline constexpr std::align_val_t default_alignment{__STDCPP_DEFAULT_NEW_ALIGNMENT__};

// The release by delete, of any form, of a block allocated with alignment. A null pointer is no
// release: deleting one does nothing, and is not counted.
inline void scalar_delete(void* p, std::align_val_t alignment = default_alignment) noexcept
{
    if (p != nullptr) {
        ++heap.scalar_deletes;
    }
    give_back(p, alignment);
}

// The release by delete[], of any form.
inline void array_delete(void* p, std::align_val_t alignment = default_alignment) noexcept
{
    if (p != nullptr) {
        ++heap.array_deletes;
        heap.last_array_deleted = p;
    }
    if (!unmap_huge_array(p)) {
        give_back(p, alignment);
    }
}

} // namespace counting_heap

// NOLINTBEGIN(misc-definitions-in-headers): a replacement of these functions may not be inline,
// and one source of each binary includes this header.
//
// Every replaceable form is replaced, so that each allocation a stack may make is counted and
// each is released by the heap that allocated it, whichever form the code calls: the plain forms,
// those that take std::nothrow, those that take an alignment, and the sized deletes. A form left
// to the C++ library, or to AddressSanitizer, which replaces them all itself, would allocate
// uncounted, and its block would meet std::free here: AddressSanitizer's alloc-dealloc-mismatch.
//
// Each is kept from being inlined. Optimising, g++ would otherwise see the malloc inside an
// inlined operator new meet an operator delete that it did not inline, or the free inside an
// inlined delete meet an operator new, and warn of a mismatched pair (-Wmismatched-new-delete).
// Each calls one function of the heap's, which calls the C library, so that a sanitizer's stack
// of an allocation or a release, of a few frames, still reaches the code that asked for it.
[[gnu::noinline]] void* operator new(std::size_t bytes)
{
    using namespace counting_heap;
    return or_throw(scalar_new(bytes, default_alignment));
}

[[gnu::noinline]] void* operator new(std::size_t bytes, const std::nothrow_t& /*tag*/) noexcept
{
    return counting_heap::scalar_new(bytes, counting_heap::default_alignment);
}

[[gnu::noinline]] void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    using namespace counting_heap;
    return or_throw(scalar_new(bytes, alignment));
}

[[gnu::noinline]] void* operator new(std::size_t bytes, std::align_val_t alignment,
                                     const std::nothrow_t& /*tag*/) noexcept
{
    return counting_heap::scalar_new(bytes, alignment);
}

[[gnu::noinline]] void* operator new[](std::size_t bytes)
{
    using namespace counting_heap;
    return or_throw(array_new(bytes, default_alignment));
}

[[gnu::noinline]] void* operator new[](std::size_t bytes, const std::nothrow_t& /*tag*/) noexcept
{
    return counting_heap::array_new(bytes, counting_heap::default_alignment);
}

[[gnu::noinline]] void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    using namespace counting_heap;
    return or_throw(array_new(bytes, alignment));
}

[[gnu::noinline]] void* operator new[](std::size_t bytes, std::align_val_t alignment,
                                       const std::nothrow_t& /*tag*/) noexcept
{
    return counting_heap::array_new(bytes, alignment);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    counting_heap::scalar_delete(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t /*bytes*/) noexcept
{
    counting_heap::scalar_delete(p);
}

[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t& /*tag*/) noexcept
{
    counting_heap::scalar_delete(p);
}

[[gnu::noinline]] void operator delete(void* p, std::align_val_t alignment) noexcept
{
    counting_heap::scalar_delete(p, alignment);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t /*bytes*/,
                                       std::align_val_t alignment) noexcept
{
    counting_heap::scalar_delete(p, alignment);
}

[[gnu::noinline]] void operator delete(void* p, std::align_val_t alignment,
                                       const std::nothrow_t& /*tag*/) noexcept
{
    counting_heap::scalar_delete(p, alignment);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    counting_heap::array_delete(p);
}

[[gnu::noinline]] void operator delete[](void* p, std::size_t /*bytes*/) noexcept
{
    counting_heap::array_delete(p);
}

[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t& /*tag*/) noexcept
{
    counting_heap::array_delete(p);
}

[[gnu::noinline]] void operator delete[](void* p, std::align_val_t alignment) noexcept
{
    counting_heap::array_delete(p, alignment);
}

[[gnu::noinline]] void operator delete[](void* p, std::size_t /*bytes*/,
                                         std::align_val_t alignment) noexcept
{
    counting_heap::array_delete(p, alignment);
}

[[gnu::noinline]] void operator delete[](void* p, std::align_val_t alignment,
                                         const std::nothrow_t& /*tag*/) noexcept
{
    counting_heap::array_delete(p, alignment);
}
// NOLINTEND(misc-definitions-in-headers)

#endif
