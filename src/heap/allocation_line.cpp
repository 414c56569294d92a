// The forward scan over Lua 5.1's instructions (lopcodes.h): straight code,
// jumps and loop ends followed, stopped by any instruction that saves the
// instruction pointer when it runs, and by branches.
#include "heap/allocation_line.h"

namespace Qel::Heap {

namespace {

// The order is the encoding: each name's position must equal the opcode number in the instruction,
// from 0 for kMove to 37 for kVarArg, because OpOf's result is compared with these values
// directly.
enum OpCode {
    kMove, kLoadK, kLoadBool, kLoadNil, kGetUpval, kGetGlobal, kGetTable, kSetGlobal, kSetUpval, kSetTable,
    kNewTable, kSelf, kAdd, kSub, kMul, kDiv, kMod, kPow, kUnm, kNot, kLen, kConcat, kJmp, kEq, kLt, kLe,
    kTest, kTestSet, kCall, kTailCall, kReturn, kForLoop, kForPrep, kTForLoop, kSetList, kClose, kClosure, kVarArg,
};

// Bounds the walk: jumps are followed backwards too, so a loop without a stopping instruction
// would otherwise never end.
constexpr int kLongestScan = 32;
// The bias of signed jump offsets, 131071: a raw field of 131071 means 0, and 131068 means -3.
constexpr int kMaxArgSbx = (1 << 18) / 2 - 1;  // MAXARG_Bx >> 1

int OpOf(LuaObjects::Instruction instruction) { return static_cast<int>(instruction & 0x3F); }
int ArgC(LuaObjects::Instruction instruction) { return static_cast<int>((instruction >> 14) & 0x1FF); }
int ArgBx(LuaObjects::Instruction instruction) { return static_cast<int>(instruction >> 14); }
int ArgSbx(LuaObjects::Instruction instruction) { return ArgBx(instruction) - kMaxArgSbx; }

bool MayAllocate(int op) {
    switch (op) {
        case kSetGlobal: case kSetTable: case kConcat: case kCall: case kTailCall: case kVarArg:
        case kNewTable: case kClosure: case kSetList: return true;
        default: return false;
    }
}

// Instructions that save the instruction pointer whenever they run: no
// allocation of this function lies beyond one of them.
bool SavesPosition(int op) {
    switch (op) {
        case kGetGlobal: case kGetTable: case kSetGlobal: case kSetTable: case kSelf: case kConcat:
        case kEq: case kLt: case kLe: case kCall: case kTailCall: case kReturn: case kForPrep:
        case kTForLoop: case kVarArg: return true;
        default: return false;
    }
}

}  // namespace

LineChoice ScanAllocationLine(const LuaObjects::Proto& proto, int pc) {
    LineChoice choice{LuaObjects::LineOf(proto, pc), 0, LineChoice::kNone, false, 0};
    // With pc -1 the flag stays false, so AllocationLine takes a candidate without looking at the
    // request.
    if (pc >= 0 && pc < proto.sizecode) choice.savedMayAllocate = MayAllocate(OpOf(proto.code[pc]));
    int at = pc + 1;
    for (int step = 0; step < kLongestScan && at >= 0 && at < proto.sizecode; ++step) {
        const LuaObjects::Instruction instruction = proto.code[at];
        const int op = OpOf(instruction);
        if (op == kNewTable || op == kSetList || op == kClosure) {
            choice.candidate = op == kNewTable ? LineChoice::kTable : op == kSetList ? LineChoice::kList : LineChoice::kClosure;
            choice.candidateLine = LuaObjects::LineOf(proto, at);
            const int nested = ArgBx(instruction);
            if (op == kClosure && nested < proto.sizep && proto.p[nested] != nullptr) {
                // LClosure already has room for one upvalue pointer, hence the minus one. It is
                // signed because a closure without upvalues gives -1 and is one pointer smaller
                // than the struct; three upvalues add two pointers.
                const std::ptrdiff_t upvalues = static_cast<std::ptrdiff_t>(proto.p[nested]->nups) - 1;
                choice.closureSize = sizeof(LuaObjects::LClosure) +
                                     static_cast<std::size_t>(upvalues * static_cast<std::ptrdiff_t>(sizeof(void*)));
            }
            break;
        }
        // The two tests save nothing, but which way they go is unknown here, so a constructor
        // beyond them might not be the one reached.
        if (SavesPosition(op) || op == kTest || op == kTestSet) break;
        // Offsets count from the following instruction: at 10, an offset of -4 leads to 7.
        if (op == kJmp || op == kForLoop) at += 1 + ArgSbx(instruction);  // a loop goes on
        else if (op == kLoadBool && ArgC(instruction) != 0) at += 2;
        else ++at;
    }
    // Without a candidate the choice keeps kNone, and AllocationLine falls back to savedLine.
    return choice;
}

}  // namespace Qel::Heap
