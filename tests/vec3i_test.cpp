#include "vec3i_print.h"
#include "vecdemo.h"

#include <array>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

using math::vec3i;

// The exercises run these tests against a learner's vec3i, built with DEMO_EXERCISE_CLASS, and
// pin its declarations in their own tests, at run time, so that an answer that changes one still
// builds, and hears which; an exercise makes the copy trivial.
#ifndef DEMO_EXERCISE_CLASS
// Three ints and nothing else: no hidden members, no virtual functions, and the constructors
// that are listed, no others.
static_assert(sizeof(vec3i) == 3 * sizeof(int));
static_assert(std::is_standard_layout_v<vec3i>);
static_assert(!std::is_polymorphic_v<vec3i>);
static_assert(std::is_same_v<decltype(vec3i::x), int>);
static_assert(std::is_same_v<decltype(vec3i::y), int>);
static_assert(std::is_same_v<decltype(vec3i::z), int>);
static_assert(std::is_default_constructible_v<vec3i>);
static_assert(std::is_copy_constructible_v<vec3i>);
static_assert(std::is_constructible_v<vec3i, int, int, int>);
static_assert(!std::is_constructible_v<vec3i, int>);
static_assert(!std::is_constructible_v<vec3i, int, int>);
static_assert(
    std::is_same_v<decltype(std::declval<const vec3i&>().dot(std::declval<const vec3i&>())), int>);
// The out-of-line copy constructor, and what follows from it, as vecdemo.h describes: not
// trivial, and, declared without noexcept, a copy that may throw as far as the type says; a
// move is that copy.
static_assert(!std::is_trivially_copyable_v<vec3i>);
static_assert(!std::is_trivially_copy_constructible_v<vec3i>);
static_assert(!std::is_nothrow_copy_constructible_v<vec3i>);
static_assert(!std::is_nothrow_move_constructible_v<vec3i>);
#endif

namespace {

using vec3i_print::components;

constexpr int int_min = std::numeric_limits<int>::min();
constexpr int int_max = std::numeric_limits<int>::max();

// Two vectors by their components, each made by the three-value constructor as the test runs:
// the exercises build these tests against a learner's vec3i, whose constructors may have become
// explicit, which their own tests tell the learner at run time.
struct dot_case {
    const char* name;
    std::array<int, 3> a;
    std::array<int, 3> b;
    int expected;
};

vec3i made(const std::array<int, 3>& c)
{
    // A braced list takes no explicit constructor.
    // NOLINTNEXTLINE(modernize-return-braced-init-list)
    return vec3i(c[0], c[1], c[2]);
}

void PrintTo(const dot_case& c, std::ostream* os)
{
    math::PrintTo(made(c.a), os);
    *os << " . ";
    math::PrintTo(made(c.b), os);
    *os << " = " << c.expected;
}

std::string case_name(const testing::TestParamInfo<dot_case>& test)
{
    return test.param.name;
}

class DotTest : public testing::TestWithParam<dot_case> {};

// a.b and b.a both give the expected value, and neither vector changes. That dot can be called on
// a read-only vector is pinned by a static_assert at the top.
TEST_P(DotTest, IsSymmetricAndChangesNeitherVector)
{
    // Copies that may be changed, so that a dot that wrote to either vector, through a cast
    // past its const, would be seen.
    vec3i a = made(GetParam().a);
    vec3i b = made(GetParam().b);
    EXPECT_EQ(a.dot(b), GetParam().expected);
    EXPECT_EQ(b.dot(a), GetParam().expected);
    EXPECT_EQ(components(a), GetParam().a);
    EXPECT_EQ(components(b), GetParam().b);
}

INSTANTIATE_TEST_SUITE_P(
    InRange, DotTest,
    testing::Values(dot_case{"SquaredLength", {1, 2, 3}, {1, 2, 3}, 14},
                    dot_case{"Opposite", {1, 2, 3}, {-1, -2, -3}, -14},
                    dot_case{"MixedSigns", {3, -4, 5}, {-2, 6, 1}, -25},
                    dot_case{"UnitAxes", {1, 0, 0}, {0, 1, 0}, 0},
                    dot_case{"Perpendicular", {2, 3, 0}, {-3, 2, 7}, 0},
                    dot_case{"ZeroVector", {}, {7, -8, 9}, 0},
                    dot_case{"LargestInt", {int_max, 0, 0}, {1, 0, 0}, int_max},
                    dot_case{"SmallestInt", {int_min, 0, 0}, {1, 0, 0}, int_min},
                    dot_case{"LargestSquareInRange", {46340, 0, 0}, {46340, 0, 0}, 2147395600},
                    dot_case{"ExtremesCancel", {int_max, int_min, 0}, {1, 1, 0}, -1},
                    dot_case{"JustBelowLargest", {int_max, 1, 0}, {1, -1, 0}, int_max - 1}),
    case_name);

// Past the range of int the result wraps modulo 2^32. Under the sanitizers, a signed overflow
// anywhere in dot fails these cases.
INSTANTIATE_TEST_SUITE_P(
    Wrapping, DotTest,
    testing::Values(
        dot_case{"ProductAboveLargest", {int_max, 0, 0}, {2, 0, 0}, -2},
        dot_case{"ProductOfTwoTo32", {65536, 0, 0}, {65536, 0, 0}, 0},
        dot_case{"NegatedSmallest", {int_min, 0, 0}, {-1, 0, 0}, int_min},
        // Only the partial sum of the first two products leaves the range.
        dot_case{"PartialSumOnly", {int_max, 1, -1}, {1, 1, 1}, int_max},
        dot_case{"SumOfThreeLargest", {int_max, int_max, int_max}, {1, 1, 1}, 2147483645},
        dot_case{
            "EverySquareAboveLargest", {46341, 46341, 46341}, {46341, 46341, 46341}, -2147469749},
        dot_case{"SquaresOfLargest", {int_max, int_max, 0}, {int_max, int_max, 0}, 2},
        dot_case{"SquaresOfSmallest", {int_min, int_min, int_min}, {int_min, int_min, int_min}, 0}),
    case_name);

TEST(Vec3iTest, ConstructorsSetTheComponents)
{
    EXPECT_EQ(components(vec3i()), (std::array{0, 0, 0}));
    EXPECT_EQ(components(vec3i(1, -2, 3)), (std::array{1, -2, 3}));
    EXPECT_EQ(components(vec3i(int_min, 0, int_max)), (std::array{int_min, 0, int_max}));
    const vec3i source(4, 5, 6);
    EXPECT_EQ(components(vec3i(source)), (std::array{4, 5, 6}));
}

TEST(Vec3iTest, ZeroClearsEveryComponent)
{
    vec3i v(1, 2, 3);
    v.zero();
    EXPECT_EQ(components(v), (std::array{0, 0, 0}));

    vec3i extremes(int_min, int_max, -1);
    extremes.zero();
    EXPECT_EQ(components(extremes), (std::array{0, 0, 0}));
}

TEST(Vec3iTest, CopyIsIndependentOfItsSource)
{
    vec3i source(1, 2, 3);
    vec3i copy(source);
    copy.x = 10;
    copy.z = -30;
    EXPECT_EQ(components(source), (std::array{1, 2, 3}));
    EXPECT_EQ(components(copy), (std::array{10, 2, -30}));

    source.y = 20;
    source.zero();
    EXPECT_EQ(components(copy), (std::array{10, 2, -30}));
}

} // namespace
