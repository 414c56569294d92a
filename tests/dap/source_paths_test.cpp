// Client paths to chunk names and back, through a source root.
#include "debugger/dap/source_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace Qel::Dap;

// The root matches whatever its case and slash kind in the drive-letter cases, and what follows
// keeps the client's own spelling: with root "C:/Game", "C:\GAME\scripts/ai.lua" gives
// "@scripts/ai.lua". A path that is not below the root, or any path when the root is empty, is
// kept whole behind the at sign.
TEST(SourcePathsTest, ClientPathsBindToChunkNamesBelowTheRoot) {
    struct Case {
        const char* root;
        const char* path;
        const char* chunkName;
    } const cases[] = {
        {"/game", "/game/scripts/ai.lua", "@scripts/ai.lua"},
        {"/game/", "/game/scripts/ai.lua", "@scripts/ai.lua"},
        {"C:\\Game", "c:\\game\\Scripts\\AI.lua", "@Scripts\\AI.lua"},
        {"C:/Game", "C:\\GAME\\scripts/ai.lua", "@scripts/ai.lua"},
        {"/game", "/gamey/ai.lua", "@/gamey/ai.lua"},    // a longer name is not below it
        {"/game", "/game", "@/game"},
        {"", "/x/ai.lua", "@/x/ai.lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.path);
        EXPECT_EQ(ChunkNameForClientPath(c.root, c.path), c.chunkName);
    }
    // Matching is on the folded form, the breakpoint set's own.
    EXPECT_EQ(FoldName("@Scripts\\AI.lua"), "@scripts/ai.lua");
}

// The way back: a root written with backslashes turns the name's slashes too, a root's trailing
// slash is not doubled, and a leading "./" is dropped. Absolute names ignore the root, and an
// empty root leaves a relative name as it is.
TEST(SourcePathsTest, ChunkNamesShowAsPathsWithTheRootsSeparator) {
    struct Case {
        const char* root;
        const char* fileName;
        const char* path;
    } const cases[] = {
        {"/game", "scripts/ai.lua", "/game/scripts/ai.lua"},
        {"/game/", "./scripts/ai.lua", "/game/scripts/ai.lua"},
        {"C:\\Game", "scripts/ai.lua", "C:\\Game\\scripts\\ai.lua"},
        {"/game", "/abs/ai.lua", "/abs/ai.lua"},
        {"/game", "D:\\abs\\ai.lua", "D:\\abs\\ai.lua"},
        {"", "scripts/ai.lua", "scripts/ai.lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " " + c.fileName);
        EXPECT_EQ(ClientPathForChunk(c.root, c.fileName), c.path);
    }
}

}  // namespace
