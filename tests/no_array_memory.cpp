// Preloaded into a program, this makes every array allocation fail as it would with the heap
// exhausted, so that a test can watch the program's own main meet std::bad_alloc.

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
