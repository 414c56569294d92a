// The completions request: names that may follow the text before the cursor
// in the debug console: the frame's visible locals, its upvalues and its
// environment's fields, or, after "a.b." or "a:", the fields of that value
// and of the tables its metatables' __index chain leads to. Nothing runs:
// the value is found as a hover finds it.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "debugger/dap/evaluation.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/requests.h"
#include "debugger/dap/session.h"
#include "debugger/dap/utf8_text.h"
#include "debugger/frame_variables.h"

namespace Qel {
namespace Dap {

namespace {

constexpr std::size_t kMaxTargets = 500;
constexpr int kMaxIndexChain = 8;

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsIdentifier(const char* text, std::size_t length) {
    if (length == 0 || (text[0] >= '0' && text[0] <= '9')) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsNameCharacter(text[i])) return false;
    }
    return true;
}

// The byte offset of a position counted in UTF-16 units; a position past
// the end is the end.
std::size_t ByteOffset(const std::string& text, long long units) {
    std::size_t i = 0;
    while (i < text.size() && units > 0) {
        std::size_t sequence = Utf8SequenceLength(text.data() + i, text.size() - i);
        if (sequence == 0) sequence = 1;
        units -= sequence == 4 ? 2 : 1;
        i += sequence;
    }
    return i;
}

long long Utf16Length(const std::string& text) {
    long long units = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t sequence = Utf8SequenceLength(text.data() + i, text.size() - i);
        if (sequence == 0) sequence = 1;
        units += sequence == 4 ? 2 : 1;
        i += sequence;
    }
    return units;
}

struct Target {
    std::string label;
    const char* type;
};

struct Collection {
    const std::string* prefix;
    bool methodsOnly;
    const char* type;
    std::set<std::string> seen;
    std::vector<Target> targets;
};

void Offer(Collection& collection, const char* name, std::size_t length, int valueType) {
    if (!IsIdentifier(name, length) || collection.targets.size() >= kMaxTargets) return;
    const std::string& prefix = *collection.prefix;
    if (length < prefix.size() || prefix.compare(0, prefix.size(), name, prefix.size()) != 0) return;
    if (collection.methodsOnly && valueType != LUA_TFUNCTION) return;
    std::string label(name, length);
    if (!collection.seen.insert(label).second) return;
    const char* type = valueType == LUA_TFUNCTION ? (collection.methodsOnly ? "method" : "function") : collection.type;
    collection.targets.push_back({std::move(label), type});
}

bool OfferVariable(lua_State* L, const char* name, int, void* context) {
    Offer(*static_cast<Collection*>(context), name, std::strlen(name), lua_type(L, -1));
    return true;
}

// The string keys of the table on top of L, then of the tables its
// metatables' __index fields lead to (raw lookups only).
void OfferFields(lua_State* L, Collection& collection) {
    const int top = lua_gettop(L);
    for (int depth = 0; depth < kMaxIndexChain && lua_istable(L, -1); ++depth) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                std::size_t length = 0;
                const char* key = lua_tolstring(L, -2, &length);
                Offer(collection, key, length, lua_type(L, -1));
            }
            lua_pop(L, 1);  /* remove the value, keep the key */
        }
        if (lua_getmetatable(L, table) == 0) break;
        lua_pushliteral(L, "__index");  // a literal of the VM: interned, no allocation after the first
        lua_rawget(L, -2);
        lua_remove(L, -2);  /* remove the metatable */
    }
    lua_settop(L, top);
}

}  // namespace

void CompletionsRequest(CRequest& request) {
    CSession& session = request.session;
    CStopView& view = session.StopView();
    lua_State* L = view.Thread();
    const CArguments& arguments = request.arguments;
    const bool fromOne = session.ColumnsStartAtOne();
    // The line of the cursor, and the text before the cursor on it.
    std::string text = arguments.String("text");
    const long long lineNumber = arguments.Integer("line", 1);
    for (long long line = 1; line < lineNumber; ++line) {
        const std::size_t end = text.find('\n');
        text = end == std::string::npos ? std::string() : text.substr(end + 1);
    }
    text = text.substr(0, text.find('\n'));
    const std::size_t cursor = ByteOffset(text, arguments.Integer("column", 1) - (fromOne ? 1 : 0));
    std::size_t wordStart = cursor;
    while (wordStart > 0 && IsNameCharacter(text[wordStart - 1])) --wordStart;
    const std::string prefix = text.substr(wordStart, cursor - wordStart);
    const char separator = wordStart > 0 ? text[wordStart - 1] : '\0';

    lua_Debug ar;
    lua_Debug* frame = nullptr;
    if (arguments.Has("frameId")) {
        if (lua_getstack(L, view.LevelOf(arguments.Integer("frameId", 0)), &ar) == 0)
            throw RequestFailure{"the frame is gone"};
        frame = &ar;
    }
    Collection collection{&prefix, separator == ':', "field", {}, {}};
    if (separator == '.' || separator == ':') {
        std::size_t pathStart = wordStart - 1;
        while (pathStart > 0 && (IsNameCharacter(text[pathStart - 1]) || text[pathStart - 1] == '.'))
            --pathStart;
        std::vector<PathSegment> segments;
        if (ParsePath(text.substr(pathStart, wordStart - 1 - pathStart), segments)) {
            PathJob job = {&segments, frame};
            std::string error;
            if (CallLuaWork(L, LookUpPathWork, &job, 0, 1, error)) {
                OfferFields(L, collection);
                lua_pop(L, 1);  /* remove the value */
            }
        }
    } else {
        collection.type = "variable";
        if (frame != nullptr) {
            ForEachLocal(L, frame, LocalSelection::kVisible, OfferVariable, &collection);
            PushFrameFunction(L, frame);
            ForEachUpvalue(L, lua_gettop(L), LocalSelection::kVisible, OfferVariable, &collection);
            lua_pop(L, 1);  /* remove the function */
            PushFrameEnvironment(L, frame);
        } else {
            lua_pushvalue(L, LUA_GLOBALSINDEX);
        }
        OfferFields(L, collection);
        lua_pop(L, 1);  /* remove the environment */
    }
    std::sort(collection.targets.begin(), collection.targets.end(),
              [](const Target& a, const Target& b) { return a.label < b.label; });
    const long long start = Utf16Length(text.substr(0, wordStart)) + (fromOne ? 1 : 0);
    const long long length = Utf16Length(prefix);
    request.body.Key("targets");
    request.body.BeginArray();
    for (const Target& target : collection.targets) {
        request.body.BeginObject();
        request.body.Field("label", target.label);
        request.body.Field("type", target.type);
        request.body.Field("start", start);
        request.body.Field("length", length);
        request.body.EndObject();
    }
    request.body.EndArray();
}

}  // namespace Dap
}  // namespace Qel
