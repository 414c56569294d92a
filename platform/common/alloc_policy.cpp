// StdAllocPolicy over the C runtime's heap.
#include "orvane/common/alloc_policy.h"

#include <cstdlib>

namespace Qel {

void* StdAllocPolicy::allocateBytes(unsigned int byteCount, const char*, const char*, int,
                                    const char*) {
    // malloc(0) may return null; a zero-byte request still gets a block so
    // that null always means failure.
    return std::malloc(byteCount == 0 ? 1 : byteCount);
}

void StdAllocPolicy::deallocateBytes(void* block) { std::free(block); }

unsigned int StdAllocPolicy::getMaxAllocationSize() {
    return std::numeric_limits<unsigned int>::max();
}

}  // namespace Qel
