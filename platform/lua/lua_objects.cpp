// Reading the VM's object records (lua_objects.h), and the one check per
// process that they are this VM's. The check uses only API calls that
// neither allocate nor run a collection step, so it runs no Lua code.
#include "lua/lua_objects.h"

#include <cstring>

// Four lookups walk the VM's records through casts, and LuaObjectsReadable decides whether those
// casts fit this VM. It compares the thread record, then the registry, then the summed size of
// every object; each stage builds on fields the one before has matched, and the first mismatch
// ends the check. The answer and its reason stay in process-wide variables, so later calls for
// another VM get the same answer. The size stage also learns sharedEmptyNode, which HasOwnNodes
// and TableSize use from then on.
static_assert(LUA_VERSION_NUM == 501, "the records are Lua 5.1's");

namespace Qel {
namespace LuaObjects {

const Node* sharedEmptyNode = nullptr;

std::size_t ObjectSize(const GlobalState& g, const GcHeader* object) {
    switch (object->tt) {
        case LUA_TSTRING: return StringSize(*reinterpret_cast<const TString*>(object));
        case LUA_TUSERDATA: return UdataSize(*reinterpret_cast<const Udata*>(object));
        case LUA_TTABLE: return TableSize(*reinterpret_cast<const Table*>(object));
        case LUA_TFUNCTION: return ClosureSize(*reinterpret_cast<const Closure*>(object));
        case kTypeProto: return ProtoSize(*reinterpret_cast<const Proto*>(object));
        case kTypeUpval: return sizeof(UpVal);
        case LUA_TTHREAD: {
            const State* thread = reinterpret_cast<const State*>(object);
            // The main thread shares its allocation with the global state, so it counts as a
            // MainBlock, other threads as a State.
            return ThreadSize(*thread, thread == g.mainthread);
        }
        default: return 0;
    }
}

// The table size is a power of two, so the mask picks the bucket: with size 128, hash 300 gives
// 300 & 127 = 44. Lengths are compared before bytes, which keeps memcmp inside the stored string
// and lets embedded zeros match.
const TString* FindString(const GlobalState& g, const char* text, std::size_t length) {
    if (g.strt.size <= 0 || g.strt.hash == nullptr) return nullptr;
    const unsigned int hash = StringHash(text, length);
    for (const GcHeader* object = g.strt.hash[hash & static_cast<unsigned int>(g.strt.size - 1)];
         object != nullptr; object = object->next) {
        const TString* string = reinterpret_cast<const TString*>(object);
        if (string->tsv.len == length && std::memcmp(StringText(string), text, length) == 0) return string;
    }
    return nullptr;
}

// Strings are interned, so comparing addresses is enough. A null key, as FindString returns for a
// string the VM lacks, cannot be in a table, and an entry holding nil counts as absent.
const TValue* RawGetString(const Table& table, const TString* key) {
    if (key == nullptr || table.node == nullptr) return nullptr;
    const Node* node = &table.node[key->tsv.hash & static_cast<unsigned int>(NodeCount(table) - 1)];
    for (; node != nullptr; node = node->i_key.nk.next) {
        if (node->i_key.nk.tt == LUA_TSTRING && node->i_key.nk.value.gc == reinterpret_cast<const GcHeader*>(key))
            return node->i_val.tt == LUA_TNIL ? nullptr : &node->i_val;
    }
    return nullptr;
}

// Relies on locvars being ordered by startpc; endpc is exclusive. With a in [0,10), b in [2,5) and
// c in [6,10), n = 2 at pc 7 counts a, passes over b, which has ended, and returns c.
const TString* LocalName(const Proto& proto, int n, int pc) {
    for (int i = 0; i < proto.sizelocvars && proto.locvars[i].startpc <= pc; ++i) {
        if (pc < proto.locvars[i].endpc && --n == 0) return proto.locvars[i].varname;
    }
    return nullptr;
}

namespace {

enum class Answer { kUnknown, kYes, kNo };
Answer readable = Answer::kUnknown;
const char* failure = nullptr;

bool Fail(const char* reason) {
    failure = reason;
    return false;
}

// The comparisons push one value at a time, so one slot below the frame's top is enough. Asking
// lua_checkstack for it could reallocate the stack.
bool HasStackRoom(lua_State* L) { return StateOf(L)->ci->top > StateOf(L)->top; }

bool SameValue(lua_State* L, const TValue& value) {
    if (lua_type(L, -1) != value.tt) return false;
    if (IsCollectable(value) && value.tt != LUA_TSTRING)
        return lua_topointer(L, -1) == static_cast<const void*>(value.value.gc);
    // lua_topointer gives null for a string, so the text address is compared instead, which also
    // confirms the size of the TString header.
    if (value.tt == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        return text == StringText(reinterpret_cast<const TString*>(value.value.gc));
    }
    if (value.tt == LUA_TNUMBER) return lua_tonumber(L, -1) == value.value.n;
    if (value.tt == LUA_TBOOLEAN) return (lua_toboolean(L, -1) != 0) == (value.value.b != 0);
    if (value.tt == LUA_TLIGHTUSERDATA) return lua_touserdata(L, -1) == value.value.p;
    return true;  // nil
}

// The thread, its global state and the two tables the API can name.
bool StateAgrees(lua_State* L) {
    // The null tests must precede the reads through g. Matching top - base with lua_gettop
    // confirms the size of a TValue as well as the field offsets.
    const State* state = StateOf(L);
    const GlobalState* g = state->l_G;
    if (state->tt != LUA_TTHREAD || g == nullptr || g->mainthread == nullptr ||
        g->mainthread->l_G != g || state->ci < state->base_ci || state->ci >= state->end_ci ||
        state->ci->base != state->base || state->top - state->base != lua_gettop(L))
        return Fail("the thread record");
    if (g->l_registry.tt != LUA_TTABLE || lua_topointer(L, LUA_REGISTRYINDEX) != g->l_registry.value.gc)
        return Fail("the registry");
    if (state->l_gt.tt != LUA_TTABLE || lua_topointer(L, LUA_GLOBALSINDEX) != state->l_gt.value.gc)
        return Fail("the globals");
    const bool isMain = lua_pushthread(L) != 0;
    lua_pop(L, 1);
    if (isMain != (g->mainthread == state)) return Fail("the main thread");
    // The API splits the count into kilobytes and a remainder: 23 and 512 stand for 23 * 1024 +
    // 512 = 24064 bytes.
    const int count = lua_gc(L, LUA_GCCOUNT, 0);
    const int remainder = lua_gc(L, LUA_GCCOUNTB, 0);
    if (g->totalbytes != (static_cast<std::size_t>(count) << 10) + static_cast<std::size_t>(remainder))
        return Fail("the byte count");
    return true;
}

// The registry's entries as read here against what the API returns for
// them: integer keys by lua_rawgeti, string keys (which exist, so nothing
// is created and no metamethod is asked) by lua_getfield.
bool RegistryAgrees(lua_State* L) {
    const Table& registry = *reinterpret_cast<const Table*>(GlobalOf(L)->l_registry.value.gc);
    // Slot i of the array part holds key i + 1. Sixteen entries at most are compared in each part,
    // to bound the work.
    for (int i = 0; i < registry.sizearray && i < 16; ++i) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, i + 1);
        const bool same = SameValue(L, registry.array[i]);
        lua_pop(L, 1);
        if (!same) return Fail("the registry's array part");
    }
    if (!HasOwnNodes(registry)) return true;
    int compared = 0;
    for (int i = 0; i < NodeCount(registry) && compared < 16; ++i) {
        const Node& node = registry.node[i];
        if (node.i_val.tt == LUA_TNIL || node.i_key.nk.tt != LUA_TSTRING) continue;
        const TString* key = reinterpret_cast<const TString*>(node.i_key.nk.value.gc);
        // Looking the key up again must lead to this very node and this very string, which tests
        // the hash function, both masks and the chain links.
        if (RawGetString(registry, key) != &node.i_val ||
            FindString(*GlobalOf(L), StringText(key), key->tsv.len) != key)
            return Fail("the string table");
        lua_getfield(L, LUA_REGISTRYINDEX, StringText(key));
        const bool same = SameValue(L, node.i_val);
        lua_pop(L, 1);
        if (!same) return Fail("the registry's hash part");
        ++compared;
    }
    return true;
}

bool IsObjectTag(int tag) {
    return tag == LUA_TSTRING || tag == LUA_TUSERDATA || tag == LUA_TTABLE || tag == LUA_TFUNCTION ||
           tag == LUA_TTHREAD || tag == kTypeProto || tag == kTypeUpval;
}

// Adds up one list of objects; false on an unknown tag or a list longer
// than the VM's bytes allow.
bool AddList(const GlobalState& g, const GcHeader* object, const GcHeader* end, std::size_t& total,
             std::size_t& budget) {
    for (; object != end && object != nullptr; object = object->next) {
        // The tag is tested before ObjectSize reads the record by its type. The budget ends a walk
        // whose links loop or were misread.
        if (!IsObjectTag(object->tt) || budget-- == 0) return false;
        total += ObjectSize(g, object);
        if (object->tt == LUA_TTABLE) {
            const Table& table = *reinterpret_cast<const Table*>(object);
            // Tables without a hash part must all point to one shared node; a second address means
            // the layout is wrong.
            if (table.lsizenode == 0 && table.lastfree == table.node) {
                if (sharedEmptyNode != nullptr && sharedEmptyNode != table.node) return false;
                sharedEmptyNode = table.node;
            }
        }
    }
    return true;
}

// Every object the VM holds (the object list, the finalizer queue, the
// strings and each thread's open upvalues), the string table and the
// concatenation buffer add up to its byte count.
bool SizesAgree(lua_State* L) {
    const GlobalState& g = *GlobalOf(L);
    // The string table's buckets and the concatenation buffer are not objects, so they are added
    // up front.
    std::size_t total = sizeof(GcHeader*) * static_cast<std::size_t>(g.strt.size) + g.buff.buffsize;
    // An object takes at least a header, which bounds their number: 24064 bytes with 16-byte
    // headers allow 1505, shared by all the lists.
    std::size_t budget = g.totalbytes / sizeof(GcHeader) + 1;
    const GcHeader* saved = reinterpret_cast<const GcHeader*>(sharedEmptyNode);
    sharedEmptyNode = nullptr;
    bool known = AddList(g, g.rootgc, nullptr, total, budget);
    // An open upvalue hangs on its thread and joins the object list only when closed, so the first
    // walk misses it.
    for (const GcHeader* object = g.rootgc; known && object != nullptr; object = object->next) {
        if (object->tt == LUA_TTHREAD)
            known = AddList(g, reinterpret_cast<const State*>(object)->openupval, nullptr, total, budget);
    }
    // tmudata is the last of a ring, so it is added by itself and the walk from its successor
    // stops on reaching it. In a ring of one, that walk adds nothing.
    if (known && g.tmudata != nullptr) {
        total += ObjectSize(g, g.tmudata);
        known = AddList(g, g.tmudata->next, g.tmudata, total, budget);
    }
    for (int i = 0; known && i < g.strt.size; ++i) known = AddList(g, g.strt.hash[i], nullptr, total, budget);
    if (!known) {
        sharedEmptyNode = reinterpret_cast<const Node*>(saved);
        return Fail("the object list");
    }
    return total == g.totalbytes || Fail("the object sizes");
}

}  // namespace

bool LuaObjectsReadable(lua_State* L, const char** reason) {
    if (readable == Answer::kUnknown && L != nullptr) {
        // Lack of room says nothing about the layout, so the answer stays unknown and a later call
        // can still settle it.
        if (!HasStackRoom(L)) {
            if (reason != nullptr) *reason = "no stack room for the check";
            return false;  // asked again next time
        }
        readable = StateAgrees(L) && RegistryAgrees(L) && SizesAgree(L) ? Answer::kYes : Answer::kNo;
    }
    if (reason != nullptr) *reason = readable == Answer::kYes ? nullptr : failure;
    return readable == Answer::kYes;
}

}  // namespace LuaObjects
}  // namespace Qel
