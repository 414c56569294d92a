// Splitting the byte stream into protocol messages and framing replies.
#include "debugger/dap/message_framing.h"

#include <cstring>

namespace Qel {
namespace Dap {

namespace {

const char kHeaderEnd[] = "\r\n\r\n";
// Kept in lower case because NameIs lowers only the characters of the line, not those of the name
// it compares with.
const char kLengthField[] = "content-length";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A header field name: letters, digits and '-' only, as the protocol's
// names are (HTTP's token is wider, but nothing here needs more).
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool NameIs(const std::string& line, std::size_t length, const char* name) {
    // Equal lengths also bound the loop's reads from name.
    if (length != std::strlen(name)) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (LowerAscii(line[i]) != name[i]) return false;
    }
    return true;
}

// "METHOD target HTTP/1.1": said so in the log, as it is no client's fault.
bool IsHttpRequestLine(const std::string& line) {
    // Only the text after the last blank counts: "GET / HTTP/1.1" matches by its final word.
    const std::size_t lastBlank = line.rfind(' ');
    return lastBlank != std::string::npos && line.compare(lastBlank + 1, 5, "HTTP/") == 0;
}

// The decimal value after the colon, blanks around it allowed; false for
// anything else or a value beyond limit.
bool ParseLength(const std::string& line, std::size_t start, std::size_t limit,
                 std::size_t& length) {
    std::size_t i = start;
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::size_t digitsStart = i;
    length = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        length = length * 10 + static_cast<std::size_t>(line[i] - '0');
        // Tested after each digit, so length stays below ten times the limit plus ten and cannot
        // wrap around, however many digits the client sends.
        if (length > limit) return false;
    }
    if (i == digitsStart) return false;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Anything left after the trailing blanks refuses the value, so "12a" and "12 13" both fail.
    return i == line.size();
}

// The length of the field name that starts line and ends at its colon; 0
// when the line is no header field.
std::size_t FieldNameLength(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && IsNameCharacter(line[i])) ++i;
    // The colon must follow the name directly: "Content-Length : 5" gives 0 and is refused as a
    // header line.
    return i > 0 && i < line.size() && line[i] == ':' ? i : 0;
}

}  // namespace

CMessageReader::Result CMessageReader::Fail(const std::string& message, std::string& error) {
    error = message;
    // Never cleared again: once the framing is lost, there is no telling where the next message
    // starts.
    malformed = true;
    return Result::kMalformed;
}

// Resumes at checkedUpTo, so lines that passed in an earlier call are not checked again when more
// bytes arrive.
bool CMessageReader::CheckLines(std::size_t end, std::string& error) {
    while (checkedUpTo < end) {
        const std::size_t lineEnd = buffer.find("\r\n", checkedUpTo);
        // The last line is not complete yet, or ends past the range; it is left for a later call
        // and is no error.
        if (lineEnd == std::string::npos || lineEnd > end) return true;
        const std::string line = buffer.substr(checkedUpTo, lineEnd - checkedUpTo);
        // The line was cut at the first CRLF, so a CR or LF still inside it stands alone.
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) {
            error = "a header line holds a bare line break";
            return false;
        }
        if (FieldNameLength(line) == 0) {
            error = IsHttpRequestLine(line) ? "an HTTP request is no debug client: " + line.substr(0, 80)
                                            : "bad header line: " + line.substr(0, 80);
            return false;
        }
        checkedUpTo = lineEnd + 2;
    }
    return true;
}

CMessageReader::Result CMessageReader::ParseHeader(std::size_t headerEnd, std::string& error) {
    bool found = false;
    std::size_t lineStart = 0;
    while (lineStart < headerEnd) {
        std::size_t lineEnd = buffer.find("\r\n", lineStart);
        if (lineEnd == std::string::npos || lineEnd > headerEnd) lineEnd = headerEnd;
        const std::string line = buffer.substr(lineStart, lineEnd - lineStart);
        const std::size_t nameLength = FieldNameLength(line);
        if (NameIs(line, nameLength, kLengthField)) {
            std::size_t length = 0;
            // A repeated Content-Length is accepted only with the same value, as two different
            // ones would leave the end of the body open to doubt. Other fields are skipped.
            if (!ParseLength(line, nameLength + 1, kMaxBodyBytes, length) || (found && length != bodyLength))
                return Fail("bad or too large Content-Length: " + line.substr(0, 80), error);
            bodyLength = length;
            found = true;
        }
        lineStart = lineEnd + 2;
    }
    if (!found) return Fail("message without Content-Length", error);
    // The array's size counts its terminating null, hence the 1 taken off; four bytes go besides
    // the header lines, and the body then starts at offset 0.
    buffer.erase(0, headerEnd + sizeof kHeaderEnd - 1);
    haveHeader = true;
    // The offset referred to the bytes just erased; the next header block is checked from its
    // start.
    checkedUpTo = 0;
    // Means only that the header was accepted; Next still has to wait for the body.
    return Result::kMessage;
}

// Gives at most one body per call, though the buffer may hold several, so a caller has to repeat
// it until it returns kNeedMore. A header once parsed is remembered in haveHeader and bodyLength
// while its body is arriving.
CMessageReader::Result CMessageReader::Next(std::string& body, std::string& error) {
    if (malformed) {
        error = "the stream is malformed";
        return Result::kMalformed;
    }
    if (!haveHeader) {
        const std::size_t headerEnd = buffer.find(kHeaderEnd);
        // Includes the last header line's CRLF but not the empty line, which would fail as a
        // field. For "Content-Length: 5" the end is found at 17, so lines are checked up to 19.
        const std::size_t complete = headerEnd == std::string::npos ? buffer.size() : headerEnd + 2;
        // Lines are checked before the block's end is known, which lets a wrong first line be
        // refused without waiting for the rest.
        if (!CheckLines(complete > kMaxHeaderBytes ? kMaxHeaderBytes : complete, error))
            return Fail(error, error);
        if (headerEnd == std::string::npos) {
            if (buffer.size() <= kMaxHeaderBytes) return Result::kNeedMore;
            return Fail("header block too long", error);
        }
        if (headerEnd > kMaxHeaderBytes) return Fail("header block too long", error);
        if (ParseHeader(headerEnd, error) == Result::kMalformed) return Result::kMalformed;
    }
    // With a length of 0 this passes at once and the message has an empty body.
    if (buffer.size() < bodyLength) return Result::kNeedMore;
    body.assign(buffer, 0, bodyLength);
    buffer.erase(0, bodyLength);
    haveHeader = false;
    return Result::kMessage;
}

std::string FrameMessage(const std::string& body) {
    // The length is in bytes, as the protocol counts it, not in characters.
    return "Content-Length: " + std::to_string(body.size()) + kHeaderEnd + body;
}

}  // namespace Dap
}  // namespace Qel
