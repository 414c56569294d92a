// The script that the frame and print tests stop in: a function with a
// parameter hiding a global, an upvalue, a table and two locals of one name.
#pragma once

#include <string>

namespace DebuggerTest {

inline const char* const kScopes =
    "shared = 'global shared'\n"                                              // 1
    "g = 'global g'\n"                                                        // 2
    "local up = 'upvalue'\n"                                                  // 3
    "local function show(shared)\n"                                           // 4
    "  local t = {10, 20, x2 = 'x2 key', nested = {deep = 'deep'}}\n"          // 5
    "  local copy = up\n"                                                     // 6
    "  local dup = 'first'\n"                                                 // 7
    "  local dup = 'second'\n"                                                // 8
    "  adb()\n"                                                               // 9
    "  return t\n"                                                            // 10
    "end\n"                                                                   // 11
    "show('local shared')\n";                                                 // 12

inline const std::string kInShow = "#0  show @main.lua:10\n10  >>\t  return t\n";

}  // namespace DebuggerTest
