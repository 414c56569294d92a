// Summary, diff and path texts. Groups are keyed by label (and site) text
// ids, which the snapshot interns, so grouping needs no string compares.
#include "heap/heap_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "heap/dominators.h"
#include "heap/heap_labels.h"
#include "heap/heap_snapshot.h"

namespace Qel::Heap {

namespace {

// Turns finished snapshots into report text and leaves the snapshots unchanged. The summary and
// both diffs pass over the node array, feed the nodes they select into CGrouping, and print the
// resulting groups through AppendGroups. The two diffs differ in how they recognise a new object
// and then share AppendNewObjects. PathTo climbs from a node to the root over the parent edges and
// lets Step word each edge. The writers append to out on success, while a refused diff replaces
// the content of out with the reason.
constexpr std::size_t kGroupsShown = 20;
constexpr std::size_t kLargestShown = 10;
constexpr std::size_t kExamplesShown = 3;
constexpr std::size_t kPathStepsShown = 48;

const char* const kReservedWords[] = {"and", "break", "do", "else", "elseif", "end", "false", "for",
                                      "function", "if", "in", "local", "nil", "not", "or", "repeat",
                                      "return", "then", "true", "until", "while"};

std::string Count(std::size_t value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
    // 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

bool IsName(std::string_view text) {
    // The casts matter: the ctype functions are undefined for a negative char, which bytes above
    // 127 are where char is signed.
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (const char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    // Lua does not accept a reserved word after a dot, so a key such as end must be written
    // ["end"].
    for (const char* word : kReservedWords)
        if (text == word) return false;
    return true;
}

// A string as a Lua literal would write it.
void AppendQuoted(std::string& out, std::string_view text, bool cut) {
    out += '"';
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 32 || byte == 127) {
            // Control bytes become decimal escapes, a newline \10 for example, so a string with
            // line breaks still takes one line of the report.
            out += '\\' + std::to_string(byte);
        } else {
            out += c;
        }
    }
    if (cut) out += "...";
    out += '"';
}

void AppendStringNode(std::string& out, const CHeapSnapshot& snapshot, std::uint32_t node) {
    const std::string_view text = snapshot.Text(snapshot.nodes[node].text);
    // The snapshot may hold just the beginning of a long string. Comparing the real length with
    // the stored bytes tells whether to mark the text as cut.
    AppendQuoted(out, text, StringLength(snapshot, node) > text.size());
}

// A label, and the type of a table, userdata or function whose label names
// a class or a place rather than the type.
std::string LabelWithType(std::string_view label, ObjectType type) {
    std::string text(label);
    const bool named = type == ObjectType::kTable || type == ObjectType::kUserdata || type == ObjectType::kFunction;
    // A table whose label is merely "table" stays "table" instead of becoming "table (table)".
    if (named && label != ObjectTypeName(type)) {
        text += " (";
        text += ObjectTypeName(type);
        text += ")";
    }
    return text;
}

// One object as lists show it: @id label (type).
std::string Describe(const CHeapSnapshot& snapshot, std::uint32_t node) {
    const HeapNode& entry = snapshot.nodes[node];
    std::string text = "@" + std::to_string(entry.id) + " ";
    if (entry.type == ObjectType::kString) {
        AppendStringNode(text, snapshot, node);
    } else {
        text += LabelWithType(snapshot.Text(entry.text), entry.type);
    }
    return text;
}

// One step of a path, the edge that leaves the previous object.
std::string Step(const CHeapSnapshot& snapshot, std::uint32_t edge, bool asKey) {
    const std::uint32_t name = snapshot.edgeNames[edge];
    std::string step;
    const EdgeKind kind = snapshot.Kind(edge);
    // This comes before the switch because the path goes on to the key string here, not to the
    // edge's target. The edge's kind would word the step to the value under that key.
    if (asKey) {
        step = "<key ";
        AppendStringNode(step, snapshot, name);
        return step + ">";
    }
    switch (kind) {
        case EdgeKind::kRootLink: return std::string(snapshot.Text(name));
        case EdgeKind::kField: {
            const std::string_view key = snapshot.Text(snapshot.nodes[name].text);
            // A cut key may look like a name by its stored part alone. The length test sends it to
            // the bracket form, where AppendStringNode marks the cut.
            if (IsName(key) && StringLength(snapshot, name) == key.size()) return "." + std::string(key);
            step = "[";
            AppendStringNode(step, snapshot, name);
            return step + "]";
        }
        // Integer keys are stored as unsigned bits, so key -1 is held as 4294967295 and the cast
        // brings it back.
        case EdgeKind::kIndex: return "[" + std::to_string(static_cast<std::int32_t>(name)) + "]";
        case EdgeKind::kFieldNamed: return std::string(snapshot.Text(name));
        case EdgeKind::kFieldByKey: return "[" + Describe(snapshot, name) + "]";
        // The target of such an edge is the key itself, so it is read from edgeTargets and the
        // name is not used.
        case EdgeKind::kKey: {
            const std::uint32_t key = snapshot.edgeTargets[edge];
            if (snapshot.nodes[key].type != ObjectType::kString) return "<key>";
            step = "<key ";
            AppendStringNode(step, snapshot, key);
            return step + ">";
        }
        case EdgeKind::kMetatable: return "<metatable>";
        case EdgeKind::kEnvironment: return "<environment>";
        case EdgeKind::kUpvalue: return "<upvalue " + std::string(snapshot.Text(name)) + ">";
        // An upvalue cell and its value read as one step: the cell's own edge has already printed
        // the variable's name.
        case EdgeKind::kUpvalueValue: return "";
        case EdgeKind::kNativeUpvalue: return "<upvalue " + std::to_string(name) + ">";
        case EdgeKind::kPrototype: return "<prototype>";
        case EdgeKind::kConstant: return "<constant " + std::to_string(name) + ">";
        case EdgeKind::kNestedPrototype: return "<function " + std::to_string(name) + ">";
        case EdgeKind::kSource: return "<source>";
        case EdgeKind::kVariableName: return "<variable name " + std::to_string(name) + ">";
        case EdgeKind::kGlobals: return "<globals>";
        case EdgeKind::kStackSlot: return "<" + std::string(snapshot.Text(name)) + ">";
    }
    return "?";
}

// Label and type are those of the first node added. In a grouping by site alone they say nothing
// about the other members.
struct Group {
    std::uint32_t label;
    ObjectType type;
    std::uint32_t site;
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::vector<std::uint32_t> examples;
};

// Packs the three parts into one integer. The type takes the low 4 bits, enough for 16 values, and
// the site starts above it; site ids below 2^28 stay clear of the label. Label 3, site 5 and
// kTable (2) give 0x300000052.
std::uint64_t GroupKey(std::uint32_t label, ObjectType type, std::uint32_t site) {
    return (static_cast<std::uint64_t>(label) << 32) ^ (static_cast<std::uint64_t>(site) << 4) ^
           static_cast<std::uint64_t>(type);
}

// The index maps a key to a position in groups. Largest sorts groups in place, which makes those
// positions stale, so every Add has to come before the first Largest. Calling Largest again is
// fine.
class CGrouping {
public:
    void Add(const CHeapSnapshot& snapshot, std::uint32_t node, bool bySite, bool byLabel) {
        const HeapNode& entry = snapshot.nodes[node];
        // The text of a string node is its content, not a label. Label 0 for all of them puts the
        // strings into one group instead of one per content.
        const std::uint32_t label = byLabel && entry.type != ObjectType::kString ? entry.text : 0;
        const std::uint32_t site = bySite ? snapshot.allocations[snapshot.AllocationOf(node)].site : 0;
        // Without labels a fixed type goes into the key, so that tables, closures and strings from
        // one site fall into the same group.
        const std::uint64_t key = GroupKey(label, byLabel ? entry.type : ObjectType::kRoot, site);
        auto found = index.find(key);
        if (found == index.end()) {
            found = index.emplace(key, groups.size()).first;
            groups.push_back(Group{label, entry.type, site, 0, 0, {}});
        }
        Group& group = groups[found->second];
        ++group.count;
        group.bytes += snapshot.SizeOf(entry);
        // Nodes are added in ascending number, which is breadth-first order, so the examples are
        // the group's members found nearest the roots.
        if (group.examples.size() < kExamplesShown) group.examples.push_back(node);
    }
    std::vector<Group>& Largest() {
        std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.count > b.count;
        });
        return groups;
    }

private:
    std::unordered_map<std::uint64_t, std::size_t> index;
    std::vector<Group> groups;
};

