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

// The debugger's help text: command words and their descriptions, in order.
struct HelpEntry {
    const char* commandWords;
    const char* description;
};
extern const HelpEntry kHelpEntries[];
extern const int kHelpEntryCount;

}  // namespace Qel::Texts
