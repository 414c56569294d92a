/*
 * Writes snapshots to .heapsnapshot files, reads them back with a strict JSON parser and checks
 * that the flat arrays fit together. Nodes and edges are runs of numbers whose record length comes
 * from the file's own meta section, and names are indices into the strings array. The last test
 * covers paths that cannot be opened or written, where the writer returns false and gives a
 * reason.
 */
#include "heap/heapsnapshot_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;

// Reads in binary mode so the bytes reach the parser unchanged. A file that cannot be opened gives
// empty text, which the parser rejects by throwing too.
nlohmann::json ReadJson(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(text.str());  // throws on text that is not UTF-8 JSON
}

// The arrays agree with each other as a reader walks them: counts, edge
// counts per node, node offsets, string indices. Lua strings that are not
// UTF-8 (GBK, overlong forms, surrogates, code points past U+10FFFF) still
// make a file that a strict reader takes, and UTF-8 text stays as it is.
TEST_F(HeapTest, ExportedArraysAreConsistent) {
    OrvaneHeapError error = {};
    ASSERT_EQ(Qel::Heap::SetTracking(L, true, &error), kHeapOk);
    // The doubled backslashes leave the decimal escapes to Lua, so the strings hold raw bytes. For
    // example, 244 144 128 128 would decode to U+110000, one past the last code point, while the
    // final string is valid UTF-8 with sequences of two, three and four bytes.
    Run("Binary = {['\\255\\254 key'] = '\\228\\184\\173 gbk \\200', [1] = {}, Text = 'a \"quoted\\\\\" line\\n'}\n"
        "Weak = setmetatable({Binary, {}}, {__mode = 'v'})\n"
        "Odd = {'\\192\\128', '\\237\\160\\128', '\\244\\144\\128\\128', '\\247\\191\\191\\191',\n"
        "       'caf\\195\\169 \\226\\130\\172 \\240\\159\\152\\128'}\n");
    OrvaneTest::Snapshot snapshot = Take();
    const std::string path = logDirectory.path() + "/test.heapsnapshot";
    std::string reason;
    ASSERT_TRUE(Qel::Heap::WriteHeapSnapshotFile(*snapshot, path.c_str(), reason)) << reason;
    const nlohmann::json file = ReadJson(path);
    const auto& meta = file["snapshot"]["meta"];
    const std::size_t nodeFields = meta["node_fields"].size();
    const std::size_t edgeFields = meta["edge_fields"].size();
    const auto& nodes = file["nodes"];
    const auto& edges = file["edges"];
    const auto& strings = file["strings"];
    // These stop the test on a mismatch, because the loops below step by whole records and index
    // into them.
    ASSERT_EQ(nodes.size(), file["snapshot"]["node_count"].get<std::size_t>() * nodeFields);
    ASSERT_EQ(edges.size(), file["snapshot"]["edge_count"].get<std::size_t>() * edgeFields);
    EXPECT_EQ(nodes.size() / nodeFields, snapshot->NodeCount());
    std::size_t edgeTotal = 0;
    for (std::size_t node = 0; node < nodes.size(); node += nodeFields) {
        EXPECT_LT(nodes[node + 1].get<std::size_t>(), strings.size());
        edgeTotal += nodes[node + 4].get<std::size_t>();
    }
    // Edges carry no source node, so a reader assigns them by taking each node's count in turn;
    // the counts must therefore use up the edge array exactly.
    EXPECT_EQ(edgeTotal * edgeFields, edges.size());
    const std::size_t weak = 6;  // in the edge type list
    std::size_t weakEdges = 0;
    for (std::size_t edge = 0; edge < edges.size(); edge += edgeFields) {
        // A target is an offset into the nodes array, not a node number: node 3 is stored as 3 *
        // nodeFields, hence the remainder check.
        const std::size_t to = edges[edge + 2].get<std::size_t>();
        EXPECT_EQ(to % nodeFields, 0u);
        EXPECT_LT(to, nodes.size());
        weakEdges += edges[edge].get<std::size_t>() == weak ? 1 : 0;
    }
    // Weak refers to Binary, which a global also holds strongly, so that object is in the snapshot
    // and the weak edge has a target.
    EXPECT_GE(weakEdges, 1u);
    EXPECT_EQ(meta["edge_types"][0][weak], "weak");
    EXPECT_GT(file["trace_function_infos"].size(), 6u) << "sites as trace functions";
    // The first text shows that a quote, a backslash and a newline survive escaping and parsing,
    // the second that valid UTF-8 is not replaced.
    bool quoted = false;
    bool utf8 = false;
    for (const auto& text : strings) {
        quoted |= text.get<std::string>() == "a \"quoted\\\" line\n";
        utf8 |= text.get<std::string>() == "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    }
    EXPECT_TRUE(quoted);
    EXPECT_TRUE(utf8);
}

// A missing folder fails on opening, while /dev/full opens and fails only once data is written, so
// both error routes are covered.
TEST_F(HeapTest, FilesThatCannotBeWrittenAreReported) {
    OrvaneTest::Snapshot snapshot = Take();
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {logDirectory.path() + "/missing/x.heapsnapshot", "cannot open " + logDirectory.path() + "/missing/x.heapsnapshot: "},
#if !defined(_WIN32)
        {"/dev/full", "cannot write /dev/full: No space left on device"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        EXPECT_FALSE(Qel::Heap::WriteHeapSnapshotFile(*snapshot, c.path.c_str(), reason));
        // Only the start is compared, which leaves the system's own wording after the first case's
        // colon open.
        EXPECT_EQ(reason.rfind(c.error, 0), 0u) << reason;
    }
}

}  // namespace
