// Source objects and references, and reading a chunk's text.
#include "debugger/dap/source_catalog.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "debugger/dap/source_paths.h"
#include "lua/lua_ex.h"

namespace Qel {
namespace Dap {

namespace {

// Accepts both separators because chunk names may use either: "scripts\ai.lua" gives "ai.lua".
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Tests by opening for reading, so a file that cannot be opened counts as absent.
bool ExistsOnDisk(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

bool ExistsForRuntime(const std::string& fileName) {
    void* file = luaex_fopen(fileName.c_str(), "rb");
    if (file != nullptr) luaex_fclose(file);
    return file != nullptr;
}

}  // namespace

// Both containers go together; numbering starts at 1 again, and references given out before no
// longer hold.
void CSourceCatalog::Clear() {
    chunks.clear();
    referenceByChunk.clear();
}

// Returns the known number for a repeated chunk, else the new 1-based position in chunks.
int CSourceCatalog::ReferenceFor(const std::string& chunkSource) {
    const auto found = referenceByChunk.find(chunkSource);
    if (found != referenceByChunk.end()) return found->second;
    chunks.push_back(chunkSource);
    const int reference = static_cast<int>(chunks.size());
    // If the map insertion throws, the pushed entry is taken back, so no number exists that the
    // map does not know.
    try {
        referenceByChunk[chunkSource] = reference;
    } catch (...) {
        chunks.pop_back();
        throw;
    }
    return reference;
}

// The pointer leads into the vector: a later ReferenceFor may move the strings and Clear destroys
// them, so it is for immediate use.
const std::string* CSourceCatalog::ChunkOf(long long reference) const {
    if (reference < 1 || reference > static_cast<long long>(chunks.size())) return nullptr;
    return &chunks[static_cast<std::size_t>(reference - 1)];
}

void CSourceCatalog::WriteSource(CJsonWriter& writer, const char* chunkSource, const std::string& sourceRoot) {
    // A null or empty name becomes "=?", which is written as a source named "?" without path or
    // reference.
    const std::string source = chunkSource != nullptr && chunkSource[0] != '\0' ? chunkSource : "=?";
    writer.BeginObject();
    if (source[0] == '=') {
        writer.Field("name", source.substr(1));
        writer.Field("presentationHint", "deemphasize");
    } else if (source[0] != '@') {
        writer.Field("name", "chunk");
        writer.Field("sourceReference", ReferenceFor(source));
    } else {
        const std::string fileName = source.substr(1);
        const std::string path = ClientPathForChunk(EffectiveSourceRoot(sourceRoot), fileName);
        writer.Field("name", BaseName(fileName));
        // The disk comes first, so a plain file wins over a packed one. If neither has it, the
        // path is written all the same.
        if (!ExistsOnDisk(path) && ExistsForRuntime(fileName)) {
            writer.Field("sourceReference", ReferenceFor(source));
        } else {
            writer.Field("path", path);
        }
    }
    writer.EndObject();
}

// A file's bytes are appended to text while a string chunk replaces it, so pass an empty string.
bool CSourceCatalog::ReadChunkText(const std::string& chunkSource, std::string& text) {
    if (chunkSource.empty() || chunkSource[0] == '=') return false;
    if (chunkSource[0] != '@') {
        text = chunkSource;
        return true;
    }
    void* file = luaex_fopen(chunkSource.c_str() + 1, "rb");
    if (file == nullptr) return false;
    char buffer[8192];
    std::size_t count;
    // Appending may throw when memory runs out; the handle is closed before the exception goes on.
    try {
        while ((count = luaex_fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    } catch (...) {
        luaex_fclose(file);
        throw;
    }
    luaex_fclose(file);
    return true;
}

// The error_code form does not throw for a failed lookup. The empty result makes
// ClientPathForChunk return the name unchanged.
std::string EffectiveSourceRoot(const std::string& clientRoot) {
    if (!clientRoot.empty()) return clientRoot;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string();
}

}  // namespace Dap
}  // namespace Qel
