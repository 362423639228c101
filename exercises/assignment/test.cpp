// The tests of the exercise assignment: a lifo whose capacity is a private member, read through
// capacity(), with a copy assignment that leaves the stack as it was when it cannot allocate,
// and a move assignment that cannot fail, which releases the target's array and leaves the
// source safe to use and to destroy.
//
// Each test calls its body for lifo only once lifo can do what it needs: ../lifo_checks.h says
// why. Here that is capacity(), and the assignment that the test makes.
//
// Each sentence of the task, in exercises/README.md, and of the contracts, in solution.patch, and
// the tests that fail when an answer breaks it (sentence -> test):
//
// - The capacity is a private member, read through capacity().
//   -> CapacityIsPrivateAndReadThroughCapacity
// - The copy assignment gives the target other's capacity and a copy of its elements, in an
//   array of its own of exactly that capacity, and returns the target.
//   -> CopyGivesTheTargetTheSourcesCapacityAndElements, CopyReleasesTheTargetsArrayOnce,
//      CopyGivesTheTargetAnArrayOfTheSourcesCapacity
// - It copies the elements held, and reads no slot that was never written.
//   -> CopyReadsOnlyTheElementsHeld
// - It releases the array that the target held, once.
//   -> CopyReleasesTheTargetsArrayOnce
// - When the new array cannot be allocated, it throws std::bad_alloc and leaves the target as it
//   was: the same array, capacity and elements.
//   -> CopyThatCannotAllocateLeavesTheTargetAsItWas
// - A stack assigned to itself is left as it was.
//   -> CopyToItselfChangesNothing
// - The move assignment releases the target's array, and gives the target other's array,
//   capacity and elements, allocating nothing, and returns the target.
//   -> MoveGivesTheTargetTheSourcesCapacityAndElements,
//      MoveReleasesTheTargetsArrayAndAllocatesNothing
// - It leaves other holding nothing, and safe to use, to assign to and to destroy.
//   -> MoveGivesTheTargetTheSourcesCapacityAndElements,
//      MoveReleasesTheTargetsArrayAndAllocatesNothing
// - A stack moved to itself is left as it was.
//   -> MoveToItselfChangesNothing
// - The move assignment is noexcept.
//   -> MoveCannotThrow
// - The copy constructor, brought from movable, throws std::bad_alloc when it cannot allocate.
//   -> CopyConstructorThatCannotAllocateThrowsBadAlloc
// - The move constructor, brought from movable, moves however it is written: lifo
//   b(std::move(a)), lifo b = std::move(a), or passing a stack by value.
//   -> EveryInitialisationMoves
// - The members are declared as the task writes them: std::size_t capacity() const, lifo&
//   operator=(const lifo& other), lifo& operator=(lifo&& other) noexcept, or one lifo&
//   operator=(lifo other) noexcept for both, and no lifo& operator=(lifo& other); the
//   constructors as movable's, lifo(std::size_t) explicit, push and pop as they were.
//   -> DeclarationsAreTheTasks
// - Every sentence above, in programs of copy and move assignments, self-assignments among
//   them, copies, moves, pushes, pops and destructions, with the next allocation failing or not,
//   onto and from stacks of capacity 0, 1, a few and past 2^32, empty, partly filled, full and
//   moved from.
//   -> ProgramsOfAssignmentsMatchTheModel

#include "../lifo_checks.h"
#include "../lifo_model.h"
#include "counting_heap.h"
#include "stackdemo.h"

#include <concepts>
#include <cstddef>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using counting_heap::allocation_log;
using counting_heap::heap;
using lifo_checks::drain;
using lifo_checks::drained;
using lifo_checks::fill;
using lifo_checks::filling;

template <class stack>
concept has_capacity = requires(const stack& s)
{
    {
        s.capacity()
        } -> std::convertible_to<std::size_t>;
};

// A public data member that any code could read, and, once it is not const, write behind the
// array's back: max_size, or a capacity by one of the names that it is most often given.
template <class stack>
concept has_public_max_size = requires(stack& s)
{
    s.max_size;
};
template <class stack>
concept has_public_capacity_member = has_public_max_size<stack> || requires(stack& s)
{
    s.m_capacity;
} || requires(stack& s)
{
    s.capacity_;
} || requires(stack& s)
{
    s.m_max_size;
} || requires(stack& s)
{
    s.max_size_;
};

