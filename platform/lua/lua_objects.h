// The VM's own object records, for code that reads them without the API
// (heap snapshots; the hooks' reads of call records, thread lists and
// prototypes): Lua 5.1.5's layouts (lobject.h, lstate.h, lzio.h), the sizes
// the VM allocates for each object, and its string hash. Nothing here is
// written but one saved instruction pointer, and nothing is read before a
// check has compared the layout with what the API reports: LuaObjectsReadable
// for the whole heap, CanReadRunningFunctions, CanReadThreadList or
// CanReadPrototypes for the part a reader needs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace LuaObjects {

struct Table;
struct Node;
struct Proto;
struct UpVal;
struct State;

// The common header of every collectable object.
struct GcHeader {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
};

union Value {
    GcHeader* gc;
    void* p;
    lua_Number n;
    int b;
};

struct TValue {
    Value value;
    int tt;
};

union MaxAlign {
    double u;
    void* s;
    long l;
};

union TString {
    MaxAlign alignment;
    struct {
        GcHeader* next;
        unsigned char tt;
        unsigned char marked;
        unsigned char reserved;
        unsigned int hash;
        std::size_t len;
    } tsv;
};

union Udata {
    MaxAlign alignment;
    struct {
        GcHeader* next;
        unsigned char tt;
        unsigned char marked;
        Table* metatable;
        Table* env;
        std::size_t len;
    } uv;
};

struct LocVar {
    TString* varname;
    int startpc;
    int endpc;
};

using Instruction = std::uint32_t;

struct Proto {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    TValue* k;
    Instruction* code;
    Proto** p;
    int* lineinfo;
    LocVar* locvars;
    TString** upvalues;
    TString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int linedefined;
    int lastlinedefined;
    GcHeader* gclist;
    unsigned char nups;
    unsigned char numparams;
    unsigned char is_vararg;
    unsigned char maxstacksize;
};

struct UpVal {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    TValue* v;  // the stack slot while open, u.value once closed
    union {
        TValue value;
        struct {
            UpVal* prev;
            UpVal* next;
        } l;
    } u;
};

struct CClosure {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char isC;
    unsigned char nupvalues;
    GcHeader* gclist;
    Table* env;
    lua_CFunction f;
    TValue upvalue[1];
};

struct LClosure {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char isC;
    unsigned char nupvalues;
    GcHeader* gclist;
    Table* env;
    Proto* p;
    UpVal* upvals[1];
};

union Closure {
    CClosure c;
    LClosure l;
};

union TKey {
    struct {
        Value value;
        int tt;
        Node* next;
    } nk;
    TValue tvk;
};

struct Node {
    TValue i_val;
    TKey i_key;
};

struct Table {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char flags;
    unsigned char lsizenode;
    Table* metatable;
    TValue* array;
    Node* node;
    Node* lastfree;
    GcHeader* gclist;
    int sizearray;
};

struct CallInfo {
    TValue* base;
    TValue* func;
    TValue* top;
    const Instruction* savedpc;
    int nresults;
    int tailcalls;
};

struct StringTable {
    GcHeader** hash;
    std::uint32_t nuse;
    int size;
};

struct Mbuffer {
    char* buffer;
    std::size_t n;
    std::size_t buffsize;
};

constexpr int kTagCount = LUA_TTHREAD + 1;    // NUM_TAGS
constexpr int kTagMethodCount = 17;           // TM_N
constexpr int kTagMethodGc = 2;               // TM_GC
constexpr int kTagMethodMode = 3;             // TM_MODE
constexpr int kTypeProto = LUA_TTHREAD + 1;   // LUA_TPROTO
constexpr int kTypeUpval = LUA_TTHREAD + 2;   // LUA_TUPVAL
constexpr int kTypeDeadKey = LUA_TTHREAD + 3; // LUA_TDEADKEY
constexpr unsigned char kFixedBit = 1u << 5;  // FIXEDBIT

struct GlobalState {
    StringTable strt;
    lua_Alloc frealloc;
    void* ud;
    unsigned char currentwhite;
    unsigned char gcstate;
    int sweepstrgc;
    GcHeader* rootgc;
    GcHeader** sweepgc;
    GcHeader* gray;
    GcHeader* grayagain;
    GcHeader* weak;
    GcHeader* tmudata;  // the last of a circular list, or null
    Mbuffer buff;
    std::size_t GCthreshold;
    std::size_t totalbytes;
    std::size_t estimate;
    std::size_t gcdept;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    TValue l_registry;
    State* mainthread;
    UpVal uvhead;
    Table* mt[kTagCount];
    TString* tmname[kTagMethodCount];
};

struct State {
    GcHeader* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char status;
    TValue* top;
    TValue* base;
    GlobalState* l_G;
    CallInfo* ci;
    const Instruction* savedpc;
    TValue* stack_last;
    TValue* stack;
    CallInfo* end_ci;
    CallInfo* base_ci;
    int stacksize;
    int size_ci;
    unsigned short nCcalls;
    unsigned short baseCcalls;
    unsigned char hookmask;
    unsigned char allowhook;
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    TValue l_gt;
    TValue env;
    GcHeader* openupval;
    GcHeader* gclist;
    void* errorJmp;
    std::ptrdiff_t errfunc;
};

