// The .heapsnapshot writer. Tables are objects named by their label (so the
// Summary view groups them by class), functions closures, userdata native
// objects, prototypes code; a field is a property edge plus a hidden edge to
// its key string, so the key is retained as it is in the VM. Texts that are
// not UTF-8 (Lua strings are bytes) are written byte by byte as \u00XX.
#include "heap/heapsnapshot_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "base/utf8_sequence.h"
#include "heap/heap_labels.h"
#include "heap/heap_snapshot.h"
#include "os/os.h"

namespace Qel::Heap {

namespace {

// Indices into the format's type lists (meta below).
enum NodeTypeIndex { kHiddenNode = 0, kStringNode = 2, kObjectNode = 3, kCodeNode = 4, kClosureNode = 5,
                     kNativeNode = 8, kSyntheticNode = 9 };
// The values are positions in the type lists of kMeta, where "weak" for instance stands at
// position 6, so a list there and its enum here have to change together.
enum EdgeTypeIndex { kContextEdge = 0, kElementEdge = 1, kPropertyEdge = 2, kInternalEdge = 3, kHiddenEdge = 4,
                     kWeakEdge = 6 };
// Edges name their target by its offset in the flat node array, so this has to equal both the
// number of node_fields in kMeta and the count of values WriteNodes prints for a node.
constexpr int kNodeFields = 6;

const char* const kMeta =
    "{\"node_fields\":[\"type\",\"name\",\"id\",\"self_size\",\"edge_count\",\"trace_node_id\"],"
    "\"node_types\":[[\"hidden\",\"array\",\"string\",\"object\",\"code\",\"closure\",\"regexp\",\"number\","
    "\"native\",\"synthetic\",\"concatenated string\",\"sliced string\",\"symbol\",\"bigint\",\"object shape\"],"
    "\"string\",\"number\",\"number\",\"number\",\"number\"],"
    "\"edge_fields\":[\"type\",\"name_or_index\",\"to_node\"],"
    "\"edge_types\":[[\"context\",\"element\",\"property\",\"internal\",\"hidden\",\"shortcut\",\"weak\"],"
    "\"string_or_number\",\"node\"],"
    "\"trace_function_info_fields\":[\"function_id\",\"name\",\"script_name\",\"script_id\",\"line\",\"column\"],"
    "\"trace_node_fields\":[\"id\",\"function_info_index\",\"count\",\"size\",\"children\"],"
    "\"sample_fields\":[\"timestamp_us\",\"last_assigned_id\"],"
    "\"location_fields\":[\"object_index\",\"script_id\",\"line\",\"column\"]}";

// The index is needed because one type maps two ways: the kVmInternal node at index 1 is
// synthetic, while others of that type are hidden. The return after the switch covers values
// outside the enum.
int NodeTypeOf(const HeapNode& node, std::uint32_t index) {
    switch (node.type) {
        case ObjectType::kRoot: return kSyntheticNode;
        case ObjectType::kVmInternal: return index == 1 ? kSyntheticNode : kHiddenNode;
        case ObjectType::kTable:
        case ObjectType::kThread: return kObjectNode;
        case ObjectType::kFunction:
        case ObjectType::kNativeFunction: return kClosureNode;
        case ObjectType::kString: return kStringNode;
        case ObjectType::kUserdata: return kNativeNode;
        case ObjectType::kPrototype: return kCodeNode;
        case ObjectType::kUpvalue: return kHiddenNode;
    }
    return kHiddenNode;
}

// Fixed names for edges that carry none of their own. WriteEdges comes here only through its
// default case, by way of InternalString.
const char* InternalName(EdgeKind kind) {
    switch (kind) {
        case EdgeKind::kKey: return "key";
        case EdgeKind::kMetatable: return "metatable";
        case EdgeKind::kEnvironment: return "environment";
        case EdgeKind::kUpvalueValue: return "value";
        case EdgeKind::kPrototype: return "prototype";
        case EdgeKind::kSource: return "source";
        case EdgeKind::kGlobals: return "globals";
        default: return "";
    }
}

// Writes one snapshot in a single pass. Nodes, edges and traces refer to texts by index into a
// string table that grows while they are written, so the table itself goes out last. Entries are
// only appended, which keeps every index already written valid. An instance serves for one call of
// Write.
class CWriter {
public:
    CWriter(const CHeapSnapshot& snapshot, std::FILE* file) : snapshot(snapshot), file(file) {}
    void Write();

private:
    // Results of the writes are not looked at here: the stream keeps its error flag, and
    // WriteHeapSnapshotFile reads it once at the end.
    void Put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), file); }
    void PutNumber(unsigned long long value) { std::fprintf(file, "%llu", value); }
    void PutString(std::string_view text);
    std::uint32_t TextString(std::uint32_t text);
    std::uint32_t NewString(std::string name);
    std::uint32_t InternalString(EdgeKind kind);
    std::uint32_t NodeName(std::uint32_t node);
    std::uint32_t EdgeCountOf(std::uint32_t node) const;
    void PutEdge(int type, unsigned long long nameOrIndex, std::uint32_t target, bool& first);
    void WriteNodes();
    void WriteEdges();
    void WriteTrace();
    void WriteStrings();
    // Entry 0 of the allocations stands for "no record", so a size of 1 means that there is
    // nothing to attribute.
    bool HasSites() const { return snapshot.tracked && snapshot.allocations.Size() > 1; }

    const CHeapSnapshot& snapshot;
    std::FILE* file;
    std::vector<std::uint32_t> stringOfText;  // string index + 1 by text id
    std::vector<std::string_view> strings;
    // A deque leaves its elements in place when it grows at the end. In a vector, growth would
    // move short strings along with the characters they hold inline, and the views in strings
    // would dangle.
    std::deque<std::string> made;             // names made here, which strings views
    std::vector<std::uint32_t> siteFunction;  // function info of each allocation site text, + 1
    std::uint32_t functionCount = 1;          // info 0 is the trace's root
    std::uint32_t internalStrings[kEdgeKindCount] = {};  // string index + 1 by kind
};

