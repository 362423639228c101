#include "vecdemo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

namespace math {

vec3i::vec3i() : x(0), y(0), z(0)
{
}

vec3i::vec3i(const vec3i& other) = default;

vec3i::vec3i(int x_, int y_, int z_) : x(x_), y(y_), z(z_)
{
}

void vec3i::zero()
{
    x = 0;
    y = 0;
    z = 0;
}

int vec3i::dot(const vec3i& other) const
{
    // Signed overflow is undefined behaviour, so the products and sums are formed on unsigned
    // 32-bit values, whose arithmetic wraps. Converting back to int keeps the same 32 bits
    // (defined since C++20), so a result that fits in an int is the plain dot product.
    const auto bits = [](int value) { return static_cast<std::uint32_t>(value); };
    const std::uint32_t xx = bits(x) * bits(other.x);
    const std::uint32_t yy = bits(y) * bits(other.y);
    const std::uint32_t zz = bits(z) * bits(other.z);
    return static_cast<int>(xx + yy + zz);
}

} // namespace math

namespace {

// Writes text to standard error in one write, so the line cannot interleave with another
// writer's.
void report(std::string_view text)
{
    // When standard error cannot be written either, nobody is left to tell.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

} // namespace

int main()
{
    math::vec3i v;
    // The copy is the point of this line: it shows the copy constructor at work.
    const math::vec3i u(v); // NOLINT(performance-unnecessary-copy-initialization)
    math::vec3i w(1, 2, 3);
    std::cout << u.dot(w) << std::endl;
    // std::cout writes through C's stdout, whose functions set errno when a write fails.
    if (!std::cout) {
        const int error = errno;
        report("vecdemo: cannot write to standard output: " +
               std::generic_category().message(error) + '\n');
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
