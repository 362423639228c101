// The tests of the exercise movable: a lifo that can be moved, the new stack taking the array,
// and the stack moved from left empty, and safe to use and to destroy.
//
// Each test calls its body for lifo only once lifo can be moved: ../lifo_checks.h says why.
//
// Each sentence of the task, in exercises/README.md, and of the move constructor's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test):
//
// - The new stack gets other's max_size and elements, in the same order, in the array that it
//   takes from other.
//   -> BothStacksAreSoundAfterAMove, MoveTakesTheArrayAndAllocatesNothing
// - It allocates nothing, however the move is written: lifo b(std::move(a)), lifo b =
//   std::move(a), or passing a stack by value.
//   -> MoveTakesTheArrayAndAllocatesNothing, EveryInitialisationMoves
// - Other is safe to use and to destroy: a pop on it returns 0, a push onto it is dropped, and
//   its destructor releases nothing.
//   -> BothStacksAreSoundAfterAMove, MoveTakesTheArrayAndAllocatesNothing
// - Other keeps its capacity, which is const.
//   -> BothStacksAreSoundAfterAMove, CapacityStaysConst
// - The move is noexcept, so a growing std::vector moves its stacks.
//   -> GrowingVectorMovesItsStacks
// - Both assignments stay deleted.
//   -> AssignmentsStayDeleted
// - The copy constructor, beside it, stays deep-copy's: the same capacity and elements, one
//   array of max_size ints and nothing else, and std::bad_alloc when it cannot allocate.
//   -> CopyHasTheSameCapacityAndElements, CopyAllocatesOneArrayOfItsCapacity,
//      CopyThatCannotAllocateThrowsBadAlloc
// - The move constructor is lifo(lifo&& other) noexcept, and the copy constructor lifo(const
//   lifo& other), neither explicit; lifo(std::size_t) stays explicit, and push and pop as they
//   were.
//   -> DeclarationsAreTheTasks, EveryInitialisationMoves
// - Every sentence above, in programs of moves, copies, pushes, pops and destructions, stacks
//   moved from among them, copied, moved again, pushed onto and popped, with the next allocation
//   failing or not, on stacks of capacity 0, 1, a few and past 2^32.
//   -> ProgramsOfMovesMatchTheModel

#include "../lifo_checks.h"
#include "../lifo_model.h"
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
constexpr const char* no_copy_to_check =
    "lifo cannot be copied: this test checks the copy constructor that a movable lifo has beside "
    "its move. Bring your copy constructor from deep-copy, or apply its solution in your copy: cd "
    "exercises/movable/work && patch -p1 < ../../deep-copy/solution.patch";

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

TEST_P(MovableCaseTest, CopyHasTheSameCapacityAndElements)
{
    if constexpr (copyable) {
        lifo_checks::copy_has_the_same_capacity_and_elements<lifo>(GetParam());
    }
    else {
        FAIL() << no_copy_to_check;
    }
}

TEST_P(MovableCaseTest, CopyAllocatesOneArrayOfItsCapacity)
{
    if constexpr (copyable) {
        lifo_checks::copy_allocates_one_array_of_its_capacity<lifo>(GetParam());
    }
    else {
        FAIL() << no_copy_to_check;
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

TEST(MovableTest, EveryInitialisationMoves)
{
    if constexpr (movable) {
        lifo_checks::every_initialisation_moves<lifo>();
    }
    else {
        FAIL() << not_movable;
    }
}

// max_size is public: only const keeps a caller from changing the capacity behind the array's
// back, and keeps a move from taking it from the stack moved from.
TEST(MovableTest, CapacityStaysConst)
{
    EXPECT_TRUE(std::is_const_v<decltype(lifo::max_size)>)
        << "lifo::max_size is not const any more: any code may write stack.max_size = 4, and the "
           "stack then pushes past the end of an array of 3. Keep it const std::size_t: a stack "
           "moved from keeps its capacity, with no array.";
}

TEST(MovableTest, AssignmentsStayDeleted)
{
    EXPECT_FALSE((std::is_assignable_v<lifo&, const lifo&> || std::is_assignable_v<lifo&, lifo&>))
        << "lifo can be copy-assigned: leave the copy assignment deleted, as deep-copy did, "
           "since max_size is const, and declare no other";
    EXPECT_FALSE(std::is_move_assignable_v<lifo>)
        << "lifo can be move-assigned: delete the move assignment, for the reason that the copy "
           "assignment is deleted";
}

TEST(MovableTest, CopyThatCannotAllocateThrowsBadAlloc)
{
    if constexpr (copyable) {
        lifo_checks::copy_that_cannot_allocate_throws_bad_alloc<lifo>();
    }
    else {
        FAIL() << no_copy_to_check;
    }
}

// Programs of moves, copies, pushes, pops and destructions, stacks moved from among them, each
// checked against a model of the stacks after every statement.
TEST(MovableTest, ProgramsOfMovesMatchTheModel)
{
    if constexpr (movable) {
        lifo_model::check<lifo>({.moves = true, .moved_from_keeps_capacity = true});
    }
    else {
        FAIL() << not_movable;
    }
}

// What the task writes out of lifo's declarations, and keeps of src/'s and of deep-copy's.
TEST(MovableTest, DeclarationsAreTheTasks)
{
    lifo_checks::check_pins({lifo_checks::explicit_capacity_constructor<lifo>,
                             lifo_checks::no_assignment_from_values<lifo>,
                             lifo_checks::push_and_pop<lifo>, lifo_checks::copy_constructor<lifo>,
                             lifo_checks::move_constructor<lifo>});
}

} // namespace
