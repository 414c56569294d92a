// The memory of heap snapshots and of allocation tracking: plain blocks from
// the process heap (never from the Lua VM), counted against an optional
// limit, and a growable array over them that reports failure instead of
// throwing. A failed growth leaves the array as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Qel::Heap {

// Counts the bytes of a group of blocks; a request beyond the limit (0: no
// limit) fails as one the heap refused.
class CMemoryBudget {
public:
    explicit CMemoryBudget(std::size_t limit = 0) : limit(limit) {}

    void* Resize(void* block, std::size_t oldSize, std::size_t newSize) {
        if (limit != 0 && newSize > oldSize && inUse + (newSize - oldSize) > limit) return nullptr;
        void* resized = std::realloc(block, newSize);
        if (resized == nullptr) return nullptr;
        inUse = inUse - oldSize + newSize;
        if (inUse > peak) peak = inUse;
        return resized;
    }
    void Free(void* block, std::size_t size) {
        std::free(block);
        inUse -= size;
    }

    std::size_t InUse() const { return inUse; }
    std::size_t Peak() const { return peak; }
    std::size_t Limit() const { return limit; }

private:
    std::size_t limit;
    std::size_t inUse = 0;
    std::size_t peak = 0;
};

// A growable array of trivially copyable items on a budget.
template <typename T>
class CHeapArray {
    static_assert(std::is_trivially_copyable<T>::value, "items are moved with realloc");

public:
    CHeapArray() = default;
    explicit CHeapArray(CMemoryBudget* budget) : budget(budget) {}
    ~CHeapArray() { Clear(); }
    CHeapArray(const CHeapArray&) = delete;
    CHeapArray& operator=(const CHeapArray&) = delete;
    CHeapArray(CHeapArray&& other) noexcept { *this = std::move(other); }
    CHeapArray& operator=(CHeapArray&& other) noexcept {
        if (this != &other) {
            Clear();
            budget = other.budget;
            items = std::exchange(other.items, nullptr);
            count = std::exchange(other.count, 0);
            capacity = std::exchange(other.capacity, 0);
        }
        return *this;
    }

    void SetBudget(CMemoryBudget* newBudget) { budget = newBudget; }

    // Room for at least wanted items; false when it cannot be had.
    bool Reserve(std::size_t wanted) {
        if (wanted <= capacity) return true;
        // Half again while small, a quarter beyond a megabyte: the slack of a
        // snapshot's large arrays is memory it holds.
        std::size_t grown = capacity < 16 ? 16 : capacity + (capacity * sizeof(T) < (1u << 20) ? capacity / 2 : capacity / 4);
        if (grown < wanted) grown = wanted;
        if (grown > SIZE_MAX / sizeof(T)) return false;
        void* block = budget != nullptr ? budget->Resize(items, capacity * sizeof(T), grown * sizeof(T))
                                        : std::realloc(items, grown * sizeof(T));
        if (block == nullptr) return false;
        items = static_cast<T*>(block);
        capacity = grown;
        return true;
    }
    bool Push(const T& item) {
        if (count == capacity && !Reserve(count + 1)) return false;
        items[count++] = item;
        return true;
    }
    bool Append(const T* first, std::size_t added) {
        if (added == 0) return true;
        if (!Reserve(count + added)) return false;
        std::memcpy(static_cast<void*>(items + count), first, added * sizeof(T));
        count += added;
        return true;
    }
    // count items, each set to fill.
    bool Assign(std::size_t newCount, const T& fill) {
        if (!Reserve(newCount)) return false;
        for (std::size_t i = 0; i < newCount; ++i) items[i] = fill;
        count = newCount;
        return true;
    }
    void Truncate(std::size_t newCount) {
        if (newCount < count) count = newCount;
    }
    void Clear() {
        if (items != nullptr) {
            if (budget != nullptr) budget->Free(items, capacity * sizeof(T));
            else std::free(items);
        }
        items = nullptr;
        count = capacity = 0;
    }

    T& operator[](std::size_t index) { return items[index]; }
    const T& operator[](std::size_t index) const { return items[index]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }
    std::size_t Size() const { return count; }
    bool Empty() const { return count == 0; }
    std::size_t Bytes() const { return capacity * sizeof(T); }

private:
    CMemoryBudget* budget = nullptr;
    T* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

// Fibonacci hashing of an address into a table of 2^bits slots.
inline std::size_t HashAddress(const void* address, unsigned bits) {
    const std::uint64_t key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)) >> 3;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace Qel::Heap
