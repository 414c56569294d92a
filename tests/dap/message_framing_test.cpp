// The protocol's framing: split streams, header variants, and streams that
// cannot be framed (which must fail at once instead of buffering forever).
#include "debugger/dap/message_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Qel::Dap::CMessageReader;
using Qel::Dap::FrameMessage;

// The bodies found in stream fed byte by byte, and whether it turned malformed.
std::vector<std::string> ReadBytewise(const std::string& stream, bool& malformed) {
    CMessageReader reader;
    std::vector<std::string> bodies;
    malformed = false;
    for (char byte : stream) {
        reader.Append(&byte, 1);
        std::string body, error;
        CMessageReader::Result result;
        while ((result = reader.Next(body, error)) == CMessageReader::Result::kMessage)
            bodies.push_back(body);
        if (result == CMessageReader::Result::kMalformed) {
            malformed = true;
            break;
        }
    }
    return bodies;
}

TEST(MessageFramingTest, FramedMessagesComeBackWholeHoweverTheBytesArrive) {
    const std::string stream = FrameMessage("{\"a\":1}") + FrameMessage("") + FrameMessage("{\"é\":\"\\r\\n\\r\\n\"}");
    bool malformed = false;
    EXPECT_EQ(ReadBytewise(stream, malformed),
              (std::vector<std::string>{"{\"a\":1}", "", "{\"é\":\"\\r\\n\\r\\n\"}"}));
    EXPECT_FALSE(malformed);
}

TEST(MessageFramingTest, HeaderVariants) {
    struct Case {
        const char* stream;
        bool malformed;
        const char* body;  // the first body, when one comes
    } const cases[] = {
        {"content-length: 2\r\n\r\n{}", false, "{}"},
        {"Content-Length:2  \r\nContent-Type: application/json\r\n\r\n{}", false, "{}"},
        {"Content-Type: x\r\n\r\n{}", true, nullptr},
        {"Content-Length: -2\r\n\r\n{}", true, nullptr},
        {"Content-Length: 2x\r\n\r\n{}", true, nullptr},
        {"Content-Length: 99999999999999999999\r\n\r\n", true, nullptr},
        {"Content-Length: 8388609\r\n\r\n", true, nullptr},
        {"garbage without colon\r\n\r\n", true, nullptr},
        // A web page's fetch to the port: the request line is refused,
        // also when it holds colons, before any body is read.
        {"POST http://127.0.0.1:4711/ HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", true, nullptr},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", true, nullptr},
        {"Content-Length: 2\r\nX Y: 1\r\n\r\n{}", true, nullptr},
        {"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", true, nullptr},
        {"Content-Length: 2\r\n\nX: y\r\n\r\n{}", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        bool malformed = false;
        const std::vector<std::string> bodies = ReadBytewise(c.stream, malformed);
        EXPECT_EQ(malformed, c.malformed);
        if (c.body != nullptr) {
            ASSERT_EQ(bodies.size(), 1u);
            EXPECT_EQ(bodies[0], c.body);
        }
    }
}

// An HTTP request line is refused as soon as it is complete, and says so.
TEST(MessageFramingTest, AnHttpRequestLineIsRefusedAtOnce) {
    CMessageReader reader;
    const std::string line = "POST /debug HTTP/1.1\r\n";
    reader.Append(line.data(), line.size());
    std::string body, error;
    EXPECT_EQ(reader.Next(body, error), CMessageReader::Result::kMalformed);
    EXPECT_EQ(error, "an HTTP request is no debug client: POST /debug HTTP/1.1");
}

TEST(MessageFramingTest, AnEndlessHeaderIsMalformedOnceItPassesTheLimit) {
    CMessageReader reader;
    const std::string blanks(CMessageReader::kMaxHeaderBytes, ' ');
    reader.Append(blanks.data(), blanks.size());
    std::string body, error;
    EXPECT_EQ(reader.Next(body, error), CMessageReader::Result::kNeedMore);
    reader.Append(" ", 1);
    EXPECT_EQ(reader.Next(body, error), CMessageReader::Result::kMalformed);
    EXPECT_EQ(error, "header block too long");
    // It stays malformed: nothing after the fault is trusted.
    const std::string good = FrameMessage("{}");
    reader.Append(good.data(), good.size());
    EXPECT_EQ(reader.Next(body, error), CMessageReader::Result::kMalformed);
}

}  // namespace
