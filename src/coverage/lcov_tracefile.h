// The LCOV tracefile of a coverage run (the format lcov, genhtml and CI
// services read): one record per chunk with its functions, their calls and
// its lines. Writes text only; it neither counts nor decides what is counted.
#pragma once

#include <string>

#include "coverage/coverage_data.h"

namespace Qel {

// The tracefile's text: per chunk SF, FN, FNDA, FNF, FNH, DA, LF, LH and
// end_of_record. A function is named as its chunk names it, otherwise
// "CHUNK:LINE"; the main chunk is "main chunk" on line 1. Names are unique
// within a record (a name given twice gets the lines it spans), since lcov
// keys functions by name.
std::string FormatLcovTracefile(const CoverageData& chunks);

// Writes text to the file at utf8Path, replacing it. On failure returns
// false and sets error to "cannot write coverage file PATH: REASON".
bool WriteTracefile(const std::string& utf8Path, const std::string& text, std::string& error);

}  // namespace Qel
