// What the exercises on vec3i check it with: each form of initialisation and assignment that
// src/vecdemo.h's vec3i allows or forbids, read through requires-expressions, so that a form that
// no longer compiles fails a test with a message, in place of the build; and its layout.

#ifndef VEC3I_CHECKS_H
#define VEC3I_CHECKS_H

#include <array>
#include <concepts>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

namespace vec3i_checks {

// A function that takes a vector by value: a braced list passed to it copy-list-initialises the
// parameter, as vec3i v = {1, 2, 3}; does, so it takes no explicit constructor.
template <class vector>
using taking = void (*)(vector);

// vec3i v = {components...};
template <class vector, int... components>
concept copy_list_initialisable = requires(taking<vector> f)
{
    f({components...});
};

// vec3i v{components...};
template <class vector, int... components>
concept list_initialisable = requires
{
    vector{components...};
};

// v = {components...};
template <class vector, int... components>
concept list_assignable = requires(vector& v)
{
    v = {components...};
};

// A form of initialisation or assignment: whether it compiles with the vec3i in hand, whether it
// did with src/vecdemo.h's, and what changes it.
struct form {
    const char* code;
    bool compiles;
    bool compiled;
    const char* why;
};

constexpr const char* explicit_three =
    "copy-initialisation takes no explicit constructor: declare vec3i(int x_, int y_, int z_) "
    "without explicit.";
constexpr const char* fewer_than_three =
    "a constructor that takes fewer than three ints, or has default arguments, makes it mean "
    "something; src/vecdemo.h's vec3i takes no component or all three.";

template <class vector>
constexpr std::array forms{
    form{"vec3i v;", std::default_initializable<vector>, true,
         "vec3i has no default constructor: vec3i() sets all three components to 0."},
    form{"vec3i v = {};", copy_list_initialisable<vector>, true,
         "copy-initialisation takes no explicit constructor: declare vec3i() without explicit."},
    form{"vec3i v(1, 2, 3);", std::is_constructible_v<vector, int, int, int>, true,
         "vec3i(int x_, int y_, int z_) is gone."},
    form{"vec3i v{1, 2, 3};", list_initialisable<vector, 1, 2, 3>, true,
         "vec3i(int x_, int y_, int z_) is gone."},
    form{"vec3i v = {1, 2, 3};", copy_list_initialisable<vector, 1, 2, 3>, true, explicit_three},
    form{"v = {1, 2, 3};", list_assignable<vector, 1, 2, 3>, true,
         "a braced list assigned makes a vec3i by copy-initialisation, which takes no explicit "
         "constructor, and needs an assignment."},
    form{"vec3i v(w);, with const vec3i w", std::is_constructible_v<vector, const vector&>, true,
         "a const vector cannot be copied: declare the copy as vec3i(const vec3i& other), or "
         "declare none."},
    form{"vec3i v = w;", std::is_convertible_v<const vector&, vector>, true,
         "copy-initialisation, as in passing a vector by value, takes no explicit constructor: "
         "declare the copy without explicit, or declare none."},
    form{"vec3i v = std::move(w);", std::is_convertible_v<vector, vector>, true,
         "a deleted move constructor is still chosen for an rvalue, and an explicit one is taken "
         "by no copy-initialisation: declare no move, and a move copies."},
    form{"v = w;", std::is_assignable_v<vector&, const vector&>, true,
         "vec3i cannot be assigned: its copy assignment is deleted, by = delete, or because "
         "the class declares a move constructor or a move assignment."},
    form{"vec3i v(1);", std::is_constructible_v<vector, int>, false, fewer_than_three},
    form{"vec3i v = 1;", std::is_convertible_v<int, vector>, false,
         "a constructor that can take one int, and is not explicit, converts an int to a "
         "vector wherever one is taken, as in v.dot(1)."},
    form{"vec3i v(1, 2);", std::is_constructible_v<vector, int, int>, false, fewer_than_three},
    form{"vec3i v{1, 2};", list_initialisable<vector, 1, 2>, false, fewer_than_three},
};

// Adds a failure for each form that compiles where it did not with src/vecdemo.h's vec3i, or
// does not where it did, with what changes it.
template <class vector>
void every_form_stays_as_it_was()
{
    for (const form& f : forms<vector>) {
        if (f.compiles != f.compiled) {
            ADD_FAILURE() << f.code
                          << (f.compiled ? " compiled with src/vecdemo.h's vec3i, and does not "
                                           "with yours: "
                                         : " did not compile with src/vecdemo.h's vec3i, and "
                                           "does with yours: ")
                          << f.why;
        }
    }
}

// Checks that the vector is three ints and nothing else: no other member, and no virtual
// function.
template <class vector>
void layout_stays_three_ints()
{
    EXPECT_EQ(sizeof(vector), 3 * sizeof(int)) << "vec3i holds three ints, and nothing else";
    EXPECT_TRUE(std::is_standard_layout_v<vector>);
    EXPECT_FALSE(std::is_polymorphic_v<vector>) << "vec3i has no virtual function";
    EXPECT_TRUE((std::is_same_v<decltype(vector::x), int> &&
                 std::is_same_v<decltype(vector::y), int> &&
                 std::is_same_v<decltype(vector::z), int>))
        << "x, y and z are ints";
}

} // namespace vec3i_checks

#endif
