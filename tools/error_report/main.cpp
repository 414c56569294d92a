// ErrorReport: a sample crash reporter. Orvane starts it with the log
// directory as the first and only command-line token; it prints the newest
// LuaDump*.txt found there.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 1 || argv[0] == nullptr) return 2;
    const fs::path logDirectory = fs::u8path(argv[0]);
    std::cout << "ErrorReport: log directory " << argv[0] << std::endl;

    fs::path newest;
    fs::file_time_type newestTime;
    std::error_code error;
    for (fs::directory_iterator it(logDirectory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("LuaDump", 0) != 0 || it->path().extension() != ".txt") continue;
        const fs::file_time_type time = fs::last_write_time(it->path(), error);
        if (!error && (newest.empty() || time > newestTime || (time == newestTime && it->path() > newest))) {
            newest = it->path();
            newestTime = time;
        }
    }
    if (newest.empty()) {
        std::cout << "ErrorReport: no dump found" << std::endl;
        return 1;
    }
    std::ifstream dump(newest, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    std::cout << "ErrorReport: " << newest.filename().string() << "\n" << content << std::flush;
    return 0;
}
