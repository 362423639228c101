// What the exercises on lifo check a stack with: filling and draining it, the table of stacks
// that a copy or a move starts from, and the checks of a copy and of a move that several
// exercises share.
//
// Each check is a function template of the stack's type, which a test calls for lifo only once
// lifo can do what the check needs. A template's body is compiled only when it is called, and a
// call that `if constexpr` discards is none, so the tests compile against a lifo that cannot do
// it yet, and fail there with a message that says what is missing.

#ifndef LIFO_CHECKS_H
#define LIFO_CHECKS_H

#include "address_sanitizer.h"
#include "counting_heap.h"
#include "lifo_capacity.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lifo_checks {

// One thing that a task says of lifo's declarations, which the compiler tells: whether it holds,
// and the task's words.
struct pin {
    bool holds;
    const char* task_says;
};

// Checks each pin, and says what the task says of each that does not hold.
inline void check_pins(std::initializer_list<pin> pins)
{
    for (const pin& p : pins) {
        EXPECT_TRUE(p.holds) << p.task_says;
    }
}

// Whether making a stack from an argument of type from cannot throw, or may, as the type trait
// and the noexcept operator on the expression both tell. g++ 12 and clang++ 14 read a few
// declarations differently in one of the two, and a verdict holds under both compilers only
// where both readings agree; where they differ, neither holds.
template <class stack, class from>
constexpr bool nothrow_from()
{
    if constexpr (std::is_constructible_v<stack, from>) {
        constexpr bool by_trait = std::is_nothrow_constructible_v<stack, from>;
        return noexcept(stack(std::declval<from>())) && by_trait;
    }
    return false;
}

template <class stack, class from>
constexpr bool may_throw_from()
{
    if constexpr (std::is_constructible_v<stack, from>) {
        return !std::is_nothrow_constructible_v<stack, from> &&
               !noexcept(stack(std::declval<from>()));
    }
    return false;
}

// The same of assigning an argument of type from to a stack.
template <class stack, class from>
constexpr bool nothrow_assign_from()
{
    if constexpr (std::is_assignable_v<stack&, from>) {
        constexpr bool by_trait = std::is_nothrow_assignable_v<stack&, from>;
        return noexcept(std::declval<stack&>() = std::declval<from>()) && by_trait;
    }
    return false;
}

template <class stack, class from>
constexpr bool may_throw_assign_from()
{
    if constexpr (std::is_assignable_v<stack&, from>) {
        return !std::is_nothrow_assignable_v<stack&, from> &&
               !noexcept(std::declval<stack&>() = std::declval<from>());
    }
    return false;
}

// Whether assigning an argument of type from to a stack gives back the stack, as lifo&.
template <class stack, class from>
constexpr bool assignment_returns_the_stack()
{
    if constexpr (std::is_assignable_v<stack&, from>) {
        return std::is_same_v<decltype(std::declval<stack&>() = std::declval<from>()), stack&>;
    }
    return false;
}

// push and pop as src/ declares them: void push(int v) and int pop(), and no other.
template <class stack>
concept push_and_pop_as_declared = requires
{
    static_cast<void (stack::*)(int)>(&stack::push);
    static_cast<int (stack::*)()>(&stack::pop);
};

// The constructor from a capacity, as src/ declares it: explicit, so that lifo s(5) makes a
// stack, and lifo s = 5, or a 5 passed where a lifo is asked for, does not compile.
template <class stack>
constexpr pin explicit_capacity_constructor{
    std::is_constructible_v<stack, std::size_t> && !std::is_convertible_v<std::size_t, stack> &&
        !std::is_default_constructible_v<stack>,
    "lifo keeps explicit lifo(std::size_t max_size_) and no default constructor: lifo s(5); makes "
    "a stack, and lifo s = 5; and lifo s; do not compile"};

template <class stack>
constexpr pin push_and_pop{
    push_and_pop_as_declared<stack>,
    "push and pop stay as src/ declares them: void push(int v) and int pop()"};

