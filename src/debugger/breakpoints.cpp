// Breakpoint ordering and the set operations behind the console's break,
// breakpoints and del commands. No Lua here.
#include "debugger/breakpoints.h"

#include <cstring>
#include <iterator>
#include <new>

namespace Qel {

namespace {

// The byte that takes part in comparing names: letters ignore case, and the
// two kinds of slash are one.
signed char FoldedByte(char byte) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    if (byte == '\\') byte = '/';
    // Signed, so that the order is the same whether or not the platform's char is signed: bytes
    // from 0x80 up sort before ASCII.
    return static_cast<signed char>(byte);
}

bool NameLess(const char* left, const char* right) {
    for (;; ++left, ++right) {
        // When both names end here the answer is false, as the set's ordering needs: equal names
        // are not less than each other.
        if (*left == '\0') return *right != '\0';
        if (*right == '\0') return false;
        const signed char a = FoldedByte(*left);
        const signed char b = FoldedByte(*right);
        if (a != b) return a < b;
    }
}

// Built on NameLess so that sameness here is exactly the set's own notion of equal keys.
bool SameName(const char* left, const char* right) {
    return !NameLess(left, right) && !NameLess(right, left);
}

char* CopyName(const char* name) {
    const std::size_t size = std::strlen(name) + 1;
    void* copy = StdAllocPolicy::allocateBytes(static_cast<unsigned int>(size), nullptr, nullptr,
                                               0, nullptr);
    if (copy != nullptr) std::memcpy(copy, name, size);
    return static_cast<char*>(copy);
}

void FreeName(const char* name) { StdAllocPolicy::deallocateBytes(const_cast<char*>(name)); }

}  // namespace

bool CBreakPoint::operator<(const CBreakPoint& other) const {
    if (line != other.line) return line < other.line;
    return NameLess(fileName, other.fileName);
}

CBreakPointSet::~CBreakPointSet() {
    for (const CBreakPoint& breakPoint : elements) FreeName(breakPoint.fileName);
}

bool CBreakPointSet::Add(const char* fileName, unsigned int line) {
    // Tested before copying: insert would refuse a duplicate and leave the new copy without an
    // owner.
    if (Contains(fileName, line)) return true;
    char* copy = CopyName(fileName);
    if (copy == nullptr) return false;
    try {
        elements.insert(CBreakPoint{copy, line});
    } catch (const std::bad_alloc&) {
        FreeName(copy);
        return false;
    }
    SetLineBit(line);
    return true;
}

bool CBreakPointSet::Contains(const char* fileName, unsigned int line) const {
    return elements.find(CBreakPoint{fileName, line}) != elements.end();
}

bool CBreakPointSet::HasLineInTree(unsigned int line) const {
    // The empty name is the smallest of every line.
    const auto first = elements.lower_bound(CBreakPoint{"", line});
    // lower_bound may land on a later line: with breakpoints on 5000 and 5010, asking for 5005
    // finds 5010.
    return first != elements.end() && first->line == line;
}

bool CBreakPointSet::HasBreakPointIn(const char* fileName, unsigned int first,
                                     unsigned int last) const {
    for (auto element = elements.lower_bound(CBreakPoint{"", first});
         element != elements.end() && element->line <= last; ++element)
        if (SameName(element->fileName, fileName)) return true;
    return false;
}

std::size_t CBreakPointSet::LinesOf(const char* fileName, unsigned int* lines,
                                    std::size_t capacity) const {
    std::size_t count = 0;
    // Names are ordered only within one line, so a file's breakpoints are scattered and the whole
    // set is walked.
    for (const CBreakPoint& breakPoint : elements) {
        if (!SameName(breakPoint.fileName, fileName)) continue;
        // Counting goes on past capacity: with room for 15 and 20 breakpoints, 15 lines are stored
        // and 20 is returned.
        if (count < capacity) lines[count] = breakPoint.line;
        ++count;
    }
    return count;
}

bool CBreakPointSet::RemoveAt(int position) {
    if (position < 1 || static_cast<std::size_t>(position) > elements.size()) return false;
    const auto doomed = std::next(elements.begin(), position - 1);
    // Kept before erase destroys the element, and freed only afterwards, so the tree never holds a
    // freed name.
    const char* name = doomed->fileName;
    elements.erase(doomed);
    FreeName(name);
    // The line's bit cannot just be cleared, since another file may have a breakpoint on the same
    // line.
    RecomputeLineBits();
    return true;
}

// fileName must not be an element's own name: that copy is freed while the loop still compares
// against fileName.
void CBreakPointSet::RemoveFile(const char* fileName) {
    for (auto element = elements.begin(); element != elements.end();) {
        if (!SameName(element->fileName, fileName)) {
            ++element;
            continue;
        }
        const char* name = element->fileName;
        element = elements.erase(element);
        FreeName(name);
    }
    RecomputeLineBits();
}

void CBreakPointSet::SetLineBit(unsigned int line) {
    if (line <= kBitLines) lineBits[line / 64] |= std::uint64_t{1} << (line % 64);
}

void CBreakPointSet::RecomputeLineBits() {
    for (std::uint64_t& word : lineBits) word = 0;
    for (const CBreakPoint& breakPoint : elements) SetLineBit(breakPoint.line);
}

}  // namespace Qel
