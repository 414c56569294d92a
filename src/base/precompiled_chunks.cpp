// The process's setting for precompiled chunks given as strings.
#include "base/precompiled_chunks.h"

namespace Qel {

namespace {
bool precompiledStringsAllowed = false;
}

const char* const kPrecompiledStringRefused =
    "precompiled chunks are not loaded from strings (the host may allow them)";

void AllowPrecompiledStrings(bool allowed) { precompiledStringsAllowed = allowed; }

bool ArePrecompiledStringsAllowed() { return precompiledStringsAllowed; }

}  // namespace Qel