// The copy constructor, lifo(const lifo& other): not explicit, so that lifo b = a; and passing a
// stack by value copy, from a const stack as from another, and not noexcept, for it throws
// std::bad_alloc when it cannot allocate.
template <class stack>
constexpr pin copy_constructor{
    std::is_convertible_v<const stack&, stack> && std::is_convertible_v<stack&, stack> &&
        may_throw_from<stack, const stack&>() &&
        !std::is_constructible_v<stack, const stack&, std::size_t>,
    "the copy constructor is lifo(const lifo& other), neither explicit nor noexcept, and takes "
    "nothing more: lifo b = a; copies, from a const stack as from another, as passing a stack by "
    "value does, and a copy throws std::bad_alloc when it cannot allocate"};

// No assignment from anything but a stack: neither a list of values, nor a capacity.
template <class stack>
constexpr pin no_assignment_from_values{
    !std::is_assignable_v<stack&, std::initializer_list<int>> &&
        !std::is_assignable_v<stack&, std::size_t> && !std::is_assignable_v<stack&, int>,
    "lifo declares no assignment from a list of values, s = {1, 2}, nor from a number, s = 5: "
    "the task declares none"};

// The move constructor, lifo(lifo&& other) noexcept: not explicit, so that lifo b =
// std::move(a); and passing std::move(a) by value move.
template <class stack>
constexpr pin move_constructor{
    std::is_convertible_v<stack&&, stack> && nothrow_from<stack, stack&&>(),
    "the move constructor is lifo(lifo&& other) noexcept, not explicit: lifo b = std::move(a); "
    "moves, as passing std::move(a) by value does, and a move cannot throw"};

// Pushes the elements, the first at the bottom.
template <class stack>
void fill(stack& s, const std::vector<int>& elements)
{
    for (const int v : elements) {
        s.push(v);
    }
}

// Pops capacity + 1 times: the elements from the top, then 0 for each pop of the empty stack.
template <class stack>
std::vector<int> drain(stack& s)
{
    std::vector<int> popped;
    const std::size_t capacity = lifo_capacity::of(s);
    for (std::size_t i = 0; i <= capacity; ++i) {
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.Move): draining a stack moved from is a check.
        popped.push_back(s.pop());
    }
    return popped;
}

// What drain gives on a stack of that capacity that holds those elements, the first at the
// bottom.
inline std::vector<int> drained(std::size_t capacity, const std::vector<int>& elements)
{
    std::vector<int> popped(elements.rbegin(), elements.rend());
    popped.resize(capacity + 1, 0);
    return popped;
}

// The values 100, 101, ... that fill a stack of that capacity.
inline std::vector<int> filling(std::size_t capacity)
{
    std::vector<int> values(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
        values[i] = static_cast<int>(100 + i);
    }
    return values;
}

// Calls act while no one may read or write the count ints from first: the slots of a stack's
// array at and above its count, which were never written, so that nothing has a reason to read
// them. Under AddressSanitizer, an access to one ends the test with a report of a
// "use-after-poison" at the line that made it; without it, nothing is checked.
template <class action>
void with_unreadable_slots([[maybe_unused]] const int* first, [[maybe_unused]] std::size_t count,
                           action act)
{
#ifdef EXERCISES_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(first, count * sizeof(int));
#endif
    act();
#ifdef EXERCISES_ADDRESS_SANITIZER
    ASAN_UNPOISON_MEMORY_REGION(first, count * sizeof(int));
#endif
}

// Fills a stack of that capacity with the elements, then calls copy with it, as a const lifo&,
// while the slots of its array at and above its count, which were never written, are
// unreadable: a copy of all the slots reads them, and ends the test with AddressSanitizer's
// report of a use-after-poison at the line that read one. What those slots hold is no value at
// all, and nothing that push and pop show afterwards could tell.
template <class stack, class copying>
void copy_reads_only_the_elements_held(std::size_t capacity, const std::vector<int>& elements,
                                       copying copy)
{
    stack original(capacity);
    const auto* const array = static_cast<const int*>(counting_heap::heap.last_array);
    fill(original, elements);
    const std::size_t held = elements.size();
    with_unreadable_slots(array + held, capacity - held,
                          [&original, &copy] { copy(std::as_const(original)); });
}

