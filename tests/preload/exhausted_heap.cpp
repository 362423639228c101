// Preloaded into a program, this makes every array allocation find the heap exhausted, and
// behave as the library's own operator new then does: it calls the installed new-handler, which
// may make memory available or end the program, and throws std::bad_alloc only when there is no
// handler. Nothing is ever freed, so the handler can never succeed.

#include <cstddef>
#include <cstdlib>
#include <new>

void* operator new[](std::size_t /*bytes*/)
{
    for (;;) {
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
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