// Counts first, so that long names need no column of their own.
void AppendRow(std::string& out, const std::string& name, std::size_t count, std::size_t bytes) {
    // The widths are minimums. The largest 64-bit count has 20 digits and 6 commas, so the worst
    // case is 26 + 1 + 26 + 2 characters and the terminator, 56 in all.
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%12s %14s  ", Count(count).c_str(), Count(bytes).c_str());
    out += numbers + name + "\n";
}

void AppendHeading(std::string& out, const char* title) {
    out += "\n";
    out += title;
    // The words end at columns 12 and 27, matching the %12s %14s of AppendRow; change both
    // together.
    out += "\n     objects          bytes\n";
}

std::string GroupName(const CHeapSnapshot& snapshot, const Group& group, bool withLabel, bool withSite) {
    std::string name;
    if (withLabel)
        name = group.type == ObjectType::kString ? std::string("string") : LabelWithType(snapshot.Text(group.label), group.type);
    if (withSite) {
        const std::string_view site = snapshot.Text(group.site);
        if (!name.empty()) name += "  ";
        name += site.empty() ? std::string_view("(site unknown)") : site;
    }
    return name;
}

void AppendGroups(std::string& out, const CHeapSnapshot& snapshot, CGrouping& grouping, const char* title,
                  bool withLabel, bool withSite, bool withExamples) {
    AppendHeading(out, title);
    std::size_t shown = 0;
    if (grouping.Largest().empty()) out += "                             (none)\n";
    for (const Group& group : grouping.Largest()) {
        // The test comes before the row is printed: the 21st group prints the dots and ends the
        // list, while exactly 20 groups print none.
        if (shown++ == kGroupsShown) {
            out += "  ...\n";
            break;
        }
        AppendRow(out, GroupName(snapshot, group, withLabel, withSite), group.count, group.bytes);
        if (!withExamples) continue;
        out += "                             e.g.";
        for (const std::uint32_t node : group.examples) out += " @" + std::to_string(snapshot.nodes[node].id);
        out += "\n";
    }
}

