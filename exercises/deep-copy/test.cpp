// The tests of the exercise deep-copy: a lifo that can be copied, each copy with an array of its
// own that holds the same elements.
//
// Each test calls its body for lifo only once lifo can be copied: ../lifo_checks.h says why.
//
// Each sentence of the task, in exercises/README.md, and of the copy constructor's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test):
//
// - The copy has the same max_size, and holds the same elements in the same order.
//   -> CopyHasTheSameCapacityAndElements
// - It copies the elements below the count only: the slots above it were never written.
//   -> CopyReadsOnlyTheElementsHeld
// - It allocates one array of its own, of max_size ints, and nothing else, whatever its fill and
//   its capacity: no scratch array, no spare int for a stack of no capacity.
//   -> CopyAllocatesOneArrayOfItsCapacity, EachStackAllocatesAndReleasesItsOwnArray;
//      CopyHasTheSameCapacityAndElements fills it
// - Each stack releases its own array, once.
//   -> EachStackAllocatesAndReleasesItsOwnArray
// - A push or a pop on one stack never changes the other.
//   -> CopiesAreIndependent
// - It leaves the original as it was.
//   -> CopyHasTheSameCapacityAndElements, CopyThatCannotAllocateThrowsBadAlloc
// - It throws std::bad_alloc as the constructor does, so it is not noexcept.
//   -> CopyThatCannotAllocateThrowsBadAlloc
// - The copy assignment stays deleted, and no other assignment is declared.
//   -> CopyAssignmentStaysDeleted
// - The copy constructor is lifo(const lifo& other), not explicit and not noexcept;
// lifo(std::size_t)
//   stays explicit, and push and pop as they were.
//   -> DeclarationsAreTheTasks
// - A stack initialised from an rvalue is copied: no move constructor is declared.
//   -> DeclarationsAreTheTasks, ProgramsOfCopiesMatchTheModel
// - Every sentence above, in programs of copies, pushes, pops and destructions, with the next
//   allocation failing or not, on stacks of capacity 0, 1, a few and past 2^32.
//   -> ProgramsOfCopiesMatchTheModel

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
using lifo_checks::fill;
using lifo_checks::stack_case;

constexpr bool copyable = std::is_copy_constructible_v<lifo>;
constexpr const char* not_copyable =
    "lifo cannot be copied yet: declare a copy constructor, lifo(const lifo& other), in "
    "stackdemo.h, and define it in stackdemo.cpp";

class DeepCopyCaseTest : public testing::TestWithParam<stack_case> {};

TEST_P(DeepCopyCaseTest, CopyHasTheSameCapacityAndElements)
{
    if constexpr (copyable) {
        lifo_checks::copy_has_the_same_capacity_and_elements<lifo>(GetParam());
    }
    else {
        FAIL() << not_copyable;
    }
}

// A copy of all max_size slots reads those never written, and ends the test with
// AddressSanitizer's report of a use-after-poison in the copy constructor.
template <class stack>
void copy_reads_only_the_elements_held(const stack_case& c)
{
    lifo_checks::copy_reads_only_the_elements_held<stack>(
        c.capacity, c.elements, [](const stack& original) {
            const stack copy(original); // reads no slot at or above the original's count
        });
}

TEST_P(DeepCopyCaseTest, CopyReadsOnlyTheElementsHeld)
{
    if constexpr (copyable) {
        copy_reads_only_the_elements_held<lifo>(GetParam());
    }
    else {
        FAIL() << not_copyable;
    }
}

