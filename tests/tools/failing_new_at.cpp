// operator new of orvane_failing_new, the runner built to fail one of its own
// allocations: with ORVANE_FAIL_NEW=N in the environment the Nth allocation
// after the program's own start-up throws std::bad_alloc, and says so on
// standard error ("failing allocation N"), so that a test can fail each of
// the runner's allocations in turn and knows when none was left to fail.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

long failingAllocation = 0;  // 0: none fails
long allocationCount = 0;
bool counting = false;

// Starts counting when the program's own static objects are built: the
// libraries it loads were initialised before.
struct StartCounting {
    StartCounting() {
        if (const char* number = std::getenv("ORVANE_FAIL_NEW")) failingAllocation = std::strtol(number, nullptr, 10);
        counting = true;
    }
} startCounting;

}  // namespace

void* operator new(std::size_t size) {
    if (counting && ++allocationCount == failingAllocation) {
        std::fprintf(stderr, "failing allocation %ld\n", allocationCount);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
