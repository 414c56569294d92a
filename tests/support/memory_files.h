// A file store in memory, installed as the runtime's file callbacks while the
// object lives (the previous set comes back afterwards). It records every
// name that open is asked for, so tests can see which candidates were tried.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lua/lua_ex.h"

namespace OrvaneTest {

class MemoryFiles {
public:
    MemoryFiles();
    ~MemoryFiles();
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    // Name to content. A name is looked up with "\" read as "/".
    std::map<std::string, std::string> files;
    // Every name given to open, as given, in order.
    std::vector<std::string> opened;

private:
    luaex_IoFuncs previous;
};

}  // namespace OrvaneTest
