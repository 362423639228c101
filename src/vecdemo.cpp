#include "vecdemo.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <string_view>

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

// Writes "vecdemo: " and the pieces to standard error as one line. The line is composed on the
// stack, so a report allocates nothing and works with the heap exhausted. Standard error is
// unbuffered, so the line leaves in one write, which no other writer can split where the system
// keeps a write whole: on a pipe, up to PIPE_BUF bytes, or in a file opened for appending. What
// does not fit in the line is cut.
void report(std::initializer_list<std::string_view> pieces)
{
    std::array<char, 160> line{};
    std::size_t length = std::string_view("vecdemo: ").copy(line.data(), line.size());
    for (const std::string_view piece : pieces) {
        length += piece.copy(line.data() + length, line.size() - 1 - length);
    }
    line.at(length++) = '\n';
    // When standard error cannot be written either, nobody is left to tell.
    static_cast<void>(std::fwrite(line.data(), 1, length, stderr));
}

// Reports that standard output could not be written, with the C library's reason. glibc's
// strerror allocates only for a number it does not know, and no failed write returns one.
void report_write_error(int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the program has one thread.
    report({"cannot write to standard output: ", std::strerror(error)});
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
        report_write_error(errno);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
