// The console's ASCII texts, each defined once. The help descriptions, which
// hold Chinese words, are in texts/texts.h.
#pragma once

namespace Qel::Messages {

// standard error
inline constexpr const char* kPrompt = "(adb) ";
inline constexpr const char* kInvalidCommand = "Invalid command!\n";
inline constexpr const char* kNeedBreakPointIndex = "Please supply breakpoint index.\n";
inline constexpr const char* kNeedFileAndLine = "Please supply filename and linenumber.\n";
inline constexpr const char* kNeedLineAfterFile = "Please supply linenumber after filename.\n";
inline constexpr const char* kOnlyLuaFiles = "Can only load lua file.\n";
inline constexpr const char* kInvalidFrame = "Invalid stack number.\n";

// standard output
inline constexpr const char* kSourceNotAvailable = "Source not available.\n";
inline constexpr const char* kBinaryFileFormat = "%s\t%d(can not support binary file)\n";
inline constexpr const char* kLineOutOfRangeFormat =
    "Line number %d out of range; %s has %d lines.\n";
inline constexpr const char* kHistoryEmpty = "The history is empty.\n";
inline constexpr const char* kPrintLevelGone = "Invalid stack number!\n";
inline constexpr const char* kBreakPointFormat = "%d\t%s:%d\n";
inline constexpr const char* kLuaErrorFormat = "%s\n";

// The help text: command words padded with spaces to this width, then the
// description.
inline constexpr int kHelpWordsWidth = 34;

}  // namespace Qel::Messages
