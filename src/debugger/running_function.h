// Which Lua function a thread is running, read from the VM's own call
// records with no API call, for the hook's per-call breakpoint precheck:
// lua_getinfo costs more than the call it would look at. The records are
// Lua 5.1.5's (the version both targets link); CanReadRunningFunctions
// checks them against lua_getinfo once per process before any is read.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace Qel {

// The parts of a Lua function that decide whether it can reach a line: its
// chunk's source string (an interned Lua string, so one pointer per text
// while it lives) and the lines it spans (0 and 0 for a main chunk).
struct RunningFunction {
    const void* sourceString;
    const char* source;  // the text of sourceString, as lua_Debug::source gives it
    int lineDefined;
    int lastLineDefined;
};

namespace LuaRecords {

// Lua 5.1.5's layouts, as far as they are read here (lstate.h, lobject.h).
union Value {
    void* gc;
    void* p;
    lua_Number n;
    int b;
};
struct TValue {
    Value value;
    int tt;
};
struct CallInfo {
    TValue* base;
    TValue* func;
    TValue* top;
    const void* savedpc;
    int nresults;
    int tailcalls;
};
struct State {
    void* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char status;
    TValue* top;
    TValue* base;
    void* globalState;
    CallInfo* ci;
    const void* savedpc;
    TValue* stackLast;
    TValue* stack;
    CallInfo* endCi;
    CallInfo* baseCi;
};
struct Closure {
    void* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char isC;
    unsigned char nupvalues;
    void* gclist;
    void* env;
    void* proto;  // a Lua closure's Proto
};
struct Proto {
    void* next;
    unsigned char tt;
    unsigned char marked;
    void* k;
    void* code;
    void* p;
    void* lineinfo;
    void* locvars;
    void* upvalues;
    void* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
};
// A string's header; its text follows it.
union StringHeader {
    union {
        double u;
        void* s;
        long l;
    } alignment;
    struct {
        void* next;
        unsigned char tt;
        unsigned char marked;
        unsigned char reserved;
        unsigned int hash;
        std::size_t len;
    } tsv;
};

}  // namespace LuaRecords

// Whether the records above are the VM's: checked once, on first use, by
// comparing what they say with lua_getinfo. Only then may the function
// below be used.
bool CanReadRunningFunctions(lua_State* L);

// The prototype of the Lua function of the call record `callsBack` records
// below L's current one (0: the running function; 1: its caller), as a
// hook sees them. Null for a native function and below the first record.
inline const LuaRecords::Proto* ReadRunningProto(lua_State* L, int callsBack) {
    const LuaRecords::State* state = reinterpret_cast<const LuaRecords::State*>(L);
    const LuaRecords::CallInfo* record = state->ci - callsBack;
    if (record <= state->baseCi) return nullptr;  // the base record holds no function
    const LuaRecords::TValue* value = record->func;
    if (value->tt != LUA_TFUNCTION) return nullptr;
    const LuaRecords::Closure* closure = static_cast<const LuaRecords::Closure*>(value->value.gc);
    if (closure->isC != 0) return nullptr;
    return static_cast<const LuaRecords::Proto*>(closure->proto);
}

// The prototype of the function a call event of L enters, null for a
// native one: the record of a call event always holds a function.
inline const LuaRecords::Proto* ReadCalledProto(lua_State* L) {
    const LuaRecords::State* state = reinterpret_cast<const LuaRecords::State*>(L);
    const LuaRecords::Closure* closure =
        static_cast<const LuaRecords::Closure*>(state->ci->func->value.gc);
    return closure->isC != 0 ? nullptr : static_cast<const LuaRecords::Proto*>(closure->proto);
}

// The text of a Lua string object, which follows its header.
inline const char* StringText(const void* string) {
    return reinterpret_cast<const char*>(static_cast<const LuaRecords::StringHeader*>(string) + 1);
}

inline RunningFunction DescribeProto(const LuaRecords::Proto& proto) {
    return RunningFunction{proto.source, StringText(proto.source), proto.linedefined,
                           proto.lastlinedefined};
}

inline bool ReadRunningFunction(lua_State* L, int callsBack, RunningFunction& function) {
    const LuaRecords::Proto* proto = ReadRunningProto(L, callsBack);
    if (proto == nullptr) return false;
    function = DescribeProto(*proto);
    return true;
}

// ---- What a prototype holds, for line coverage ----------------------------
// Its fields above lead to these (Proto::code, Proto::locvars); read only
// after CanReadRunningFunctions and coverage's own check of a known chunk.
namespace LuaRecords {

// One instruction (lopcodes.h: opcode in the low 6 bits, then A, C and B).
using Instruction = std::uint32_t;

// lobject.h's LocVar: a local variable and the instructions it is active for.
struct LocalVariable {
    void* name;  // a string
    int startPc;
    int endPc;
};

}  // namespace LuaRecords

}  // namespace Qel
