// Whether the exercises' tests are built under AddressSanitizer, and, where they are, its
// interface: g++ says so with __SANITIZE_ADDRESS__, clang++ with __has_feature. The exercises'
// unoptimised build for GDB and Memcheck has no sanitizer.
#ifndef ADDRESS_SANITIZER_H
#define ADDRESS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define EXERCISES_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EXERCISES_ADDRESS_SANITIZER
#endif
#endif
#ifdef EXERCISES_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#endif
