// A fresh host per test with a folder for its script files, coverage
// started and stopped around the test, and the written tracefile read back
// into counts by chunk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "coverage/coverage.h"
#include "support/host_fixture.h"
#include "support/temp_dir.h"

namespace OrvaneTest {

struct ChunkRecord {
    std::map<int, std::uint64_t> lines;                 // DA
    std::map<std::string, std::uint64_t> calls;         // FNDA by name
    std::map<std::string, int> functionLines;           // FN by name
};
using Tracefile = std::map<std::string, ChunkRecord>;  // by SF

inline Tracefile ParseTracefile(const std::string& text) {
    Tracefile records;
    std::istringstream lines(text);
    std::string line;
    ChunkRecord* record = nullptr;
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        const std::string tag = line.substr(0, colon);
        const std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        const std::size_t comma = rest.find(',');
        if (tag == "SF") {
            record = &records[rest];
        } else if (record != nullptr && tag == "DA") {
            record->lines[std::stoi(rest)] = std::stoull(rest.substr(comma + 1));
        } else if (record != nullptr && tag == "FNDA") {
            record->calls[rest.substr(comma + 1)] = std::stoull(rest);
        } else if (record != nullptr && tag == "FN") {
            record->functionLines[rest.substr(comma + 1)] = std::stoi(rest);
        }
    }
    return records;
}

class CoverageTest : public HostTest {
protected:
    void TearDown() override {
        Qel::Coverage::Stop();
        HostTest::TearDown();
    }

    void Start(const Qel::Coverage::Settings& settings = {}) {
        std::string error;
        ASSERT_EQ(Qel::Coverage::Start(L, settings, error), Qel::Coverage::StartResult::kStarted) << error;
    }
    // Writes a script file and returns the name a chunk loaded from it has.
    std::string Script(const std::string& name, const std::string& text) {
        return scripts.WriteFile(name, text);
    }
    // The tracefile as Write makes it now.
    Tracefile Written() {
        const std::string path = output.path() + "/coverage.info";
        std::string error;
        EXPECT_TRUE(Qel::Coverage::Write(path, error)) << error;
        return ParseTracefile(ReadFileBytes(path));
    }
    std::string Run(const std::string& chunk) { return RunLua(chunk); }

    TempDir scripts;
    TempDir output;
};

}  // namespace OrvaneTest
