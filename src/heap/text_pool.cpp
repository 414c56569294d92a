// Text storage of snapshots: an append-only byte block with an open-addressed
// index for the texts that are interned.
#include "heap/text_pool.h"

namespace Qel::Heap {

namespace {

// Works byte by byte through unsigned char, so that bytes above 127 hash alike whether char is
// signed or not. The last step folds the high half into the low one, because callers mask off all
// but the low bits.
std::size_t HashText(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char byte : text) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

}  // namespace

CTextPool::CTextPool(CMemoryBudget* budget) : budget(budget), chars(budget), spans(budget), index(budget) {}

bool CTextPool::Add(std::string_view text, std::uint32_t& id) {
    const std::size_t offset = chars.Size();
    // The spans reserve their room before the characters are appended, so the Push below needs no
    // memory and a failed Add leaves no span behind. Offsets stay within 32 bits because each Add
    // checks the text against what is left.
    if (spans.Size() >= UINT32_MAX - 1 || text.size() > UINT32_MAX - offset || !spans.Reserve(spans.Size() + 1) ||
        !chars.Append(text.data(), text.size()))
        return false;
    spans.Push(Span{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(text.size())});
    // Taken after the Push, so the first text gets 1 and 0 stays free to mean no text.
    id = static_cast<std::uint32_t>(spans.Size());
    return true;
}

// Twice the slots, every interned id placed again.
bool CTextPool::GrowIndex() {
    CHeapArray<std::uint32_t> grown(budget);
    // Sizes go 64, 128, 256: powers of two, which the mask needs. When this fails the old index is
    // still whole.
    if (!grown.Assign(index.Size() == 0 ? 64 : index.Size() * 2, 0)) return false;
    const std::size_t mask = grown.Size() - 1;
    for (const std::uint32_t id : index) {
        if (id == 0) continue;
        std::size_t slot = HashText(Text(id)) & mask;
        while (grown[slot] != 0) slot = (slot + 1) & mask;
        grown[slot] = id;
    }
    index = std::move(grown);
    return true;
}

bool CTextPool::Intern(std::string_view text, std::uint32_t& id) {
    // Keeps the index at most half full, so the probe below always meets a free slot and ends.
    // With 64 slots the 32nd text fits (64 > 64 is false) and the 33rd grows it to 128. Growing
    // comes before the mask and slot are computed, since it moves every id.
    if ((internedCount + 1) * 2 > index.Size() && !GrowIndex()) return false;
    const std::size_t mask = index.Size() - 1;
    std::size_t slot = HashText(text) & mask;
    for (; index[slot] != 0; slot = (slot + 1) & mask) {
        if (Text(index[slot]) == text) {
            id = index[slot];
            return true;
        }
    }
    if (!Add(text, id)) return false;
    // Add leaves the index alone, so the slot found above is still the right one. Texts stored by
    // Add alone never get here, and Intern does not find them.
    index[slot] = id;
    ++internedCount;
    return true;
}

}  // namespace Qel::Heap
