// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#pragma once

#include <string>

namespace OrvaneTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, with forward slashes, UTF-8.
    const std::string& path() const { return directoryPath; }
    // Writes bytes to path()/relativeName (creating folders) and returns the
    // full path.
    std::string WriteFile(const std::string& relativeName, const std::string& bytes) const;

private:
    std::string directoryPath;
};

// The whole content of a file, or an empty string.
std::string ReadFileBytes(const std::string& path);

// The bytes that a text-mode file holds for text on this platform: each line
// feed becomes CR LF on Windows.
std::string TextFileBytes(const std::string& text);

}  // namespace OrvaneTest
