// Splitting the byte stream into protocol messages and framing replies.
#include "debugger/dap/message_framing.h"

namespace Qel {
namespace Dap {

namespace {

const char kHeaderEnd[] = "\r\n\r\n";
const char kLengthField[] = "content-length:";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithFieldName(const std::string& line, const char* name) {
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i >= line.size() || LowerAscii(line[i]) != name[i]) return false;
    }
    return true;
}

// The decimal value after the field name, blanks around it allowed; false
// for anything else or a value beyond limit.
bool ParseLength(const std::string& line, std::size_t start, std::size_t limit,
                 std::size_t& length) {
    std::size_t i = start;
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t digitsStart = i;
    length = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        length = length * 10 + static_cast<std::size_t>(line[i] - '0');
        if (length > limit) return false;
    }
    if (i == digitsStart) return false;
    while (i < line.size() && IsBlank(line[i])) ++i;
    return i == line.size();
}

}  // namespace

CMessageReader::Result CMessageReader::ParseHeader(std::size_t headerEnd, std::string& error) {
    bool found = false;
    std::size_t lineStart = 0;
    while (lineStart < headerEnd) {
        std::size_t lineEnd = buffer.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
        const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
        if (StartsWithFieldName(line, kLengthField)) {
            if (!ParseLength(line, sizeof kLengthField - 1, kMaxBodyBytes, bodyLength)) {
                error = "bad or too large Content-Length: " + line.substr(0, 80);
                return Result::kMalformed;
            }
            found = true;
        } else if (line.find(':') == std::string::npos) {
            error = "bad header line: " + line.substr(0, 80);
            return Result::kMalformed;
        }
        lineStart = lineEnd + 2;
    }
    if (!found) {
        error = "message without Content-Length";
        return Result::kMalformed;
    }
    buffer.erase(0, headerEnd + sizeof kHeaderEnd - 1);
    haveHeader = true;
    return Result::kMessage;
}

CMessageReader::Result CMessageReader::Next(std::string& body, std::string& error) {
    if (malformed) {
        error = "the stream is malformed";
        return Result::kMalformed;
    }
    if (!haveHeader) {
        const std::size_t headerEnd = buffer.find(kHeaderEnd);
        if (headerEnd == std::string::npos) {
            if (buffer.size() <= kMaxHeaderBytes) return Result::kNeedMore;
            error = "header block too long";
            malformed = true;
            return Result::kMalformed;
        }
        if (headerEnd > kMaxHeaderBytes) {
            error = "header block too long";
            malformed = true;
            return Result::kMalformed;
        }
        if (ParseHeader(headerEnd, error) == Result::kMalformed) {
            malformed = true;
            return Result::kMalformed;
        }
    }
    if (buffer.size() < bodyLength) return Result::kNeedMore;
    body.assign(buffer, 0, bodyLength);
    buffer.erase(0, bodyLength);
    haveHeader = false;
    return Result::kMessage;
}

std::string FrameMessage(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + kHeaderEnd + body;
}

}  // namespace Dap
}  // namespace Qel