// Whether capacity() returns the capacity by value, a std::size_t, of a const stack as of
// another: no overload gives a reference through which the capacity could be changed.
template <class stack>
constexpr bool capacity_by_value()
{
    if constexpr (has_capacity<stack>) {
        return std::is_same_v<decltype(std::declval<const stack&>().capacity()), std::size_t> &&
               std::is_same_v<decltype(std::declval<stack&>().capacity()), std::size_t>;
    }
    return false;
}

// An assignment from a stack that is not const, beside the one from a const stack, which the
// task does not ask for: a = b would choose it for every b that is not const.
template <class stack>
concept assigns_from_a_stack_not_const = requires
{
    static_cast<stack& (stack::*)(stack&)>(&stack::operator=);
}
|| requires
{
    static_cast<stack& (stack::*)(stack&)&>(&stack::operator=);
};

constexpr const char* no_capacity =
    "lifo has no capacity() yet: make the capacity a private member that assignment can change, "
    "and read it through a member function, std::size_t capacity() const, in place of the public "
    "const max_size";
constexpr const char* not_copy_assignable =
    "lifo cannot be copy-assigned yet: declare a copy assignment, lifo& operator=(const lifo& "
    "other), in stackdemo.h in place of the deleted one, and define it in stackdemo.cpp";
constexpr const char* not_move_assignable =
    "lifo cannot be move-assigned yet: declare a move assignment, lifo& operator=(lifo&& other) "
    "noexcept, in stackdemo.h, and define it in stackdemo.cpp";

constexpr const char* not_copyable =
    "lifo cannot be copied: bring your copy constructor from movable, or apply its solution in "
    "your copy: cd exercises/assignment/work && patch -p1 < ../../movable/solution.patch";
constexpr const char* not_movable =
    "lifo cannot be moved: bring your move constructor from movable, or apply its solution in "
    "your copy: cd exercises/assignment/work && patch -p1 < ../../movable/solution.patch";

constexpr bool copy_assignable = has_capacity<lifo> && std::is_copy_assignable_v<lifo>;
constexpr bool move_assignable = has_capacity<lifo> && std::is_move_assignable_v<lifo>;

// What lifo lacks for a test that needs capacity() and an assignment that it cannot make yet.
// Once lifo has them all, no test calls it.
[[maybe_unused]] std::string lacking(bool assignable, const char* not_assignable)
{
    std::string missing = has_capacity<lifo> ? "" : no_capacity;
    if (!assignable) {
        missing += missing.empty() ? "" : "\n";
        missing += not_assignable;
    }
    return missing;
}

// Assigns source to target, by copy or by move as source is given, and checks that the
// assignment returns target, as an assignment of a built-in type does, so that a = b = c works.
template <class stack, class source_stack>
void assign(stack& target, source_stack&& source)
{
    if constexpr (lifo_checks::assignment_returns_the_stack<stack, source_stack&&>()) {
        const stack* returned = &(target = std::forward<source_stack>(source));
        EXPECT_EQ(returned, &target) << "an assignment returns the stack assigned to";
    }
    else {
        target = std::forward<source_stack>(source);
        ADD_FAILURE() << "an assignment returns lifo&, the stack assigned to, so that a = b = c "
                         "works; this one returns another type";
    }
}

template <class stack>
void capacity_is_as_constructed()
{
    for (const std::size_t capacity : {0U, 3U, 5U}) {
        const stack s(capacity);
        EXPECT_EQ(s.capacity(), capacity) << "the capacity of lifo(" << capacity << ")";
    }
}

TEST(AssignmentTest, CapacityIsPrivateAndReadThroughCapacity)
{
    EXPECT_FALSE(has_public_capacity_member<lifo>)
        << "lifo still has a public data member for its capacity: make the capacity a private "
           "member, so that only lifo's own members, the assignments among them, can change it";
    if constexpr (has_capacity<lifo>) {
        capacity_is_as_constructed<lifo>();
    }
    else {
        FAIL() << no_capacity;
    }
}

// A stack given another by assignment: the capacity and the elements of each, the first at the
// bottom.
struct assignment_case {
    std::string name;
    std::size_t target_capacity;
    std::vector<int> target_elements;
    std::size_t source_capacity;
    std::vector<int> source_elements;
};

void PrintTo(const assignment_case& c, std::ostream* os)
{
    *os << c.name << ": a stack of capacity " << c.target_capacity << " with "
        << c.target_elements.size() << " elements given one of capacity " << c.source_capacity
        << " with " << c.source_elements.size() << " elements";
}

