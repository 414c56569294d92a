// Reading line information out of a dumped chunk. The dump is of this very
// runtime, so sizes and byte order are the ones of the header it writes.
#include "debugger/dap/code_lines.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace Qel {
namespace Dap {

namespace {

// The fixed part a Lua 5.1 dump starts with: four signature bytes, then eight single-byte fields.
constexpr std::size_t kHeaderSize = 12;

// A cursor over one dump: position moves forward only, and each read checks it against the end
// first. ReadHeader has to succeed before ReadFunction, because the sizes it stores decide how
// every later field is measured.
class CDumpReader {
public:
    explicit CDumpReader(const std::string& dump) : data(dump) {}

    bool ReadHeader() {
        // The length is tested first, so the indexing up to byte 10 below stays inside the dump.
        if (data.size() < kHeaderSize || data.compare(0, 4, LUA_SIGNATURE) != 0) return false;
        intSize = static_cast<unsigned char>(data[7]);
        sizeTSize = static_cast<unsigned char>(data[8]);
        instructionSize = static_cast<unsigned char>(data[9]);
        numberSize = static_cast<unsigned char>(data[10]);
        position = kHeaderSize;
        // ReadInteger copies into an eight-byte long long, so a wider int or size_t has to be
        // refused here.
        return intSize <= 8 && sizeTSize <= 8;
    }

    // One function with its nested functions; false on a dump it cannot read.
    bool ReadFunction(std::set<int>& lines, int nesting) {
        // A function starts with its source name, its first and last line as two ints, and four
        // single bytes; with four-byte ints, 12 bytes follow the name. The nesting limit bounds
        // the recursion.
        if (nesting > 200 || !SkipString() || !Skip(2 * intSize + 4)) return false;
        long long count = 0;
        if (!ReadInteger(intSize, count) || !Skip(count * instructionSize)) return false;
        if (!ReadInteger(intSize, count) || !SkipConstants(count)) return false;
        if (!ReadInteger(intSize, count)) return false;
        // Nested functions are stored between the constants and the parent's own line table, so
        // they have to be read in full to reach it.
        for (long long i = 0; i < count; ++i) {
            if (!ReadFunction(lines, nesting + 1)) return false;
        }
        // The line table has one entry for each instruction; the set reduces repeats to one line.
        if (!ReadInteger(intSize, count)) return false;
        for (long long i = 0; i < count; ++i) {
            long long line = 0;
            if (!ReadInteger(intSize, line)) return false;
            lines.insert(static_cast<int>(line));
        }
        // Local variables (a name and two ints each) and then upvalue names hold no lines, but a
        // nested function's parent continues right after them.
        if (!ReadInteger(intSize, count)) return false;
        for (long long i = 0; i < count; ++i) {
            if (!SkipString() || !Skip(2 * intSize)) return false;
        }
        if (!ReadInteger(intSize, count)) return false;
        for (long long i = 0; i < count; ++i) {
            if (!SkipString()) return false;
        }
        return true;
    }

private:
    bool Skip(long long count) {
        // Comparing with what is left, instead of adding to position first, cannot wrap around;
        // position therefore never passes the end.
        if (count < 0 || static_cast<unsigned long long>(count) > data.size() - position)
            return false;
        position += static_cast<std::size_t>(count);
        return true;
    }

    // A native-order integer of size bytes, sign-extended.
    bool ReadInteger(std::size_t size, long long& value) {
        if (size > data.size() - position) return false;
        long long result = 0;
        std::memcpy(&result, data.data() + position, size);
        // Four bytes FF FF FF FF arrive as 4294967295; bit 31 is set, so 2^32 is taken off and -1
        // remains. A full eight-byte value needs no correction, and shifting by 64 bits would be
        // undefined.
        if (size < sizeof result && (result >> (8 * size - 1) & 1) != 0)
            result -= 1LL << (8 * size);
        position += size;
        value = result;
        return true;
    }

    // The stored length includes the closing NUL; a length of 0 stands for no string, as with a
    // nested function that shares its parent's source name.
    bool SkipString() {
        long long length = 0;
        return ReadInteger(sizeTSize, length) && Skip(length);
    }

    // Each constant is a type byte followed by its value, and nil has no value. An unknown type
    // ends the reading, since its length cannot be known.
    bool SkipConstants(long long count) {
        for (long long i = 0; i < count; ++i) {
            if (position >= data.size()) return false;
            const int type = static_cast<unsigned char>(data[position++]);
            const bool read = type == LUA_TNIL       ? true
                              : type == LUA_TBOOLEAN ? Skip(1)
                              : type == LUA_TNUMBER  ? Skip(numberSize)
                              : type == LUA_TSTRING  ? SkipString()
                                                     : false;
            if (!read) return false;
        }
        return true;
    }

    const std::string& data;
    std::size_t position = 0;
    std::size_t intSize = 4, sizeTSize = 4, instructionSize = 4, numberSize = 8;
};

// The writer lua_dump calls for each piece; a result other than 0 makes it stop.
int AppendDump(lua_State*, const void* bytes, size_t size, void* target) {
    try {
        static_cast<std::string*>(target)->append(static_cast<const char*>(bytes), size);
    } catch (const std::exception&) {
        return 1;  // nothing may leave a callback of the runtime
    }
    return 0;
}

}  // namespace

// Lines are added to what the set already holds, and some may have been added when a later part of
// the dump fails to read.
bool CollectCodeLines(lua_State* L, const std::string& text, std::set<int>& lines,
                      std::string& error) {
    // A first line "#!..." is skipped by the loader, its line end kept.
    std::string source = text;
    if (!source.empty() && source[0] == '#') source.erase(0, std::min(source.find('\n'), source.size()));
    // Either way one value is left on the stack, the message or the compiled chunk, and each path
    // pops it.
    if (luaL_loadbuffer(L, source.data(), source.size(), "=breakpoint check") != 0) {
        const char* message = lua_tostring(L, -1);
        error = message != nullptr ? message : "the file does not compile";
        lua_pop(L, 1);  /* remove the message */
        return false;
    }
    std::string dump;
    // The result is not looked at: a dump cut short by AppendDump fails in the reader below.
    lua_dump(L, AppendDump, &dump);
    lua_pop(L, 1);  /* remove the chunk */
    CDumpReader reader(dump);
    if (!reader.ReadHeader() || !reader.ReadFunction(lines, 0)) {
        error = "the compiled chunk could not be read";
        return false;
    }
    return true;
}

}  // namespace Dap
}  // namespace Qel
