#ifndef VECDEMO_H
#define VECDEMO_H

namespace math {

// A vector of three int components: a plain value that holds no resource, so copies are
// independent of each other. The components are public and may be read and written directly.
//
// The copy constructor is declared here and defined in the source as the compiler's own: it
// copies x, y and z. Because it is declared, the compiler declares no move operations, so
// moving a vector copies it, and the copy assignment it still provides is deprecated. There is
// no resource, so there is nothing for a destructor or an assignment of our own to do.
//
// Because that definition is out of line, the copy constructor is user-provided, so a vec3i is
// not trivially copyable: copying one with memcpy is not allowed, and under the System V calling
// convention of x86-64 it is passed and returned by value through a hidden pointer to a copy in
// memory rather than in registers. Declared without noexcept, it is also a copy that may throw,
// as far as the type says, and so is a move.
// NOLINTNEXTLINE(cppcoreguidelines-special-member-functions)
class vec3i {
public:
    int x;
    int y;
    int z;

    // All three components 0.
    vec3i();
    vec3i(const vec3i& other);
    vec3i(int x_, int y_, int z_);

    // Sets all three components to 0.
    void zero();
    // x * other.x + y * other.y + z * other.z in 32-bit arithmetic. A result that does not fit
    // in an int wraps around modulo 2^32, as the hardware's does; it is never undefined.
    [[nodiscard]] int dot(const vec3i& other) const;
};

} // namespace math

#endif
