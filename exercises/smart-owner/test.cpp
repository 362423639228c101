// The tests of the exercise smart-owner: a lifo whose array a std::unique_ptr owns, moved by the
// compiler's own move, and left by it a stack that is safe to use and to destroy.
//
// Each test calls its body for lifo only once lifo can be moved: ../lifo_checks.h says why.

#include "../lifo_checks.h"
#include "counting_heap.h"
#include "stackdemo.h"

#include <type_traits>

#include <gtest/gtest.h>

namespace {

constexpr bool movable = std::is_move_constructible_v<lifo>;
constexpr const char* not_movable =
    "lifo cannot be moved yet: let a std::unique_ptr<int[]> own the array, and remove the "
    "destructor and the deleted copies. The compiler declares no move for a class that declares "
    "a copy constructor, a copy assignment or a destructor.";

class SmartOwnerCaseTest : public testing::TestWithParam<lifo_checks::stack_case> {};

TEST_P(SmartOwnerCaseTest, BothStacksAreSoundAfterAMove)
{
    if constexpr (movable) {
        lifo_checks::both_stacks_are_sound_after_a_move<lifo>(GetParam());
    }
    else {
        FAIL() << not_movable;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, SmartOwnerCaseTest, lifo_checks::stack_cases(),
                         lifo_checks::case_name);

TEST(SmartOwnerTest, MoveTakesTheArrayAndAllocatesNothing)
{
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<lifo>)
        << "a lifo's move may throw, as far as its type says. The compiler's own move of a "
           "unique_ptr and two numbers cannot.";
    if constexpr (movable) {
        lifo_checks::move_takes_the_array_and_allocates_nothing<lifo>();
    }
    else {
        FAIL() << not_movable;
    }
}

} // namespace