// Copies a stack while the heap cannot give an array, and checks that the copy throws
// std::bad_alloc, as its contract says, releases nothing and leaves the original as it was. A
// copy constructor that is noexcept cannot let that exception out: it would end the program in
// std::terminate. That is told by the type, and then the copy is not tried.
template <class stack>
void copy_that_cannot_allocate_throws_bad_alloc()
{
    if constexpr (!may_throw_from<stack, const stack&>()) {
        ADD_FAILURE() << "lifo's copy constructor cannot throw, as far as its type says: it is "
                         "declared noexcept, or it is the compiler's own, which copies the "
                         "pointer and allocates nothing. A copy allocates an array of its own, "
                         "which may fail, and its contract says that it then throws "
                         "std::bad_alloc; an exception that leaves a noexcept function calls "
                         "std::terminate, which ends the program.";
    }
    else {
        using counting_heap::heap;
        stack original(3);
        fill(original, {1, 2});
        const counting_heap::allocation_log before = heap;
        bool threw = false;
        counting_heap::fail_next_array = true;
        try {
            const stack copy(original);
        }
        catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool asked_for_an_array = !counting_heap::fail_next_array;
        counting_heap::fail_next_array = false;
        const counting_heap::allocation_log after = heap;

        ASSERT_TRUE(asked_for_an_array)
            << "the copy allocated no array, where a copy has an array of its own, of max_size "
               "ints";
        EXPECT_TRUE(threw) << "the copy could not allocate its array, and did not throw "
                              "std::bad_alloc: its caller holds a stack with no array";
        EXPECT_EQ(after.array_deletes, before.array_deletes)
            << "a copy that cannot allocate releases no array";
        EXPECT_EQ(drain(original), drained(3, {1, 2}))
            << "popped from the original, which a copy that failed leaves as it was";
    }
}

// A stack to copy or move from: its capacity, and the elements it holds, the first at the
// bottom.
struct stack_case {
    std::string name;
    std::size_t capacity;
    std::vector<int> elements;
};

inline void PrintTo(const stack_case& c, std::ostream* os)
{
    *os << c.name << ": capacity " << c.capacity << ", " << c.elements.size() << " elements";
}

// Empty, partly filled, full, of no capacity, and full of more elements than a 16-bit index
// reaches, each named for the test's name.
inline auto stack_cases()
{
    return testing::Values(stack_case{"Empty", 3, {}}, stack_case{"PartlyFilled", 5, {1, 2, 3}},
                           stack_case{"Full", 3, {7, 8, 9}}, stack_case{"OfNoCapacity", 0, {}},
                           stack_case{"MoreElementsThan16BitsCount", 65537, filling(65537)});
}

inline std::string case_name(const testing::TestParamInfo<stack_case>& c)
{
    return c.param.name;
}

// Copies a stack of the case, and checks that the copy has the same capacity and elements, that
// the original is left as it was, and that the copy's array holds max_size elements.
template <class stack>
void copy_has_the_same_capacity_and_elements(const stack_case& c)
{
    stack original(c.capacity);
    fill(original, c.elements);
    stack copy(original);
    EXPECT_EQ(copy.max_size, c.capacity) << "the copy's max_size is the original's";
    EXPECT_EQ(drain(copy), drained(c.capacity, c.elements)) << "popped from the copy";
    EXPECT_EQ(drain(original), drained(c.capacity, c.elements))
        << "popped from the original, which copying must leave as it was";
    // Filled again, the copy writes to every slot of its array: an array too small for max_size
    // elements shows, under AddressSanitizer, as a heap-buffer-overflow here.
    fill(copy, filling(c.capacity));
    EXPECT_EQ(drain(copy), drained(c.capacity, filling(c.capacity)))
        << "popped from the copy, filled again";
}

