// The countdown behind failing_allocations.h. Plain globals: the replaced
// allocator runs before and after every static constructor.
#include "failing_allocations.h"

#include "failing_allocations_common.h"

namespace OrvaneTest {

namespace {

long countdown = 0;  // 0: disarmed, or failing for good
bool persistentFailure = false;
bool failed = false;

}  // namespace

void FailNthProcessAllocation(long n, bool persistent) {
    failed = false;
    persistentFailure = persistent;
    countdown = n;
}

bool StopFailingProcessAllocations() {
    countdown = 0;
    persistentFailure = false;
    return failed;
}

namespace FailingAllocations {

ORVANE_ALLOCATOR_CODE bool ShouldFail() {
    if (failed && persistentFailure) return true;
    if (countdown == 0 || --countdown != 0) return false;
    failed = true;
    return true;
}

}  // namespace FailingAllocations

}  // namespace OrvaneTest
