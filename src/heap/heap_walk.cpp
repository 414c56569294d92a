// The breadth-first walk over the VM's objects. The node array is the queue:
// nodes are numbered as they are found and expanded in that order, so each
// node's edges are contiguous. Weak edges to objects not (yet) found wait in
// a list and are kept, at the end, only when their target was reached.
#include "heap/heap_walk.h"

#include <cstdio>
#include <cstring>

#include "heap/allocation_tracker.h"
#include "heap/block_places.h"
#include "heap/heap_labels.h"
#include "heap/heap_snapshot.h"
#include "heap/object_ids.h"
#include "heap/source_label.h"
#include "lua/lua_objects.h"

namespace Qel::Heap {

namespace {

using namespace LuaObjects;

// The strings the VM fixes besides the tag method names: the reserved words
// and the memory error message.
const char* const kFixedNames[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in",
    "local", "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "not enough memory",
};

// Copies the graph of the VM's objects into a snapshot without running Lua code. Run creates the
// root and expands node after node; Expand hands each object to the reader for its type, and the
// readers pass their references to Link, which finds or creates the target through Visit and
// records the edge through PushEdge. Weak references wait in the pending list until the queue is
// empty. The walk follows raw object pointers, so the VM must stand still until it ends. A failure
// sets one flag that stops the loops and makes Run return false.
constexpr std::uint8_t kDroppedEdge = 0xFF;

ObjectType TypeOf(const GcHeader* object) {
    switch (object->tt) {
        case LUA_TSTRING: return ObjectType::kString;
        case LUA_TTABLE: return ObjectType::kTable;
        case LUA_TUSERDATA: return ObjectType::kUserdata;
        case LUA_TTHREAD: return ObjectType::kThread;
        case kTypeProto: return ObjectType::kPrototype;
        case kTypeUpval: return ObjectType::kUpvalue;
        default:
            // Lua and C closures share one type tag. Both begin with the same header fields, so
            // isC can be read through the C view before the kind is known.
            return reinterpret_cast<const Closure*>(object)->c.isC != 0 ? ObjectType::kNativeFunction
                                                                        : ObjectType::kFunction;
    }
}

class CHeapWalker {
public:
    CHeapWalker(lua_State* L, CHeapSnapshot& snapshot)
        : g(*GlobalOf(L)), snapshot(snapshot), index(snapshot.objectIndex), pending(&snapshot.budget) {
        void* allocatorData = nullptr;
        const lua_Alloc allocator = lua_getallocf(L, &allocatorData);
        // The index has to be set up before Run, since the first Visit already looks objects up in
        // it.
        index.Reset(FindBlockPlaces(OriginalAllocator(allocator)), allocatorData);
    }

    bool Run();

private:
    // An edge recorded before its weakly held object had a node. One edge can have two entries,
    // one for its name and one for its target, when both key and value are weak.
    struct Pending {
        std::uint32_t edge;
        const GcHeader* object;
        bool isName;  // the edge's name waits, not its target
    };

    std::uint32_t Find(const GcHeader* object);
    std::uint32_t Visit(const GcHeader* object, std::uint32_t reachingEdge);
    std::uint32_t AddNode(ObjectType type, const void* address, std::size_t size, std::uint32_t reachingEdge);
    std::uint32_t AddSynthetic(const char* label, ObjectType type, const void* address, std::size_t size);
    std::uint32_t Text(const char* text, std::size_t length);
    std::uint32_t Text(const char* text) { return Text(text, std::strlen(text)); }
    std::uint32_t NextEdge() const { return static_cast<std::uint32_t>(snapshot.EdgeCount()); }
    std::uint32_t PushEdge(std::uint32_t target, std::uint32_t name, std::uint8_t kind);
    std::uint32_t Link(EdgeKind kind, std::uint32_t name, const GcHeader* object, bool weak = false);
    void LinkValue(EdgeKind kind, std::uint32_t name, const TValue& value, bool weak = false);
    void LinkSynthetic(const char* edgeName, std::uint32_t node);

    void Prefetch(std::uint32_t node) const;
    void Expand(std::uint32_t node);
    void ExpandRoot();
    void ExpandVmInternals();
    void ExpandTable(const Table& table);
    void ExpandTableEntry(const Node& entry, bool weakKeys, bool weakValues);
    void ExpandClosure(const Closure& closure);
    void ExpandProto(const Proto& proto);
    void ExpandThread(const State& thread);
    std::uint32_t SlotName(const State& thread, const CallInfo* call, const TValue* slot);
    bool ResolvePending();
    void DropEdges();

