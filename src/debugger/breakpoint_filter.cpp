// The per-call precheck and the masks that follow from it. A call asks a
// small cache keyed by the chunk's source string; the cache pins the
// strings it holds, so that a pointer it knows always means the same text.
#include "debugger/breakpoint_filter.h"
#include "vm/hook_protected_call.h"

extern "C" {
#include <lauxlib.h>
}

namespace Qel {

namespace {

struct PinWork {
    const char* pinsKey;
    std::size_t slot;
    const RunningFunction* function;
    bool pinned;
};

// Stores the source string in the pin table's slot. The string lives (the
// running function holds it), so pushing its text finds it without
// allocating, and the slot lies in the table's array part.
int PinSource(lua_State* L) {
    PinWork* work = static_cast<PinWork*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, work->pinsKey);
    if (!lua_istable(L, -1)) return 0;
    const LuaObjects::TString* header =
        static_cast<const LuaObjects::TString*>(work->function->sourceString);
    lua_pushlstring(L, work->function->source, header->tsv.len);
    // The same string object, or the pointer would not stand for the text.
    work->pinned = lua_tostring(L, -1) == work->function->source;
    lua_rawseti(L, -2, static_cast<int>(work->slot) + 1);
    return 0;
}

struct TableWork {
    const char* key;
    int slots;
};

// The table's array part has one slot per cache entry.
int MakePinTable(lua_State* L) {
    const TableWork* work = static_cast<const TableWork*>(lua_touserdata(L, 1));
    lua_getfield(L, LUA_REGISTRYINDEX, work->key);
    if (lua_istable(L, -1)) return 0;
    lua_createtable(L, work->slots, 0);
    lua_setfield(L, LUA_REGISTRYINDEX, work->key);
    return 0;
}

}  // namespace

bool CBreakPointFilter::Open(lua_State* L, const char* registryKey) {
    if (pinsKey != nullptr) return true;
    if (L == nullptr || !CanReadRunningFunctions(L)) return false;
    TableWork work{registryKey, static_cast<int>(kCachedSources)};
    if (HookSafeCpcall(L, MakePinTable, &work) != 0) {
        lua_pop(L, 1);  /* remove the error */
        return false;
    }
    pinsKey = registryKey;
    ready = set != nullptr;
    return true;
}

void CBreakPointFilter::Close() {
    Watch(nullptr);
    pinsKey = nullptr;
}

void CBreakPointFilter::Watch(const CBreakPointSet* breakPoints) {
    set = breakPoints;
    ready = set != nullptr && pinsKey != nullptr;
    for (SourceLines& entry : sources) entry = SourceLines();
    for (SourceSpan& span : spans) span = SourceSpan();
    floorThread = nullptr;
    floorRecord = -1;
}

bool CBreakPointFilter::MayStopInUncached(lua_State* L, const LuaObjects::Proto& proto) {
    const SourceLines* filled = Fill(L, DescribeProto(proto));
    if (filled == nullptr) return true;  // unknown: watched
    return MaySpanLine(*filled, proto.linedefined, proto.lastlinedefined) && HoldsLine(*filled, proto);
}

// A function without line information (stripped) reports no lines, so no
// breakpoint can stop in it. Past the lines the entry keeps, the set is
// asked of each line in the span.
bool CBreakPointFilter::HoldsLine(const SourceLines& entry, const LuaObjects::Proto& proto) const {
    if (proto.lineinfo == nullptr) return false;
    const bool kept = entry.count <= SourceLines::kInlineLines;
    for (int pc = 0; pc < proto.sizelineinfo; ++pc) {
        const unsigned int line = static_cast<unsigned int>(proto.lineinfo[pc]);
        if (line < entry.firstLine || line > entry.lastLine) continue;
        if (kept) {
            for (std::size_t index = 0; index < entry.count; ++index)
                if (entry.lines[index] == line) return true;
        } else if (set->HasLine(line) &&
                   set->HasBreakPointIn(StringText(entry.sourceString), line, line)) {
            return true;
        }
    }
    return false;
}

bool CBreakPointFilter::MaySpanLineInside(const SourceLines& entry, unsigned int first,
                                          unsigned int last) const {
    if (entry.count > SourceLines::kInlineLines)
        return set->HasBreakPointIn(StringText(entry.sourceString), first, last);
    for (std::size_t index = 0; index < entry.count; ++index)
        if (entry.lines[index] >= first && entry.lines[index] <= last) return true;
    return false;
}

// Null when the string could not be pinned (memory ran out): the function
// is then watched, and asked about again at its next call.
CBreakPointFilter::SourceLines* CBreakPointFilter::Fill(lua_State* L, const RunningFunction& function) {
    if (!IsReady()) return nullptr;
    const std::size_t slot = SlotOf(function.sourceString);
    PinWork work{pinsKey, slot, &function, false};
    if (HookSafeCpcall(L, PinSource, &work) != 0) {
        lua_pop(L, 1);  /* remove the error */
        return nullptr;
    }
    if (!work.pinned) return nullptr;
    SourceLines& entry = sources[slot];
    entry.sourceString = function.sourceString;
    entry.count = set->LinesOf(function.source, entry.lines, SourceLines::kInlineLines);
    // The lines come in order; past the stored ones, the set knows the last.
    entry.firstLine = entry.count > 0 ? entry.lines[0] : 0;
    entry.lastLine = entry.count > SourceLines::kInlineLines
                         ? ~0u
                         : (entry.count > 0 ? entry.lines[entry.count - 1] : 0);
    SourceSpan& span = spans[slot];
    span.sourceString = entry.sourceString;
    span.firstLineLess1 = entry.count > 0 ? entry.firstLine - 1 : ~0u;
    span.lastLine = entry.lastLine;
    return &entry;
}

std::ptrdiff_t CBreakPointFilter::CurrentRecord(lua_State* L) {
    const LuaObjects::State* state = reinterpret_cast<const LuaObjects::State*>(L);
    return state->ci - state->base_ci;
}

std::ptrdiff_t CBreakPointFilter::LowestStoppingRecord(lua_State* L) {
    const std::ptrdiff_t current = CurrentRecord(L);
    for (std::ptrdiff_t record = 1; record <= current; ++record)
        if (MayStopIn(L, static_cast<int>(current - record))) return record;
    return -1;
}

int CBreakPointFilter::MaskFor(lua_State* L) {
    floorThread = L;
    floorRecord = LowestStoppingRecord(L);
    return floorRecord >= 0 ? kLinesMask : kCallsMask;
}

int CBreakPointFilter::MaskAfterCall(lua_State* L) {
    if (!MayStopIn(L, 0)) return kCallsMask;
    floorThread = L;
    floorRecord = CurrentRecord(L);
    return kLinesMask;
}

// The returning function still has its record. Returns above the lowest
// watched record change nothing; below it, what remains decides.
int CBreakPointFilter::MaskAfterReturn(lua_State* L) {
    const std::ptrdiff_t returning = CurrentRecord(L);
    if (L == floorThread && floorRecord >= 0 && returning > floorRecord) return kLinesMask;
    floorThread = L;
    floorRecord = -1;
    for (std::ptrdiff_t record = 1; record < returning; ++record) {
        if (MayStopIn(L, static_cast<int>(returning - record))) {
            floorRecord = record;
            break;
        }
    }
    return floorRecord >= 0 ? kLinesMask : kCallsMask;
}

}  // namespace Qel
