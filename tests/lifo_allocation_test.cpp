// Proves what lifo asks of the heap with the counting heap of counting_heap.h, which replaces the
// global allocation functions with ones that count every call.

#include "counting_heap.h"
#include "stackdemo.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include <gtest/gtest.h>

// In the failure test below, this binary, built by clang++, asks malloc for more than any machine
// has (built by g++, it throws before it asks), and needs the answer that malloc gives then: a
// null pointer. Under AddressSanitizer, malloc ends the process instead, unless the sanitizer is
// told otherwise, by a function of this reserved name; ASAN_OPTIONS still overrides what it
// returns.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using counting_heap::allocation_log;
using counting_heap::fail_next_array;
using counting_heap::heap;

class LifoAllocationTest : public testing::TestWithParam<std::size_t> {};

TEST_P(LifoAllocationTest, OneArrayFromConstructionToDestruction)
{
    const std::size_t capacity = GetParam();
    const allocation_log before = heap;
    allocation_log constructed;
    allocation_log used;
    {
        lifo stack(capacity);
        constructed = heap;
        // Overfill and overdrain, so that the full and empty paths run too.
        for (std::size_t i = 0; i < capacity + 2; ++i) {
            stack.push(static_cast<int>(i));
        }
        for (std::size_t i = 0; i < capacity + 2; ++i) {
            static_cast<void>(stack.pop());
        }
        used = heap;
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(constructed.array_news, before.array_news + 1);
    EXPECT_EQ(constructed.scalar_news, before.scalar_news);
    EXPECT_EQ(constructed.last_array_bytes, capacity * sizeof(int));

    EXPECT_EQ(used, constructed) << "push or pop touched the heap";

    EXPECT_EQ(destroyed.array_deletes, before.array_deletes + 1);
    EXPECT_EQ(destroyed.scalar_deletes, before.scalar_deletes);
    EXPECT_EQ(destroyed.last_array_deleted, constructed.last_array);
}

// Named for what each stack holds: nothing, one element, the five of stackdemo, and 16 KiB.
INSTANTIATE_TEST_SUITE_P(Capacities, LifoAllocationTest,
                         testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{5},
                                         std::size_t{4096}),
                         [](const testing::TestParamInfo<std::size_t>& capacity) {
                             return "Capacity" + std::to_string(capacity.param);
                         });

// Constructs a stack that cannot get its array and reports whether std::bad_alloc came out.
bool construction_throws_bad_alloc(std::size_t capacity)
{
    try {
        const lifo stack(capacity);
    }
    catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

TEST(LifoAllocationFailureTest, ThrowsBadAllocAndLeavesNothingAllocated)
{
    {
        // The array's size in bytes does not fit in a size_t. g++ then throws
        // std::bad_array_new_length, a kind of std::bad_alloc, without calling operator new[];
        // clang++ calls it for SIZE_MAX bytes, for which malloc returns a null pointer.
        const allocation_log before = heap;
        const bool threw = construction_throws_bad_alloc(SIZE_MAX);
        allocation_log after = heap;
        EXPECT_TRUE(threw);
        EXPECT_LE(after.array_news, before.array_news + 1);
        after.array_news = before.array_news;
        EXPECT_EQ(after, before) << "besides at most one attempt at the array";
    }
    {
        // The one attempt at the array fails, and the stack tries nothing else.
        allocation_log before = heap;
        fail_next_array = true;
        const bool threw = construction_throws_bad_alloc(5);
        const allocation_log after = heap;
        EXPECT_TRUE(threw);
        ++before.array_news;
        EXPECT_EQ(after, before) << "besides the one attempt at the array";
    }
}

} // namespace
