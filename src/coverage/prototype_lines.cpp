// Lines and names of a chunk's functions from its prototypes. A function's
// name is read from the code of the function that creates it: the
// instruction that stores the new closure says where it goes (a global, a
// local, an upvalue, a table field), much as Lua's own error messages name
// functions from the calling code.
#include "coverage/prototype_lines.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <lauxlib.h>
}

namespace Qel {

namespace {

using LuaObjects::Instruction;
using LuaObjects::LocVar;
using LuaObjects::Proto;
using LuaObjects::TValue;

// Lua 5.1's opcodes (lopcodes.h), as far as they are looked at here.
enum Opcode {
    kMove = 0, kLoadBool = 2, kLoadNil = 3, kGetUpvalue = 4, kGetGlobal = 5, kGetTable = 6,
    kSetGlobal = 7, kSetUpvalue = 8, kSetTable = 9, kSelf = 11, kJump = 22, kEqual = 23,
    kLessThan = 24, kLessEqual = 25, kTest = 26, kTestSet = 27, kCall = 28, kTailCall = 29,
    kReturn = 30, kForLoop = 31, kForPrep = 32, kTableForLoop = 33, kSetList = 34, kClosure = 36,
    kVararg = 37
};

int OpOf(Instruction i) { return static_cast<int>(i & 0x3F); }
int ArgA(Instruction i) { return static_cast<int>((i >> 6) & 0xFF); }
int ArgC(Instruction i) { return static_cast<int>((i >> 14) & 0x1FF); }
int ArgB(Instruction i) { return static_cast<int>((i >> 23) & 0x1FF); }
int ArgBx(Instruction i) { return static_cast<int>(i >> 14); }
int ArgSBx(Instruction i) { return ArgBx(i) - 131071; }
constexpr int kConstantBit = 256;  // an RK argument at or above it names a constant

// Read access to one prototype's arrays.
struct ProtoView {
    const Proto& proto;
    const Instruction* Code() const { return proto.code; }
    const int* LineInfo() const { return proto.lineinfo; }
    const Proto* Nested(int i) const { return proto.p[i]; }
    const LocVar* Locals() const { return proto.locvars; }