    const GlobalState& g;
    CHeapSnapshot& snapshot;
    CBlockMap& index;  // node + 1 by address; the snapshot keeps it for the ids
    CHeapArray<Pending> pending;
    std::uint32_t vmInternalsNode = 0;
    // Texts of upvalue names by prototype and number: closures of one
    // prototype name theirs alike.
    struct UpvalueName {
        const Proto* proto;
        int index;
        std::uint32_t text;
    };
    UpvalueName upvalueNames[512] = {};
    // Never reset once set. After a failure the functions return 0 or some other number without
    // meaning, so callers test this flag and not the result.
    bool failed = false;
};

std::uint32_t CHeapWalker::Text(const char* text, std::size_t length) {
    std::uint32_t id = 0;
    if (!snapshot.texts.Intern(std::string_view(text, length), id)) failed = true;
    return id;
}

std::uint32_t CHeapWalker::Find(const GcHeader* object) {
    const std::uint32_t entry = index.Get(object);
    // The index stores node + 1, which leaves 0 free to mean that the object has no node yet.
    return entry == 0 ? kNoEdge : entry - 1;
}

std::uint32_t CHeapWalker::AddNode(ObjectType type, const void* address, std::size_t size,
                                   std::uint32_t reachingEdge) {
    // Sizes that do not fit below the marker value 0xFFFFFFFF go to largeSizes with the object's
    // address, where SizeOf looks them up.
    const std::uint32_t stored = size < kLargeSize ? static_cast<std::uint32_t>(size) : kLargeSize;
    if (snapshot.nodes.Size() >= kKeyOfBit - 1 ||
        !snapshot.nodes.Push(HeapNode{address, stored, 0, 0, 0, reachingEdge, type}) ||
        (stored == kLargeSize && !snapshot.largeSizes.Push(LargeSize{address, size}))) {
        failed = true;
        return 0;
    }
    // Added once per node. Visit creates just one node per object, so an object shared by many
    // references is not counted twice.
    snapshot.reachableBytes += size;
    return static_cast<std::uint32_t>(snapshot.nodes.Size() - 1);
}

// One lookup finds the object's node, or the slot where the new node goes.
std::uint32_t CHeapWalker::Visit(const GcHeader* object, std::uint32_t reachingEdge) {
    std::uint32_t* slot = index.Slot(object);
    // The index could not provide a slot, which is treated like any other lack of memory.
    if (slot == nullptr) {
        failed = true;
        return 0;
    }
    // A known object keeps the edge that first reached it. As the walk is breadth first, that edge
    // lies on a shortest path from the root, and PathTo depends on it.
    if (*slot != 0) return *slot - 1;
    const std::uint32_t node = AddNode(TypeOf(object), object, ObjectSize(g, object), reachingEdge);
    if (failed) return 0;
    *slot = node + 1;  // the node array moved, the index did not
    // What needs the object itself is read now, while it is in the cache:
    // its signature, and a string's first bytes.
    HeapNode& entry = snapshot.nodes[node];
    // The array is indexed by node, but synthetic nodes have no signature, so the gap is filled
    // with 0: the root is node 0, and the first object, node 1, pushes one 0 before its own.
    // Reserving first is what allows the pushes to go unchecked.
    if (!snapshot.signatures.Reserve(node + 1)) {
        failed = true;
        return 0;
    }
    while (snapshot.signatures.Size() < node) snapshot.signatures.Push(0);
    snapshot.signatures.Push(ObjectSignature(entry));
    if (entry.type == ObjectType::kString) {
        const TString* string = reinterpret_cast<const TString*>(object);
        // At most kStringTextLimit bytes are copied, so one huge string cannot use up the
        // snapshot's memory.
        const std::size_t length = string->tsv.len < kStringTextLimit ? string->tsv.len : kStringTextLimit;
        if (!snapshot.texts.Add(std::string_view(StringText(string), length), entry.text)) {
            failed = true;
            return 0;
        }
    }
    // The records are kept in step with the node numbers in the same way as the signatures.
    // Without tracking the array stays empty and the snapshot's AllocationOf answers 0.
    if (snapshot.tracked) {
        if (!snapshot.nodeAllocations.Reserve(node + 1)) {
            failed = true;
            return 0;
        }
        while (snapshot.nodeAllocations.Size() < node) snapshot.nodeAllocations.Push(0);
        snapshot.nodeAllocations.Push(AllocationOf(object));
    }
    return node;
}

std::uint32_t CHeapWalker::AddSynthetic(const char* label, ObjectType type, const void* address,
                                        std::size_t size) {
    const std::uint32_t text = Text(label);
    // The node names the next edge as its parent, so the caller must push the edge to it before
    // any other. Synthetic nodes do not enter the index, and no object reference can lead to them.
    const std::uint32_t node = AddNode(type, address, size, NextEdge());
    if (!failed) snapshot.nodes[node].text = text;
    return node;
}

std::uint32_t CHeapWalker::PushEdge(std::uint32_t target, std::uint32_t name, std::uint8_t kind) {
    const std::uint32_t edge = NextEdge();
    // The three edge arrays are parallel. If one push fails after another succeeded, the
    // truncation below brings them back to equal length.
    if (edge == kNoEdge - 1 || !snapshot.edgeTargets.Push(target) || !snapshot.edgeNames.Push(name) ||
        !snapshot.edgeKinds.Push(kind)) {
        failed = true;
        snapshot.edgeTargets.Truncate(edge);
        snapshot.edgeNames.Truncate(edge);
        snapshot.edgeKinds.Truncate(edge);
    }
    return edge;
}

// An edge to object; a weak one to an object not found yet waits. Returns
// the target node, or kNoEdge while it waits.
std::uint32_t CHeapWalker::Link(EdgeKind kind, std::uint32_t name, const GcHeader* object, bool weak) {
    // Null pointers are accepted and add no edge, so callers can pass optional fields such as a
    // missing metatable unchecked.
    if (object == nullptr || failed) return kNoEdge;
    std::uint8_t bits = static_cast<std::uint8_t>(kind);
    std::uint32_t target = 0;
    if (weak) {
        bits |= kWeakEdgeBit;
        target = Find(object);
        // The waiting entry notes the number that PushEdge assigns a few lines below; nothing may
        // add an edge in between.
        if (target == kNoEdge && !pending.Push(Pending{NextEdge(), object, false})) failed = true;
    } else {
        // Visit adds nodes but no edges, so the number given here as the parent is still the one
        // PushEdge uses.
        target = Visit(object, NextEdge());
    }
    // A waiting edge holds target 0 until ResolvePending sets the real one or removes the edge.
    PushEdge(target == kNoEdge ? 0 : target, name, bits);
    return target;
}

void CHeapWalker::LinkValue(EdgeKind kind, std::uint32_t name, const TValue& value, bool weak) {
    // Numbers, booleans and other plain values have no node and add no edge. Strings stay strong
    // even in a weak table, because Lua does not remove them from one.
    if (IsCollectable(value)) Link(kind, name, value.value.gc, weak && value.tt != LUA_TSTRING);
}

void CHeapWalker::LinkSynthetic(const char* edgeName, std::uint32_t node) {
    if (!failed) PushEdge(node, Text(edgeName), static_cast<std::uint8_t>(EdgeKind::kRootLink));
}

void CHeapWalker::ExpandRoot() {
    const State& main = *g.mainthread;
    // The order of the links decides how paths read: an object directly under both the globals and
    // the registry is reached through _G first and keeps that parent.
    if (main.l_gt.tt == LUA_TTABLE) snapshot.globalsNode = Link(EdgeKind::kRootLink, Text("_G"), main.l_gt.value.gc);
    snapshot.registryNode = Link(EdgeKind::kRootLink, Text("registry"), g.l_registry.value.gc);
    snapshot.mainThreadNode =
        Link(EdgeKind::kRootLink, Text("(main thread)"), reinterpret_cast<const GcHeader*>(&main));
    char name[48];
    for (int type = 0; type < kTagCount; ++type) {
        // Types without a shared metatable are skipped. The others are roots of their own, since
        // the VM holds them and not any table.
        if (g.mt[type] == nullptr) continue;
        std::snprintf(name, sizeof name, "(metatable of %s)", lua_typename(nullptr, type));
        Link(EdgeKind::kRootLink, Text(name), reinterpret_cast<const GcHeader*>(g.mt[type]));
    }
    if (g.tmudata != nullptr) {  // a circular list; tmudata is its last entry
        const GcHeader* udata = g.tmudata;
        do {
            // Stepping before linking starts at the first entry and ends with tmudata itself. A
            // list of one entry, which points to itself, is linked exactly once.
            udata = udata->next;
            Link(EdgeKind::kRootLink, Text("(to be finalized)"), udata);
        } while (udata != g.tmudata && !failed);
    }
    // Created before its edge, so that the edge reaches it.
    vmInternalsNode = static_cast<std::uint32_t>(snapshot.nodes.Size());
    // This node has size 0; the blocks it stands for get nodes and sizes of their own when it is
    // expanded.
    AddSynthetic("(VM internals)", ObjectType::kVmInternal, &g, 0);
    LinkSynthetic("(VM internals)", vmInternalsNode);
}

void CHeapWalker::ExpandVmInternals() {
    std::uint32_t node = static_cast<std::uint32_t>(snapshot.nodes.Size());
    // Only the array of buckets is counted: 1024 buckets of 8 bytes make 8192. The strings in it
    // are not linked, because standing in the string table does not keep a string alive.
    AddSynthetic("(string table)", ObjectType::kVmInternal, g.strt.hash,
                 sizeof(GcHeader*) * static_cast<std::size_t>(g.strt.size));
    LinkSynthetic("(string table)", node);
    if (g.buff.buffsize > 0) {
        node = static_cast<std::uint32_t>(snapshot.nodes.Size());
        AddSynthetic("(concatenation buffer)", ObjectType::kVmInternal, &g.buff, g.buff.buffsize);
        LinkSynthetic("(concatenation buffer)", node);
    }
    for (const TString* name : g.tmname)
        Link(EdgeKind::kRootLink, Text("(tag method name)"), reinterpret_cast<const GcHeader*>(name));
    for (const char* text : kFixedNames) {
        // The name is looked up and not created, so the walk leaves the Lua heap as it is. Without
        // the fixed bit the collector may free the string, and it is then no root.
        const TString* name = FindString(g, text, std::strlen(text));
        if (name != nullptr && (name->tsv.marked & kFixedBit) != 0)
            Link(EdgeKind::kRootLink, Text("(fixed name)"), reinterpret_cast<const GcHeader*>(name));
    }
}

void CHeapWalker::ExpandTableEntry(const Node& entry, bool weakKeys, bool weakValues) {
    const TValue& value = entry.i_val;
    if (value.tt == LUA_TNIL) return;  // an empty or removed entry; its key may be dead
    const TValue& key = entry.i_key.tvk;
    const bool valueIsObject = IsCollectable(value);
    const bool weakValue = weakValues && value.tt != LUA_TSTRING;
    switch (key.tt) {
        case LUA_TSTRING: {
            // The value has no node, so no field edge can be made, but the table still keeps its
            // key string alive and gets a key edge to it.
            if (!valueIsObject) {
                Link(EdgeKind::kKey, 0, key.value.gc);
                return;
            }
            // The field edge does two jobs: it leads to the value and names the key. The key is
            // visited first, with the number of the edge that Link pushes next; for edge 7 its
            // parent is 0x80000007.
            const std::uint32_t edge = NextEdge();
            const std::uint32_t keyNode = Visit(key.value.gc, edge | kKeyOfBit);
            Link(EdgeKind::kField, keyNode, value.value.gc, weakValue);
            return;
        }
        case LUA_TNUMBER: {
            if (!valueIsObject) return;
            const lua_Number number = key.value.n;
            const std::int32_t integer = static_cast<std::int32_t>(number);
            // Only whole numbers in the 32-bit range become index edges: 3.0 is index 3, while 1.5
            // and 3000000000 are kept as text.
            if (number >= -2147483648.0 && number <= 2147483647.0 && static_cast<lua_Number>(integer) == number) {
                Link(EdgeKind::kIndex, static_cast<std::uint32_t>(integer), value.value.gc, weakValue);
            } else {
                char text[40];
                std::snprintf(text, sizeof text, "[" LUA_NUMBER_FMT "]", number);
                Link(EdgeKind::kFieldNamed, Text(text), value.value.gc, weakValue);
            }
            return;
        }
        case LUA_TBOOLEAN:
            if (valueIsObject)
                Link(EdgeKind::kFieldNamed, Text(key.value.b != 0 ? "[true]" : "[false]"), value.value.gc, weakValue);
            return;
        case LUA_TLIGHTUSERDATA:
            // A light userdata is a bare pointer without an object behind it, so it can name an
            // edge but gets no node.
            if (valueIsObject) {
                char text[40];
                std::snprintf(text, sizeof text, "[light userdata %p]", key.value.p);
                Link(EdgeKind::kFieldNamed, Text(text), value.value.gc, weakValue);
            }
            return;
        default: {  // an object as key: its own edge, and the value's edge named by it
            // With weak keys alone the value's edge stays strong: the collector of Lua 5.1 marks
            // such values even when nothing else holds the key.
            const std::uint32_t keyNode = Link(EdgeKind::kKey, 0, key.value.gc, weakKeys);
            if (!valueIsObject) return;
            // The key has no node yet, so the name of the value's edge waits too. It is queued
            // before that edge's target, which ResolvePending therefore treats second.
            if (keyNode == kNoEdge && !failed && !pending.Push(Pending{NextEdge(), key.value.gc, true}))
                failed = true;
            Link(EdgeKind::kFieldByKey, keyNode == kNoEdge ? 0 : keyNode, value.value.gc, weakValue);
        }
    }
}

void CHeapWalker::ExpandTable(const Table& table) {
    bool weakKeys = false;
    bool weakValues = false;
    if (table.metatable != nullptr) {
        // A raw read, so no metamethod runs during the walk. A mode that is not a string leaves
        // the table strong, and "kv" makes both sides weak.
        const TValue* mode = RawGetString(*table.metatable, g.tmname[kTagMethodMode]);
        if (mode != nullptr && mode->tt == LUA_TSTRING) {
            const char* text = StringText(reinterpret_cast<const TString*>(mode->value.gc));
            weakKeys = std::strchr(text, 'k') != nullptr;
            weakValues = std::strchr(text, 'v') != nullptr;
        }
        Link(EdgeKind::kMetatable, 0, reinterpret_cast<const GcHeader*>(table.metatable));
    }
    for (int i = 0; i < table.sizearray && !failed; ++i)
        LinkValue(EdgeKind::kIndex, static_cast<std::uint32_t>(i + 1), table.array[i], weakValues);
    // An empty hash part points to one node that the VM shares between tables, which is not this
    // table's to read.
    if (!HasOwnNodes(table)) return;
    const int count = NodeCount(table);
    for (int i = 0; i < count && !failed; ++i) ExpandTableEntry(table.node[i], weakKeys, weakValues);
}

void CHeapWalker::ExpandClosure(const Closure& closure) {
    Link(EdgeKind::kEnvironment, 0, reinterpret_cast<const GcHeader*>(closure.c.env));
    if (closure.c.isC != 0) {
        // A C closure holds its upvalues as plain values inside itself. A Lua closure refers to
        // cells, which other closures may share and which are nodes of their own.
        for (int i = 0; i < closure.c.nupvalues; ++i)
            LinkValue(EdgeKind::kNativeUpvalue, static_cast<std::uint32_t>(i + 1), closure.c.upvalue[i]);
        return;
    }
    const Proto* proto = closure.l.p;
    Link(EdgeKind::kPrototype, 0, reinterpret_cast<const GcHeader*>(proto));
    for (int i = 0; i < closure.l.nupvalues && !failed; ++i) {
        // An upvalue not yet set is left out, and the others keep their numbers.
        if (closure.l.upvals[i] == nullptr) continue;
        // A cache with one candidate per slot: the shift drops address bits that alignment keeps
        // equal, and adding i spreads one prototype's names over neighbouring slots. A collision
        // only replaces the entry, at the cost of interning the name again.
        UpvalueName& cached = upvalueNames[((reinterpret_cast<std::uintptr_t>(proto) >> 4) + i) % 512];
        if (cached.proto != proto || cached.index != i) {
            // A chunk stripped of debug information has no upvalue names; its first upvalue then
            // reads "upvalue 1".
            const TString* name = proto != nullptr && i < proto->sizeupvalues ? proto->upvalues[i] : nullptr;
            char numbered[32];
            if (name == nullptr) std::snprintf(numbered, sizeof numbered, "upvalue %d", i + 1);
            cached = UpvalueName{proto, i, name != nullptr ? Text(StringText(name), name->tsv.len) : Text(numbered)};
        }
        Link(EdgeKind::kUpvalue, cached.text, reinterpret_cast<const GcHeader*>(closure.l.upvals[i]));
    }
}

void CHeapWalker::ExpandProto(const Proto& proto) {
    Link(EdgeKind::kSource, 0, reinterpret_cast<const GcHeader*>(proto.source));
    // The number is the constant's position. Plain constants add no edge but still count, so with
    // 10 and "x" the string is constant 2.
    for (int i = 0; i < proto.sizek && !failed; ++i)
        LinkValue(EdgeKind::kConstant, static_cast<std::uint32_t>(i + 1), proto.k[i]);
    for (int i = 0; i < proto.sizep && !failed; ++i)
        Link(EdgeKind::kNestedPrototype, static_cast<std::uint32_t>(i + 1),
             reinterpret_cast<const GcHeader*>(proto.p[i]));
    for (int i = 0; i < proto.sizeupvalues && !failed; ++i)
        Link(EdgeKind::kVariableName, static_cast<std::uint32_t>(i + 1),
             reinterpret_cast<const GcHeader*>(proto.upvalues[i]));
    // Local names continue the numbering of the upvalue names: with two upvalues the first local
    // is number 3.
    for (int i = 0; i < proto.sizelocvars && !failed; ++i)
        Link(EdgeKind::kVariableName, static_cast<std::uint32_t>(proto.sizeupvalues + i + 1),
             reinterpret_cast<const GcHeader*>(proto.locvars[i].varname));
}

// How a stack slot reads: "local e in leak.lua:20", "temporary in ...",
// "function of ..." for a frame's own function, "C frame 2 slot 1".
std::uint32_t CHeapWalker::SlotName(const State& thread, const CallInfo* call, const TValue* slot) {
    char text[kSourceLabelSize + 96];
    // Levels count down the stack from the running call, which is level 0.
    const int level = static_cast<int>(thread.ci - call);
    // The lowest frame belongs to the host, which called no Lua function to get there, so its
    // slots have just a number.
    if (call == thread.base_ci) {
        std::snprintf(text, sizeof text, "host slot %d", static_cast<int>(slot - call->base + 1));
        return Text(text);
    }
    const Closure* function = call->func->tt == LUA_TFUNCTION
                                  ? reinterpret_cast<const Closure*>(call->func->value.gc)
                                  : nullptr;
    if (function == nullptr || function->c.isC != 0) {
        if (slot == call->func) std::snprintf(text, sizeof text, "function of C frame %d", level);
        else std::snprintf(text, sizeof text, "C frame %d slot %d", level, static_cast<int>(slot - call->base + 1));
        return Text(text);
    }
    const Proto& proto = *function->l.p;
    // The running frame's position is kept in the thread itself, that of a suspended one in its
    // CallInfo.
    const Instruction* saved = call == thread.ci ? thread.savedpc : call->savedpc;
    // The saved position is that of the next instruction, hence the 1: code + 5 means that
    // instruction 4 was running. A function that has not started gives -1, as does anything out of
    // range.
    int pc = static_cast<int>(saved - proto.code) - 1;
    if (pc < -1 || pc >= proto.sizecode) pc = -1;
    char where[kSourceLabelSize];
    const std::size_t length = proto.source != nullptr
                                   ? WriteSourceLabel(where, StringText(proto.source), proto.source->tsv.len)
                                   : WriteSourceLabel(where, "=?", 2);
    const int line = LineOf(proto, pc);
    // Locals are numbered from 1 at the frame's base. Slots below it, the function and its extra
    // arguments, have no local name and are not looked up.
    const TString* local = slot >= call->base ? LocalName(proto, static_cast<int>(slot - call->base + 1), pc) : nullptr;
    if (slot == call->func) {
        std::snprintf(text, sizeof text, "function of %.*s:%d", static_cast<int>(length), where, line);
    } else if (local != nullptr) {
        std::snprintf(text, sizeof text, "local %.*s in %.*s:%d", static_cast<int>(local->tsv.len > 64 ? 64 : local->tsv.len),
                      StringText(local), static_cast<int>(length), where, line);
    } else {
        // A vararg function's base is moved above the arguments it was called with, so what lies
        // between function and base is a vararg.
        std::snprintf(text, sizeof text, "%s in %.*s:%d", slot < call->base ? "vararg" : "temporary",
                      static_cast<int>(length), where, line);
    }
    return Text(text);
}

void CHeapWalker::ExpandThread(const State& thread) {
    if (thread.l_gt.tt == LUA_TTABLE) Link(EdgeKind::kGlobals, 0, thread.l_gt.value.gc);
    for (const CallInfo* call = thread.base_ci; call <= thread.ci && !failed; ++call) {
        // Other frames start at their function's slot, so the function being run is linked as
        // well. The host frame starts at its base.
        const TValue* first = call == thread.base_ci ? call->base : call->func;
        // A frame ends where the next one's function begins, so no slot is visited for two frames.
        // From top on, slots may hold leftovers of finished calls and must not be followed.
        const TValue* end = call == thread.ci ? thread.top : (call + 1)->func;
        if (first < thread.stack) first = thread.stack;
        if (end > thread.top) end = thread.top;
        for (const TValue* slot = first; slot < end && !failed; ++slot)
            if (IsCollectable(*slot)) Link(EdgeKind::kStackSlot, SlotName(thread, call, slot), slot->value.gc);
    }
}

// The walk waits on memory: the objects lie all over the Lua heap. The
// queue says which come next, so their headers are asked for early, and
// the parts of the tables a little after (their headers are in by then).
void CHeapWalker::Prefetch(std::uint32_t node) const {
    constexpr std::uint32_t kHeaderDistance = 16;
    constexpr std::uint32_t kPartDistance = 8;
    const std::size_t count = snapshot.nodes.Size();
    // A prefetch is a hint and does not fault, so it does not matter whether the address is an
    // object or a VM structure.
    if (node + kHeaderDistance < count) __builtin_prefetch(snapshot.nodes[node + kHeaderDistance].address);
    if (node + kPartDistance < count && snapshot.nodes[node + kPartDistance].type == ObjectType::kTable) {
        // This really reads the table's header, asked for eight nodes earlier; the type test above
        // ensures that the address is a table.
        const Table& table = *static_cast<const Table*>(snapshot.nodes[node + kPartDistance].address);
        __builtin_prefetch(table.node);
        __builtin_prefetch(table.array);
    }
}

void CHeapWalker::Expand(std::uint32_t node) {
    const HeapNode copy = snapshot.nodes[node];  // the array may move below
    switch (copy.type) {
        case ObjectType::kRoot: ExpandRoot(); break;
        case ObjectType::kVmInternal:
            // The string table and the buffer are VM internals too, but they hold no edges.
            // Expanding them like their parent would add the same nodes again without end.
            if (node == vmInternalsNode) ExpandVmInternals();
            break;
        case ObjectType::kTable: ExpandTable(*static_cast<const Table*>(copy.address)); break;
        case ObjectType::kFunction:
        case ObjectType::kNativeFunction: ExpandClosure(*static_cast<const Closure*>(copy.address)); break;
        case ObjectType::kUserdata: {
            const Udata& udata = *static_cast<const Udata*>(copy.address);
            Link(EdgeKind::kMetatable, 0, reinterpret_cast<const GcHeader*>(udata.uv.metatable));
            Link(EdgeKind::kEnvironment, 0, reinterpret_cast<const GcHeader*>(udata.uv.env));
            break;
        }
        case ObjectType::kThread: ExpandThread(*static_cast<const State*>(copy.address)); break;
        case ObjectType::kPrototype: ExpandProto(*static_cast<const Proto*>(copy.address)); break;
        // For an open upvalue v points to the variable's stack slot, for a closed one into the
        // cell, so one read serves both.
        case ObjectType::kUpvalue: LinkValue(EdgeKind::kUpvalueValue, 0, *static_cast<const UpVal*>(copy.address)->v); break;
        case ObjectType::kString: break;
    }
}

// Waiting edges whose object was reached get their node. Of the others, a
// field keeps its key string (strings are never weak) as a key edge, a name
// falls back to the key's type, and the rest go.
bool CHeapWalker::ResolvePending() {
    bool dropped = false;
    for (const Pending& wait : pending) {
        const std::uint32_t node = Find(wait.object);
        std::uint8_t& kind = snapshot.edgeKinds[wait.edge];
        if (wait.isName) {
            if (node != kNoEdge) {
                snapshot.edgeNames[wait.edge] = node;
            } else if (kind != kDroppedEdge) {
                char text[48];
                std::snprintf(text, sizeof text, "[%s]", ObjectTypeName(TypeOf(wait.object)));
                snapshot.edgeNames[wait.edge] = Text(text);
                kind = static_cast<std::uint8_t>((kind & kWeakEdgeBit) | static_cast<std::uint8_t>(EdgeKind::kFieldNamed));
            }
        } else if (node != kNoEdge) {
            snapshot.edgeTargets[wait.edge] = node;
        } else if (static_cast<EdgeKind>(kind & ~kWeakEdgeBit) == EdgeKind::kField) {
            snapshot.edgeTargets[wait.edge] = snapshot.edgeNames[wait.edge];
            snapshot.edgeNames[wait.edge] = 0;
            kind = static_cast<std::uint8_t>(EdgeKind::kKey);
        } else {
            // 0xFF cannot be a real kind: kinds run from 0 to 17, and with the weak bit from 0x80
            // to 0x91.
            kind = kDroppedEdge;
            dropped = true;
        }
    }
    return dropped;
}

// Removes the dropped edges, moving the others down; first edges and
// parent edges follow. Dropped edges are weak and name no key string, so
// no node's parent is one.
void CHeapWalker::DropEdges() {
    CHeapArray<std::uint32_t>& targets = snapshot.edgeTargets;
    const std::size_t count = targets.Size();
    std::uint32_t kept = 0;
    std::size_t node = 0;
    // newIndex[e] = e minus the dropped edges before it; parents are
    // renumbered from the same running count, node by node.
    CHeapArray<std::uint32_t> newIndex(&snapshot.budget);
    // The table is allocated before anything is moved, so a failure leaves the edges as they were.
    if (!newIndex.Assign(count, 0)) {
        failed = true;
        return;
    }
    for (std::size_t edge = 0; edge < count; ++edge) {
        // With edges 1 and 3 of five dropped, the new numbers are 0, 1, 1, 2, 2 and kept ends at
        // 3. Since kept never passes edge, moving in place overwrites nothing still to be read.
        newIndex[edge] = kept;
        if (snapshot.edgeKinds[edge] == kDroppedEdge) continue;
        targets[kept] = targets[edge];
        snapshot.edgeNames[kept] = snapshot.edgeNames[edge];
        snapshot.edgeKinds[kept] = snapshot.edgeKinds[edge];
        ++kept;
    }
    for (; node < snapshot.nodes.Size(); ++node) {
        HeapNode& entry = snapshot.nodes[node];
        // A node whose first edge was dropped takes the number of the next kept one, which holds
        // its range correct even if it becomes empty. A node without edges at the very end has
        // firstEdge equal to count and needs kept instead.
        entry.firstEdge = entry.firstEdge < count ? newIndex[entry.firstEdge] : kept;
        if (entry.parentEdge != kNoEdge)
            entry.parentEdge = newIndex[entry.parentEdge & ~kKeyOfBit] | (entry.parentEdge & kKeyOfBit);
    }
    targets.Truncate(kept);
    snapshot.edgeNames.Truncate(kept);
    snapshot.edgeKinds.Truncate(kept);
}

bool CHeapWalker::Run() {
    AddSynthetic("(GC roots)", ObjectType::kRoot, nullptr, 0);
    if (failed) return false;
    // AddSynthetic gave the root the next edge, number 0, as its parent; the root has none, and
    // DropEdges tests for that before masking.
    snapshot.nodes[0].parentEdge = kNoEdge;
    // The size is read anew each round because expanding a node appends the objects it finds.
    for (std::uint32_t node = 0; node < snapshot.nodes.Size() && !failed; ++node) {
        Prefetch(node);
        // Set just before the node's edges are added, so first edges never decrease from node to
        // node; EdgesEnd and the binary search in EdgeSource rely on that.
        snapshot.nodes[node].firstEdge = NextEdge();
        Expand(node);
    }
    // Only now is it known which weakly held objects are also held strongly somewhere, so the
    // waiting edges cannot be settled earlier.
    if (!failed && ResolvePending()) DropEdges();
    pending.Clear();
    return !failed;
}

}  // namespace

// Expects an empty snapshot, as the first node pushed must become node 0, with tracked already
// set, since Visit reads it. After false the snapshot is filled only in part.
bool WalkHeap(lua_State* L, CHeapSnapshot& snapshot) {
    CHeapWalker walker(L, snapshot);
    // Read while the VM stands still for the walk, so that this count and the sum of the reached
    // sizes describe the same moment.
    snapshot.vmBytes = GlobalOf(L)->totalbytes;
    return walker.Run();
}

}  // namespace Qel::Heap
