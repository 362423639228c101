// The tests of the exercise trivial-vec3i: a vec3i whose copy is trivial, so that its bytes may
// be copied, and which behaves as it did.
//
// The properties are tested at run time, so that these tests compile, and fail with a message,
// while vec3i's copy is not trivial yet; the copy of bytes is compiled only once it is, in a
// function template whose call `if constexpr` discards until then. The forms of initialisation
// are tested by requires-expressions, so that a form that no longer compiles fails a test, and
// the tests make their vectors by direct-initialisation, vector(x, y, z), which an explicit
// constructor still takes.
//
// Each sentence of the task, in exercises/README.md, and of the class's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test):
//
// - The copy is the compiler's own, so vec3i is trivially copyable: its copy and move are
//   trivial, and its destructor is trivial.
//   -> CopiesAndMovesAreTrivial
// - The copy and the move cannot throw, as far as their type says: noexcept(vec3i(v)) is true, as
//   it is of the compiler's own; a copy defaulted in the class but declared noexcept(false) is
//   trivial, and says that it may throw.
//   -> CopiesAndMovesCannotThrow
// - Its bytes may be copied with memcpy and read with std::bit_cast.
//   -> BytesCopyAVector
// - Everything vec3i does stays as it was: copies are independent, zero() and dot() give what
//   they gave, and vec3i() sets all three components to 0, a vector default-initialised, as
//   `vec3i v;` makes it, included.
//   -> CopiesAreIndependentAndDotIsTheSame, DefaultInitialisedVectorIsZero
// - Every form of initialisation and assignment that src/vecdemo.h's vec3i allows still
//   compiles: vec3i v;, vec3i v = {};, vec3i v(1, 2, 3);, vec3i v{1, 2, 3};,
//   vec3i v = {1, 2, 3};, vec3i v = w;, vec3i v = std::move(w);, v = w; and v = {1, 2, 3};.
//   None that it forbids does: vec3i v(1);, vec3i v = 1;, vec3i v(1, 2); and vec3i v{1, 2};.
//   An explicit added to a constructor, a default argument, or a deleted move each changes one.
//   -> EveryFormOfInitialisationStaysAsItWas
// - A copy assignment is still there, trivial.
//   -> CopiesAndMovesAreTrivial, EveryFormOfInitialisationStaysAsItWas
// - vec3i stays three ints and nothing else, with no virtual function.
//   -> LayoutStaysThreeInts

#include "../vec3i_checks.h"
#include "vec3i_print.h"
#include "vecdemo.h"

#include <array>
#include <bit>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <ios>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

using math::vec3i;

