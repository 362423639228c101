// The tests of the exercise smart-owner: a lifo whose array a std::unique_ptr owns, moved by the
// compiler's own move, and left by it a stack that is safe to use and to destroy.
//
// Each test calls its body for lifo only once lifo can do what it checks: ../lifo_checks.h says
// why.
//
// Each sentence of the task, in exercises/README.md, and of the class's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test):
//
// - A std::unique_ptr<int[]> owns the array, and releases it with delete[].
//   -> StackAllocatesOneArrayAndReleasesItWithDeleteArray
// - lifo declares none of the five, so the compiler's move is there, cannot throw, and allocates
//   nothing, however the move is written. (That lifo declares none is for the learner to keep.)
//   -> MoveTakesTheArrayAndAllocatesNothing, BothStacksAreSoundAfterAMove,
//      EveryInitialisationMoves
// - Every behaviour of lifo is kept: one array, never shared by two stacks, a push onto a full
//   stack dropped, and a const capacity, which keeps a stack from being assigned.
//   -> StackAllocatesOneArrayAndReleasesItWithDeleteArray, CopiesNeverShareAnArray,
//      PushOnAFullStackIsDropped, CapacityStaysConst
// - A stack moved from is safe: a pop on it returns 0, a push onto it is dropped, and it keeps
//   its capacity.
//   -> BothStacksAreSoundAfterAMove
// - lifo(std::size_t) stays explicit, push and pop as they were; the compiler's move is neither
//   explicit nor throws, and its assignments are deleted.
//   -> DeclarationsAreKept
// - Every behaviour of lifo, and of a stack moved from, in programs of moves, pushes, pops and
//   destructions, with the next allocation failing or not, on stacks of capacity 0, 1, a few and
//   past 2^32: one array of exactly its capacity in ints, for capacity 0 too, and std::bad_alloc
//   when it cannot be allocated.
//   -> ProgramsOfMovesMatchTheModel, and the class's own tests, LifoScriptTest and
//      LifoAllocationTest

#include "../lifo_checks.h"
#include "../lifo_model.h"
#include "counting_heap.h"
#include "stackdemo.h"

#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

using counting_heap::allocation_log;
using counting_heap::heap;

constexpr bool movable = std::is_move_constructible_v<lifo>;
constexpr const char* not_movable =
    "lifo cannot be moved yet. The compiler declares no move constructor for a class that "
    "declares a copy constructor, a copy assignment, a move assignment or a destructor: let a "
    "std::unique_ptr<int[]> own the array, and remove the destructor and the deleted copies.";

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
    if constexpr (movable) {
        EXPECT_TRUE(std::is_nothrow_move_constructible_v<lifo>)
            << "a lifo's move may throw, as far as its type says. The compiler's own move of a "
               "unique_ptr and two numbers cannot; a move constructor of lifo's own may, unless "
               "it is declared noexcept, and so may a copy constructor that moves a lifo that "
               "declares no move constructor.";
        lifo_checks::move_takes_the_array_and_allocates_nothing<lifo>();
    }
    else {
        FAIL() << not_movable;
    }
}

