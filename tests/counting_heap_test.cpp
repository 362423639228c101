// Proves the counting heap of counting_heap.h, which the exercises' tests and
// lifo_allocation_test trust: each form of operator new and delete that code may call is its
// own, counts, and releases what it allocated. A form left to the C++ library, or to
// AddressSanitizer, would allocate uncounted, and its block would meet the heap's std::free:
// under AddressSanitizer, an alloc-dealloc-mismatch ends the test.

#include "counting_heap.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>

#include <gtest/gtest.h>

namespace {

using counting_heap::allocation_log;
using counting_heap::heap;

// An alignment beyond the default, for which the aligned forms are called.
constexpr std::size_t wide = 2 * __STDCPP_DEFAULT_NEW_ALIGNMENT__;
constexpr auto wide_alignment = std::align_val_t{wide};

// One form of the allocation functions, and the release that goes with it.
struct form {
    const char* name;
    bool array;
    // Whether it takes std::nothrow, and returns a null pointer where another form throws.
    bool nothrow;
    std::size_t alignment;
    void* (*allocate)(std::size_t bytes);
    void (*release)(void* p, std::size_t bytes);
};

// Each is called as a new-expression or a delete-expression calls it.
constexpr std::array<form, 12> forms{{
    {"new", false, false, 1, [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t) { ::operator delete(p); }},
    {"new, sized delete", false, false, 1, [](std::size_t n) { return ::operator new(n); },
     [](void* p, std::size_t n) { ::operator delete(p, n); }},
    {"new (std::nothrow)", false, true, 1,
     [](std::size_t n) { return ::operator new(n, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete(p, std::nothrow); }},
    {"aligned new", false, false, wide,
     [](std::size_t n) { return ::operator new(n, wide_alignment); },
     [](void* p, std::size_t) { ::operator delete(p, wide_alignment); }},
    {"aligned new, sized delete", false, false, wide,
     [](std::size_t n) { return ::operator new(n, wide_alignment); },
     [](void* p, std::size_t n) { ::operator delete(p, n, wide_alignment); }},
    {"aligned new (std::nothrow)", false, true, wide,
     [](std::size_t n) { return ::operator new(n, wide_alignment, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete(p, wide_alignment, std::nothrow); }},
    {"new[]", true, false, 1, [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t) { ::operator delete[](p); }},
    {"new[], sized delete[]", true, false, 1, [](std::size_t n) { return ::operator new[](n); },
     [](void* p, std::size_t n) { ::operator delete[](p, n); }},
    {"new (std::nothrow) []", true, true, 1,
     [](std::size_t n) { return ::operator new[](n, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete[](p, std::nothrow); }},
    {"aligned new[]", true, false, wide,
     [](std::size_t n) { return ::operator new[](n, wide_alignment); },
     [](void* p, std::size_t) { ::operator delete[](p, wide_alignment); }},
    {"aligned new[], sized delete[]", true, false, wide,
     [](std::size_t n) { return ::operator new[](n, wide_alignment); },
     [](void* p, std::size_t n) { ::operator delete[](p, n, wide_alignment); }},
    {"aligned new (std::nothrow) []", true, true, wide,
     [](std::size_t n) { return ::operator new[](n, wide_alignment, std::nothrow); },
     [](void* p, std::size_t) { ::operator delete[](p, wide_alignment, std::nothrow); }},
}};

TEST(CountingHeapTest, EveryFormCountsAndReleasesItsBlock)
{
    constexpr std::size_t bytes = 12;
    for (const form& f : forms) {
        SCOPED_TRACE(f.name);
        const allocation_log before = heap;
        void* const p = f.allocate(bytes);
        const allocation_log allocated = heap;
        ASSERT_NE(p, nullptr);
        // Its last byte written: a block smaller than asked for shows, under AddressSanitizer, as
        // a heap-buffer-overflow.
        static_cast<unsigned char*>(p)[bytes - 1] = 1;
        f.release(p, bytes);
        const allocation_log released = heap;

        // std::align leaves a pointer that is aligned as it is.
        void* aligned = p;
        std::size_t space = bytes;
        EXPECT_EQ(std::align(f.alignment, 1, aligned, space), p)
            << "the block's address, aligned to " << f.alignment << " bytes";
        EXPECT_EQ(allocated.array_news - before.array_news, f.array ? 1U : 0U)
            << "counted by new[]";
        EXPECT_EQ(allocated.scalar_news - before.scalar_news, f.array ? 0U : 1U)
            << "counted by new";
        EXPECT_EQ(released.array_deletes - allocated.array_deletes, f.array ? 1U : 0U)
            << "counted by delete[]";
        EXPECT_EQ(released.scalar_deletes - allocated.scalar_deletes, f.array ? 0U : 1U)
            << "counted by delete";
        if (f.array) {
            EXPECT_EQ(allocated.last_array, p) << "the last array allocated";
            EXPECT_EQ(allocated.last_array_bytes, bytes) << "the bytes of the last array";
            EXPECT_EQ(released.last_array_deleted, p) << "the last array released";
        }
    }
}

// fail_next_array makes the next array allocation fail as its form fails: a form that throws
// throws std::bad_alloc, and a std::nothrow form returns a null pointer.
TEST(CountingHeapTest, FailedArrayAllocationFailsAsItsFormDoes)
{
    for (const form& f : forms) {
        if (!f.array) {
            continue;
        }
        SCOPED_TRACE(f.name);
        const allocation_log before = heap;
        counting_heap::fail_next_array = true;
        void* p = nullptr;
        bool threw = false;
        try {
            p = f.allocate(8);
        }
        catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed_once = !counting_heap::fail_next_array;
        counting_heap::fail_next_array = false;
        const allocation_log after = heap;

        EXPECT_TRUE(failed_once) << "the form left fail_next_array set: it is not the heap's own";
        EXPECT_EQ(p, nullptr) << "no block, where the allocation failed";
        EXPECT_EQ(threw, !f.nothrow)
            << "a form that throws throws std::bad_alloc, and a std::nothrow "
               "form returns a null pointer";
        EXPECT_EQ(after.array_news, before.array_news + 1) << "a failed allocation is counted too";
    }
}

#ifdef COUNTING_HEAP_MAPS_HUGE_ARRAYS
// An array of a gibibyte or more is the heap's own mapping, counted as any other array, writable
// at both ends, and unmapped when it is released, so that its address space is given back.
TEST(CountingHeapTest, HugeArrayIsMappedAndUnmapped)
{
    constexpr std::size_t ints = counting_heap::huge_array_bytes / sizeof(int) + 1;
    const allocation_log before = heap;
    int* const p = new int[ints];
    const allocation_log allocated = heap;
    p[0] = 1;
    p[ints - 1] = 2;
    EXPECT_EQ(p[0] + p[ints - 1], 3);
    const bool mapped =
        std::any_of(counting_heap::huge_arrays.begin(), counting_heap::huge_arrays.end(),
                    [p](const auto& array) { return array.start == p; });
    delete[] p;
    // After the release, the array is named by the address that the heap gave, not by p, which
    // may no longer be read.
    const allocation_log released = heap;
    const void* const given = allocated.last_array;
    const bool unmapped =
        std::none_of(counting_heap::huge_arrays.begin(), counting_heap::huge_arrays.end(),
                     [given](const auto& array) { return array.start == given; });

    EXPECT_TRUE(mapped) << "the heap keeps the huge array among those it mapped";
    EXPECT_TRUE(unmapped) << "the heap keeps the huge array no more once it is released";
    EXPECT_EQ(allocated.array_news, before.array_news + 1) << "counted by new[]";
    EXPECT_EQ(allocated.last_array_bytes, ints * sizeof(int)) << "the bytes of the last array";
    EXPECT_EQ(released.array_deletes, allocated.array_deletes + 1) << "counted by delete[]";
    EXPECT_EQ(released.last_array_deleted, given) << "the last array released";
}
#endif

} // namespace
