// Proves what lifo asks of the heap by replacing the global allocation functions with ones
// that count every call.

#include "stackdemo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Every call of the allocation functions, an allocation that failed included.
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

void PrintTo(const allocation_log& log, std::ostream* os)
{
    *os << "{new: " << log.scalar_news << ", new[]: " << log.array_news
        << ", delete: " << log.scalar_deletes << ", delete[]: " << log.array_deletes
        << ", last new[]: " << log.last_array_bytes << " bytes at " << log.last_array
        << ", last delete[]: " << log.last_array_deleted << "}";
}

allocation_log heap;
// Makes the next array allocation throw std::bad_alloc, as any operator new may.
bool fail_next_array = false;

void* allocate(std::size_t bytes)
{
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) {
        return p;
    }
    throw std::bad_alloc();
}

void release_scalar(void* p) noexcept
{
    if (p != nullptr) {
        ++heap.scalar_deletes;
    }
    std::free(p);
}

void release_array(void* p) noexcept
{
    if (p != nullptr) {
        ++heap.array_deletes;
        heap.last_array_deleted = p;
    }
    std::free(p);
}

} // namespace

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

void* operator new(std::size_t bytes)
{
    ++heap.scalar_news;
    return allocate(bytes);
}

void* operator new[](std::size_t bytes)
{
    ++heap.array_news;
    if (fail_next_array) {
        fail_next_array = false;
        throw std::bad_alloc();
    }
    void* p = allocate(bytes);
    heap.last_array_bytes = bytes;
    heap.last_array = p;
    return p;
}

void operator delete(void* p) noexcept
{
    release_scalar(p);
}

void operator delete(void* p, std::size_t /*bytes*/) noexcept
{
    release_scalar(p);
}

void operator delete[](void* p) noexcept
{
    release_array(p);
}

void operator delete[](void* p, std::size_t /*bytes*/) noexcept
{
    release_array(p);
}

namespace {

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
