// The texts of a snapshot (labels, names, the beginnings of strings) and of
// the allocation sites: bytes in one block, named by small ids. Texts added
// with Intern are stored once. Id 0 is the empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "heap/heap_memory.h"

namespace Qel::Heap {

class CTextPool {
public:
    explicit CTextPool(CMemoryBudget* budget = nullptr);
    CTextPool(CTextPool&&) noexcept = default;
    CTextPool& operator=(CTextPool&&) noexcept = default;

    // Stores text and gives its id; false when memory ran out.
    bool Add(std::string_view text, std::uint32_t& id);
    // The id of an equal text stored by Intern before, or a new one.
    bool Intern(std::string_view text, std::uint32_t& id);

    std::string_view Text(std::uint32_t id) const {
        if (id == 0) return {};
        const Span& span = spans[id - 1];
        return {chars.begin() + span.offset, span.length};
    }
    // Ids run from 1 to Count().
    std::size_t Count() const { return spans.Size(); }
    std::size_t Bytes() const { return chars.Bytes() + spans.Bytes() + index.Bytes(); }

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    bool GrowIndex();

    CMemoryBudget* budget;
    CHeapArray<char> chars;
    CHeapArray<Span> spans;
    CHeapArray<std::uint32_t> index;  // ids of interned texts by hash; 0 free
    std::size_t internedCount = 0;
};

}  // namespace Qel::Heap