// Adds a kind's name on first use and reuses it afterwards. Zero means "not added yet", hence the
// index is stored one too high.
std::uint32_t CWriter::InternalString(EdgeKind kind) {
    std::uint32_t& index = internalStrings[static_cast<int>(kind)];
    if (index == 0) index = NewString(InternalName(kind)) + 1;
    return index - 1;
}

// Gives each text one place in the table, however many nodes and edges use it. The size after the
// push is the new index plus one: the third string stores 3 and returns 2. Only a view is stored,
// so the snapshot's texts must stay in place until WriteStrings is done.
std::uint32_t CWriter::TextString(std::uint32_t text) {
    if (stringOfText[text] == 0) {
        strings.push_back(snapshot.Text(text));
        stringOfText[text] = static_cast<std::uint32_t>(strings.size());
    }
    return stringOfText[text] - 1;
}

// Equal names are not merged; each call adds an entry. The string has to be in made before the
// view is taken, since the parameter dies on return.
std::uint32_t CWriter::NewString(std::string name) {
    made.push_back(std::move(name));
    strings.push_back(made.back());
    return static_cast<std::uint32_t>(strings.size() - 1);
}

std::uint32_t CWriter::NodeName(std::uint32_t node) { return TextString(snapshot.nodes[node].text); }

// Fields carry one edge more, to their key string.
std::uint32_t CWriter::EdgeCountOf(std::uint32_t node) const {
    std::uint32_t count = 0;
    // A reader hands out the flat edge list by these counts, so they must match what WriteEdges
    // emits exactly, or every later node gets the wrong edges. Three edges of which one is a field
    // count as 4.
    for (std::uint32_t edge = snapshot.nodes[node].firstEdge; edge < snapshot.EdgesEnd(node); ++edge)
        count += snapshot.Kind(edge) == EdgeKind::kField ? 2 : 1;
    return count;
}