auto assignment_cases()
{
    return testing::Values(
        assignment_case{"ToLargerCapacity", 2, {1, 2}, 5, {3, 4, 5}},
        assignment_case{"ToSmallerCapacity", 5, {1, 2, 3, 4}, 2, {5}},
        assignment_case{"ToEqualCapacity", 3, {1}, 3, {4, 5, 6}},
        assignment_case{"FromEmpty", 3, {1, 2}, 4, {}},
        assignment_case{"FromNoCapacity", 3, {1, 2, 3}, 0, {}},
        assignment_case{"ToNoCapacity", 0, {}, 3, {7, 8}},
        assignment_case{
            "FromMoreElementsThan16BitsCount", 3, {1}, 65537, lifo_checks::filling(65537)});
}

std::string assignment_case_name(const testing::TestParamInfo<assignment_case>& c)
{
    return c.param.name;
}

class AssignmentCaseTest : public testing::TestWithParam<assignment_case> {};

template <class stack>
void copy_gives_the_target_the_sources_capacity_and_elements(const assignment_case& c)
{
    stack target(c.target_capacity);
    fill(target, c.target_elements);
    stack source(c.source_capacity);
    fill(source, c.source_elements);
    assign(target, std::as_const(source));
    EXPECT_EQ(target.capacity(), c.source_capacity);
    EXPECT_EQ(drain(target), drained(c.source_capacity, c.source_elements))
        << "popped from the target";
    // Filled again, the target writes to every slot of its array: an array too small for its
    // capacity shows, under AddressSanitizer, as a heap-buffer-overflow here. Two stacks that
    // shared one array would each see the other's writes.
    fill(target, filling(c.source_capacity));
    EXPECT_EQ(source.capacity(), c.source_capacity)
        << "the source's, which copying leaves as it was";
    EXPECT_EQ(drain(source), drained(c.source_capacity, c.source_elements))
        << "popped from the source, after the target was filled again";
    EXPECT_EQ(drain(target), drained(c.source_capacity, filling(c.source_capacity)))
        << "popped from the target, filled again";
}

// Between stacks of unequal capacity, the target gets a new array of the source's capacity: one
// that kept the target's own array would hold more or fewer ints than its capacity says. Between
// stacks of equal capacity, the target's own array may serve.
template <class stack>
void copy_gives_the_target_an_array_of_the_sources_capacity(const assignment_case& c)
{
    stack target(c.target_capacity);
    fill(target, c.target_elements);
    stack source(c.source_capacity);
    fill(source, c.source_elements);
    const allocation_log before = heap;
    assign(target, std::as_const(source));
    const allocation_log after = heap;
    if (c.target_capacity == c.source_capacity && after.array_news == before.array_news) {
        return;
    }
    EXPECT_EQ(after.array_news, before.array_news + 1)
        << "a copy assignment to a stack of another capacity allocates one array";
    EXPECT_EQ(after.last_array_bytes, c.source_capacity * sizeof(int))
        << "a copy assignment's new array holds the source's capacity of ints, and no more";
}