namespace {

using vec3i_print::components;

constexpr bool trivially_copyable = std::is_trivially_copyable_v<vec3i>;

// Each special member's triviality, tested by itself, so that each message says what is true of
// the vec3i in hand. A copy or a move is trivial only where vec3i declares none, or defaults it
// in the class at its first declaration; one written out, or defaulted after its first
// declaration, as out of line, is user-provided, and never trivial.
TEST(TrivialVec3iTest, CopiesAndMovesAreTrivial)
{
    // std::is_trivially_copy_constructible and std::is_trivially_move_constructible count the
    // destruction of what they construct, so they are false while the destructor is not trivial,
    // whatever the copy and the move are.
    constexpr bool trivial_destructor = std::is_trivially_destructible_v<vec3i>;
    constexpr bool trivial_copy = std::is_trivially_copy_constructible_v<vec3i>;
    EXPECT_TRUE(trivial_destructor)
        << "vec3i's destructor is not trivial: it is user-provided, or virtual. A vec3i holds no "
           "resource, so it needs no destructor of its own: declare none. While there is one, "
           "neither a copy nor a move of vec3i counts as trivial.";
    if constexpr (!std::is_copy_constructible_v<vec3i>) {
        ADD_FAILURE() << "vec3i cannot be copied from a const vector any more: declare the copy "
                         "as vec3i(const vec3i& other) = default;, or declare none.";
    }
    else if constexpr (trivial_destructor) {
        EXPECT_TRUE(trivial_copy)
            << "vec3i's copy constructor is user-provided, so not trivial: it is written out, or "
               "defaulted after its first declaration, as out of line. Default it in the class, "
               "vec3i(const vec3i& other) = default;, or declare none.";
    }
    if constexpr (!std::is_move_constructible_v<vec3i>) {
        ADD_FAILURE() << "vec3i cannot be moved: its move constructor is deleted, and a deleted "
                         "move is still declared, and chosen for an rvalue, so vec3i v = "
                         "std::move(w); does not compile. Declare no move: where vec3i declares "
                         "a copy and no move, a move calls the copy, trivially.";
    }
    else if constexpr (trivial_destructor) {
        EXPECT_TRUE(std::is_trivially_move_constructible_v<vec3i>)
            << (trivial_copy ? "vec3i's move constructor is user-provided, so not trivial: "
                               "default it in the class, or declare none."
                             : "a move of vec3i is not trivial either; where vec3i declares no "
                               "move constructor, a move calls the copy constructor.");
    }
    if constexpr (std::is_copy_assignable_v<vec3i>) {
        EXPECT_TRUE(std::is_trivially_copy_assignable_v<vec3i>)
            << "vec3i's copy assignment is user-provided, so not trivial: declare none, and the "
               "compiler's own is trivial.";
    }
    else {
        ADD_FAILURE() << "vec3i cannot be assigned any more, as it could be: its copy assignment "
                         "is deleted, by = delete, or because the class declares a move "
                         "constructor or a move assignment. Declare none, and the compiler's own "
                         "is trivial.";
    }
    EXPECT_TRUE(std::is_trivially_copyable_v<vec3i>)
        << "vec3i is not trivially copyable, so its bytes may not be copied with memcpy.";
}

// Whether a copy and a move cannot throw, as far as vector's type says, read from the expression,
// noexcept(vector(v)), as well as from the trait. A copy defaulted in the class and declared
// noexcept(false) is trivial, and says that it may throw: clang++'s
// std::is_nothrow_copy_constructible reads that declaration, and g++ 12's calls any trivial copy
// nothrow, but noexcept reads the declaration under both, so both give the same verdict.
template <class vector>
void copies_and_moves_cannot_throw()
{
    if constexpr (std::is_copy_constructible_v<vector>) {
        constexpr bool copy_cannot_throw = noexcept(vector(std::declval<const vector&>()));
        EXPECT_TRUE(copy_cannot_throw && std::is_nothrow_copy_constructible_v<vector>)
            << (std::is_trivially_copy_constructible_v<vector>
                    ? "vec3i's copy is the compiler's own, trivial, but declared noexcept(false), "
                      "so it may throw, as far as its type says, where the compiler's own copy "
                      "of three ints cannot, and says so. Leave noexcept(false) out: vec3i(const "
                      "vec3i& other) = default;, or declare no copy."
                    : "vec3i's copy constructor may throw, as far as its type says: a "
                      "user-provided one may unless it is declared noexcept, and the compiler's "
                      "own cannot.");
    }
    if constexpr (std::is_move_constructible_v<vector>) {
        constexpr bool move_cannot_throw = noexcept(vector(std::declval<vector>()));
        EXPECT_TRUE(move_cannot_throw && std::is_nothrow_move_constructible_v<vector>)
            << "a move of vec3i may throw, as far as its type says: a move constructor may "
               "unless it is the compiler's own or declared noexcept, and so may a copy "
               "constructor that may throw, which moves a vec3i that declares no move "
               "constructor.";
    }
}

TEST(TrivialVec3iTest, CopiesAndMovesCannotThrow)
{
    copies_and_moves_cannot_throw<vec3i>();
}

// Copies a vector's bytes, which is allowed only of a trivially copyable type.
template <class vector>
void copy_bytes()
{
    const vector source(1, -2, INT_MAX);
    vector copy;
    std::memcpy(&copy, &source, sizeof source);
    EXPECT_EQ(components(copy), components(source)) << "copied with memcpy";
    // std::bit_cast takes only a trivially copyable type, and reads its bytes as another's of the
    // same size.
    if constexpr (sizeof(vector) == sizeof(std::array<int, 3>)) {
        EXPECT_EQ((std::bit_cast<std::array<int, 3>>(source)), components(source));
    }
}

TEST(TrivialVec3iTest, BytesCopyAVector)
{
    if constexpr (trivially_copyable) {
        copy_bytes<vec3i>();
    }
    else {
        FAIL() << "vec3i is not trivially copyable yet, so copying its bytes with memcpy is not "
                  "allowed";
    }
}

TEST(TrivialVec3iTest, CopiesAreIndependentAndDotIsTheSame)
{
    const vec3i original(1, 2, 3);
    vec3i copy(original);
    vec3i zeroed(original);
    copy.x = 7;
    zeroed.zero();
    EXPECT_EQ(components(original), (std::array{1, 2, 3}))
        << "the original, after its copies changed";
    EXPECT_EQ(components(copy), (std::array{7, 2, 3}));
    EXPECT_EQ(components(zeroed), (std::array{0, 0, 0}));

    EXPECT_TRUE((std::is_same_v<decltype(original.dot(original)), int>))
        << "dot, called on a const vector with a const vector, gives an int";
    // In range, and past it, where the product wraps around modulo 2^32.
    EXPECT_EQ(original.dot(vec3i(4, -5, 6)), 12);
    EXPECT_EQ(vec3i(INT_MAX, 1, 0).dot(vec3i(2, 0, 0)), -2);
    EXPECT_EQ(vec3i(INT_MIN, 0, 0).dot(vec3i(-1, 0, 0)), INT_MIN);
}

// Default-initialises a vector in storage whose every byte is the pattern, as `vec3i v;` does on
// the stack, where the bytes that were there stay: a default-initialisation runs the default
// constructor and nothing else, so a component that it does not set keeps the pattern. A
// defaulted vec3i() = default sets none of them.
template <class vector>
std::array<int, 3> default_initialised_over(int pattern)
{
    alignas(vector) std::array<unsigned char, sizeof(vector)> storage{};
    std::memset(storage.data(), pattern, storage.size());
    const vector* v = ::new (static_cast<void*>(storage.data())) vector;
    const std::array<int, 3> found = components(*v);
    std::destroy_at(v);
    return found;
}

TEST(TrivialVec3iTest, DefaultInitialisedVectorIsZero)
{
    for (const int pattern : {0xFF, 0xA5}) {
        EXPECT_EQ(default_initialised_over<vec3i>(pattern), (std::array{0, 0, 0}))
            << "a vector default-initialised, as by vec3i v;, over bytes that were each 0x"
            << std::hex << pattern
            << ": a component that vec3i() does not set keeps the bytes that were there. "
               "vec3i() sets all three components to 0; defaulted, vec3i() = default, it sets "
               "none, unless each member has an initialiser, int x = 0;";
    }
}

// Each form that src/vecdemo.h's vec3i allows still compiles, and each that it forbids still
// does not: making the copy trivial changes none of them.
TEST(TrivialVec3iTest, EveryFormOfInitialisationStaysAsItWas)
{
    vec3i_checks::every_form_stays_as_it_was<vec3i>();
}

// What std::memcpy and std::bit_cast copy is the object's bytes: three ints, and nothing else.
TEST(TrivialVec3iTest, LayoutStaysThreeInts)
{
    vec3i_checks::layout_stays_three_ints<vec3i>();
}

} // namespace
