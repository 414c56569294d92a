// Runs an executable of the build with scripted standard input and collects
// standard output, standard error and the exit status, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace OrvaneTest {

struct ProcessResult {
    std::string out;
    std::string err;
    int exitStatus = -1;  // -1 when the process could not be started or was killed
};

// Runs program (a full path) with arguments; writes input to its standard
// input and closes it. workingDirectory empty: the current one. The call
// returns when the process has ended and every holder of its output pipes
// (children it started included) has closed them. Output is read as text:
// the CR LF line ends of Windows programs come back as line feeds.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input = std::string(),
                         const std::string& workingDirectory = std::string());

// The directory of the running test executable: the build's bin/ folder.
std::string BinDirectory();

// The path of an executable of the build by its base name ("orvane"), with
// the platform's suffix.
std::string BuiltProgram(const std::string& baseName);

}  // namespace OrvaneTest