// Constructs a stack, uses it and destroys it, and checks with the counting heap that it
// allocates one array with new[], and nothing with new, and releases that array, once, with
// delete[], and nothing with delete. Releasing an array from new[] with delete is undefined
// behaviour, which the counting heap's operator delete, being malloc's free, would let pass
// unseen.
TEST(SmartOwnerTest, StackAllocatesOneArrayAndReleasesItWithDeleteArray)
{
    // No assertion is made until the stack is gone: one that fails allocates and releases
    // memory of GoogleTest's own, which the heap would count as the stack's.
    const allocation_log before = heap;
    allocation_log constructed;
    {
        lifo stack(5);
        constructed = heap;
        stack.push(1);
        static_cast<void>(stack.pop());
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(constructed.array_news, before.array_news + 1) << "a stack allocates one array";
    EXPECT_EQ(constructed.scalar_news, before.scalar_news)
        << "and nothing with new"
        << (constructed.scalar_news > before.scalar_news
                ? ": a std::shared_ptr, for one, allocates the count of its owners so"
                : "");
    const std::size_t with_delete = destroyed.scalar_deletes - constructed.scalar_deletes;
    const std::size_t with_delete_array = destroyed.array_deletes - constructed.array_deletes;
    EXPECT_EQ(with_delete_array, 1U)
        << "arrays that the stack released with delete[]"
        << (with_delete_array == 0 && with_delete > 0
                ? ": it released something with delete instead, as a std::unique_ptr<int> "
                  "releases what it owns. A std::unique_ptr<int[]> releases it with delete[], "
                  "as an array from new[] needs."
                : "");
    if (with_delete_array == 1) {
        EXPECT_EQ(destroyed.last_array_deleted, constructed.last_array)
            << "the array that the stack released with delete[] is the one it allocated";
    }
    EXPECT_EQ(with_delete, 0U) << "objects that the stack released with delete";
}

// A lifo that can be copied gives each copy an array of its own. The compiler's copy of a
// std::shared_ptr shares the array instead; a std::unique_ptr cannot be copied, so neither can a
// lifo that holds one, which passes here with nothing to check.
// A full stack that owns its array drops a push, as lifo always has: the owner changes who
// releases the array, and nothing of what a push or a pop does.
TEST(SmartOwnerTest, PushOnAFullStackIsDropped)
{
    lifo stack(2);
    lifo_checks::fill(stack, {1, 2});
    stack.push(3);
    EXPECT_EQ(lifo_checks::drain(stack), lifo_checks::drained(2, {1, 2}))
        << "a push onto a full stack is dropped, and leaves its elements as they were";
}

TEST(SmartOwnerTest, CopiesNeverShareAnArray)
{
    if constexpr (std::is_copy_constructible_v<lifo>) {
        lifo_checks::copies_are_independent<lifo>();
    }
}

TEST(SmartOwnerTest, EveryInitialisationMoves)
{
    if constexpr (!movable) {
        FAIL() << not_movable;
    }
    else if constexpr (!std::is_convertible_v<lifo&&, lifo>) {
        FAIL() << "lifo can be moved by direct-initialisation alone, lifo b(std::move(a)): "
                  "copy-initialisation, lifo b = std::move(a), and passing a stack by value take "
                  "no explicit constructor, and lifo's move constructor is explicit. The "
                  "compiler's own is not: declare none.";
    }
    else {
        lifo_checks::every_initialisation_moves<lifo>();
    }
}

// max_size is public: only const keeps a caller from changing the capacity behind the array's
// back.
TEST(SmartOwnerTest, CapacityStaysConst)
{
    EXPECT_TRUE(std::is_const_v<decltype(lifo::max_size)>)
        << "lifo::max_size is not const any more: any code may write stack.max_size = 4, and the "
           "stack then pushes past the end of an array of 3; and the compiler now declares a move "
           "assignment, which lifo did not have. Keep it const std::size_t.";
}

// Programs of moves, pushes, pops and destructions, stacks moved from among them, each checked
// against a model of the stacks after every statement: every behaviour of lifo, kept.
TEST(SmartOwnerTest, ProgramsOfMovesMatchTheModel)
{
    if constexpr (movable) {
        lifo_model::check<lifo>({.moves = true, .moved_from_keeps_capacity = true});
    }
    else {
        FAIL() << not_movable;
    }
}

// What lifo's declarations keep of src/'s, and what the compiler declares: a move that is
// neither explicit nor throws, and no assignment. A copy of one's own, as movable's answer has,
// is no fault of a stack's.
TEST(SmartOwnerTest, DeclarationsAreKept)
{
    lifo_checks::check_pins(
        {lifo_checks::explicit_capacity_constructor<lifo>,
         lifo_checks::no_assignment_from_values<lifo>,
         lifo_checks::push_and_pop<lifo>,
         lifo_checks::move_constructor<lifo>,
         {!std::is_assignable_v<lifo&, const lifo&> && !std::is_assignable_v<lifo&, lifo&> &&
              !std::is_assignable_v<lifo&, lifo&&>,
          "lifo can be assigned, where its const max_size keeps the compiler from declaring an "
          "assignment: declare none"}});
}

} // namespace