    static std::string StringOf(const LuaObjects::TString* string) {
        return std::string(LuaObjects::StringText(string), string->tsv.len);
    }
    // The text of constant index, or empty when it is not a string.
    std::string ConstantString(int index) const {
        if (index < 0 || index >= proto.sizek) return std::string();
        const TValue& value = proto.k[index];
        return value.tt == LUA_TSTRING ? StringOf(reinterpret_cast<const LuaObjects::TString*>(value.value.gc))
                                       : std::string();
    }
    std::string UpvalueName(int index) const {
        if (index < 0 || index >= proto.sizeupvalues) return std::string();
        return StringOf(proto.upvalues[index]);
    }
    // The local variable in register at pc (lfunc.c's luaF_getlocalname).
    std::string LocalName(int reg, int pc) const {
        int number = reg + 1;
        for (int i = 0; i < proto.sizelocvars && Locals()[i].startpc <= pc; ++i) {
            if (pc < Locals()[i].endpc && --number == 0) return StringOf(Locals()[i].varname);
        }
        return std::string();
    }
    bool IsMethod() const {
        return proto.sizelocvars > 0 && Locals()[0].startpc == 0 && StringOf(Locals()[0].varname) == "self";
    }
};

// The last instruction is the return the compiler adds; it can run only
// when the code before it falls through or jumps or skips to it.
bool CanReachFinalReturn(const ProtoView& view) {
    const Instruction* code = view.Code();
    const int last = view.proto.sizecode - 1;
    if (last < 1) return true;
    const int before = OpOf(code[last - 1]);
    if (before != kReturn && before != kJump) return true;
    for (int pc = 0; pc < last; ++pc) {
        const int op = OpOf(code[pc]);
        if ((op == kJump || op == kForLoop || op == kForPrep) && pc + 1 + ArgSBx(code[pc]) == last)
            return true;
    }
    if (last < 2) return false;
    const Instruction skipper = code[last - 2];
    switch (OpOf(skipper)) {
        case kEqual: case kLessThan: case kLessEqual: case kTest: case kTestSet: case kTableForLoop:
            return true;
        case kLoadBool: return ArgC(skipper) != 0;
        case kSetList: return ArgC(skipper) == 0;
        default: return false;
    }
}

std::vector<int> LinesOf(const ProtoView& view) {
    std::vector<int> lines;
    const int count = std::min(view.proto.sizelineinfo, view.proto.sizecode);
    const int end = count == view.proto.sizecode && !CanReachFinalReturn(view) ? count - 1 : count;
    for (int pc = 0; pc < end; ++pc) lines.push_back(view.LineInfo()[pc]);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// Whether i may set register reg (conservatively, for calls and loops).
bool Writes(Instruction i, int reg) {
    const int a = ArgA(i);
    switch (OpOf(i)) {
        case kSetGlobal: case kSetUpvalue: case kSetTable: case kSetList: case kJump: case kEqual:
        case kLessThan: case kLessEqual: case kTest: case kReturn: case 35 /* CLOSE */:
            return false;
        case kSelf: return reg == a || reg == a + 1;
        case kLoadNil: return a <= reg && reg <= ArgB(i);
        case kCall: case kTailCall: case kVararg: case kForLoop: case kForPrep: case kTableForLoop:
            return reg >= a;
        default: return reg == a;
    }
}

// Which instructions are a closure's upvalue list rather than code.
std::vector<bool> UpvalueListing(const ProtoView& view) {
    std::vector<bool> listing(static_cast<std::size_t>(view.proto.sizecode), false);
    for (int pc = 0; pc < view.proto.sizecode; ++pc) {
        const Instruction i = view.Code()[pc];
        if (OpOf(i) != kClosure || ArgBx(i) >= view.proto.sizep) continue;
        const int upvalues = view.Nested(ArgBx(i))->sizeupvalues;
        for (int k = 1; k <= upvalues && pc + k < view.proto.sizecode; ++k)
            listing[static_cast<std::size_t>(pc + k)] = true;
        pc += upvalues;
    }
    return listing;
}

struct Namer {
    const ProtoView& view;
    const std::vector<bool> listing;

    // What register holds at pc, as a name: a local, a global, an upvalue
    // or a field of one, from the straight code just before pc.
    std::string Describe(int reg, int pc, int depth) const {
        std::string local = view.LocalName(reg, pc);
        if (!local.empty() || depth == 0) return local;
        for (int at = pc - 1; at >= 0 && at >= pc - 8; --at) {
            if (listing[static_cast<std::size_t>(at)]) continue;
            const Instruction i = view.Code()[at];
            if (OpOf(i) == kJump) break;
            if (!Writes(i, reg)) continue;
            switch (OpOf(i)) {
                case kGetGlobal: return view.ConstantString(ArgBx(i));
                case kGetUpvalue: return view.UpvalueName(ArgB(i));
                case kMove: return Describe(ArgB(i), at, depth - 1);
                case kGetTable: {
                    if (ArgC(i) < kConstantBit) return std::string();
                    const std::string key = view.ConstantString(ArgC(i) - kConstantBit);
                    const std::string table = Describe(ArgB(i), at, depth - 1);
                    return table.empty() || key.empty() ? key : table + "." + key;
                }
                default: return std::string();
            }
        }
        return std::string();
    }

    // The name of nested prototype `index`, from the instruction that
    // stores the closure made of it.
    std::string NameOfNested(int index) const {
        const Instruction* code = view.Code();
        for (int pc = 0; pc < view.proto.sizecode; ++pc) {
            if (listing[static_cast<std::size_t>(pc)] || OpOf(code[pc]) != kClosure ||
                ArgBx(code[pc]) != index)
                continue;
            const ProtoView nested{*view.Nested(index)};
            const int reg = ArgA(code[pc]);
            const int after = pc + 1 + nested.proto.sizeupvalues;
            std::string name = view.LocalName(reg, pc);
            if (name.empty()) name = view.LocalName(reg, after);
            if (!name.empty() || after >= view.proto.sizecode) return name;
            return NameOfStore(code[after], reg, after, nested.IsMethod());
        }
        return std::string();
    }

    std::string NameOfStore(Instruction store, int reg, int pc, bool method) const {
        switch (OpOf(store)) {
            case kSetGlobal:
                return ArgA(store) == reg ? view.ConstantString(ArgBx(store)) : std::string();
            case kSetUpvalue:
                return ArgA(store) == reg ? view.UpvalueName(ArgB(store)) : std::string();
            case kMove: return ArgB(store) == reg ? view.LocalName(ArgA(store), pc + 1) : std::string();
            case kSetTable: {
                if (ArgC(store) != reg || ArgB(store) < kConstantBit) return std::string();
                const std::string key = view.ConstantString(ArgB(store) - kConstantBit);
                const std::string table = Describe(ArgA(store), pc, 3);
                if (key.empty() || table.empty()) return key;
                return table + (method ? ":" : ".") + key;
            }
            default: return std::string();
        }
    }
};

void ReadTree(const Proto& proto, const std::string& name, std::vector<FunctionLines>& functions) {
    const ProtoView view{proto};
    functions.push_back({proto.linedefined, proto.lastlinedefined, name, LinesOf(view)});
    if (proto.sizep <= 0) return;
    const Namer namer{view, UpvalueListing(view)};
    for (int i = 0; i < proto.sizep; ++i) ReadTree(*view.Nested(i), namer.NameOfNested(i), functions);
}

// ---- the check ---------------------------------------------------------------

const char* const kProbeChunk =
    "local M = {}\n"                             // 1
    "local function helper(a) return a end\n"   // 2
    "function M.field() end\n"                   // 3
    "function M:method() end\n"                  // 4
    "ProbeGlobal = function() end\n"             // 5
    "local t = { key = function() end }\n"       // 6
    "return function() return helper end\n";     // 7
const char* const kProbeNames[] = {"helper", "M.field", "M:method", "ProbeGlobal", "key", ""};

enum class Answer { kUnknown, kYes, kNo };
Answer readable = Answer::kUnknown;

// The keys of the table on top, ascending. Raises nothing.
std::vector<int> TableKeys(lua_State* L) {
    std::vector<int> keys;
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        keys.push_back(static_cast<int>(lua_tointeger(L, -2)));
        lua_pop(L, 1);  /* value */
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool TreeAgrees(const Proto& main, const std::vector<int>& activeLines) {
    const int nestedCount = static_cast<int>(sizeof kProbeNames / sizeof kProbeNames[0]);
    if (main.sizep != nestedCount || main.sizecode <= 0 || main.sizelineinfo != main.sizecode)
        return false;
    std::vector<FunctionLines> functions;
    ReadTree(main, std::string(), functions);
    // Every line of the chunk holds code.
    if (activeLines != std::vector<int>({1, 2, 3, 4, 5, 6, 7}) || functions[0].lines != activeLines ||
        functions.size() != static_cast<std::size_t>(nestedCount) + 1)
        return false;
    for (int i = 0; i < nestedCount; ++i) {
        const FunctionLines& nested = functions[static_cast<std::size_t>(i) + 1];
        if (nested.lineDefined != i + 2 || nested.name != kProbeNames[i]) return false;
    }
    return true;
}

// Decides with the probe chunk and its active lines on top of L; nothing
// here raises, and no exception leaves.
void Decide(lua_State* L, const Proto* main) {
    try {
        readable = main != nullptr && lua_istable(L, -1) && TreeAgrees(*main, TableKeys(L))
                       ? Answer::kYes
                       : Answer::kNo;
    } catch (const std::bad_alloc&) {
        // Unknown still: asked again next time.
    }
}

int RunProbe(lua_State* L) {
    if (luaL_loadbuffer(L, kProbeChunk, std::strlen(kProbeChunk), "=prototype probe") != 0) return 0;
    lua_pushvalue(L, -1);
    lua_Debug ar;
    lua_getinfo(L, ">L", &ar);  /* the chunk's active lines */
    Decide(L, PrototypeAt(L, -2));
    return 0;
}

}  // namespace

bool CanReadPrototypes(lua_State* L) {
    if (readable == Answer::kUnknown && L != nullptr && CanReadRunningFunctions(L)) {
        // An error (out of memory) leaves the answer unknown, to be asked again.
        if (lua_cpcall(L, RunProbe, nullptr) != 0) lua_pop(L, 1);
    }
    return readable == Answer::kYes;
}

void ReadPrototypeTree(const Proto& proto, const std::string& name,
                       std::vector<FunctionLines>& functions) {
    ReadTree(proto, name, functions);
}

const Proto* PrototypeAt(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TFUNCTION || lua_iscfunction(L, index)) return nullptr;
    const auto* closure = static_cast<const LuaObjects::Closure*>(lua_topointer(L, index));
    return static_cast<const Proto*>(closure->l.p);
}

}  // namespace Qel
