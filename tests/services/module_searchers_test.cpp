/*
 * Checks when require looks for native libraries through package.cpath. The fixture plants a file
 * there that is no library and mounts an archive with one Lua module, so the text of require's
 * error shows whether a native searcher touched the planted file. The test goes through the pairs
 * of file mode and permission: plain files always search, packed files just when allowed.
 */
#include "services/module_searchers.h"

#include <gtest/gtest.h>

#include <string>

#include "orvane/OrvaneExtensions.h"
#include "orvane/common/packed_archives.h"
#include "lua/lua_ex.h"
#include "support/host_fixture.h"
#include "support/zip_writer.h"

namespace {

// A file where package.cpath points, which loads as no library: require
// says "error loading module" when a native searcher tried it.
class ModuleSearchersTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        files.WriteFile("planted.so", "not a library");
        const std::string archive = files.path() + "/scripts.zip";
        ASSERT_TRUE(OrvaneTest::WriteZip(archive, {{"packed.lua", "return 'from the archive'"}}));
        std::string error;
        ASSERT_TRUE(Qel::CPackedArchives::Mount(archive.c_str(), error)) << error;
        // The Lua path matches entries of the archive, while cpath points into the temporary
        // folder on disk.
        ASSERT_EQ(RunLua("package.path = './?.lua' package.cpath = '" + files.path() + "/?.so'"), "");
    }
    void TearDown() override {
        // The permission is withdrawn through the host, so this comes before the base's teardown.
        Qel::AllowNativeModulesWithPackedFiles(host, false);
        HostTest::TearDown();
        luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        Qel::CPackedArchives::UnmountAll();
    }
    // require's error for name.
    std::string RequireError(const std::string& name) {
        // pcall gives false and then the message, so the second value is the error. For a module
        // that loads it would be the module itself.
        return Eval("select(2, pcall(require, '" + name + "'))");
    }

    OrvaneTest::TempDir files;
};

TEST_F(ModuleSearchersTest, WithPackedFilesNativeModulesAreSearchedOnlyWhenAllowed) {
    struct Case { bool packed; bool allowed; bool searched; };
    const Case cases[] = {
        {false, false, true}, {false, true, true},
        {true, false, false},  // the default of a packed game
        {true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.packed ? "packed" : "plain") + (c.allowed ? ", allowed" : ""));
        if (c.packed) {
            host->UsePackedFiles();
        } else {
            host->UsePlainFiles();
        }
        ASSERT_TRUE(Qel::AllowNativeModulesWithPackedFiles(host, c.allowed));
        EXPECT_EQ(Qel::NativeModulesAllowed(), c.searched);
        // The root searcher (loaders[4]) tries the same file for a dotted name.
        for (const char* name : {"planted", "planted.inner"}) {
            SCOPED_TRACE(name);
            // For planted.inner the ordinary native searcher looks for planted/inner.so, so
            // planted.so in the message can come from the root searcher alone.
            const std::string error = RequireError(name);
            const bool triedTheFile = error.find("planted.so") != std::string::npos;
            EXPECT_EQ(triedTheFile, c.searched) << error;
            EXPECT_EQ(error.find("package.cpath is not searched with packed files") != std::string::npos,
                      !c.searched) << error;
        }
    }
    // The last case left native modules allowed; Lua modules still come from the archive.
    host->UsePackedFiles();
    EXPECT_EQ(Eval("require('packed')"), "from the archive");
}

}  // namespace
