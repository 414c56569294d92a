// Running to breakpoints without the line hook everywhere: a call hook
// asks, per call, whether the called function holds a breakpoint line of
// its chunk among the lines of its own instructions, and only such a
// function and what it calls are watched line by line. Shared by the
// console debugger and the debug server; each front end installs the masks
// it is given, with its own hook function.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

#include "debugger/breakpoints.h"
#include "debugger/running_function.h"

namespace Qel {

class CBreakPointFilter {
public:
    // The masks of a thread that runs to breakpoints: calls only, until a
    // function that may stop is called; from then on lines (for the hits)
    // and returns (to see that function end), until it returns.
    static constexpr int kCallsMask = LUA_MASKCALL;
    static constexpr int kLinesMask = LUA_MASKLINE | LUA_MASKRET;

    CBreakPointFilter() = default;
    CBreakPointFilter(const CBreakPointFilter&) = delete;
    CBreakPointFilter& operator=(const CBreakPointFilter&) = delete;

    // Readies the filter for L's VM, outside any hook; the strings it
    // keeps alive are held in a registry table under registryKey, one per
    // front end, which lives as long as the VM. False when the filter
    // cannot be used there (its call records cannot be read, or memory ran
    // out): the front end then watches every line.
    bool Open(lua_State* L, const char* registryKey);
    // Stops using the VM's table; nothing is asked of the VM.
    void Close();
    // Takes set (null: none) for the functions asked about next; call it
    // again after every change of the set. Touches no Lua state.
    void Watch(const CBreakPointSet* breakPoints);
    bool IsReady() const { return ready; }

    // The hook's first test for a call event of L, while IsReady: true when
    // the function it enters certainly holds no breakpoint line (a native
    // one, or one whose lines lie wholly outside its file's breakpoint
    // lines, as the cache knows them). False when unsure: MaskAfterCall
    // decides. A few loads and compares, no call.
    bool PassesReadyCall(lua_State* L) const {
        const LuaObjects::Closure* closure = CalledClosure(L);
        if (closure->c.isC != 0) return true;
        const LuaObjects::Proto* proto = closure->l.p;
        const SourceSpan& span = spans[SlotOf(proto->source)];
        if (span.sourceString != proto->source) return false;
        // A main chunk (lines 0 and 0) is never passed here.
        return static_cast<unsigned int>(proto->lastlinedefined - 1) < span.firstLineLess1 ||
               static_cast<unsigned int>(proto->linedefined) > span.lastLine;
    }

    // Whether the function callsBack records below L's current one can
    // reach a breakpoint line. Native functions cannot.
    // Before Open succeeded the records are not read: every function may.
    bool MayStopIn(lua_State* L, int callsBack) {
        if (pinsKey == nullptr) return true;
        const LuaObjects::Proto* proto = ReadRunningProto(L, callsBack);
        return proto != nullptr && MayStopInProto(L, *proto);
    }
    // The mask that thread L needs now, from its whole stack.
    int MaskFor(lua_State* L);
    // The mask after a call event of L, given that L had kCallsMask.
    int MaskAfterCall(lua_State* L);
    // The mask after a return event of L, given that L had kLinesMask.
    int MaskAfterReturn(lua_State* L);

private:
    // What the cache knows of one chunk source: its breakpoint lines.
    struct SourceLines {
        static constexpr std::size_t kInlineLines = 15;
        const void* sourceString = nullptr;  // pinned while it is cached
        std::size_t count = 0;               // more than kInlineLines: ask the set
        unsigned int firstLine = 0;          // of the breakpoints, when count > 0
        unsigned int lastLine = 0;
        unsigned int lines[kInlineLines] = {};
    };
    static constexpr std::size_t kCachedSources = 64;
    // The first test's view of an entry, packed: the span of the source's
    // breakpoint lines (first line less one; none: first beyond last).
    struct SourceSpan {
        const void* sourceString = nullptr;
        unsigned int firstLineLess1 = ~0u;
        unsigned int lastLine = 0;
    };

    // Most functions lie wholly outside the span of their file's breakpoint
    // lines and are answered here; a function whose span holds one is asked
    // of its line table, which leaves out the lines of the functions it
    // encloses (a main chunk spans every line of its file).
    bool MayStopInProto(lua_State* L, const LuaObjects::Proto& proto) {
        const SourceLines& cached = sources[SlotOf(proto.source)];
        if (cached.sourceString != proto.source) return MayStopInUncached(L, proto);
        return MaySpanLine(cached, proto.linedefined, proto.lastlinedefined) &&
               HoldsLine(cached, proto);
    }
    static std::size_t SlotOf(const void* sourceString) {
        const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(sourceString);
        return static_cast<std::size_t>(bits >> 5) % kCachedSources;
    }
    bool MaySpanLine(const SourceLines& entry, int lineDefined, int lastLineDefined) const {
        if (entry.count == 0) return false;
        if (lineDefined == 0) return true;
        const unsigned int first = static_cast<unsigned int>(lineDefined);
        const unsigned int last = static_cast<unsigned int>(lastLineDefined);
        if (last < entry.firstLine || first > entry.lastLine) return false;
        return MaySpanLineInside(entry, first, last);
    }
    bool MaySpanLineInside(const SourceLines& entry, unsigned int first, unsigned int last) const;
    // Whether one of the function's instructions lies on a breakpoint line.
    bool HoldsLine(const SourceLines& entry, const LuaObjects::Proto& proto) const;
    // The answer for a source the cache does not hold yet.
    bool MayStopInUncached(lua_State* L, const LuaObjects::Proto& proto);
    SourceLines* Fill(lua_State* L, const RunningFunction& function);
    // The index of L's lowest call record whose function may stop, or -1.
    std::ptrdiff_t LowestStoppingRecord(lua_State* L);
    static std::ptrdiff_t CurrentRecord(lua_State* L);

    const CBreakPointSet* set = nullptr;
    const char* pinsKey = nullptr;  // of the registry table that keeps cached source strings alive
    bool ready = false;             // set and pinsKey are there
    SourceSpan spans[kCachedSources];
    SourceLines sources[kCachedSources];
    // The lowest record of floorThread that may stop: below it, calls only.
    lua_State* floorThread = nullptr;
    std::ptrdiff_t floorRecord = -1;
};

}  // namespace Qel