// The root and the VM's own blocks are nodes for the sake of the graph, not values a script can
// hold, so object counts and diffs skip them.
bool IsObject(const HeapNode& node) { return node.type != ObjectType::kRoot && node.type != ObjectType::kVmInternal; }

void AppendLargestRetained(std::string& out, const CHeapSnapshot& snapshot) {
    CHeapArray<std::size_t> retained;
    CHeapArray<std::uint32_t> dominators;
    // Running out of memory here costs just this section; the summary written so far stays in out.
    if (!ComputeRetainedSizes(snapshot, retained, dominators)) {
        out += "\n(retained sizes: not enough memory)\n";
        return;
    }
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t node = 0; node < snapshot.NodeCount(); ++node)
        if (IsObject(snapshot.nodes[node]) && snapshot.nodes[node].type != ObjectType::kThread) nodes.push_back(node);
    const std::size_t shown = std::min(nodes.size(), kLargestShown);
    // Only the first ten places are put in order, which spares a full sort of a large heap. The
    // minimum above keeps the middle iterator in range when there are fewer nodes.
    std::partial_sort(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(shown), nodes.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return retained[a] > retained[b]; });
    out += "\nLargest retained sizes (bytes alive only through the object)\n";
    for (std::size_t i = 0; i < shown; ++i) {
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "%14s  ", Count(retained[nodes[i]]).c_str());
        out += bytes + Describe(snapshot, nodes[i]) + "  " + PathTo(snapshot, nodes[i]) + "\n";
    }
}

