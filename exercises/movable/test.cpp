// The tests of the exercise movable: a lifo that can be moved, the new stack taking the array,
// and the stack moved from left empty, and safe to use and to destroy.
//
// Each test calls its body for lifo only once lifo can be moved: ../lifo_checks.h says why.

#include "../lifo_checks.h"
#include "counting_heap.h"
#include "stackdemo.h"

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using counting_heap::allocation_log;
using counting_heap::heap;

// A lifo with only a copy constructor can be moved too, by copying; the allocation that copying
// makes tells the two apart, below.
constexpr bool movable = std::is_move_constructible_v<lifo>;
constexpr bool copyable = std::is_copy_constructible_v<lifo>;
constexpr const char* not_movable =
    "lifo cannot be moved yet: declare a move constructor, lifo(lifo&& other) noexcept, in "
    "stackdemo.h, and define it in stackdemo.cpp";
constexpr const char* not_copyable =
    "lifo cannot be copied: this test shows how a std::vector chooses between a stack's copy and "
    "its move, so it needs both. Bring your copy constructor from deep-copy, or apply its "
    "solution in your copy: cd exercises/movable/work && patch -p1 < "
    "../../deep-copy/solution.patch";

class MovableCaseTest : public testing::TestWithParam<lifo_checks::stack_case> {};

TEST_P(MovableCaseTest, BothStacksAreSoundAfterAMove)
{
    if constexpr (movable) {
        lifo_checks::both_stacks_are_sound_after_a_move<lifo>(GetParam());
    }
    else {
        FAIL() << not_movable;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, MovableCaseTest, lifo_checks::stack_cases(),
                         lifo_checks::case_name);

TEST(MovableTest, MoveTakesTheArrayAndAllocatesNothing)
{
    if constexpr (movable) {
        lifo_checks::move_takes_the_array_and_allocates_nothing<lifo>();
    }
    else {
        FAIL() << not_movable;
    }
}

template <class stack>
void growing_vector_moves_its_stacks()
{
    std::vector<stack> stacks;
    stacks.reserve(1);
    stacks.emplace_back(3);
    stacks.front().push(1);
    const allocation_log one = heap;
    // There is no room for a second stack: the vector allocates a larger buffer, constructs the
    // new stack there, and moves the first into it, or copies it when its move may throw.
    stacks.emplace_back(3);
    const allocation_log two = heap;
    EXPECT_EQ(two.array_news, one.array_news + 1) << "the new stack's array, and no copy's";
    EXPECT_EQ(two.array_deletes, one.array_deletes) << "no array released as the vector grew";
    EXPECT_EQ(stacks.front().pop(), 1) << "the first stack, in the vector's new buffer";
}

TEST(MovableTest, GrowingVectorMovesItsStacks)
{
    if constexpr (!movable) {
        FAIL() << not_movable;
    }
    else {
        EXPECT_TRUE(std::is_nothrow_move_constructible_v<lifo>)
            << "a lifo's move may throw, as far as its type says: declare the move constructor "
               "noexcept. (A lifo that has a copy constructor and no move constructor is moved "
               "by copying, which may throw.)";
        if constexpr (copyable) {
            growing_vector_moves_its_stacks<lifo>();
        }
        else {
            FAIL() << not_copyable;
        }
    }
}

} // namespace
