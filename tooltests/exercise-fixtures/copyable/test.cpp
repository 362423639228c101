// The tests of the fixture exercise of test_exercise.py: a lifo that can be copied, each copy
// with an array of its own. They compile against a lifo that cannot be copied, and fail there.

#include "stackdemo.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

template <class stack>
void copies_are_independent()
{
    if constexpr (!std::is_copy_constructible_v<stack>) {
        FAIL() << "lifo cannot be copied yet: declare lifo(const lifo& other)";
    }
    else {
        stack original(4);
        original.push(1);
        stack copy(original);
        copy.push(9);
        original.push(3);
        EXPECT_EQ(original.pop(), 3);
        EXPECT_EQ(copy.pop(), 9);
        EXPECT_EQ(copy.pop(), 1);
    }
}

TEST(CopyableTest, CopiesAreIndependent)
{
    copies_are_independent<lifo>();
}

TEST(CopyableTest, CapacityIsKept)
{
    EXPECT_EQ(lifo(3).max_size, 3U);
}

} // namespace
