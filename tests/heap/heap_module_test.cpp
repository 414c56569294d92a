/*
 * Drives the orvane.heap module through Lua expressions and compares each result as text. The
 * cases form one sequence on one VM, so each depends on the snapshots and the tracking state the
 * earlier ones left. Failures come back as a second result, which select(2, ...) picks out, while
 * wrong arguments raise errors that pcall catches.
 */
#include "heap/heap_module.h"

#include <gtest/gtest.h>

#include <string>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;

// The module as a script sees it: results, or nil and a message that lets
// the game run on; wrong arguments are errors that name the function.
TEST_F(HeapTest, ModuleFunctionsAnswerLikeLuasOwn) {
    // Kept as a global because the cases name it and because heap.path(heap) expects the path
    // _G.heap.
    Run("heap = require('orvane.heap')");
    const std::string missing = logDirectory.path() + "/missing/level.heapsnapshot";
    Run("Missing = '" + missing + "'");
    struct Case {
        const char* expression;
        std::string result;
    } cases[] = {
        {"select('#', heap.summary())", "2"},
        {"select(2, heap.summary())", "no heap snapshot yet: call snapshot() first"},
        {"select(2, heap.snapshot(Missing))", "cannot open " + missing + ": No such file or directory"},
        {"type(heap.summary())", "string"},
        {"select(2, heap.diff())", "a diff needs two snapshots: take another one"},
        {"heap.snapshot() > 0", "true"},
        {"heap.diff():match('^Heap diff of snapshots 1 and 2: ') ~= nil", "true"},
        {"select(2, heap.path(true))", "the value is no object of the newest heap snapshot"},
        {"select(2, heap.path(2))", "heap snapshot 2 has no object @2"},
        {"heap.path(1)", "(GC roots)"},
        {"heap.path(heap)", "_G.heap"},
        {"select(2, heap.mark())", "a mark needs allocation tracking on"},
        {"heap.track(true)", "false"},
        {"heap.track(false)", "true"},
        {"select(2, pcall(function() heap.track() end)):match(': (bad .*)')", "bad argument #1 to 'track' (boolean expected, got no value)"},
        {"select(2, pcall(function() heap.path() end)):match(': (bad .*)')", "bad argument #1 to 'path' (value expected)"},
        {"select(2, pcall(function() heap.diff('x') end)):match(': (bad .*)')", "bad argument #1 to 'diff' (number expected, got string)"},
        {"select(2, pcall(function() heap.snapshot({}) end)):match(': (bad .*)')", "bad argument #1 to 'snapshot' (string expected, got table)"},
    };
    // Order matters. The snapshot whose file cannot be opened still counts as number 1: summary
    // then gives a string, diff asks for another, and the next snapshot makes the pair 1 and 2.
    // The mark case must run before tracking is turned on, and track returns the previous state,
    // so true answers false and then false answers true.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Eval(c.expression), c.result);
    }
}

}  // namespace
