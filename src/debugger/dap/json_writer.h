// Writes the server's JSON straight into a string: no tree, so that nothing
// is left to destroy and a failed allocation is one std::bad_alloc from an
// append. Strings are written as their bytes where those are UTF-8; any
// other byte becomes the text "\xHH" (utf8_text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Qel {
namespace Dap {

class CJsonWriter {
public:
    static constexpr int kMaxDepth = 63;

    explicit CJsonWriter(std::string& out) : out(out) {}
    CJsonWriter(const CJsonWriter&) = delete;
    CJsonWriter& operator=(const CJsonWriter&) = delete;

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The next member's name, in an object.
    void Key(const char* name);

    void String(const char* text, std::size_t length);
    void String(const char* text);
    void String(const std::string& text) { String(text.data(), text.size()); }
    void Integer(long long value);
    // A finite number as JSON can hold it; others as null.
    void Number(double value);
    void Boolean(bool value);
    void Null();
    // A value that is JSON text already (another writer's output).
    void Raw(const std::string& json);

    // A member with its value.
    template <typename Value>
    void Field(const char* name, const Value& value) {
        Key(name);
        Write(value);
    }

private:
    void Write(const std::string& value) { String(value); }
    void Write(const char* value) { String(value); }
    void Write(bool value) { Boolean(value); }
    void Write(int value) { Integer(value); }
    void Write(long value) { Integer(value); }
    void Write(long long value) { Integer(value); }
    void Write(unsigned value) { Integer(value); }
    void Write(unsigned long value) { Integer(static_cast<long long>(value)); }
    void Write(unsigned long long value) { Integer(static_cast<long long>(value)); }
    void Write(double value) { Number(value); }

    void BeforeValue();
    void Quote(const char* text, std::size_t length);
    void Open(char bracket);
    void Close(char bracket);

    std::string& out;
    int depth = 0;
    // Bit d: the container at depth d has a member already.
    std::uint64_t hasMember = 0;
    bool afterKey = false;
};

}  // namespace Dap
}  // namespace Qel
