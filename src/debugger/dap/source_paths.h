// Mapping between chunk names ("@scripts/ai.lua") and the client's file
// paths through a source root, with the name matching of packed archives:
// "/" and "\" alike, ASCII letters without case. No Lua here.
#pragma once

#include <string>

namespace Qel {
namespace Dap {

// name with A-Z lowered and "\" turned into "/": the form compared.
std::string FoldName(const std::string& name);

// Whether path is absolute ("/x", "\x" or "C:\x").
bool IsAbsolutePath(const std::string& path);

// The chunk name a client path binds to: "@" and the part below root when
// path lies under root, else "@" and path.
std::string ChunkNameForClientPath(const std::string& root, const std::string& path);

// The client path of a file chunk's name (without "@"): root joined with a
// relative name, with root's kind of separator; an absolute name unchanged.
std::string ClientPathForChunk(const std::string& root, const std::string& fileName);

}  // namespace Dap
}  // namespace Qel