TEST_P(AssignmentCaseTest, CopyGivesTheTargetAnArrayOfTheSourcesCapacity)
{
    if constexpr (copy_assignable) {
        copy_gives_the_target_an_array_of_the_sources_capacity<lifo>(GetParam());
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

TEST_P(AssignmentCaseTest, CopyGivesTheTargetTheSourcesCapacityAndElements)
{
    if constexpr (copy_assignable) {
        copy_gives_the_target_the_sources_capacity_and_elements<lifo>(GetParam());
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

template <class stack>
void move_gives_the_target_the_sources_capacity_and_elements(const assignment_case& c)
{
    stack target(c.target_capacity);
    fill(target, c.target_elements);
    stack source(c.source_capacity);
    fill(source, c.source_elements);
    assign(target, std::move(source));
    EXPECT_EQ(target.capacity(), c.source_capacity);
    EXPECT_EQ(drain(target), drained(c.source_capacity, c.source_elements))
        << "popped from the target";
    fill(target, filling(c.source_capacity));
    EXPECT_EQ(drain(target), drained(c.source_capacity, filling(c.source_capacity)))
        << "popped from the target, filled again";

    // The stack moved from holds nothing, and with no array it takes nothing: a pop gives 0, and
    // a push is dropped. A push or a pop through a pointer left null, or left to the array that
    // the target took, ends the test with a sanitizer's report. Given a stack, it is as good as
    // any other.
    const std::vector<int> nothing = drained(source.capacity(), {});
    EXPECT_EQ(drain(source), nothing) << "popped from the stack moved from";
    fill(source, filling(source.capacity() + 1));
    EXPECT_EQ(drain(source), nothing) << "popped from the stack moved from, after pushes";
    source = stack(2);
    fill(source, {1, 2});
    EXPECT_EQ(drain(source), drained(2, {1, 2}))
        << "popped from the stack moved from, once given a stack of capacity 2 and filled";
}

TEST_P(AssignmentCaseTest, MoveGivesTheTargetTheSourcesCapacityAndElements)
{
    if constexpr (move_assignable) {
        move_gives_the_target_the_sources_capacity_and_elements<lifo>(GetParam());
    }
    else {
        FAIL() << lacking(std::is_move_assignable_v<lifo>, not_move_assignable);
    }
}

// Assigns a stack of the case's source to one of its target while the slots of the source's array
// at and above its count are unreadable: a copy of all the source's slots reads those never
// written, and ends the test with AddressSanitizer's report of a use-after-poison.
template <class stack>
void copy_reads_only_the_elements_held(const assignment_case& c)
{
    lifo_checks::copy_reads_only_the_elements_held<stack>(
        c.source_capacity, c.source_elements, [&c](const stack& source) {
            stack target(c.target_capacity);
            fill(target, c.target_elements);
            target = source; // reads no slot at or above the source's count
        });
}

TEST_P(AssignmentCaseTest, CopyReadsOnlyTheElementsHeld)
{
    if constexpr (copy_assignable) {
        copy_reads_only_the_elements_held<lifo>(GetParam());
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

INSTANTIATE_TEST_SUITE_P(Assignments, AssignmentCaseTest, assignment_cases(), assignment_case_name);

// Copies a stack of capacity 5 to one of capacity 3, and checks with the counting heap that the
// assignment allocates one array of 5 ints and releases the target's old one, and that each
// array is released once.
template <class stack>
void copy_releases_the_targets_array_once()
{
    const allocation_log start = heap;
    {
        stack target(3);
        const void* target_array = heap.last_array;
        fill(target, {1});
        stack source(5);
        fill(source, {1, 2});
        const allocation_log filled = heap;
        target = std::as_const(source);
        const allocation_log assigned = heap;
        // Before the stacks go, so that a failure is shown ahead of a sanitizer's report of an
        // array released twice.
        EXPECT_EQ(assigned.array_news, filled.array_news + 1)
            << "a copy assignment allocates one array";
        EXPECT_EQ(assigned.last_array_bytes, 5 * sizeof(int))
            << "a copy assignment's array holds the source's capacity in ints";
        EXPECT_EQ(assigned.array_deletes, filled.array_deletes + 1)
            << "a copy assignment releases one array, the target's old one";
        EXPECT_EQ(assigned.last_array_deleted, target_array)
            << "the array that a copy assignment releases is the one that the target held";
        EXPECT_EQ(assigned.scalar_news, filled.scalar_news)
            << "a copy assignment allocates nothing with new, beside its array";
        EXPECT_EQ(assigned.scalar_deletes, filled.scalar_deletes)
            << "a copy assignment releases nothing with delete";
    }
    const allocation_log destroyed = heap;
    EXPECT_EQ(destroyed.array_deletes - start.array_deletes,
              destroyed.array_news - start.array_news)
        << "every array allocated is released, once, when both stacks are gone";
}

TEST(AssignmentTest, CopyReleasesTheTargetsArrayOnce)
{
    if constexpr (copy_assignable) {
        copy_releases_the_targets_array_once<lifo>();
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

// Copies a stack of capacity 5 to one of capacity 3 while the heap cannot give an array: the
// assignment must throw std::bad_alloc and leave the target as it was, with its array, its
// capacity and its elements.
template <class stack>
void copy_that_cannot_allocate_leaves_the_target_as_it_was()
{
    if constexpr (!lifo_checks::may_throw_assign_from<stack, const stack&>()) {
        // The assignment is not tried: the exception would end the program in std::terminate.
        FAIL() << "a copy assignment of lifo cannot throw, as far as its type says: it is "
                  "declared noexcept, with the copy that it takes its argument by, if it takes "
                  "one. It allocates an array, which may fail, and its contract says that it then "
                  "throws std::bad_alloc; an exception that leaves a noexcept function calls "
                  "std::terminate, which ends the program.";
    }
    stack target(3);
    fill(target, {1, 2});
    stack source(5);
    fill(source, {7, 8, 9, 10});
    const allocation_log before = heap;
    bool threw = false;
    counting_heap::fail_next_array = true;
    try {
        target = std::as_const(source);
    }
    catch (const std::bad_alloc&) {
        threw = true;
    }
    const bool asked_for_an_array = !counting_heap::fail_next_array;
    counting_heap::fail_next_array = false;
    const allocation_log after = heap;

    ASSERT_TRUE(asked_for_an_array)
        << "the copy assignment allocated no array: a stack of capacity 3 given one of capacity 5 "
           "needs an array of its own, of 5 ints";
    EXPECT_TRUE(threw) << "the copy assignment could not allocate its array, and did not throw "
                          "std::bad_alloc: its caller cannot tell that nothing was assigned";
    ASSERT_EQ(after.array_deletes, before.array_deletes)
        << "a copy assignment that cannot allocate releases nothing: the target keeps its array, "
           "and its elements in it";
    EXPECT_EQ(target.capacity(), 3U) << "the target's, as it was";
    EXPECT_EQ(drain(target), drained(3, {1, 2})) << "popped from the target, as it was";
    EXPECT_EQ(drain(source), drained(5, {7, 8, 9, 10})) << "popped from the source, as it was";
}

TEST(AssignmentTest, CopyThatCannotAllocateLeavesTheTargetAsItWas)
{
    if constexpr (copy_assignable) {
        copy_that_cannot_allocate_leaves_the_target_as_it_was<lifo>();
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

template <class stack>
void copy_to_itself_changes_nothing()
{
    stack s(4);
    fill(s, {1, 2, 3});
    // Through a reference, as a self-assignment happens in real code, a[i] = a[j] with i == j.
    const stack& same = s;
    s = same;
    EXPECT_EQ(s.capacity(), 4U);
    EXPECT_EQ(drain(s), drained(4, {1, 2, 3})) << "popped from the stack assigned to itself";
}

TEST(AssignmentTest, CopyToItselfChangesNothing)
{
    if constexpr (copy_assignable) {
        copy_to_itself_changes_nothing<lifo>();
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo>, not_copy_assignable);
    }
}

TEST(AssignmentTest, MoveCannotThrow)
{
    if constexpr (std::is_move_assignable_v<lifo>) {
        EXPECT_TRUE((lifo_checks::nothrow_assign_from<lifo, lifo&&>()))
            << "a lifo's move assignment may throw, as far as its type says: declare it noexcept. "
               "(A lifo that has a copy assignment and no move assignment is assigned by copying, "
               "which may throw.)";
    }
    else {
        FAIL() << not_move_assignable;
    }
}

// Moves a stack of capacity 5 to one of capacity 3, and checks with the counting heap that the
// assignment allocates nothing and releases the target's array, that the stack moved from
// releases nothing, and that the target releases the array it took.
template <class stack>
void move_releases_the_targets_array_and_allocates_nothing()
{
    const void* target_array = nullptr;
    const void* source_array = nullptr;
    allocation_log filled;
    allocation_log assigned;
    allocation_log source_destroyed;
    int top = 0;
    {
        stack target(3);
        target_array = heap.last_array;
        fill(target, {1});
        {
            stack source(5);
            source_array = heap.last_array;
            fill(source, {1, 2});
            filled = heap;
            target = std::move(source);
            assigned = heap;
        }
        source_destroyed = heap;
        // Before the target goes, so that a failure is shown ahead of a sanitizer's report of an
        // array released twice.
        EXPECT_EQ(assigned.array_news, filled.array_news)
            << "a move assignment allocates no array; a lifo with a copy assignment and no move "
               "assignment is assigned by copying";
        EXPECT_EQ(assigned.array_deletes, filled.array_deletes + 1)
            << "a move assignment releases one array, with delete[]";
        EXPECT_EQ(assigned.last_array_deleted, target_array)
            << "the array that a move assignment releases is the one that the target held";
        EXPECT_EQ(assigned.scalar_news, filled.scalar_news)
            << "a move assignment allocates nothing with new";
        EXPECT_EQ(assigned.scalar_deletes, filled.scalar_deletes)
            << "a move assignment releases nothing with delete";
        EXPECT_EQ(source_destroyed.array_deletes, assigned.array_deletes)
            << "the stack moved from releases nothing";
        top = target.pop();
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(top, 2) << "popped from the target";
    EXPECT_EQ(destroyed.array_deletes, source_destroyed.array_deletes + 1)
        << "the target releases one array";
    EXPECT_EQ(destroyed.last_array_deleted, source_array)
        << "the array that the target releases is the one it took";
}

TEST(AssignmentTest, MoveReleasesTheTargetsArrayAndAllocatesNothing)
{
    if constexpr (move_assignable) {
        move_releases_the_targets_array_and_allocates_nothing<lifo>();
    }
    else {
        FAIL() << lacking(std::is_move_assignable_v<lifo>, not_move_assignable);
    }
}

template <class stack>
void move_to_itself_changes_nothing()
{
    stack s(4);
    fill(s, {1, 2, 3});
    stack& same = s;
    const allocation_log before = heap;
    s = std::move(same);
    const allocation_log after = heap;
    ASSERT_EQ(after.array_deletes, before.array_deletes)
        << "a stack moved to itself releases nothing: it keeps its array, and its elements in it";
    EXPECT_EQ(s.capacity(), 4U);
    EXPECT_EQ(drain(s), drained(4, {1, 2, 3})) << "popped from the stack moved to itself";
}

TEST(AssignmentTest, MoveToItselfChangesNothing)
{
    if constexpr (move_assignable) {
        move_to_itself_changes_nothing<lifo>();
    }
    else {
        FAIL() << lacking(std::is_move_assignable_v<lifo>, not_move_assignable);
    }
}

TEST(AssignmentTest, CopyConstructorThatCannotAllocateThrowsBadAlloc)
{
    if constexpr (has_capacity<lifo> && std::is_copy_constructible_v<lifo>) {
        lifo_checks::copy_that_cannot_allocate_throws_bad_alloc<lifo>();
    }
    else {
        FAIL() << lacking(std::is_copy_constructible_v<lifo>, not_copyable);
    }
}

TEST(AssignmentTest, EveryInitialisationMoves)
{
    if constexpr (has_capacity<lifo> && std::is_move_constructible_v<lifo>) {
        lifo_checks::every_initialisation_moves<lifo>();
    }
    else {
        FAIL() << lacking(std::is_move_constructible_v<lifo>, not_movable);
    }
}

// Programs of copy and move assignments, self-assignments, copies, moves, pushes, pops and
// destructions, on stacks of every capacity and fill, moved from among them, each with the next
// allocation failing or not, each checked against a model of the stacks after every statement.
TEST(AssignmentTest, ProgramsOfAssignmentsMatchTheModel)
{
    if constexpr (copy_assignable && move_assignable) {
        lifo_model::check<lifo>({.moves = true, .moved_from_keeps_capacity = false});
    }
    else {
        FAIL() << lacking(std::is_copy_assignable_v<lifo> && std::is_move_assignable_v<lifo>,
                          std::is_copy_assignable_v<lifo> ? not_move_assignable
                                                          : not_copy_assignable);
    }
}

// What the task writes out of lifo's declarations, and keeps of src/'s and of movable's. A
// single assignment that takes its argument by value, lifo& operator=(lifo other) noexcept,
// serves as both.
TEST(AssignmentTest, DeclarationsAreTheTasks)
{
    using lifo_checks::assignment_returns_the_stack;
    lifo_checks::check_pins(
        {lifo_checks::explicit_capacity_constructor<lifo>,
         lifo_checks::no_assignment_from_values<lifo>,
         lifo_checks::push_and_pop<lifo>,
         lifo_checks::copy_constructor<lifo>,
         lifo_checks::move_constructor<lifo>,
         {capacity_by_value<lifo>(), "the capacity is read through std::size_t capacity() const, "
                                     "which returns it by value, and "
                                     "through no other overload"},
         {assignment_returns_the_stack<lifo, const lifo&>() &&
              assignment_returns_the_stack<lifo, lifo&>() &&
              assignment_returns_the_stack<lifo, lifo&&>(),
          "a = b and a = std::move(b) compile, and return lifo&, the stack assigned to, for a b "
          "that is const as for another"},
         {lifo_checks::may_throw_assign_from<lifo, const lifo&>(),
          "the copy assignment is lifo& operator=(const lifo& other), not noexcept: it throws "
          "std::bad_alloc when it cannot allocate"},
         {lifo_checks::nothrow_assign_from<lifo, lifo&&>(),
          "the move assignment is lifo& operator=(lifo&& other) noexcept"},
         {!assigns_from_a_stack_not_const<lifo>,
          "lifo declares no lifo& operator=(lifo& other): a = b copies through lifo& "
          "operator=(const lifo& other), whatever b is"}});
}

} // namespace
