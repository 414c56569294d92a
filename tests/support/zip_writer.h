// Builds zip archives for tests with minizip's writer, so that every archive
// a test reads was made by the test itself.
#pragma once

#include <string>
#include <vector>

namespace OrvaneTest {

struct ZipEntry {
    std::string name;   // as stored; a name ending in "/" is a folder entry
    std::string bytes;
    bool stored = false;  // false: deflated
};

// Writes a new archive at path (replacing any file there) holding entries in
// order. False when minizip reports a failure.
bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace OrvaneTest