void CWriter::PutString(std::string_view text) {
    Put("\"");
    const unsigned char* byte = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = byte + text.size();
    char escaped[8];
    while (byte < end) {
        const unsigned char c = *byte;
        // Only a length above 1 is copied through as a sequence; whatever else comes back, the
        // byte is handled alone below and the loop moves on by one.
        const std::size_t length =
            Utf8SequenceLength(reinterpret_cast<const char*>(byte), static_cast<std::size_t>(end - byte));
        if (length > 1) {  // a whole UTF-8 sequence
            std::fwrite(byte, 1, length, file);
            byte += length;
            continue;
        }
        if (c == '"' || c == '\\') {
            escaped[0] = '\\';
            escaped[1] = static_cast<char>(c);
            std::fwrite(escaped, 1, 2, file);
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            Put(escaped);
        } else {
            std::fputc(c, file);
        }
        ++byte;
    }
    Put("\"");
}

void CWriter::WriteNodes() {
    Put(",\n\"nodes\":[");
    for (std::uint32_t node = 0; node < snapshot.NodeCount(); ++node) {
        const HeapNode& entry = snapshot.nodes[node];
        std::uint32_t trace = 0;
        const std::uint32_t record = snapshot.AllocationOf(node);
        // Trace node 1 is the root, so the first site, function 1, is trace node 2. Nodes without
        // a record keep 0.
        if (HasSites() && record != 0) trace = siteFunction[snapshot.allocations[record].site] + 1;
        std::fprintf(file, "%s%d,%u,%u,%llu,%u,%u", node == 0 ? "" : ",\n", NodeTypeOf(entry, node),
                     NodeName(node), entry.id, static_cast<unsigned long long>(snapshot.SizeOf(entry)), EdgeCountOf(node),
                     trace);
    }
    Put("]");
}

// The target becomes an offset: node 5 is written as 30. Widening before the multiplication
// matters, as 32 bits would overflow from node 715827883 on.
void CWriter::PutEdge(int type, unsigned long long nameOrIndex, std::uint32_t target, bool& first) {
    std::fprintf(file, "%s%d,%llu,%llu", first ? "" : ",\n", type, nameOrIndex,
                 static_cast<unsigned long long>(target) * kNodeFields);
    first = false;
}

