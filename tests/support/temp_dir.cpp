/*
 * Makes a randomly named directory, writes files into it and removes the whole tree on
 * destruction. Paths are kept as UTF-8 strings with forward slashes and become filesystem paths
 * through u8path at each use. The free functions read a file back byte for byte and give the bytes
 * expected of text output.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace OrvaneTest {

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<unsigned long long>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate = base / ("orvane-test-" + std::to_string(random() % 100000000));
        std::error_code error;
        // True only when this call made the directory; a name that already exists gives false, and
        // another number is drawn.
        if (fs::create_directory(candidate, error)) {
            directoryPath = candidate.generic_u8string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the program in a destructor.
    fs::remove_all(fs::u8path(directoryPath), error);
}

std::string TempDir::WriteFile(const std::string& relativeName, const std::string& bytes) const {
    const fs::path file = fs::u8path(directoryPath + "/" + relativeName);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.generic_u8string();
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream stream(fs::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

std::string TextFileBytes(const std::string& text) {
#if defined(_WIN32)
    std::string converted;
    for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
#else
    return text;
#endif
}

}  // namespace OrvaneTest
