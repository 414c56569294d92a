// Node labels, each node by its type, with one lookup per metatable however
// many objects share it. Strings have their texts from the walk already;
// the names of fields are those texts.
#include "heap/heap_labels.h"

#include <cstdio>
#include <cstring>

#include "heap/heap_snapshot.h"
#include "heap/source_label.h"
#include "lua/lua_objects.h"

namespace Qel::Heap {

namespace {

using namespace LuaObjects;

constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;

// The variable's name in a stack slot's text ("local e in ...").
std::string_view LocalOf(std::string_view slot) {
    if (slot.compare(0, 6, "local ") != 0) return {};
    const std::size_t end = slot.find(" in ", 6);
    return slot.substr(6, end == std::string_view::npos ? std::string_view::npos : end - 6);
}

// The name through which a node is first reached by a named reference,
// breadth first: the field names of up to two tables ("string.sub",
// "classes.Tank"), or a variable's name; empty when none names it.
std::string ReachingName(const CHeapSnapshot& snapshot, const CHeapArray<std::uint32_t>& namedEdges,
                         std::uint32_t node) {
    std::string name;
    for (int depth = 0; depth < 2; ++depth) {
        const std::uint32_t edge = namedEdges[node];
        if (edge == kNoEdge) break;
        std::string_view part;
        const EdgeKind kind = snapshot.Kind(edge);
        if (kind == EdgeKind::kField) part = snapshot.Text(snapshot.nodes[snapshot.edgeNames[edge]].text);
        else if (kind == EdgeKind::kUpvalue && depth == 0) part = snapshot.Text(snapshot.edgeNames[edge]);
        else if (kind == EdgeKind::kStackSlot && depth == 0) part = LocalOf(snapshot.Text(snapshot.edgeNames[edge]));
        if (part.empty()) break;
        name = name.empty() ? std::string(part) : std::string(part) + "." + name;
        const std::uint32_t source = snapshot.EdgeSource(edge);
        if (kind != EdgeKind::kField || source == snapshot.globalsNode || source == snapshot.registryNode ||
            snapshot.nodes[source].type != ObjectType::kTable)
            break;
        node = source;
    }
    return name;
}

class CLabeller {
public:
    explicit CLabeller(CHeapSnapshot& snapshot)
        : snapshot(snapshot), classNames(&snapshot.budget), namedEdges(&snapshot.budget) {}
    bool Run();

private:
    std::uint32_t Intern(std::string_view text) {
        std::uint32_t id = 0;
        if (!snapshot.texts.Intern(text, id)) failed = true;
        return id;
    }
    std::uint32_t MetatableOf(std::uint32_t node) const;
    std::uint32_t ClassName(std::uint32_t metatable);
    std::uint32_t FunctionLabel(const Proto* proto, const char* prefix);
    std::uint32_t LabelOf(std::uint32_t node);

    bool FindNamedEdges();

