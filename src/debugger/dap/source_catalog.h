// The sources a client is shown: a file chunk by its path on disk through
// the source root, or, when it is not there (a chunk only in a mounted
// archive) and for a chunk made from a string, by a reference number whose
// text the source request gives. References last as long as the client.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "debugger/dap/json_writer.h"

namespace Qel {
namespace Dap {

class CSourceCatalog {
public:
    void Clear();

    // Writes the protocol's Source object of a chunk source name
    // (lua_Debug::source) as the value the writer is at.
    void WriteSource(CJsonWriter& writer, const char* chunkSource, const std::string& sourceRoot);
    // The chunk source name of a reference, or null when there is none.
    const std::string* ChunkOf(long long reference) const;

    // The text of a chunk: a string chunk's own text, a file chunk's file
    // through the runtime's file functions (plain files or the mounted
    // archives). False when it cannot be read (a chunk whose name is not
    // its text, a file that is gone).
    static bool ReadChunkText(const std::string& chunkSource, std::string& text);

private:
    int ReferenceFor(const std::string& chunkSource);

    std::vector<std::string> chunks;
    std::map<std::string, int> referenceByChunk;
};

// The effective source root: the client's, or the game's working directory.
std::string EffectiveSourceRoot(const std::string& clientRoot);

}  // namespace Dap
}  // namespace Qel