// A new VM may be created at the address of a closed one, so the address alone does not identify
// it; the serial must match too.
bool SameVm(const CHeapSnapshot& before, const CHeapSnapshot& after) {
    return before.vm == after.vm && before.vmSerial == after.vmSerial;
}

void AppendNewObjects(std::string& out, const CHeapSnapshot& after, const std::vector<std::uint32_t>& added) {
    CGrouping grouping;
    std::size_t bytes = 0;
    for (const std::uint32_t node : added) {
        // Sites are grouped only when the snapshot was tracked; otherwise site 0 is used for each
        // node and the groups differ by label and type alone.
        grouping.Add(after, node, after.tracked, true);
        bytes += after.SizeOf(after.nodes[node]);
    }
    out += Count(added.size()) + " objects (" + Count(bytes) + " bytes) are new and alive in snapshot " +
           std::to_string(after.sequence) + ".\n";
    if (!after.tracked) out += "(allocation tracking was off: new objects are told by address, and sites are unknown)\n";
    AppendGroups(out, after, grouping, after.tracked ? "New objects by label and allocation site" : "New objects by label",
                 true, after.tracked, true);
}

}  // namespace

std::string PathTo(const CHeapSnapshot& snapshot, std::uint32_t node) {
    std::vector<std::string> steps;
    // A parent was numbered before its children, so each round moves to a smaller node number and
    // the climb ends at the root.
    for (std::uint32_t at = node; at != 0 && snapshot.nodes[at].parentEdge != kNoEdge;) {
        const std::uint32_t parent = snapshot.nodes[at].parentEdge;
        // The top bit is a flag, not part of the edge number, and must be masked off before the
        // edge arrays are indexed.
        const std::uint32_t edge = parent & ~kKeyOfBit;
        steps.push_back(Step(snapshot, edge, (parent & kKeyOfBit) != 0));
        at = snapshot.EdgeSource(edge);
    }
    if (node == 0) return "(GC roots)";
    std::string path;
    const std::size_t count = steps.size();
    // The steps were collected from the object up to the root, so they are joined from the back.
    for (std::size_t i = count; i-- > 0;) {
        const std::size_t fromStart = count - 1 - i;
        // A long path keeps its first 12 and last 36 steps. With 60 steps, i runs from 59 down and
        // those from 47 to 36 are skipped: 12 steps, the count printed once in their place.
        if (count > kPathStepsShown && fromStart >= kPathStepsShown / 4 && i >= kPathStepsShown * 3 / 4) {
            if (fromStart == kPathStepsShown / 4)
                path += " ... (" + std::to_string(count - kPathStepsShown) + " steps) ... ";
            continue;
        }
        path += steps[i];
    }
    return path;
}

