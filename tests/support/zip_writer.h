// Builds zip archives for tests, with minizip's writer or (zip64) by hand, so
// that every archive a test reads was made by the test itself.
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

// Writes entries as a zip64 archive, the way "zip -fz" does: every size in
// the local and directory headers is the placeholder 0xFFFFFFFF and the real
// sizes are in zip64 extra fields; the directory is found through a zip64
// end record. False when the file cannot be written.
bool WriteZip64(const std::string& path, const std::vector<ZipEntry>& entries);

}  // namespace OrvaneTest
