// The tests of the exercise trivial-vec3i: a vec3i whose copy is trivial, so that its bytes may
// be copied, and which behaves as it did.
//
// The properties are tested at run time, so that these tests compile, and fail with a message,
// while vec3i's copy is not trivial yet; the copy of bytes is compiled only once it is, in a
// function template whose call `if constexpr` discards until then.

#include "vec3i_print.h"
#include "vecdemo.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

using math::vec3i;

namespace {

using vec3i_print::components;

constexpr bool trivially_copyable = std::is_trivially_copyable_v<vec3i>;

TEST(TrivialVec3iTest, CopiesAndMovesAreTrivial)
{
    const char* const why = "vec3i's copy constructor is user-provided while it is defined out of "
                            "line: default it in the class, or do not declare it at all";
    EXPECT_TRUE(std::is_trivially_copy_constructible_v<vec3i>) << why;
    EXPECT_TRUE(std::is_trivially_move_constructible_v<vec3i>) << why;
    EXPECT_TRUE(std::is_trivially_copyable_v<vec3i>) << why;
    EXPECT_TRUE(std::is_nothrow_copy_constructible_v<vec3i>) << "a trivial copy cannot throw";
    EXPECT_TRUE(std::is_nothrow_move_constructible_v<vec3i>) << "a trivial move cannot throw";
    EXPECT_TRUE(std::is_trivially_copy_assignable_v<vec3i>)
        << "the copy assignment is the compiler's own, and trivial";
}

// Copies a vector's bytes, which is allowed only of a trivially copyable type.
template <class vector>
void copy_bytes()
{
    const vector source(1, -2, INT_MAX);
    vector copy;
    std::memcpy(&copy, &source, sizeof source);
    EXPECT_EQ(components(copy), components(source)) << "copied with memcpy";
    // std::bit_cast takes only a trivially copyable type, and reads its bytes as another's.
    EXPECT_EQ((std::bit_cast<std::array<int, 3>>(source)), components(source));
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

    // In range, and past it, where the product wraps around modulo 2^32.
    EXPECT_EQ(original.dot(vec3i(4, -5, 6)), 12);
    EXPECT_EQ(vec3i(INT_MAX, 1, 0).dot(vec3i(2, 0, 0)), -2);
    EXPECT_EQ(vec3i(INT_MIN, 0, 0).dot(vec3i(-1, 0, 0)), INT_MIN);
}

} // namespace
