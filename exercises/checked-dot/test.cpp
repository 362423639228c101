// The tests of the exercise checked-dot: vec3i::checked_dot, the dot product's exact value when
// it fits in an int and no value when it does not, declared as the task writes it, on a table of
// named cases, on every combination of edge values and on random vectors, each against the exact
// sum; and the rest of vec3i as it was.
//
// The tests call checked_dot from function templates, for vec3i only once vec3i has it: a
// template's body is compiled only when it is called, and a call that `if constexpr` discards is
// none, so these tests compile against a vec3i without checked_dot, and fail there with a message
// that says what is missing. They make their vectors by direct-initialisation, vector(x, y, z),
// so that they compile, and say what changed, where an answer makes a form of initialisation
// explicit.
//
// Each sentence of the task, in exercises/README.md, and of checked_dot's contract, in
// solution.patch, and the tests that fail when an answer breaks it (sentence -> test). Each row of
// the table is a case of CheckedDotCaseTest.GivesTheExactResultWhenItFitsInAnInt:
//
// - It is declared [[nodiscard]] std::optional<int> checked_dot(const vec3i& other) const;: it
//   returns an optional by value, takes the other vector by reference to const, and is const.
//   -> IsDeclaredAsTheTaskWritesIt
// - It returns the exact value when that value is in the range of int, INT_MIN and INT_MAX
//   included.
//   -> rows Zero, Small, IntMax, IntMin, IntMinFromTwoProducts, ProductsBeyondDoubleCancel,
//      ProductsRoundedByMoreThanOne; AgreesWithTheExactSumAtEveryCombinationOfEdgeValues,
//      AgreesWithTheExactSumOnRandomVectors
// - It returns std::nullopt when the value is not in the range of int.
//   -> rows IntMaxPlusOne, IntMinMinusOne, OneProductBeyondInt,
//      LargestProductsCancelToIntMaxPlusOne, ThreeLargestProducts, ThreeLargestNegativeProducts,
//      SixteenBitSquaresBeyondInt; both sweeps
// - Only the result must fit: a product or a partial sum beyond the range of int is no reason to
//   refuse it, whatever the order of the products.
//   -> rows ProductsBeyondIntCancel, PartialSumBeyondIntComesBack, LargestProductsCancel,
//      SixteenBitSquaresPassIntTogether, PartialSumBelowMinus2To62ComesBack, each with the
//      components in three orders; both sweeps
// - No operation on the way may overflow, or convert a value to a type that cannot hold it:
//   the sanitizers end the test at the first that does, under g++ as under clang++.
//   -> rows whose products or sums pass the range of int or of 64 bits: OneProductBeyondInt,
//      LargestProducts*, ThreeLargest*Products, SixteenBit*, IntMaxPlusOne, IntMinMinusOne;
//      both sweeps
// - dot itself is unchanged: the exact value where it fits, wrapped around modulo 2^32 where it
//   does not.
//   -> every row; both sweeps
// - Everything else vec3i does stays as it was: each form of initialisation and assignment that
//   src/vecdemo.h's vec3i allows, and none that it forbids; three ints and nothing else; the
//   constructors, zero() and independent copies.
//   -> EveryFormOfInitialisationStaysAsItWas, RestOfVec3iStaysAsItWas

#include "../vec3i_checks.h"
#include "vec3i_print.h"
#include "vecdemo.h"

#include <algorithm>
#include <array>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using math::vec3i;

