#include "stackdemo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <system_error>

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

int main()
{
    constexpr int count = 5;
    try {
        lifo stack(count);
        for (int v = 1; v <= count; ++v) {
            stack.push(v);
        }
        for (int i = 0; i < count; ++i) {
            std::cout << stack.pop() << std::endl;
        }
    }
    catch (const std::bad_alloc&) {
        std::cerr << "stackdemo: out of memory" << std::endl;
        return EXIT_FAILURE;
    }
    // std::cout writes through C's stdout, whose functions set errno when a write fails.
    if (!std::cout) {
        const int error = errno;
        std::cerr << "stackdemo: cannot write to standard output: "
                  << std::generic_category().message(error) << std::endl;
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
