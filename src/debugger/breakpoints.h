// Breakpoint records and the ordered set that keeps them. Knows nothing of
// Lua: a breakpoint is a chunk source name and a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "orvane/common/alloc_policy.h"

namespace Qel {

// A chunk source name (as lua_Debug::source gives it, "@path" for files) and
// a line. A record used only to look something up points at the caller's
// text; the set's own elements point at copies that the set owns.
struct CBreakPoint {
    const char* fileName;  // never null
    unsigned int line;

    // Lines first (unsigned); on equal lines the names byte by byte, with
    // A-Z mapped to lower case and '\\' to '/', compared as signed chars; a
    // name that ends first is the smaller. So "@Scripts\AI.lua" and
    // "@scripts/ai.lua" at one line are the same breakpoint.
    bool operator<(const CBreakPoint& other) const;
};

// The debugger's breakpoints, in the order in which the console lists and
// numbers them. Owns the name copies of its elements.
class CBreakPointSet {
public:
    using Elements =
        std::set<CBreakPoint, std::less<CBreakPoint>,
                 STLAllocator<CBreakPoint, CategorisedAllocPolicy<0>>>;

    CBreakPointSet() = default;
    ~CBreakPointSet();
    CBreakPointSet(const CBreakPointSet&) = delete;
    CBreakPointSet& operator=(const CBreakPointSet&) = delete;

    // Adds (fileName, line) with its own copy of fileName. A breakpoint that
    // is already there keeps the name it was first given. False, adding
    // nothing, only when memory runs out. Never throws.
    bool Add(const char* fileName, unsigned int line);
    bool Contains(const char* fileName, unsigned int line) const;
    // Whether any breakpoint, of any file, is on line: the first test of the
    // hook, which a line without breakpoints never goes beyond. Lines up to
    // kBitLines have one exact bit each; longer files ask the tree.
    bool HasLine(unsigned int line) const {
        return line <= kBitLines ? HasLineBit(line) : HasLineInTree(line);
    }
    // The bit alone, for lines up to kBitLines: no call, for the hook's
    // first test.
    bool HasLineBit(unsigned int line) const {
        return (lineBits[line / 64] >> (line % 64) & 1) != 0;
    }
    // Whether a breakpoint of fileName (the ordering's sameness) lies on a
    // line from first to last.
    bool HasBreakPointIn(const char* fileName, unsigned int first, unsigned int last) const;
    // The lines of fileName's breakpoints, the first capacity of them
    // stored in lines (in line order); returns how many there are in all.
    std::size_t LinesOf(const char* fileName, unsigned int* lines, std::size_t capacity) const;
    // Removes the breakpoint at 1-based position in set order; false, with
    // nothing removed, when there is no such position.
    bool RemoveAt(int position);
    // Removes every breakpoint whose name is the same as fileName (the
    // ordering's sameness: case and slash kind aside). For front ends that
    // replace a file's breakpoints at once.
    void RemoveFile(const char* fileName);

    bool IsEmpty() const { return elements.empty(); }
    std::size_t Count() const { return elements.size(); }
    Elements::const_iterator begin() const { return elements.begin(); }
    Elements::const_iterator end() const { return elements.end(); }

    static constexpr unsigned int kBitLines = 4096;

private:
    bool HasLineInTree(unsigned int line) const;
    void SetLineBit(unsigned int line);
    void RecomputeLineBits();

    Elements elements;
    // Bit line % 64 of word line / 64 is set when a breakpoint is on line
    // (lines 0 to kBitLines).
    std::uint64_t lineBits[kBitLines / 64 + 1] = {};
};

}  // namespace Qel