// A copy asks the heap for one array of max_size ints, and for nothing else: no scratch array as
// it copies, and no spare int for a stack of no capacity.
template <class stack>
void copy_allocates_one_array_of_its_capacity(const stack_case& c)
{
    stack original(c.capacity);
    fill(original, c.elements);
    const counting_heap::allocation_log before = counting_heap::heap;
    const stack copy(original);
    const counting_heap::allocation_log made = counting_heap::heap;
    EXPECT_EQ(made.array_news, before.array_news + 1) << "a copy allocates one array";
    EXPECT_EQ(made.last_array_bytes, c.capacity * sizeof(int))
        << "a copy's array holds max_size ints, and no more";
    EXPECT_EQ(made.scalar_news, before.scalar_news) << "a copy allocates nothing but its array";
    EXPECT_EQ(made.array_deletes, before.array_deletes) << "a copy releases no array as it is made";
}

// Copies a stack, changes both, and checks that neither sees the other's change: two stacks that
// shared one array would each see the other's writes.
template <class stack>
void copies_are_independent()
{
    stack original(4);
    fill(original, {1, 2});
    stack copy(original);
    EXPECT_EQ(copy.pop(), 2);
    copy.push(9);
    original.push(3);
    EXPECT_EQ(drain(original), drained(4, {1, 2, 3}))
        << "the original, after both changed; where the copy shares its array, the copy's push "
           "wrote over the original's 2";
    EXPECT_EQ(drain(copy), drained(4, {1, 9})) << "the copy, after both changed";
}

// Moves a stack of the case, and checks both stacks: the new one holds what the old one held,
// in an array of max_size elements, and the one moved from holds nothing and takes nothing.
template <class stack>
void both_stacks_are_sound_after_a_move(const stack_case& c)
{
    stack original(c.capacity);
    fill(original, c.elements);
    stack moved(std::move(original));
    EXPECT_EQ(moved.max_size, c.capacity);
    EXPECT_EQ(drain(moved), drained(c.capacity, c.elements)) << "popped from the new stack";
    // Filled again, the new stack writes to every slot of the array it took.
    fill(moved, filling(c.capacity));
    EXPECT_EQ(drain(moved), drained(c.capacity, filling(c.capacity)))
        << "popped from the new stack, filled again";

    // The stack moved from has no array, so it can hold nothing: a pop gives 0, and a push is
    // dropped. A push or a pop through a pointer left null ends the test with a sanitizer's
    // report.
    // NOLINTBEGIN(bugprone-use-after-move): a stack moved from must stay safe to use.
    EXPECT_EQ(original.max_size, c.capacity)
        << "the capacity of the stack moved from, which a move leaves as it was: max_size is "
           "const";
    const std::vector<int> nothing = drained(original.max_size, {});
    EXPECT_EQ(drain(original), nothing) << "popped from the stack moved from";
    fill(original, filling(original.max_size + 1));
    EXPECT_EQ(drain(original), nothing) << "popped from the stack moved from, after pushes";
    // NOLINTEND(bugprone-use-after-move)
}

