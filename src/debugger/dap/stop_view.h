// What the client is shown of one stop: the stopped thread, the ids of the
// frames and variable lists it was given, and the values those lists hold.
// Ids grow from stop to stop and are valid for their own stop only, so an
// id from an earlier stop is refused instead of naming something else.
#pragma once

#include <cstddef>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace Qel {
namespace Dap {

// What a variablesReference stands for.
struct VariableHandle {
    enum class Kind { kLocals, kUpvalues, kValue };
    Kind kind;
    int level;       // stack level of the stopped thread, for locals and upvalues
    int valueIndex;  // index in the stop's value table, for kValue
};

// Ids base+1 .. base+n for n entries; Restart makes them all unknown.
template <typename Entry>
class CIdRange {
public:
    int Add(const Entry& entry) {
        entries.push_back(entry);
        return static_cast<int>(base + entries.size());
    }
    const Entry* Find(long long id) const {
        if (id <= base || id > base + static_cast<long long>(entries.size())) return nullptr;
        return &entries[static_cast<std::size_t>(id - base - 1)];
    }
    const std::vector<Entry>& Entries() const { return entries; }
    int IdAt(std::size_t position) const { return static_cast<int>(base + static_cast<long long>(position) + 1); }
    void Restart() {
        base += static_cast<long long>(entries.size()) + 1;
        if (base > kWrapAt) base = 0;  // ids stay 32-bit; a stop two billion ids ago is long gone
        entries.clear();
    }

private:
    static constexpr long long kWrapAt = 2000000000;
    long long base = 0;
    std::vector<Entry> entries;
};

class CStopView {
public:
    CStopView() = default;
    CStopView(const CStopView&) = delete;
    CStopView& operator=(const CStopView&) = delete;

    // A stop of thread at firstLevel (the first level shown) begins; ends.
    // End releases the stop's values through L, a thread of the same VM.
    void Begin(lua_State* thread, int firstLevel);
    void End(lua_State* L);
    bool IsStopped() const { return thread != nullptr; }
    lua_State* Thread() const { return thread; }
    int FirstLevel() const { return firstLevel; }

    // The id of a level of the stopped thread (the same id for the same
    // level during one stop), and the level of an id. LevelOf throws
    // RequestFailure for an id that is not of this stop or whose level is
    // gone.
    int FrameId(int level);
    int LevelOf(long long frameId) const;

    int HandleFor(const VariableHandle& handle) { return handles.Add(handle); }
    // Throws RequestFailure for a reference that is not of this stop.
    const VariableHandle& HandleOf(long long reference) const;

    // Keeps the value at index of L for the stop; the index to find it by.
    // Allocates in the VM: call it inside Lua work (lua_work.h).
    int StoreValue(lua_State* L, int index);
    // Pushes a stored value (nil when there is none). Allocates nothing.
    void PushStoredValue(lua_State* L, int valueIndex) const;

private:
    lua_State* thread = nullptr;
    int firstLevel = 0;
    CIdRange<int> frames;  // levels
    CIdRange<VariableHandle> handles;
    int valuesRef = LUA_NOREF;
    int valueCount = 0;
};

}  // namespace Dap
}  // namespace Qel
