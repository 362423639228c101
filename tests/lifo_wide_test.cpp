// A stack whose capacity is beyond the reach of its 32-bit count. Its array would take 16 GiB,
// so this binary replaces the global array allocation: a request that large gets an address
// range in which the same few megabytes of memory repeat, and pushing four billion values
// touches no more than those.

#include "stackdemo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include <gtest/gtest.h>

namespace {

constexpr std::size_t window_bytes = std::size_t{2} << 20;
constexpr std::size_t wide_request = std::size_t{1} << 32;

struct mirrored_range {
    void* base = nullptr;
    std::size_t bytes = 0;
};

mirrored_range mirrored;

// Reserves bytes of address space and maps one window of shared memory over and over into it.
void* map_mirrored(std::size_t bytes)
{
    const std::size_t length = (bytes + window_bytes - 1) / window_bytes * window_bytes;
    void* const base =
        mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    const int fd = memfd_create("lifo-window", MFD_CLOEXEC);
    bool mapped = fd >= 0 && ftruncate(fd, window_bytes) == 0;
    for (std::size_t offset = 0; mapped && offset < length; offset += window_bytes) {
        void* const at = static_cast<char*>(base) + offset;
        mapped = mmap(at, window_bytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) != MAP_FAILED;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (!mapped) {
        munmap(base, length);
        return nullptr;
    }
    mirrored = {base, length};
    return base;
}

void release_array(void* p) noexcept
{
    if (p != nullptr && p == mirrored.base) {
        munmap(mirrored.base, mirrored.bytes);
        mirrored = {};
        return;
    }
    std::free(p);
}

} // namespace

void* operator new[](std::size_t bytes)
{
    void* const p =
        bytes >= wide_request ? map_mirrored(bytes) : std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete[](void* p) noexcept
{
    release_array(p);
}

void operator delete[](void* p, std::size_t /*bytes*/) noexcept
{
    release_array(p);
}

namespace {

TEST(LifoWideCapacityTest, FullOnceTheCountCanGrowNoFurther)
{
    constexpr std::uint32_t count_limit = std::numeric_limits<std::uint32_t>::max();
    constexpr std::size_t capacity = std::size_t{count_limit} + 2;

    lifo stack(capacity);
    for (std::uint32_t i = 0; i < count_limit; ++i) {
        stack.push(static_cast<int>(i));
    }
    // The count is at its largest although the capacity is not reached: had this push been
    // taken, the count would have wrapped to 0 and the stack lost all it holds.
    stack.push(-1);

    EXPECT_EQ(stack.max_size, capacity);
    EXPECT_EQ(stack.pop(), static_cast<int>(count_limit - 1));
    EXPECT_EQ(stack.pop(), static_cast<int>(count_limit - 2));
    stack.push(7);
    EXPECT_EQ(stack.pop(), 7);
}

} // namespace
