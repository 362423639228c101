// Preloaded into a program, this makes every array allocation throw std::bad_alloc at once,
// without calling the new-handler, as the standard lets a replacement allocator do. A test can
// then watch the program's main meet the exception itself.

#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new[](std::size_t /*bytes*/)
{
    throw std::bad_alloc();
}

// No array is ever allocated here, so none is released; the pair is kept whole all the same.
void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t /*bytes*/) noexcept
{
    std::free(p);
}