// The main thread and the global state, allocated as one block.
struct MainBlock {
    State l;
    GlobalState g;
};

// The two white bits of `marked`; an object whose white is not the
// current one was found unreachable and waits for the sweep to free it.
constexpr unsigned char kWhiteBits = 0x03;
inline bool IsDead(const GlobalState& g, const GcHeader& object) {
    return (object.marked & (g.currentwhite ^ kWhiteBits) & kWhiteBits) != 0;
}

inline State* StateOf(lua_State* L) { return reinterpret_cast<State*>(L); }
inline GlobalState* GlobalOf(lua_State* L) { return StateOf(L)->l_G; }

inline bool IsCollectable(const TValue& value) { return value.tt >= LUA_TSTRING; }
inline const char* StringText(const TString* string) { return reinterpret_cast<const char*>(string + 1); }

// A table without a hash part shares the VM's static empty node. Its
// address is learnt by LuaObjectsReadable from the tables whose lastfree
// equals node (the VM sets lastfree to node + size, so a hash part of its
// own never has that); until then that rule stands in.
extern const Node* sharedEmptyNode;
inline bool HasOwnNodes(const Table& table) {
    if (sharedEmptyNode != nullptr) return table.node != sharedEmptyNode;
    return table.lsizenode != 0 || table.lastfree != table.node;
}
inline int NodeCount(const Table& table) { return 1 << table.lsizenode; }

// What the VM allocated for each kind of object, as lgc.c, lfunc.c,
// lstring.c and ltable.c free it.
inline std::size_t StringSize(const TString& string) { return sizeof(TString) + string.tsv.len + 1; }
inline std::size_t UdataSize(const Udata& udata) { return sizeof(Udata) + udata.uv.len; }
inline std::size_t TableSize(const Table& table) {
    std::size_t size = sizeof(Table) + sizeof(TValue) * static_cast<std::size_t>(table.sizearray);
    if (HasOwnNodes(table)) size += sizeof(Node) * static_cast<std::size_t>(NodeCount(table));
    return size;
}
// sizeCclosure and sizeLclosure: the record holds one upvalue of its own.
inline std::size_t ClosureSize(const Closure& closure) {
    const std::ptrdiff_t extra = static_cast<std::ptrdiff_t>(closure.c.nupvalues) - 1;
    return closure.c.isC != 0 ? sizeof(CClosure) + extra * static_cast<std::ptrdiff_t>(sizeof(TValue))
                              : sizeof(LClosure) + extra * static_cast<std::ptrdiff_t>(sizeof(UpVal*));
}
inline std::size_t ProtoSize(const Proto& proto) {
    return sizeof(Proto) + sizeof(Instruction) * static_cast<std::size_t>(proto.sizecode) +
           sizeof(Proto*) * static_cast<std::size_t>(proto.sizep) +
           sizeof(TValue) * static_cast<std::size_t>(proto.sizek) +
           sizeof(int) * static_cast<std::size_t>(proto.sizelineinfo) +
           sizeof(LocVar) * static_cast<std::size_t>(proto.sizelocvars) +
           sizeof(TString*) * static_cast<std::size_t>(proto.sizeupvalues);
}
inline std::size_t ThreadSize(const State& thread, bool isMain) {
    return (isMain ? sizeof(MainBlock) : sizeof(State)) +
           sizeof(TValue) * static_cast<std::size_t>(thread.stacksize) +
           sizeof(CallInfo) * static_cast<std::size_t>(thread.size_ci);
}
// Any collectable object; 0 for a tag that is not one.
std::size_t ObjectSize(const GlobalState& g, const GcHeader* object);

// The VM's hash of a string's bytes (luaS_newlstr).
inline unsigned int StringHash(const char* text, std::size_t length) {
    unsigned int hash = static_cast<unsigned int>(length);
    const std::size_t step = (length >> 5) + 1;
    for (std::size_t rest = length; rest >= step; rest -= step)
        hash = hash ^ ((hash << 5) + (hash >> 2) + static_cast<unsigned char>(text[rest - 1]));
    return hash;
}

// The interned string with these bytes, if the VM holds one (alive or not
// yet swept). Reads the string table only; creates nothing.
const TString* FindString(const GlobalState& g, const char* text, std::size_t length);

// The value under a string key in a table's hash part (luaH_getstr), or
// null; no metamethod.
const TValue* RawGetString(const Table& table, const TString* key);

// The line of instruction pc of a function (0 when it has no line table).
inline int LineOf(const Proto& proto, int pc) {
    if (pc < 0) pc = 0;
    return pc < proto.sizelineinfo ? proto.lineinfo[pc] : 0;
}

// The name of local number n (1-based) active at pc (luaF_getlocalname),
// or null.
const TString* LocalName(const Proto& proto, int n, int pc);

// Whether the records above are the VM's, checked once per process: the
// registry, the globals and the entries of the registry as the API reports
// them, and the sizes of every object the VM holds added up against its own
// byte count. Allocates nothing in the VM and runs no Lua code. On a no,
// reason says what did not match.
bool LuaObjectsReadable(lua_State* L, const char** reason);

}  // namespace LuaObjects
}  // namespace Qel
