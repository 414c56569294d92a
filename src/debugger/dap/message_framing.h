// The protocol's base framing: a header block ("Content-Length: N", lines
// ending in CRLF, an empty line) and N bytes of JSON. Splits a byte stream
// into message bodies and frames outgoing bodies. Anything else is refused
// as soon as its first line is complete: an HTTP request (a web page's
// fetch to the port) never reaches the server. Knows no JSON and no Lua.
#pragma once

#include <cstddef>
#include <string>

namespace Qel {
namespace Dap {

class CMessageReader {
public:
    // A header block longer than this, or a body longer than kMaxBodyBytes,
    // makes the stream malformed: the connection is dropped rather than the
    // memory spent.
    static constexpr std::size_t kMaxHeaderBytes = 4096;
    static constexpr std::size_t kMaxBodyBytes = 8u * 1024 * 1024;

    enum class Result { kNeedMore, kMessage, kMalformed };

    void Append(const char* data, std::size_t size) { buffer.append(data, size); }
    // The next complete body, taken out of the buffer (kMessage); kNeedMore
    // when the bytes so far end inside a message; kMalformed, with error set,
    // when the stream cannot be framed any more (the reader stays malformed).
    Result Next(std::string& body, std::string& error);

private:
    Result ParseHeader(std::size_t headerEnd, std::string& error);
    // Checks the header lines that are complete so far.
    bool CheckLines(std::size_t end, std::string& error);
    Result Fail(const std::string& message, std::string& error);

    std::string buffer;
    std::size_t bodyLength = 0;
    bool haveHeader = false;
    bool malformed = false;
    std::size_t checkedUpTo = 0;  // header bytes whose lines were checked
};

// The frame around one outgoing body.
std::string FrameMessage(const std::string& body);

}  // namespace Dap
}  // namespace Qel
