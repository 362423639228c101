// The tests of the exercise movable: a lifo that can be moved, the new stack taking the array,
// and the stack moved from left empty, and safe to use and to destroy.
//
// Each test's body is a function template of the stack's type, and each test calls it for lifo
// only once lifo can be moved. A template's body is compiled only when it is called, and a call
// that `if constexpr` discards is none, so these tests compile against a lifo that cannot be
// moved yet, and fail there with a message that says what is missing.

#include "../counting_heap.h"
#include "stackdemo.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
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
    "solution in your copy: patch -p1 < ../../deep-copy/solution.patch";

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
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.Move): draining a stack moved from is a test.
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

// The values 100, 101, ... that fill a stack of that capacity.
std::vector<int> filling(std::size_t capacity)
{
    std::vector<int> values(capacity);
    for (std::size_t i = 0; i < capacity; ++i) {
        values[i] = static_cast<int>(100 + i);
    }
    return values;
}

// A stack to move from: its capacity, and the elements it holds, the first at the bottom.
struct move_case {
    std::string name;
    std::size_t capacity;
    std::vector<int> elements;
};

void PrintTo(const move_case& c, std::ostream* os)
{
    *os << c.name << ": capacity " << c.capacity << ", " << c.elements.size() << " elements";
}

template <class stack>
void both_stacks_are_sound_after_a_move(const move_case& c)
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
    const std::vector<int> nothing = drained(original.max_size, {});
    EXPECT_EQ(drain(original), nothing) << "popped from the stack moved from";
    fill(original, filling(original.max_size + 1));
    EXPECT_EQ(drain(original), nothing) << "popped from the stack moved from, after pushes";
    // NOLINTEND(bugprone-use-after-move)
}

class MovableCaseTest : public testing::TestWithParam<move_case> {};

TEST_P(MovableCaseTest, BothStacksAreSoundAfterAMove)
{
    if constexpr (movable) {
        both_stacks_are_sound_after_a_move<lifo>(GetParam());
    }
    else {
        FAIL() << not_movable;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, MovableCaseTest,
                         testing::Values(move_case{"Empty", 3, {}},
                                         move_case{"PartlyFilled", 5, {1, 2, 3}},
                                         move_case{"Full", 3, {7, 8, 9}},
                                         move_case{"OfNoCapacity", 0, {}}),
                         [](const testing::TestParamInfo<move_case>& c) { return c.param.name; });

template <class stack>
void move_takes_the_array_and_allocates_nothing()
{
    const void* original_array = nullptr;
    allocation_log filled;
    allocation_log moved;
    allocation_log destroyed_one;
    {
        stack original(5);
        original_array = heap.last_array;
        fill(original, {1, 2});
        {
            filled = heap;
            stack taker(std::move(original));
            moved = heap;
            EXPECT_EQ(taker.pop(), 2);
        }
        destroyed_one = heap;
    }
    const allocation_log destroyed = heap;

    EXPECT_EQ(moved, filled) << "a move allocates nothing, and releases nothing; a lifo with no "
                                "move constructor is copied instead";
    EXPECT_EQ(destroyed_one.array_deletes, filled.array_deletes + 1);
    EXPECT_EQ(destroyed_one.last_array_deleted, original_array)
        << "the new stack releases the array it took";
    EXPECT_EQ(destroyed.array_deletes, destroyed_one.array_deletes)
        << "the stack moved from releases nothing";
}

TEST(MovableTest, MoveTakesTheArrayAndAllocatesNothing)
{
    if constexpr (movable) {
        move_takes_the_array_and_allocates_nothing<lifo>();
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
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<lifo>)
        << "a lifo's move may throw, as far as its type says: declare the move constructor "
           "noexcept. (A lifo that has a copy constructor and no move constructor is moved by "
           "copying, which may throw.)";
    if constexpr (!copyable) {
        FAIL() << not_copyable;
    }
    else if constexpr (movable) {
        growing_vector_moves_its_stacks<lifo>();
    }
}

} // namespace
