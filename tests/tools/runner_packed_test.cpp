// The runner's file access options (--pack, --plain), run as a real process.
#include <gtest/gtest.h>

#include <filesystem>

#include "runner_fixture.h"
#include "support/zip_writer.h"

namespace {

using OrvaneTest::ProcessResult;
using OrvaneTest::RunProcess;

// Puts files of the same names but different texts on disk and in zip archives, so that a script's
// output tells which source the runner read. Archive writes into the script folder, which is also
// the runner's working directory, and its result goes straight into the --pack arguments. The
// tests run mixes of --pack and --plain, archives that cannot be mounted, a script that the
// archive lacks, and an archive made by the zip tool.
class RunnerPackedTest : public OrvaneTest::RunnerFixture {
protected:
    void SetUp() override {
        // The same names on disk, to show which source a run reads.
        scripts.WriteFile("main.lua", "print('main from disk')");
        scripts.WriteFile("lib/util.lua", "return 'util from disk'");
    }
    std::string Archive(const std::string& fileName, const std::vector<OrvaneTest::ZipEntry>& entries) {
        // The full path is for this process, which has another working directory; the runner gets
        // the bare name.
        const std::string path = scripts.path() + "/" + fileName;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one.
        EXPECT_TRUE(OrvaneTest::WriteZip(path, entries));
        return fileName;
    }
};

TEST_F(RunnerPackedTest, PackRunsTheScriptAndWhatItLoadsFromTheArchives) {
    const std::string base = Archive("base.zip", {
        {"main.lua", "print('main from base', require('util'), OrvaneLoadFile('extra')())"},
        {"lib/util.lua", "return 'util from base'"},
        {"lib/extra.lua", "return 'extra from base'"}});
    // Spelled in other case than the lib/util.lua that the search path yields; the second case
    // expects it to be found all the same and to win over the base archive, named earlier.
    const std::string patch = Archive("patch.zip", {{"LIB/Util.lua", "return 'util from patch'"}});
    struct Case { std::vector<std::string> arguments; const char* out; };
    // Of --plain and --pack the later one decides: base followed by --plain reads the disk,
    // --plain followed by base reads the archive.
    const Case cases[] = {
        {{"--pack", base, "-p", "lib/?.lua", "main.lua"}, "main from base\tutil from base\textra from base\n"},
        {{"--pack", base, "--pack", patch, "-p", "lib/?.lua", "main.lua"},
         "main from base\tutil from patch\textra from base\n"},
        {{"--pack", base, "--plain", "main.lua"}, "main from disk\n"},
        {{"--plain", "--pack", base, "-p", "lib/?.lua", "-e", "print(require('util'))"}, "util from base\n"},
        {{"--plain", "-p", "lib/?.lua", "-e", "print(require('util'))"}, "util from disk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST_F(RunnerPackedTest, AnArchiveThatCannotBeMountedStopsTheRun) {
    // This file exists and can be opened, so it gives another message than missing.zip.
    scripts.WriteFile("notzip.zip", "print('not an archive')\n");
    const std::string good = Archive("good.zip", {{"main.lua", "print('main from archive')"}});
    struct Case { std::vector<std::string> arguments; std::string err; int status; };
    // The good archive holds main.lua, yet nothing may be printed once the second one fails. A
    // missing option value gives status 2, a failed mount status 1.
    const Case cases[] = {
        {{"--pack", "missing.zip", "-e", "print('ran')"},
         "orvane: cannot mount archive missing.zip: the file cannot be opened\n", 1},
        {{"--pack", good, "--pack", "notzip.zip", "main.lua"},
         "orvane: cannot mount archive notzip.zip: not a zip archive, or truncated or damaged\n", 1},
        {{"-e", "print('ran')", "--pack"}, "orvane: option --pack needs a value\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const ProcessResult result = Run(c.arguments);
        EXPECT_EQ(result.out, "");
        // Compares the start only, so further text may follow the message.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(result.exitStatus, c.status);
    }
}

TEST_F(RunnerPackedTest, AScriptMissingFromTheArchivesCannotBeRun) {
    // SetUp left a main.lua on disk, so this also shows that the runner does not fall back to it.
    const std::string archive = Archive("scripts.zip", {{"other.lua", "print('other')"}});
    const ProcessResult result = Run({"--pack", archive, "main.lua"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("orvane: cannot open main.lua", 0), 0u) << result.err;
    EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(RunnerPackedTest, ArchivesMadeWithTheZipToolAsTheReadmeShows) {
#if defined(_WIN32)
    GTEST_SKIP() << "the zip tool is a Linux program";
#else
    const std::string zipTool = "/usr/bin/zip";
    if (!std::filesystem::exists(zipTool)) GTEST_SKIP() << "no " << zipTool;
    const std::string game = scripts.path() + "/game";
    scripts.WriteFile("game/main.lua", "print('main from zip', require('ui.menu'))");
    scripts.WriteFile("game/ui/menu.lua", "return 'menu from zip'");
    // Run inside the folder on ".", so the entries are named main.lua and ui/menu.lua, without a
    // leading game/.
    const ProcessResult zipped = RunProcess(zipTool, {"-q", "-r", "../game.zip", "."}, "", game);
    ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
    // With the sources gone, the expected texts can come only from the archive.
    std::filesystem::remove_all(game);
    // require turns the dot of ui.menu into a slash, so "?.lua" yields ui/menu.lua.
    const ProcessResult result = Run({"--pack", "game.zip", "-p", "?.lua", "main.lua"});
    EXPECT_EQ(result.out, "main from zip\tmenu from zip\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
#endif
}

}  // namespace