namespace {

// A vector's components, as the cases hold them.
using triple = std::array<int, 3>;

// The helpers that only the tests of checked_dot's values call are [[maybe_unused]]: against a
// vec3i without checked_dot, as the untouched src/ is, no test calls them.

// A product of two ints is at most 2^62 in magnitude, so a sum of three is at most 3 * 2^62,
// which 128 bits hold with room to spare: nothing here can overflow. __extension__ keeps
// -Wpedantic quiet about a type that ISO C++ does not name; g++ and clang++ both have it.
__extension__ using exact_int = __int128;

[[maybe_unused]] exact_int exact_dot(const triple& a, const triple& b)
{
    return exact_int{a[0]} * b[0] + exact_int{a[1]} * b[1] + exact_int{a[2]} * b[2];
}

// What checked_dot gives for an exact sum: its value where it is in the range of int.
[[maybe_unused]] std::optional<int> checked(exact_int sum)
{
    if (sum < INT_MIN || sum > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(sum);
}

// What dot gives for an exact sum: its low 32 bits, as an int.
[[maybe_unused]] int wrapped(exact_int sum)
{
    return static_cast<int>(static_cast<std::uint32_t>(sum));
}

// No stream prints 128 bits. An exact sum is below 2^64 in magnitude, so its magnitude is a
// std::uint64_t.
[[maybe_unused]] std::string decimal(exact_int value)
{
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    return (value < 0 ? "-" : "") + std::to_string(magnitude);
}

// A component by its name, where it is an edge of int, so that a case reads as the task does.
std::string shown(int value)
{
    switch (value) {
    case INT_MIN:
        return "INT_MIN";
    case INT_MIN + 1:
        return "INT_MIN + 1";
    case INT_MAX - 1:
        return "INT_MAX - 1";
    case INT_MAX:
        return "INT_MAX";
    default:
        return std::to_string(value);
    }
}

std::string shown(const triple& v)
{
    return "(" + shown(v[0]) + ", " + shown(v[1]) + ", " + shown(v[2]) + ")";
}

std::string shown(const std::optional<int>& result)
{
    return result ? shown(*result) : "no value";
}

// A vec3i whose checked_dot can be called on a const vector, with a const vector, and gives what
// converts to a std::optional<int>: enough for the tests of its values to run. Whether it is
// declared as the task writes it is IsDeclaredAsTheTaskWritesIt's to say.
template <class vector>
concept has_checked_dot = requires(const vector& v)
{
    {
        v.checked_dot(v)
        } -> std::convertible_to<std::optional<int>>;
};

constexpr const char* signature =
    "[[nodiscard]] std::optional<int> checked_dot(const vec3i& other) const;";

// The parts of a member function's type that a declaration of checked_dot may get wrong: what it
// returns, what it takes, and whether it is const. noexcept is deduced, so that either matches:
// the task does not say.
template <class member>
struct member_signature {
    static constexpr bool known = false;
};

template <class result_type, class owner, class parameter_type, bool nothrow>
struct member_signature<result_type (owner::*)(parameter_type) const noexcept(nothrow)> {
    static constexpr bool known = true;
    static constexpr bool is_const = true;
    using result = result_type;
    using parameter = parameter_type;
};

template <class result_type, class owner, class parameter_type, bool nothrow>
struct member_signature<result_type (owner::*)(parameter_type) noexcept(nothrow)> {
    static constexpr bool known = true;
    static constexpr bool is_const = false;
    using result = result_type;
    using parameter = parameter_type;
};

// What is wrong with vector's declaration of checked_dot, as the task writes it, in words; empty
// where nothing is. A pointer to a noexcept member converts to the pointer type without noexcept,
// so the cast takes checked_dot declared either way. [[nodiscard]] is no part of a function's type,
// so no test can see it: the compiler's warning at a call that drops the result is its test.
template <class vector>
std::string checked_dot_declaration_fault()
{
    const std::string lead =
        std::string("checked_dot is not declared as the task writes it, ") + signature;
    using tasks = std::optional<int> (vector::*)(const vector&) const;
    if constexpr (requires { static_cast<tasks>(&vector::checked_dot); }) {
        return "";
    }
    else if constexpr (requires { &vector::checked_dot; }) {
        using found = member_signature<decltype(&vector::checked_dot)>;
        if constexpr (found::known) {
            using result = typename found::result;
            using parameter = typename found::parameter;
            std::string faults;
            if constexpr (std::is_reference_v<result>) {
                faults += " It returns a reference, where the task returns the optional by "
                          "value: a reference to a local optional dangles once checked_dot "
                          "returns, and one to an optional that it keeps is overwritten by the "
                          "next call.";
            }
            else if constexpr (!std::is_same_v<result, std::optional<int>>) {
                faults += " It returns another type than std::optional<int>.";
            }
            if constexpr (std::is_same_v<parameter, vector>) {
                faults += " It takes the other vector by value, a copy of it, where the task "
                          "takes it by reference to const, as dot does: const vec3i& other.";
            }
            else if constexpr (std::is_same_v<parameter, vector&>) {
                faults += " It takes the other vector by reference to non-const, so it cannot "
                          "take a const vector or a temporary: take it as const vec3i& other.";
            }
            else if constexpr (!std::is_same_v<parameter, const vector&>) {
                faults += " It takes another parameter than const vec3i& other.";
            }
            if constexpr (!found::is_const) {
                faults += " It is not const, so it cannot be called on a const vector: declare "
                          "it const, after its parameter list, as dot is.";
            }
            return lead + (faults.empty() ? " It is declared otherwise." : faults);
        }
        else {
            return lead + " It is no member function of one parameter: it is static, or takes "
                          "more parameters.";
        }
    }
    else if constexpr (has_checked_dot<vector>) {
        return lead + " There is more than one checked_dot, or it is a template, and none is "
                      "declared so.";
    }
    else {
        return std::string("vec3i has no checked_dot yet: declare it in vecdemo.h, ") + signature +
               ", and define it in vecdemo.cpp";
    }
}

TEST(CheckedDotTest, IsDeclaredAsTheTaskWritesIt)
{
    const std::string fault = checked_dot_declaration_fault<vec3i>();
    EXPECT_TRUE(fault.empty()) << fault;
}

// The message of a test of checked_dot's values while vec3i has none that it can call.
constexpr const char* no_checked_dot =
    "vec3i has no checked_dot that a const vector can call, as a.checked_dot(b), to get a "
    "std::optional<int>: declare it in vecdemo.h, "
    "[[nodiscard]] std::optional<int> checked_dot(const vec3i& other) const;, and define it in "
    "vecdemo.cpp";

// The vector of the components, by direct-initialisation, which an explicit constructor takes.
template <class vector>
vector made(const triple& v)
{
    return vector(v[0], v[1], v[2]);
}

// Two vectors, and their dot product's exact value, when it is in the range of int.
struct dot_case {
    std::string name;
    triple a;
    triple b;
    std::optional<int> dot;
};

// Shows the case's vectors, and what checked_dot should give.
void PrintTo(const dot_case& c, std::ostream* os)
{
    *os << c.name << ": " << shown(c.a) << " . " << shown(c.b) << " should give " << shown(c.dot);
}

// 2^16, whose square, 2^32, is beyond the range of int.
constexpr int big = 65536;

dot_case fits(std::string name, const triple& a, const triple& b, int dot)
{
    return {std::move(name), a, b, dot};
}

dot_case too_large(std::string name, const triple& a, const triple& b)
{
    return {std::move(name), a, b, std::nullopt};
}

// The components moved one place to the left: (y, z, x).
triple rotated(const triple& v)
{
    return {v[1], v[2], v[0]};
}

template <class vector>
void checked_dot_gives(const dot_case& c)
{
    triple a = c.a;
    triple b = c.b;
    // The same sum, its products added in three orders.
    for (const char* order :
         {"with the components in their order", "with the components rotated once",
          "with the components rotated twice"}) {
        const std::optional<int> result = made<vector>(a).checked_dot(made<vector>(b));
        EXPECT_EQ(result, c.dot) << order;
        EXPECT_EQ(made<vector>(a).dot(made<vector>(b)), wrapped(exact_dot(a, b)))
            << "dot, which gives the exact value modulo 2^32, " << order;
        a = rotated(a);
        b = rotated(b);
    }
}

class CheckedDotCaseTest : public testing::TestWithParam<dot_case> {};

TEST_P(CheckedDotCaseTest, GivesTheExactResultWhenItFitsInAnInt)
{
    if constexpr (has_checked_dot<vec3i>) {
        checked_dot_gives<vec3i>(GetParam());
    }
    else {
        FAIL() << no_checked_dot;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dots, CheckedDotCaseTest,
    testing::Values(
        fits("Zero", {0, 0, 0}, {1, 2, 3}, 0),
        // Small products, of each sign.
        fits("Small", {1, 2, 3}, {4, -5, 6}, 12),
        fits("IntMax", {INT_MAX, 0, 0}, {1, 0, 0}, INT_MAX),
        fits("IntMin", {INT_MIN, 0, 0}, {1, 0, 0}, INT_MIN),
        fits("IntMinFromTwoProducts", {INT_MIN / 2, INT_MIN / 2, 0}, {1, 1, 0}, INT_MIN),
        // 2^32 - 2^32: neither product fits in an int, and the result does.
        fits("ProductsBeyondIntCancel", {big, big, 0}, {big, -big, 0}, 0),
        // INT_MAX + 1 - 1: the first partial sum leaves the range of int, and the result is in it.
        fits("PartialSumBeyondIntComesBack", {INT_MAX, 1, -1}, {1, 1, 1}, INT_MAX),
        // 2^30 + 2^30 - 32767 * 32768: every component fits in 16 bits and every product in an
        // int, but the first two products add up to 2^31, beyond INT_MAX.
        fits("SixteenBitSquaresPassIntTogether", {-32768, -32768, 32767}, {-32768, -32768, -32768},
             1073774592),
        // 2^62 - (2^62 - 2^31) - 1: the largest products there are, and INT_MAX.
        fits("LargestProductsCancel", {INT_MIN, INT_MIN, 1}, {INT_MIN, INT_MAX, -1}, INT_MAX),
        // (-2^62 + 2^31) - 46341^2 is 2^62 + 4633 below 0, further than 2^62, and the last
        // product, INT_MIN * INT_MIN = 2^62, brings it back to -4633.
        fits("PartialSumBelowMinus2To62ComesBack", {INT_MIN, 46341, INT_MIN},
             {INT_MAX, -46341, INT_MIN}, -4633),
        // (2^31 - 1)^2 - (2^31 - 1) * (2^31 - 2): products of 62 bits, which a double, of 53,
        // rounds to a difference of 2^31, and INT_MAX.
        fits("ProductsBeyondDoubleCancel", {INT_MAX, INT_MAX, 0}, {INT_MAX, -(INT_MAX - 1), 0},
             INT_MAX),
        // (2^31 - 2)^2 - (2^31 - 2) * (2^31 - 1): a double rounds the first product by 4 and the
        // second by 2, so that its difference is 2 from the exact one.
        fits("ProductsRoundedByMoreThanOne", {INT_MAX - 1, INT_MAX - 1, 0},
             {INT_MAX - 1, -INT_MAX, 0}, -(INT_MAX - 1)),
        too_large("IntMaxPlusOne", {INT_MAX, 1, 0}, {1, 1, 0}),
        too_large("IntMinMinusOne", {INT_MIN, 1, 0}, {1, -1, 0}),
        // 2^32, which wraps to 0 in 32 bits.
        too_large("OneProductBeyondInt", {big, 0, 0}, {big, 0, 0}),
        // 3 * 2^30: products of 16-bit components, whose sum is beyond the range of int.
        too_large("SixteenBitSquaresBeyondInt", {-32768, -32768, -32768}, {-32768, -32768, -32768}),
        // 2^62 - (2^62 - 2^31) = 2^31: INT_MAX + 1.
        too_large("LargestProductsCancelToIntMaxPlusOne", {INT_MIN, INT_MIN, 0},
                  {INT_MIN, INT_MAX, 0}),
        // 3 * 2^62, beyond even 64 bits, where a sum of the first two products already is.
        too_large("ThreeLargestProducts", {INT_MIN, INT_MIN, INT_MIN}, {INT_MIN, INT_MIN, INT_MIN}),
        too_large("ThreeLargestNegativeProducts", {INT_MIN, INT_MIN, INT_MIN},
                  {INT_MAX, INT_MAX, INT_MAX})),
    [](const testing::TestParamInfo<dot_case>& c) { return c.param.name; });

// Whether checked_dot and dot give, for two vectors, what their exact sum says.
template <class vector>
bool agrees(const vector& u, const vector& v, exact_int sum)
{
    const std::optional<int> result = u.checked_dot(v);
    return result == checked(sum) && u.dot(v) == wrapped(sum);
}

template <class vector>
bool agrees(const triple& a, const triple& b)
{
    return agrees(made<vector>(a), made<vector>(b), exact_dot(a, b));
}

// What checked_dot and dot give, for two vectors, where it is not what the exact sum says.
template <class vector>
std::string disagreement(const triple& a, const triple& b)
{
    const exact_int sum = exact_dot(a, b);
    const auto u = made<vector>(a);
    const auto v = made<vector>(b);
    const std::optional<int> result = u.checked_dot(v);
    const std::string dot = shown(a) + " . " + shown(b);
    std::string said;
    if (result != checked(sum)) {
        said = dot + " is " + decimal(sum) + " exactly, " +
               (checked(sum) ? "in the range of int, so checked_dot should give that; "
                             : "beyond the range of int, so checked_dot should give no value; ") +
               "it gives " + shown(result) + ".";
    }
    if (u.dot(v) != wrapped(sum)) {
        said += (said.empty() ? "" : " And ") + dot + " is " + decimal(sum) +
                " exactly, which wraps around to " + std::to_string(wrapped(sum)) +
                " modulo 2^32, so dot should give that, as it did before; it gives " +
                std::to_string(u.dot(v)) + ".";
    }
    return said;
}

// The edge values, smallest in magnitude first: 0 and 1, each sign; the edges of 16 bits, whose
// squares reach 2^30, so that two or three of them add up past INT_MAX; 46341, the smallest whose
// square is beyond INT_MAX; and the edges of int, whose products are the largest there are: 2^62,
// and -2^62 + 2^31, the most negative.
constexpr std::array edges{0,     1,      -1,          32767,   -32768,      32768,  -32769,
                           46341, -46341, INT_MAX - 1, INT_MAX, INT_MIN + 1, INT_MIN};

[[maybe_unused]] std::string shown_edges()
{
    std::string list;
    for (const int value : edges) {
        list += (list.empty() ? "" : ", ") + shown(value);
    }
    return list;
}

// One component of each vector, and their product, exact.
struct product {
    int a;
    int b;
    exact_int exact;
};

// Every product of two of the values, in their order.
[[maybe_unused]] std::vector<product> products_of(std::span<const int> values)
{
    std::vector<product> products;
    for (const int a : values) {
        for (const int b : values) {
            products.push_back({a, b, exact_int{a} * b});
        }
    }
    return products;
}

// Every component takes every edge value, independently of the other five: 13^6 = 4826809 cases.
// That is every pair of edge values multiplied, each product beside every other, in each place,
// so each partial sum that leaves the range of int, or comes near 2^62 or 2^63, meets each last
// product that might bring it back, in each order. Unoptimised, under the sanitizers, the sweep
// takes well under a second: a subset chosen by hand would save little of that, and would need
// an argument that it misses nothing, which the whole product does not.
//
// The cases run in order of their largest component, among the edges, then of their components
// in the order of the edges, so that the first case that fails is a smallest one, and it alone is
// shown. An operation that overflows ends the test at the first case that has it, in the same
// order, with the sanitizer's report, which names the operation and its operands.
template <class vector>
void agrees_at_every_combination_of_edge_values()
{
    for (std::size_t count = 1; count <= edges.size(); ++count) {
        // The cases whose largest component is the last of the first count edges: the products
        // of the first count edges, and, for the last component of a case whose first two hold
        // no largest component, those that hold one.
        const std::vector<product> products = products_of(std::span(edges).first(count));
        const auto holds_largest = [largest = edges.at(count - 1)](const product& p) {
            return p.a == largest || p.b == largest;
        };
        std::vector<product> largest_products;
        std::ranges::copy_if(products, std::back_inserter(largest_products), holds_largest);
        for (const product& x : products) {
            for (const product& y : products) {
                const bool held = holds_largest(x) || holds_largest(y);
                for (const product& z : held ? products : largest_products) {
                    const vector u(x.a, y.a, z.a);
                    const vector v(x.b, y.b, z.b);
                    if (!agrees(u, v, x.exact + y.exact + z.exact)) {
                        FAIL() << disagreement<vector>({x.a, y.a, z.a}, {x.b, y.b, z.b})
                               << " It is the first case that fails, in order of its largest "
                                  "component, of those whose every component is one of "
                               << shown_edges() << ".";
                    }
                }
            }
        }
    }
}

TEST(CheckedDotTest, AgreesWithTheExactSumAtEveryCombinationOfEdgeValues)
{
    if constexpr (has_checked_dot<vec3i>) {
        agrees_at_every_combination_of_edge_values<vec3i>();
    }
    else {
        FAIL() << no_checked_dot;
    }
}

// A component of random magnitude: a random 32-bit word, shifted right by 0 to 31 places, so
// that a component of each length, from 1 bit to 32, is as likely as another. std::mt19937's
// output is the same
// in every standard library, and no distribution, whose output is each library's own, is used:
// the cases are the same wherever the test runs.
int random_component(std::mt19937& bits)
{
    const auto word = static_cast<std::int32_t>(bits());
    return word >> (bits() % 32);
}

// Two random vectors. In two cases of three, (s, t, c) . (t, e - s, d), whose first two products
// cancel but for t * e: large products whose sum is near the range of int, or in it. s is at most
// 2^30 in magnitude and e at most 2^16, so e - s is an int. The components are then turned, and
// the two vectors swapped, at random.
[[maybe_unused]] std::pair<triple, triple> random_vectors(std::mt19937& bits)
{
    triple a{random_component(bits), random_component(bits), random_component(bits)};
    triple b{random_component(bits), random_component(bits), random_component(bits)};
    if (bits() % 3 != 0) {
        const int s = a[0] / 2;
        const int e = b[1] / (1 << 15);
        b[0] = a[1];
        b[1] = e - s;
        a[0] = s;
    }
    for (std::uint_fast32_t turns = bits() % 3; turns > 0; --turns) {
        a = rotated(a);
        b = rotated(b);
    }
    if (bits() % 2 != 0) {
        std::swap(a, b);
    }
    return {a, b};
}

// The failing case made smaller while it still fails: each component, in turn, made 0, or
// halved, until none can be.
template <class vector>
std::pair<triple, triple> shrunk(triple a, triple b)
{
    bool smaller = true;
    while (smaller) {
        smaller = false;
        for (triple* v : {&a, &b}) {
            for (int& component : *v) {
                for (const int candidate : {0, component / 2}) {
                    const int was = component;
                    if (candidate == was) {
                        continue;
                    }
                    component = candidate;
                    if (agrees<vector>(a, b)) {
                        component = was;
                    }
                    else {
                        smaller = true;
                        break;
                    }
                }
            }
        }
    }
    return {a, b};
}

// Random vectors, from a fixed seed, so that a verdict is the same at every run: the values
// between the edges, where an answer that tests its own thresholds may be wrong.
template <class vector>
void agrees_on_random_vectors()
{
    constexpr int cases = 200'000;
    std::mt19937 bits(20240601);
    for (int i = 0; i < cases; ++i) {
        const auto [a, b] = random_vectors(bits);
        if (!agrees<vector>(a, b)) {
            const auto [small_a, small_b] = shrunk<vector>(a, b);
            FAIL() << disagreement<vector>(small_a, small_b) << " It is case " << i << " of "
                   << cases << " random ones, " << shown(a) << " . " << shown(b)
                   << ", made smaller while it fails.";
        }
    }
}

TEST(CheckedDotTest, AgreesWithTheExactSumOnRandomVectors)
{
    if constexpr (has_checked_dot<vec3i>) {
        agrees_on_random_vectors<vec3i>();
    }
    else {
        FAIL() << no_checked_dot;
    }
}

// Each form that src/vecdemo.h's vec3i allows still compiles, and each that it forbids still
// does not: an explicit added or dropped, a default argument, or a deleted move each changes one.
TEST(CheckedDotTest, EveryFormOfInitialisationStaysAsItWas)
{
    vec3i_checks::every_form_stays_as_it_was<vec3i>();
}

TEST(CheckedDotTest, RestOfVec3iStaysAsItWas)
{
    vec3i_checks::layout_stays_three_ints<vec3i>();
    EXPECT_TRUE(
        (std::is_same_v<decltype(std::declval<const vec3i&>().dot(std::declval<const vec3i&>())),
                        int>))
        << "dot, called on a const vector with a const vector, gives an int";

    using vec3i_print::components;
    EXPECT_EQ(components(vec3i()), (std::array{0, 0, 0}));
    EXPECT_EQ(components(vec3i(INT_MIN, 0, INT_MAX)), (std::array{INT_MIN, 0, INT_MAX}));
    vec3i original(1, 2, 3);
    vec3i copy(original);
    copy.x = 7;
    original.zero();
    EXPECT_EQ(components(original), (std::array{0, 0, 0})) << "zero() sets every component to 0";
    EXPECT_EQ(components(copy), (std::array{7, 2, 3})) << "a copy, after its original changed";
}

} // namespace