// Edges carry no source in the output, so they have to leave in snapshot order, which must be the
// order of the nodes owning them.
void CWriter::WriteEdges() {
    Put(",\n\"edges\":[");
    bool first = true;
    for (std::uint32_t edge = 0; edge < snapshot.EdgeCount(); ++edge) {
        const EdgeKind kind = snapshot.Kind(edge);
        const std::uint32_t name = snapshot.edgeNames[edge];
        const std::uint32_t target = snapshot.edgeTargets[edge];
        const bool weak = snapshot.IsWeak(edge);
        const int named = weak ? kWeakEdge : kPropertyEdge;
        switch (kind) {
            case EdgeKind::kRootLink:
                PutEdge(snapshot.EdgeSource(edge) == 0 ? kPropertyEdge : kInternalEdge, TextString(name), target, first);
                break;
            case EdgeKind::kField:
                PutEdge(named, NodeName(name), target, first);
                // For a field, name is the index of the key's node: it gives the label of the
                // first edge and is the target of this one. Hidden edges are numbered rather than
                // named, and the edge's own index serves as the number.
                PutEdge(kHiddenEdge, edge, name, first);
                break;
            case EdgeKind::kIndex: {
                // Integer keys are kept as 32-bit patterns, so 4294967293 reads back as -3. An
                // element index is written unsigned, hence negative keys become names such as
                // "[-3]".
                const std::int32_t index = static_cast<std::int32_t>(name);
                if (index >= 0) PutEdge(weak ? kWeakEdge : kElementEdge, static_cast<unsigned long long>(index), target, first);
                else PutEdge(named, NewString("[" + std::to_string(index) + "]"), target, first);
                break;
            }
            case EdgeKind::kFieldNamed: PutEdge(named, TextString(name), target, first); break;
            case EdgeKind::kFieldByKey: {
                const HeapNode& key = snapshot.nodes[name];
                // The id tells apart keys that share a label: a key labelled "table" with id 41
                // gives "[table @41]". No edge to the key is added here, so EdgeCountOf counts
                // one.
                PutEdge(named, NewString("[" + std::string(snapshot.Text(key.text)) + " @" + std::to_string(key.id) + "]"),
                        target, first);
                break;
            }
            case EdgeKind::kUpvalue:
            case EdgeKind::kStackSlot: PutEdge(weak ? kWeakEdge : kContextEdge, TextString(name), target, first); break;
            case EdgeKind::kNativeUpvalue:
                PutEdge(kContextEdge, NewString("upvalue " + std::to_string(name)), target, first);
                break;
            case EdgeKind::kConstant:
            case EdgeKind::kNestedPrototype:
            case EdgeKind::kVariableName: PutEdge(kHiddenEdge, name, target, first); break;
            default: PutEdge(weak ? kWeakEdge : kInternalEdge, InternalString(kind), target, first);
        }
    }
    Put("]");
}

// One trace function per allocation site, all children of the trace's
// root; a node's trace_node_id is its site's tree node (function + 1).
void CWriter::WriteTrace() {
    Put(",\n\"trace_function_infos\":[0,");
    PutNumber(NewString("(root)"));
    Put(",0,0,0,0");
    std::vector<std::size_t> counts(functionCount, 0);
    std::vector<std::size_t> bytes(functionCount, 0);
    for (std::uint32_t node = 0; HasSites() && node < snapshot.NodeCount(); ++node) {
        const HeapNode& entry = snapshot.nodes[node];
        const std::uint32_t record = snapshot.AllocationOf(node);
        if (record == 0) continue;
        const std::uint32_t site = snapshot.allocations[record].site;
        // The function number itself, from 1 up; Write has numbered the site of every record, so
        // slot 0 stays empty.
        const std::uint32_t function = siteFunction[site];
        ++counts[function];
        bytes[function] += snapshot.SizeOf(entry);
    }
    // Inverts siteFunction, so that the infos can be written in the order of their numbers.
    std::vector<std::uint32_t> siteOfFunction(functionCount, 0);
    for (std::uint32_t site = 0; site < siteFunction.size(); ++site)
        if (siteFunction[site] != 0) siteOfFunction[siteFunction[site]] = site;
    for (std::uint32_t function = 1; function < functionCount; ++function) {
        const std::string_view text = snapshot.Text(siteOfFunction[function]);
        const std::size_t colon = text.rfind(':');
        const std::string_view script = colon == std::string_view::npos ? text : text.substr(0, colon);
        // The view need not end in a terminator, which strtoul requires, hence the copy.
        const unsigned long line = colon == std::string_view::npos ? 0 : std::strtoul(std::string(text.substr(colon + 1)).c_str(), nullptr, 10);
        std::fprintf(file, ",\n%u,%u,%u,%u,%lu,0", function, TextString(siteOfFunction[function]),
                     NewString(std::string(script)), function, line);
    }
    std::size_t totalCount = 0;
    std::size_t totalBytes = 0;
    for (std::uint32_t function = 1; function < functionCount; ++function) {
        totalCount += counts[function];
        totalBytes += bytes[function];
    }
    // The root carries the sums over its children. With no sites functionCount is 1, the loops do
    // not run, and the tree is a root with zeros and no children.
    std::fprintf(file, "],\n\"trace_tree\":[1,0,%llu,%llu,[", static_cast<unsigned long long>(totalCount),
                 static_cast<unsigned long long>(totalBytes));
    for (std::uint32_t function = 1; function < functionCount; ++function)
        std::fprintf(file, "%s%u,%u,%llu,%llu,[]", function == 1 ? "" : ",", function + 1, function,
                     static_cast<unsigned long long>(counts[function]), static_cast<unsigned long long>(bytes[function]));
    Put("]]");
}