void WriteSummary(const CHeapSnapshot& snapshot, std::string& out) {
    std::size_t objects = 0;
    std::size_t tracked = 0;
    std::size_t typeCount[kObjectTypeCount] = {};
    std::size_t typeBytes[kObjectTypeCount] = {};
    CGrouping byLabel;
    CGrouping bySite;
    for (std::uint32_t node = 0; node < snapshot.NodeCount(); ++node) {
        const HeapNode& entry = snapshot.nodes[node];
        // The synthetic root is not counted. VM internals are, so the type table can show more
        // entries than the object total above it.
        typeCount[static_cast<int>(entry.type)] += node != 0 ? 1 : 0;
        typeBytes[static_cast<int>(entry.type)] += snapshot.SizeOf(entry);
        if (!IsObject(entry)) continue;
        ++objects;
        byLabel.Add(snapshot, node, false, true);
        // Record 0 means that no allocation is known, as for objects older than the tracking. They
        // stay out of the site table instead of filling one large group.
        if (snapshot.AllocationOf(node) != 0) {
            ++tracked;
            bySite.Add(snapshot, node, true, false);
        }
    }
    out += "Heap snapshot " + std::to_string(snapshot.sequence) + ": " + Count(objects) + " objects, " +
           Count(snapshot.reachableBytes) + " bytes.\n";
    // Objects held only by weak references are not reached either and so fall under garbage. The
    // subtraction is unsigned and relies on the walk adding only bytes the VM counts as well.
    const std::size_t garbage = snapshot.vmBytes - snapshot.reachableBytes;
    out += "The VM counts " + Count(snapshot.vmBytes) + " bytes; " + Count(garbage) +
           " of them are garbage not yet collected.\n";
    if (snapshot.tracked) out += "Allocation tracking is on: " + Count(tracked) + " objects have a site.\n";
    if (snapshot.trackingStopped != nullptr)
        out += std::string("Allocation tracking stopped by itself: ") + snapshot.trackingStopped + ".\n";
    AppendHeading(out, "By type");
    std::vector<int> types;
    for (int type = 0; type < kObjectTypeCount; ++type)
        if (typeBytes[type] > 0 || typeCount[type] > 0) types.push_back(type);
    std::sort(types.begin(), types.end(), [&](int a, int b) { return typeBytes[a] > typeBytes[b]; });
    for (const int type : types)
        AppendRow(out, ObjectTypeName(static_cast<ObjectType>(type)), typeCount[type], typeBytes[type]);
    AppendGroups(out, snapshot, byLabel, "By label", true, false, false);
    if (tracked > 0) AppendGroups(out, snapshot, bySite, "By allocation site", false, true, false);
    AppendLargestRetained(out, snapshot);
}

bool WriteDiff(const CHeapSnapshot& before, const CHeapSnapshot& after, std::string& out) {
    if (!SameVm(before, after)) {
        out = "the snapshots are of different VMs";
        return false;
    }
    if (before.sequence > after.sequence) {
        out = "the first snapshot was taken after the second";
        return false;
    }
    // Ids only grow: an id above before's last is an object before did not hold.
    std::vector<bool> survived(before.lastId / 2 + 1, false);
    std::vector<std::uint32_t> added;
    for (std::uint32_t node = 0; node < after.NodeCount(); ++node) {
        const HeapNode& entry = after.nodes[node];
        if (!IsObject(entry)) continue;
        // Surviving objects are marked at id / 2, so ids must lie at least two apart to have a
        // slot each. A lastId of 100 gives 51 slots, and id 100 uses slot 50, the last.
        if (entry.id > before.lastId) added.push_back(node);
        else survived[entry.id / 2] = true;
    }
    std::size_t gone = 0;
    std::size_t goneBytes = 0;
    // An object counts as gone when the later walk did not reach it, whether or not the collector
    // has freed it yet.
    for (const HeapNode& entry : before.nodes) {
        if (IsObject(entry) && !survived[entry.id / 2]) {
            ++gone;
            goneBytes += before.SizeOf(entry);
        }
    }
    out += "Heap diff of snapshots " + std::to_string(before.sequence) + " and " + std::to_string(after.sequence) +
           ": ";
    AppendNewObjects(out, after, added);
    out += "\n" + Count(gone) + " objects (" + Count(goneBytes) + " bytes) of snapshot " +
           std::to_string(before.sequence) + " are gone.\n";
    return true;
}

bool WriteDiffSinceMark(const CHeapSnapshot& after, std::uint32_t mark, std::string& out) {
    if (!after.tracked) {
        out = "the snapshot was taken with allocation tracking off";
        return false;
    }
    std::vector<std::uint32_t> added;
    for (std::uint32_t node = 0; node < after.NodeCount(); ++node) {
        const HeapNode& entry = after.nodes[node];
        const std::uint32_t record = after.AllocationOf(node);
        // Record 0 has to be excluded first because it stands for no allocation. The mark's own
        // generation is included: mark 3 lists generations 3 and 4 but not 2.
        if (IsObject(entry) && record != 0 && after.allocations[record].generation >= mark)
            added.push_back(node);
    }
    out += "Heap diff since mark " + std::to_string(mark) + ": ";
    AppendNewObjects(out, after, added);
    return true;
}

}  // namespace Qel::Heap
