// The replaceable operator new, throwing and nothrow, single and array, over
// malloc, and the deletes that match them. On Windows, where a program cannot
// interpose malloc, the countdown is taken here. On Linux malloc itself is
// interposed and counts (failing_allocations_malloc.cpp), and this file only
// makes operator new reach it: AddressSanitizer's own operator new takes its
// memory from the sanitizer's heap without calling malloc, and would never
// fail in the sanitizer build.
#include <cstdlib>
#include <new>

#include "failing_allocations_common.h"

namespace {

ORVANE_ALLOCATOR_CODE void* Allocate(std::size_t size) noexcept {
#if defined(_WIN32)
    if (OrvaneTest::FailingAllocations::ShouldFail()) return nullptr;
#endif
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
