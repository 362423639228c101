// How the tests of vec3i show a vector and compare one: by its three components, each of which
// its comparisons compare.

#ifndef VEC3I_PRINT_H
#define VEC3I_PRINT_H

#include "vecdemo.h"

#include <array>
#include <ostream>

namespace math {

// Lets GoogleTest print a vector in a failure message.
inline void PrintTo(const vec3i& v, std::ostream* os)
{
    *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

} // namespace math

namespace vec3i_print {

// The components, in a form that EXPECT_EQ compares and prints.
inline std::array<int, 3> components(const math::vec3i& v)
{
    return {v.x, v.y, v.z};
}

} // namespace vec3i_print

#endif
