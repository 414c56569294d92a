// ErrorReport: a sample crash reporter. Orvane starts it with the log
// directory as the first and only command-line token (run by hand, the
// directory is its argument: the last token counts). It prints the newest
// LuaDump*.txt found there with its name, time and age: when this crash's
// dump could not be written, the newest one is an older crash's.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/runner_platform.h"

namespace fs = std::filesystem;

namespace {

struct Dump {
    fs::path path;
    fs::file_time_type time;
};

bool IsDumpName(const fs::path& path) {
    return path.filename().string().rfind("LuaDump", 0) == 0 && path.extension() == ".txt";
}

// The newest dump of the directory; an empty path when there is none.
Dump NewestDump(const fs::path& logDirectory) {
    Dump newest;
    std::error_code error;
    for (fs::directory_iterator it(logDirectory, error), end; !error && it != end; it.increment(error)) {
        if (!IsDumpName(it->path())) continue;
        const fs::file_time_type time = fs::last_write_time(it->path(), error);
        if (error) continue;
        if (newest.path.empty() || time > newest.time || (time == newest.time && it->path() > newest.path))
            newest = {it->path(), time};
    }
    return newest;
}

// "written YYYY-MM-DD HH:MM:SS UTC, N s ago": the file clock has no calendar
// of its own in C++17, so the time is carried over through both clocks' now.
std::string WrittenAt(fs::file_time_type time) {
    using namespace std::chrono;
    const auto fileAge = fs::file_time_type::clock::now() - time;
    const system_clock::time_point written = system_clock::now() - duration_cast<system_clock::duration>(fileAge);
    const std::time_t seconds = system_clock::to_time_t(written);
    char text[32] = "(unknown time)";
    if (const std::tm* utc = std::gmtime(&seconds)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc);
    const long long age = duration_cast<std::chrono::seconds>(fileAge).count();
    return std::string("written ") + text + ", " + std::to_string(age) + " s ago";
}

}  // namespace

int main(int argc, char** argv) {
    // The log directory's name is UTF-8, as the library passes it.
    const std::vector<std::string> arguments = OrvaneRunner::Utf8Arguments(argc, argv);
    if (arguments.empty()) return 2;
    const std::string& logDirectory = arguments.back();
    std::cout << "ErrorReport: log directory " << logDirectory << std::endl;
    const Dump newest = NewestDump(fs::u8path(logDirectory));
    if (newest.path.empty()) {
        std::cout << "ErrorReport: no dump found" << std::endl;
        return 1;
    }
    std::ifstream dump(newest.path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    std::cout << "ErrorReport: " << newest.path.filename().string() << " (" << WrittenAt(newest.time) << ")\n"
              << content << std::flush;
    return 0;
}
