// Lua 5.1.5's own records (lstate.h, lobject.h, lgc.h), as far as the
// library reads them without the API: the call records of a thread, the
// VM's list of objects. Both targets link 5.1.5; every reader checks the
// layout against the API once (CanReadRunningFunctions, CanReadThreadList)
// before it relies on it. Nothing here is ever written.
#pragma once

#include <cstddef>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace LuaRecords {

// ---- values and call records -----------------------------------------------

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

// ---- threads and the VM ----------------------------------------------------

// The header every collectable object starts with.
struct GcHeader {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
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
struct StringTable {
    void** hash;
    unsigned int nuse;
    int size;
};
struct Buffer {
    char* buffer;
    std::size_t n;
    std::size_t buffsize;
};
// global_State up to the main thread.
struct GlobalState {
    StringTable strt;
    lua_Alloc frealloc;
    void* ud;
    unsigned char currentwhite;
    unsigned char gcstate;
    int sweepstrgc;
    GcHeader* rootgc;  // every collectable object but strings; threads before mainthread
    GcHeader** sweepgc;
    GcHeader* gray;
    GcHeader* grayagain;
    GcHeader* weak;
    GcHeader* tmudata;
    Buffer buff;
    std::size_t GCthreshold;
    std::size_t totalbytes;
    std::size_t estimate;
    std::size_t gcdept;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    TValue l_registry;
    State* mainthread;
};
// The two white bits of `marked`; an object whose white is not the
// current one was found unreachable and waits for the sweep to free it.
constexpr unsigned char kWhiteBits = 0x03;
inline bool IsDead(const GlobalState& g, const GcHeader& object) {
    return (object.marked & (g.currentwhite ^ kWhiteBits) & kWhiteBits) != 0;
}

// ---- functions ---------------------------------------------------------------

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
    int* lineinfo;  // the line of each instruction, sizelineinfo of them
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
}  // namespace Qel
