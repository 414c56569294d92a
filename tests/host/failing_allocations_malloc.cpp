// Linux: malloc, calloc and realloc interposed by the program, over the
// entry points of the allocator underneath: AddressSanitizer's in the
// sanitizer build, glibc's otherwise. operator new and the library's
// allocation policy both end here.
#include <cerrno>
#include <cstddef>

#include "failing_allocations_common.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDERLYING(name) __interceptor_##name
#else
#define UNDERLYING(name) __libc_##name
#endif

namespace {

// As the real allocators do, a failure says ENOMEM: callers such as fopen
// pass it on.
ORVANE_ALLOCATOR_CODE void* Failed() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {
void* UNDERLYING(malloc)(std::size_t size);
void* UNDERLYING(calloc)(std::size_t count, std::size_t size);
void* UNDERLYING(realloc)(void* block, std::size_t size);

ORVANE_ALLOCATOR_CODE void* malloc(std::size_t size) {
    return OrvaneTest::FailingAllocations::ShouldFail() ? Failed() : UNDERLYING(malloc)(size);
}

ORVANE_ALLOCATOR_CODE void* calloc(std::size_t count, std::size_t size) {
    return OrvaneTest::FailingAllocations::ShouldFail() ? Failed() : UNDERLYING(calloc)(count, size);
}

ORVANE_ALLOCATOR_CODE void* realloc(void* block, std::size_t size) {
    if (size != 0 && OrvaneTest::FailingAllocations::ShouldFail()) return Failed();
    return UNDERLYING(realloc)(block, size);
}
}