TEST_P(DeepCopyCaseTest, CopyAllocatesOneArrayOfItsCapacity)
{
    if constexpr (copyable) {
        lifo_checks::copy_allocates_one_array_of_its_capacity<lifo>(GetParam());
    }
    else {
        FAIL() << not_copyable;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, DeepCopyCaseTest, lifo_checks::stack_cases(),
                         lifo_checks::case_name);

TEST(DeepCopyTest, CopiesAreIndependent)
{
    if constexpr (copyable) {
        lifo_checks::copies_are_independent<lifo>();
    }
    else {
        FAIL() << not_copyable;
    }
}

template <class stack>
void each_stack_allocates_and_releases_its_own_array()
{
    // No assertion is made until the stacks are gone: one that fails allocates and releases
    // memory of GoogleTest's own, which the heap would count as the stacks'.
    const void* original_array = nullptr;
    allocation_log filled;
    allocation_log copied;
    allocation_log copy_destroyed;
    int top = 0;
    {
        stack original(5);
        original_array = heap.last_array;
        fill(original, {1, 2});
        filled = heap;
        {
            stack copy(original);
            copied = heap;
            top = copy.pop();
        }
        copy_destroyed = heap;
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(top, 2) << "popped from the copy";
    EXPECT_EQ(copied.array_news, filled.array_news + 1) << "a copy allocates one array";
    EXPECT_EQ(copied.last_array_bytes, 5 * sizeof(int)) << "a copy's array holds max_size ints";
    EXPECT_NE(copied.last_array, original_array) << "a copy's array is its own, not the original's";
    EXPECT_EQ(copied.scalar_news, filled.scalar_news) << "a copy allocates nothing with new";

    EXPECT_EQ(copy_destroyed.array_deletes, copied.array_deletes + 1)
        << "the copy releases one array, with delete[]";
    EXPECT_EQ(copy_destroyed.last_array_deleted, copied.last_array)
        << "the copy releases its own array";
    EXPECT_EQ(copy_destroyed.scalar_deletes, filled.scalar_deletes)
        << "the copy releases nothing with delete";
    EXPECT_EQ(destroyed.array_deletes, copy_destroyed.array_deletes + 1)
        << "the original releases one array, with delete[]";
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

// The capacity is const, so an assignment that gave a stack another's elements would keep its own
// capacity, too small for them, or too large for its array.
// From a const stack, from another and from an rvalue: an added lifo& operator=(lifo&) is an
// assignment too.
TEST(DeepCopyTest, CopyAssignmentStaysDeleted)
{
    EXPECT_FALSE((std::is_assignable_v<lifo&, const lifo&> || std::is_assignable_v<lifo&, lifo&> ||
                  std::is_assignable_v<lifo&, lifo&&>))
        << "lifo can be assigned, and its max_size is const, so an assignment cannot give it the "
           "capacity of the stack it copies: leave the copy assignment deleted, and declare no "
           "other. The exercise assignment makes the capacity a member that assignment can "
           "change.";
}

// What the task writes out of lifo's declarations, and keeps of src/'s.
TEST(DeepCopyTest, DeclarationsAreTheTasks)
{
    lifo_checks::check_pins(
        {lifo_checks::explicit_capacity_constructor<lifo>,
         lifo_checks::no_assignment_from_values<lifo>,
         lifo_checks::push_and_pop<lifo>,
         lifo_checks::copy_constructor<lifo>,
         {std::is_same_v<decltype(lifo::max_size), const std::size_t>,
          "max_size stays a public const std::size_t"},
         {std::is_convertible_v<lifo&&, lifo>,
          "a stack initialised from an rvalue, lifo b(std::move(a)); or lifo b = std::move(a);, is "
          "copied: declare no move constructor. A defaulted one would share the array, and a "
          "deleted one stops both from compiling."}});
}

TEST(DeepCopyTest, CopyThatCannotAllocateThrowsBadAlloc)
{
    if constexpr (copyable) {
        lifo_checks::copy_that_cannot_allocate_throws_bad_alloc<lifo>();
    }
    else {
        FAIL() << not_copyable;
    }
}

// Programs of copies, pushes, pops and destructions, and of copies of rvalues, which copy too,
// each checked against a model of the stacks after every statement.
TEST(DeepCopyTest, ProgramsOfCopiesMatchTheModel)
{
    if constexpr (copyable) {
        lifo_model::check<lifo>({.moves = false, .moved_from_keeps_capacity = true});
    }
    else {
        FAIL() << not_copyable;
    }
}

} // namespace