// Moves a stack, and checks with the counting heap that the move allocates and releases
// nothing, that the new stack releases the array it took, with delete[], and that the stack
// moved from releases nothing.
template <class stack>
void move_takes_the_array_and_allocates_nothing()
{
    using counting_heap::allocation_log;
    using counting_heap::heap;
    // No assertion is made until the stacks are gone: one that fails allocates and releases
    // memory of GoogleTest's own, which the heap would count as the stacks'.
    const void* original_array = nullptr;
    allocation_log filled;
    allocation_log moved;
    allocation_log destroyed_one;
    int top = 0;
    {
        stack original(5);
        original_array = heap.last_array;
        fill(original, {1, 2});
        {
            filled = heap;
            stack taker(std::move(original));
            moved = heap;
            top = taker.pop();
        }
        destroyed_one = heap;
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(top, 2) << "popped from the new stack";
    EXPECT_EQ(moved, filled)
        << "a move allocates nothing, and releases nothing"
        << (moved.array_news > filled.array_news
                ? ": this one allocated an array, as a copy does. A lifo that declares no move "
                  "constructor is moved by its copy constructor."
                : "");
    EXPECT_EQ(destroyed_one.array_deletes, filled.array_deletes + 1)
        << "the new stack releases one array, with delete[]";
    EXPECT_EQ(destroyed_one.last_array_deleted, original_array)
        << "the new stack releases the array it took";
    EXPECT_EQ(destroyed_one.scalar_deletes, filled.scalar_deletes)
        << "the new stack releases nothing with delete";
    EXPECT_EQ(destroyed.array_deletes, destroyed_one.array_deletes)
        << "the stack moved from releases nothing";
}

// Copy-initialisation, `lifo b = std::move(a);`, and passing a stack by value make a new stack
// from a stack that may be moved from, as direct-initialisation, `lifo b(std::move(a));`, does.
// Each is one way of the table below.
template <class stack>
int pop_of(stack s)
{
    return s.pop();
}

template <class stack>
struct initialisation {
    const char* name;
    // Makes a new stack from std::move(source) this way, and returns what a pop on it gives.
    int (*make)(stack& source);
};

template <class stack>
constexpr std::array<initialisation<stack>, 3> initialisations{{
    {"direct-initialisation, lifo b(std::move(a))",
     [](stack& source) {
         stack made(std::move(source));
         return made.pop();
     }},
    {"copy-initialisation, lifo b = std::move(a)",
     [](stack& source) {
         stack made = std::move(source);
         return made.pop();
     }},
    {"passing by value, f(std::move(a)) for a function f(lifo b)",
     [](stack& source) { return pop_of<stack>(std::move(source)); }},
}};

// Makes a new stack from a stack that may be moved from in each way of the table, and checks
// with the counting heap that each moves: it allocates nothing, the new stack holds the elements
// and releases the array it took, and the stack moved from holds nothing. Copy-initialisation
// and passing by value take no explicit constructor, so where the move constructor is explicit,
// they choose the copy constructor, and copy.
template <class stack>
void every_initialisation_moves()
{
    using counting_heap::allocation_log;
    using counting_heap::heap;
    // Whether direct-initialisation, the first way, moved: then a way that copies chose another
    // constructor.
    bool direct_moved = false;
    bool direct = true;
    for (const initialisation<stack>& way : initialisations<stack>) {
        SCOPED_TRACE(way.name);
        // No assertion is made until the stacks are gone: one that fails allocates and releases
        // memory of GoogleTest's own, which the heap would count as the stacks'.
        std::vector<int> left;
        std::vector<int> nothing;
        allocation_log filled;
        allocation_log made;
        const void* array = nullptr;
        int top = 0;
        {
            stack source(3);
            array = heap.last_array;
            fill(source, {1, 2});
            filled = heap;
            top = way.make(source);
            made = heap;
            // NOLINTBEGIN(bugprone-use-after-move): a stack moved from must stay safe to use.
            nothing = drained(lifo_capacity::of(source), {});
            left = drain(source);
            // NOLINTEND(bugprone-use-after-move)
        }
        const bool moved = made.array_news == filled.array_news;
        direct_moved = direct ? moved : direct_moved;
        EXPECT_EQ(top, 2) << "popped from the new stack";
        EXPECT_TRUE(moved)
            << "the new stack allocated an array, where a move allocates none: it copied"
            << (!direct && direct_moved
                    ? ", where direct-initialisation moved. Copy-initialisation takes no explicit "
                      "constructor, so it chose the copy constructor: declare the move "
                      "constructor without explicit."
                    : ".");
        EXPECT_EQ(made.last_array_deleted, array) << "the new stack releases the array it took";
        EXPECT_EQ(left, nothing) << "popped from the stack moved from";
        direct = false;
    }
}

} // namespace lifo_checks

#endif
