#include "stackdemo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <new>
#include <string_view>

lifo::lifo(std::size_t max_size_) : max_size(max_size_), m_top(0), m_storage(new int[max_size_])
{
}

lifo::~lifo()
{
    delete[] m_storage;
}

void lifo::push(int v)
{
    // The count is 32 bits wide, so a larger capacity is full once the count can grow no further.
    // One comparison against the smaller of the two bounds keeps push to a single branch.
    const std::size_t reachable =
        std::min<std::size_t>(max_size, std::numeric_limits<std::uint32_t>::max());
    if (m_top >= reachable) {
        return;
    }
    m_storage[m_top] = v;
    ++m_top;
}

int lifo::pop()
{
    if (m_top == 0) {
        return 0;
    }
    --m_top;
    return m_storage[m_top];
}

namespace {

// Writes "stackdemo: " and the pieces to standard error as one line. The line is composed on the
// stack, so a report allocates nothing and works with the heap exhausted. Standard error is
// unbuffered, so the line leaves in one write, which no other writer can split where the system
// keeps a write whole: on a pipe, up to PIPE_BUF bytes, or in a file opened for appending. What
// does not fit in the line is cut.
void report(std::initializer_list<std::string_view> pieces)
{
    std::array<char, 160> line{};
    std::size_t length = std::string_view("stackdemo: ").copy(line.data(), line.size());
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

// The new-handler: operator new calls it when the heap is exhausted, where no memory may be left
// even to throw std::bad_alloc. It reports and ends the process at once. std::exit, unlike _exit,
// still runs the handlers registered with atexit; nothing is pending on standard output, because
// each line is flushed as it is written.
[[noreturn]] void out_of_memory()
{
    // An allocation that fails while the process exits must not re-enter std::exit.
    std::set_new_handler(nullptr);
    report({"out of memory"});
    std::exit(EXIT_FAILURE); // NOLINT(concurrency-mt-unsafe): the program has one thread.
}

} // namespace

int main()
{
    std::set_new_handler(out_of_memory);
    constexpr int count = 5;
    // The errno of a failed write, taken before the stack is destroyed: freeing may change errno.
    int write_error = 0;
    try {
        lifo stack(count);
        for (int v = 1; v <= count; ++v) {
            stack.push(v);
        }
        for (int i = 0; i < count; ++i) {
            std::cout << stack.pop() << std::endl;
            // std::cout writes through C's stdout, whose functions set errno when a write fails.
            if (!std::cout) {
                write_error = errno;
                break;
            }
        }
    }
    // An operator new that throws without calling the new-handler, as a replacement may.
    catch (const std::bad_alloc&) {
        report({"out of memory"});
        return EXIT_FAILURE;
    }
    if (!std::cout) {
        report_write_error(write_error);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
