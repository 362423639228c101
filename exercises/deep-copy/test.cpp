// The tests of the exercise deep-copy: a lifo that can be copied, each copy with an array of its
// own that holds the same elements.
//
// Each test's body is a function template of the stack's type, and each test calls it for lifo
// only once lifo can be copied. A template's body is compiled only when it is called, and a call
// that `if constexpr` discards is none, so these tests compile against a lifo that cannot be
// copied yet, and fail there with a message that says what is missing.

#include "../counting_heap.h"
#include "stackdemo.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using counting_heap::allocation_log;
using counting_heap::heap;

constexpr bool copyable = std::is_copy_constructible_v<lifo>;
constexpr const char* not_copyable =
    "lifo cannot be copied yet: declare a copy constructor, lifo(const lifo& other), in "
    "stackdemo.h, and define it in stackdemo.cpp";

// Pushes the elements, the first at the bottom.
template <class stack>
void fill(stack& s, const std::vector<int>& elements)
{
    for (const int v : elements) {
        s.push(v);
    }
}

// Pops max_size + 1 times: the elements from the top, then 0 for each pop of the empty stack.
template <class stack>
std::vector<int> drain(stack& s)
{
    std::vector<int> popped;
    for (std::size_t i = 0; i <= s.max_size; ++i) {
        popped.push_back(s.pop());
    }
    return popped;
}

// What drain gives on a stack of that capacity that holds those elements, the first at the
// bottom.
std::vector<int> drained(std::size_t capacity, const std::vector<int>& elements)
{
    std::vector<int> popped(elements.rbegin(), elements.rend());
    popped.resize(capacity + 1, 0);
    return popped;
}

// A stack to copy: its capacity, and the elements it holds, the first at the bottom.
struct copy_case {
    std::string name;
    std::size_t capacity;
    std::vector<int> elements;
};

void PrintTo(const copy_case& c, std::ostream* os)
{
    *os << c.name << ": capacity " << c.capacity << ", " << c.elements.size() << " elements";
}

template <class stack>
void copy_has_the_same_capacity_and_elements(const copy_case& c)
{
    stack original(c.capacity);
    fill(original, c.elements);
    stack copy(original);
    EXPECT_EQ(copy.max_size, c.capacity);
    EXPECT_EQ(drain(copy), drained(c.capacity, c.elements)) << "popped from the copy";
    EXPECT_EQ(drain(original), drained(c.capacity, c.elements))
        << "popped from the original, which copying must leave as it was";
    // Filled again, the copy writes to every slot of its array: an array too small for max_size
    // elements shows, under AddressSanitizer, as a heap-buffer-overflow here.
    std::vector<int> refill(c.capacity);
    for (std::size_t i = 0; i < c.capacity; ++i) {
        refill[i] = static_cast<int>(100 + i);
    }
    fill(copy, refill);
    EXPECT_EQ(drain(copy), drained(c.capacity, refill)) << "popped from the copy, filled again";
}

class DeepCopyCaseTest : public testing::TestWithParam<copy_case> {};

TEST_P(DeepCopyCaseTest, CopyHasTheSameCapacityAndElements)
{
    if constexpr (copyable) {
        copy_has_the_same_capacity_and_elements<lifo>(GetParam());
    }
    else {
        FAIL() << not_copyable;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, DeepCopyCaseTest,
                         testing::Values(copy_case{"Empty", 3, {}},
                                         copy_case{"PartlyFilled", 5, {1, 2, 3}},
                                         copy_case{"Full", 3, {7, 8, 9}},
                                         copy_case{"OfNoCapacity", 0, {}}),
                         [](const testing::TestParamInfo<copy_case>& c) { return c.param.name; });

template <class stack>
void copies_are_independent()
{
    stack original(4);
    fill(original, {1, 2});
    stack copy(original);
    // Two stacks that shared one array would each see the other's writes.
    EXPECT_EQ(copy.pop(), 2);
    copy.push(9);
    original.push(3);
    EXPECT_EQ(drain(original), drained(4, {1, 2, 3})) << "the original, after both changed";
    EXPECT_EQ(drain(copy), drained(4, {1, 9})) << "the copy, after both changed";
}

TEST(DeepCopyTest, CopiesAreIndependent)
{
    if constexpr (copyable) {
        copies_are_independent<lifo>();
    }
    else {
        FAIL() << not_copyable;
    }
}

template <class stack>
void each_stack_allocates_and_releases_its_own_array()
{
    const void* original_array = nullptr;
    allocation_log filled;
    allocation_log copied;
    allocation_log copy_destroyed;
    {
        stack original(5);
        original_array = heap.last_array;
        fill(original, {1, 2});
        filled = heap;
        {
            stack copy(original);
            copied = heap;
            EXPECT_EQ(copy.pop(), 2);
        }
        copy_destroyed = heap;
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(copied.array_news, filled.array_news + 1) << "a copy allocates one array";
    EXPECT_EQ(copied.last_array_bytes, 5 * sizeof(int)) << "of max_size ints";
    EXPECT_NE(copied.last_array, original_array) << "of its own";
    EXPECT_EQ(copied.scalar_news, filled.scalar_news) << "and nothing else";

    EXPECT_EQ(copy_destroyed.array_deletes, copied.array_deletes + 1);
    EXPECT_EQ(copy_destroyed.last_array_deleted, copied.last_array)
        << "the copy releases its own array";
    EXPECT_EQ(copy_destroyed.scalar_deletes, filled.scalar_deletes) << "and nothing else";
    EXPECT_EQ(destroyed.array_deletes, copy_destroyed.array_deletes + 1);
    EXPECT_EQ(destroyed.last_array_deleted, original_array)
        << "the original releases its own array";
}

TEST(DeepCopyTest, EachStackAllocatesAndReleasesItsOwnArray)
{
    if constexpr (copyable) {
        each_stack_allocates_and_releases_its_own_array<lifo>();
    }
    else {
        FAIL() << not_copyable;
    }
}

} // namespace
