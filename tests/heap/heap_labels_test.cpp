/*
 * Takes one heap snapshot of a VM in which a script has made one object per naming case, then
 * compares each object's label with the expected text. LabelOf gets a Lua expression for each
 * case, so the globals must still hold their objects after Take.
 */
#include "heap/heap_labels.h"

#include <gtest/gtest.h>

#include <string>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;

// Classes are named as a leak hunter knows them: by __name, by the global,
// module field, upvalue or local through which their metatable is reached.
TEST_F(HeapTest, LabelsNameClassesFunctionsAndStrings) {
    // The script's own line breaks count: Named starts on its eleventh line, hence the label
    // test.lua:11. A line added above it changes that expected value.
    Run("Enemy = {} Enemy.__index = Enemy\n"
        "AnEnemy = setmetatable({}, Enemy)\n"
        "ABullet = setmetatable({}, {__name = 'Bullet'})\n"
        "game = {classes = {Tank = {}}}\n"
        "ATank = setmetatable({}, game.classes.Tank)\n"
        "local Secret = {}\n"
        "function MakeSecret() return setmetatable({}, Secret) end\n"
        "ASecret = MakeSecret()\n"
        "Anonymous = setmetatable({}, {})\n"
        "Plain = {}\n"
        "function Named()\n"
        "end\n"
        "Co = coroutine.create(Named)\n"
        "Text = string.rep('x', 100)\n");
    OrvaneTest::Snapshot snapshot = Take();
    struct Case {
        const char* expression;
        std::string label;
    } cases[] = {
        {"AnEnemy", "Enemy"},
        {"ABullet", "Bullet"},
        {"ATank", "classes.Tank"},
        {"ASecret", "Secret"},
        {"Anonymous", "table with metatable"},
        {"Plain", "table"},
        {"Named", "test.lua:11"},
        {"print", "[C] print"},
        {"string.sub", "[C] string.sub"},
        {"io.stdout", "FILE*"},
        {"Co", "coroutine"},
        {"Text", std::string(Qel::Heap::kStringTextLimit, 'x')},
        {"'Enemy'", "Enemy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(LabelOf(*snapshot, c.expression), c.label);
    }
    // The label of Text stops at kStringTextLimit characters, but the snapshot still knows the
    // full length of 100.
    EXPECT_EQ(Qel::Heap::StringLength(*snapshot, NodeOf(*snapshot, "Text")), 100u);
}

}  // namespace
