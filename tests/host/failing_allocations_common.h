// The countdown that both replacements of failing_allocations.h share.
#pragma once

// The allocator runs before the sanitizer's shadow memory is set up, so the
// code on its path goes uninstrumented.
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_ALLOCATOR_CODE __attribute__((no_sanitize_address))
#else
#define ORVANE_ALLOCATOR_CODE
#endif

namespace OrvaneTest::FailingAllocations {

// True when this allocation is one to fail.
ORVANE_ALLOCATOR_CODE bool ShouldFail();

}  // namespace OrvaneTest::FailingAllocations
