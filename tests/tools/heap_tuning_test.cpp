// The runner's heap tuning: after it, memory freed at the top of glibc's
// heap stays with the process instead of being trimmed at once.
#include "orvane/heap_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerHeap = true;  // its own allocator ignores mallopt
#else
constexpr bool kSanitizerHeap = false;
#endif

TEST(HeapTuningTest, MemoryFreedAtTheTopOfTheHeapIsNotTrimmed) {
#if defined(__GLIBC__)
    if (kSanitizerHeap) GTEST_SKIP() << "the sanitizer's allocator has no trim threshold";
    OrvaneRunner::TuneProcessHeap();
    std::vector<void*> blocks;
    for (int i = 0; i < 160; ++i) {  // 10 MiB in blocks below the mmap threshold
        blocks.push_back(std::malloc(64 * 1024));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, 64 * 1024);
    }
    const std::size_t held = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    EXPECT_GE(mallinfo2().arena + 1024 * 1024, held);  // the default would give back ~10 MiB
#else
    OrvaneRunner::TuneProcessHeap();  // nothing to tune there; must not fail
#endif
}

}  // namespace
