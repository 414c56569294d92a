// Texts of the system that hold Chinese words. They are byte strings: GBK
// (code page 936) on Windows, the encoding of its consoles and logs there, and
// UTF-8 elsewhere. Everything else in the system is ASCII.
#pragma once

namespace Qel::Texts {

// DoFile: the file does not compile
extern const char* const kDoFileSyntaxError;
// DoFile: out of memory while loading
extern const char* const kDoFileMemoryError;
// DoFile: the file cannot be opened
extern const char* const kDoFileNotFound;
// a native binding's argument is not a string
extern const char* const kArgumentNotString;
// OrvaneLoadFile: no file name
extern const char* const kNoFileNameGiven;
// OrvaneLoadFile: no candidate found (lua_pushfstring format)
extern const char* const kFileNotFoundFormat;

// The descriptions of the debugger's help text, one per command it shows.
extern const char kHelpContinue[];
extern const char kHelpNext[];
extern const char kHelpIn[];
extern const char kHelpOut[];
extern const char kHelpList[];
extern const char kHelpBacktrace[];
extern const char kHelpFrame[];
extern const char kHelpPrint[];
extern const char kHelpLoad[];
extern const char kHelpBreak[];
extern const char kHelpDelete[];
extern const char kHelpBreakPoints[];
extern const char kHelpLuaDebug[];
extern const char kHelpHelp[];

}  // namespace Qel::Texts
