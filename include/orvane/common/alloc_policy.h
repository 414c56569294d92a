// Allocation policy of the utility library and the standard allocator built
// on it. Objects of the library and of Orvane are allocated here; the Lua VM's
// own memory comes from its pool instead.
#pragma once

#include <cstddef>
#include <limits>
#include <new>

#include "orvane/common/common_export.h"

namespace Qel {

class QEL_COMMON_API StdAllocPolicy {
public:
    // Returns a block of byteCount bytes aligned for any object type, or null
    // when none can be had. The tracking arguments name the caller for
    // diagnostics and may all be null (line 0); they do not change the result.
    static void* allocateBytes(unsigned int byteCount, const char* category = nullptr,
                               const char* file = nullptr, int line = 0,
                               const char* function = nullptr);
    // Frees a block from allocateBytes; null is ignored.
    static void deallocateBytes(void* block);
    // The largest byte count that allocateBytes serves.
    static unsigned int getMaxAllocationSize();
};

// A policy per memory category; every category draws on StdAllocPolicy.
template <int Category>
class CategorisedAllocPolicy : public StdAllocPolicy {};

// A standard-conforming allocator over an allocation policy, for the
// containers of the library (std::map, std::set, std::basic_string).
template <typename T, typename AllocPolicy = CategorisedAllocPolicy<0>>
class STLAllocator {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    template <typename U>
    struct rebind {
        using other = STLAllocator<U, AllocPolicy>;
    };

    STLAllocator() noexcept = default;
    template <typename U>
    STLAllocator(const STLAllocator<U, AllocPolicy>&) noexcept {}

    T* allocate(size_type count) {
        if (count > max_size()) throw std::bad_alloc();
        void* block = AllocPolicy::allocateBytes(static_cast<unsigned int>(count * sizeof(T)));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_type) noexcept { AllocPolicy::deallocateBytes(block); }

    size_type max_size() const noexcept {
        return AllocPolicy::getMaxAllocationSize() / sizeof(T);
    }

    template <typename U>
    bool operator==(const STLAllocator<U, AllocPolicy>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const STLAllocator<U, AllocPolicy>&) const noexcept { return false; }
};

}  // namespace Qel