    CHeapSnapshot& snapshot;
    CHeapArray<std::uint32_t> classNames;  // by metatable (or prototype) node; kUnknown until asked
    CHeapArray<std::uint32_t> namedEdges;  // by node: the first edge that names it
    const TString* nameKey = nullptr;      // "__name", when the VM holds it
    bool failed = false;
};

std::uint32_t CLabeller::MetatableOf(std::uint32_t node) const {
    const std::uint32_t end = snapshot.EdgesEnd(node);
    for (std::uint32_t edge = snapshot.nodes[node].firstEdge; edge < end; ++edge)
        if (snapshot.Kind(edge) == EdgeKind::kMetatable) return snapshot.edgeTargets[edge];
    return kNoEdge;
}

std::uint32_t CLabeller::ClassName(std::uint32_t metatable) {
    if (classNames[metatable] != kUnknown) return classNames[metatable];
    std::uint32_t label = 0;
    const Table& table = *static_cast<const Table*>(snapshot.nodes[metatable].address);
    const TValue* name = nameKey != nullptr ? RawGetString(table, nameKey) : nullptr;
    if (name != nullptr && name->tt == LUA_TSTRING) {
        const TString* text = reinterpret_cast<const TString*>(name->value.gc);
        label = Intern(std::string_view(StringText(text), text->tsv.len));
    } else {
        const std::string reached = ReachingName(snapshot, namedEdges, metatable);
        label = Intern(reached.empty() ? std::string_view("table with metatable") : std::string_view(reached));
    }
    classNames[metatable] = label;
    return label;
}

std::uint32_t CLabeller::FunctionLabel(const Proto* proto, const char* prefix) {
    char where[kSourceLabelSize];
    const std::size_t length = proto->source != nullptr
                                   ? WriteSourceLabel(where, StringText(proto->source), proto->source->tsv.len)
                                   : WriteSourceLabel(where, "=?", 2);
    char text[kSourceLabelSize + 48];
    if (proto->linedefined == 0)
        std::snprintf(text, sizeof text, "%s%.*s (main chunk)", prefix, static_cast<int>(length), where);
    else
        std::snprintf(text, sizeof text, "%s%.*s:%d", prefix, static_cast<int>(length), where, proto->linedefined);
    return Intern(text);
}

std::uint32_t CLabeller::LabelOf(std::uint32_t node) {
    const HeapNode& entry = snapshot.nodes[node];
    switch (entry.type) {
        case ObjectType::kTable:
        case ObjectType::kUserdata: {
            const std::uint32_t metatable = MetatableOf(node);
            if (metatable != kNoEdge) return ClassName(metatable);
            return Intern(entry.type == ObjectType::kTable ? "table" : "userdata");
        }
        case ObjectType::kFunction: {
            // Closures of one prototype share its label, kept by the prototype's node.
            const std::uint32_t end = snapshot.EdgesEnd(node);
            for (std::uint32_t edge = entry.firstEdge; edge < end; ++edge) {
                if (snapshot.Kind(edge) != EdgeKind::kPrototype) continue;
                std::uint32_t& label = classNames[snapshot.edgeTargets[edge]];
                if (label == kUnknown) label = FunctionLabel(static_cast<const LClosure*>(entry.address)->p, "");
                return label;
            }
            return FunctionLabel(static_cast<const LClosure*>(entry.address)->p, "");
        }
        case ObjectType::kNativeFunction: {
            const std::string reached = ReachingName(snapshot, namedEdges, node);
            return Intern(reached.empty() ? std::string("[C] function") : "[C] " + reached);
        }
        case ObjectType::kPrototype:
            return FunctionLabel(static_cast<const Proto*>(entry.address), "prototype of ");
        case ObjectType::kThread:
            return Intern(node == snapshot.mainThreadNode ? "(main thread)" : "coroutine");
        case ObjectType::kUpvalue: return Intern("(upvalue)");
        default: return entry.text;
    }
}

bool CLabeller::Run() {
    const std::size_t count = snapshot.NodeCount();
    for (std::size_t node = 0; node < count && nameKey == nullptr; ++node) {  // the walk kept the strings' texts
        const HeapNode& entry = snapshot.nodes[node];
        if (entry.type == ObjectType::kString && snapshot.Text(entry.text) == "__name" && StringLength(snapshot, static_cast<std::uint32_t>(node)) == 6)
            nameKey = static_cast<const TString*>(entry.address);
    }
    if (failed || !classNames.Assign(count, kUnknown) || !FindNamedEdges()) return false;
    for (std::size_t node = 0; node < count && !failed; ++node) {
        if (snapshot.nodes[node].type == ObjectType::kString) continue;
        const std::uint32_t label = LabelOf(static_cast<std::uint32_t>(node));
        snapshot.nodes[node].text = label;
    }
    classNames.Clear();
    namedEdges.Clear();
    return !failed;
}

bool IsNaming(EdgeKind kind) {
    return kind == EdgeKind::kField || kind == EdgeKind::kUpvalue || kind == EdgeKind::kStackSlot ||
           kind == EdgeKind::kUpvalueValue;
}

// Edges run in node order, which is breadth-first order, so the first edge
// that names a node comes from the shallowest object that names it. An
// upvalue cell's value is named by the cell's own edge from its closure.
bool CLabeller::FindNamedEdges() {
    if (!namedEdges.Assign(snapshot.NodeCount(), kNoEdge)) return false;
    for (std::uint32_t edge = 0; edge < snapshot.EdgeCount(); ++edge) {
        const EdgeKind kind = snapshot.Kind(edge);
        const std::uint32_t target = snapshot.edgeTargets[edge];
        if (snapshot.IsWeak(edge) || !IsNaming(kind) || namedEdges[target] != kNoEdge) continue;
        if (kind == EdgeKind::kUpvalueValue) {
            const std::uint32_t cellEdge = snapshot.nodes[snapshot.EdgeSource(edge)].parentEdge;
            if (cellEdge == kNoEdge || (cellEdge & kKeyOfBit) != 0) continue;
            namedEdges[target] = cellEdge;
        } else {
            namedEdges[target] = edge;
        }
    }
    return true;
}

}  // namespace

bool LabelNodes(CHeapSnapshot& snapshot) {
    CLabeller labeller(snapshot);
    return labeller.Run();
}

std::size_t StringLength(const CHeapSnapshot& snapshot, std::uint32_t node) {
    return snapshot.SizeOf(snapshot.nodes[node]) - sizeof(TString) - 1;
}

}  // namespace Qel::Heap