// Has to come after every section that can still add a string.
void CWriter::WriteStrings() {
    Put(",\n\"samples\":[],\n\"locations\":[],\n\"strings\":[");
    for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i > 0) Put(",\n");
        PutString(strings[i]);
    }
    Put("]}\n");
}

void CWriter::Write() {
    stringOfText.assign(snapshot.texts.Count() + 1, 0);
    strings.push_back("");
    // Text id 0 maps to string index 0, stored plus one as elsewhere.
    stringOfText[0] = 1;
    siteFunction.assign(snapshot.texts.Count() + 1, 0);
    // Numbers sites in the order their first record appears. This comes before any output, because
    // the header prints functionCount and WriteNodes reads siteFunction.
    for (std::size_t record = 1; HasSites() && record < snapshot.allocations.Size(); ++record) {
        const std::uint32_t site = snapshot.allocations[record].site;
        if (siteFunction[site] == 0) siteFunction[site] = functionCount++;
    }
    // The header precedes the edges, so their total is counted beforehand, by the same rule as
    // EdgeCountOf.
    std::size_t edges = 0;
    for (std::uint32_t edge = 0; edge < snapshot.EdgeCount(); ++edge)
        edges += snapshot.Kind(edge) == EdgeKind::kField ? 2 : 1;
    Put("{\"snapshot\":{\"meta\":");
    Put(kMeta);
    std::fprintf(file, ",\"node_count\":%llu,\"edge_count\":%llu,\"trace_function_count\":%u}",
                 static_cast<unsigned long long>(snapshot.NodeCount()), static_cast<unsigned long long>(edges),
                 functionCount);
    WriteNodes();
    WriteEdges();
    WriteTrace();
    WriteStrings();
}

}  // namespace

// Returns true only if everything reached the file and it closed without error; otherwise error is
// set. After a failed write the partial file is left in place.
bool WriteHeapSnapshotFile(const CHeapSnapshot& snapshot, const char* path, std::string& error) {
    std::FILE* file = path != nullptr ? Os::OpenFile(path, "wb") : nullptr;
    if (file == nullptr) {
        // Saved first, as building the message may change errno.
        const int reason = errno;
        error = std::string("cannot open ") + (path != nullptr ? path : "(no file name)") + ": " +
                (reason != 0 ? std::strerror(reason) : "invalid name");
        return false;
    }
    // A large buffer when one can be had; the file is written either way.
    constexpr std::size_t kBufferSize = 1 << 20;
    char* buffer = static_cast<char*>(std::malloc(kBufferSize));
    // Allowed only before the first operation on the stream. The stream uses the buffer until
    // fclose, so it is freed after that.
    if (buffer != nullptr) std::setvbuf(file, buffer, _IOFBF, kBufferSize);
    bool written = true;
    try {
        CWriter writer(snapshot, file);
        writer.Write();
    } catch (...) {
        written = false;  // memory for the string index ran out
    }
    errno = 0;
    // The flush stands first so that it runs even when writing has already failed; fclose below is
    // placed first for the same reason, so the file is closed on each path.
    written = std::fflush(file) == 0 && std::ferror(file) == 0 && written;
    const int reason = errno;
    written = std::fclose(file) == 0 && written;
    std::free(buffer);
    if (!written) {
        error = std::string("cannot write ") + path + ": " + (reason != 0 ? std::strerror(reason) : "not enough memory");
    }
    return written;
}

}  // namespace Qel::Heap
