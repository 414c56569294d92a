// What the runner needs of its operating system: its arguments in UTF-8 and
// a variable in the environment of the programs it starts. One
// implementation file per OS; nothing else in the runner knows which it is.
#pragma once

#include <string>
#include <vector>

namespace OrvaneRunner {

// The command line's arguments, the program first, in UTF-8. On Windows they
// come from the wide command line: main's argv holds them in the ANSI code
// page, which cannot hold every name. Elsewhere argv as it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Sets name to value in this process's environment, which the programs it
// starts inherit.
void SetInheritedVariable(const char* name, const char* value);

}  // namespace OrvaneRunner
