// The tests of the exercise checked-dot: vec3i::checked_dot, the dot product's exact value when
// it fits in an int and no value when it does not, on a table of inputs in range and out of it.
//
// The table's test calls checked_dot from a function template, for vec3i only once vec3i has it:
// a template's body is compiled only when it is called, and a call that `if constexpr` discards
// is none, so these tests compile against a vec3i without checked_dot, and fail there with a
// message that says what is missing.
//
// Each sentence of the task, in exercises/README.md, and of checked_dot's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test). Each row
// of the table is a case of GivesTheExactResultWhenItFitsInAnInt:
//
// - It returns the exact value when that value is in the range of int, INT_MIN and INT_MAX
//   included.
//   -> rows Zero, Small, IntMax, IntMin, IntMinFromTwoProducts, ProductsBeyondDoubleCancel
// - It returns std::nullopt when the value is not in the range of int.
//   -> rows IntMaxPlusOne, IntMinMinusOne, OneProductBeyondInt,
//      LargestProductsCancelToIntMaxPlusOne, ThreeLargestProducts, ThreeLargestNegativeProducts
// - Only the result must fit: a product or a partial sum beyond the range of int is no reason to
//   refuse it, whatever the order of the products.
//   -> rows ProductsBeyondIntCancel, PartialSumBeyondIntComesBack, LargestProductsCancel, each
//      with the components in three orders
// - No operation on the way may overflow, or convert a value to a type that cannot hold it:
//   the sanitizers end the test at the first that does, under g++ as under clang++.
//   -> rows whose products or sums pass the range of int or of 64 bits: OneProductBeyondInt,
//      LargestProducts*, ThreeLargest*Products, IntMaxPlusOne, IntMinMinusOne
// - dot itself is unchanged where the result fits.
//   -> every row that fits

#include "vec3i_print.h"
#include "vecdemo.h"

#include <climits>
#include <concepts>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

using math::vec3i;

namespace {

template <class vector>
concept has_checked_dot = requires(const vector& v)
{
    {
        v.checked_dot(v)
        } -> std::same_as<std::optional<int>>;
};

// Two vectors, and their dot product's exact value, when it is in the range of int.
struct dot_case {
    std::string name;
    vec3i a;
    vec3i b;
    std::optional<int> dot;
};

// Shows the case's vectors, and what checked_dot should give.
void PrintTo(const dot_case& c, std::ostream* os)
{
    *os << c.name << ": ";
    math::PrintTo(c.a, os);
    *os << " . ";
    math::PrintTo(c.b, os);
    *os << " should give ";
    if (c.dot) {
        *os << *c.dot;
    }
    else {
        *os << "no value";
    }
}

// 2^16, whose square, 2^32, is beyond the range of int.
constexpr int big = 65536;

dot_case fits(std::string name, const vec3i& a, const vec3i& b, int dot)
{
    return {std::move(name), a, b, dot};
}

dot_case too_large(std::string name, const vec3i& a, const vec3i& b)
{
    return {std::move(name), a, b, std::nullopt};
}

// The vector with its components moved one place to the left: (y, z, x).
template <class vector>
vector rotated(const vector& v)
{
    return vector(v.y, v.z, v.x);
}

template <class vector>
void checked_dot_gives(const dot_case& c)
{
    const vector a(c.a);
    const vector b(c.b);
    EXPECT_EQ(a.checked_dot(b), c.dot);
    // The same sum, its products added in two other orders.
    EXPECT_EQ(rotated(a).checked_dot(rotated(b)), c.dot) << "with the components rotated once";
    EXPECT_EQ(rotated(rotated(a)).checked_dot(rotated(rotated(b))), c.dot)
        << "with the components rotated twice";
    if (c.dot) {
        EXPECT_EQ(a.dot(b), *c.dot) << "dot, where the result fits";
    }
}

class CheckedDotTest : public testing::TestWithParam<dot_case> {};

TEST_P(CheckedDotTest, GivesTheExactResultWhenItFitsInAnInt)
{
    if constexpr (has_checked_dot<vec3i>) {
        checked_dot_gives<vec3i>(GetParam());
    }
    else {
        FAIL() << "vec3i has no checked_dot yet: declare it in vecdemo.h, "
                  "[[nodiscard]] std::optional<int> checked_dot(const vec3i& other) const;, and "
                  "define it in vecdemo.cpp";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dots, CheckedDotTest,
    testing::Values(
        fits("Zero", vec3i(0, 0, 0), vec3i(1, 2, 3), 0),
        fits("Small", vec3i(1, 2, 3), vec3i(4, -5, 6), 12),
        fits("IntMax", vec3i(INT_MAX, 0, 0), vec3i(1, 0, 0), INT_MAX),
        fits("IntMin", vec3i(INT_MIN, 0, 0), vec3i(1, 0, 0), INT_MIN),
        fits("IntMinFromTwoProducts", vec3i(INT_MIN / 2, INT_MIN / 2, 0), vec3i(1, 1, 0), INT_MIN),
        // 2^32 - 2^32: neither product fits in an int, and the result does.
        fits("ProductsBeyondIntCancel", vec3i(big, big, 0), vec3i(big, -big, 0), 0),
        // INT_MAX + 1 - 1: the first partial sum leaves the range of int, and the result is in it.
        fits("PartialSumBeyondIntComesBack", vec3i(INT_MAX, 1, -1), vec3i(1, 1, 1), INT_MAX),
        // 2^62 - (2^62 - 2^31) - 1: the largest products there are, and INT_MAX.
        fits("LargestProductsCancel", vec3i(INT_MIN, INT_MIN, 1), vec3i(INT_MIN, INT_MAX, -1),
             INT_MAX),
        // (2^31 - 1)^2 - (2^31 - 1) * (2^31 - 2): products of 62 bits, which a double, of 53,
        // rounds to a difference of 2^31, and INT_MAX.
        fits("ProductsBeyondDoubleCancel", vec3i(INT_MAX, INT_MAX, 0),
             vec3i(INT_MAX, -(INT_MAX - 1), 0), INT_MAX),
        too_large("IntMaxPlusOne", vec3i(INT_MAX, 1, 0), vec3i(1, 1, 0)),
        too_large("IntMinMinusOne", vec3i(INT_MIN, 1, 0), vec3i(1, -1, 0)),
        // 2^32, which wraps to 0 in 32 bits.
        too_large("OneProductBeyondInt", vec3i(big, 0, 0), vec3i(big, 0, 0)),
        // 2^62 - (2^62 - 2^31) = 2^31: INT_MAX + 1.
        too_large("LargestProductsCancelToIntMaxPlusOne", vec3i(INT_MIN, INT_MIN, 0),
                  vec3i(INT_MIN, INT_MAX, 0)),
        // 3 * 2^62, beyond even 64 bits, where a sum of the first two products already is.
        too_large("ThreeLargestProducts", vec3i(INT_MIN, INT_MIN, INT_MIN),
                  vec3i(INT_MIN, INT_MIN, INT_MIN)),
        too_large("ThreeLargestNegativeProducts", vec3i(INT_MIN, INT_MIN, INT_MIN),
                  vec3i(INT_MAX, INT_MAX, INT_MAX))),
    [](const testing::TestParamInfo<dot_case>& c) { return c.param.name; });

} // namespace
