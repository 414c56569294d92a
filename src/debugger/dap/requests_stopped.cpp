// What a stopped script shows the client: frames, scopes, variables, the
// values of expressions evaluated in a frame, assignments, and sources.
// Reading frames and values raises nothing; storing a value for a later
// request and running an expression are Lua work (lua_work.h).
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "debugger/dap/evaluation.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/requests.h"
#include "debugger/dap/session.h"
#include "debugger/dap/values.h"
#include "debugger/frame_variables.h"

namespace Qel {
namespace Dap {

namespace {

// Arrays longer than this are shown in pages by the client.
constexpr std::size_t kPagedArrayLength = 100;

std::string FrameName(const lua_Debug& ar) {
    std::string name = ar.name != nullptr ? ar.name : ar.what[0] == 'm' ? "main chunk" : "?";
    return ar.what[0] == 'C' ? "[C] " + name : name;
}

struct StoreJob {
    CStopView* view;
    int index;
};

int StoreWork(lua_State* L, void* data) {
    StoreJob* job = static_cast<StoreJob*>(data);
    job->index = job->view->StoreValue(L, 1);
    return 0;
}

// Keeps the value at index for the stop; the index it is kept under.
int Store(CStopView& view, lua_State* L, int index) {
    lua_pushvalue(L, index);
    StoreJob job = {&view, 0};
    CallRequestWork(L, StoreWork, &job, 1, 0);
    return job.index;
}

// One entry of a variables list, made before it is written (named entries
// are sorted first).
struct Shown {
    std::string name;
    std::string value;
    const char* type;
    int reference;
    std::size_t indexed;  // an array's length, when it is paged
};

// The entry for the value at index; a table gets a reference to open it.
Shown Show(CStopView& view, lua_State* L, std::string name, int index) {
    if (index < 0) index = lua_gettop(L) + 1 + index;
    Shown shown{std::move(name), DisplayValue(L, index), lua_typename(L, lua_type(L, index)), 0, 0};
    if (lua_type(L, index) == LUA_TTABLE) {
        shown.reference = view.HandleFor({VariableHandle::Kind::kValue, 0, Store(view, L, index)});
        const std::size_t length = lua_objlen(L, index);
        if (length > kPagedArrayLength) shown.indexed = length;
    }
    return shown;
}

void Write(CJsonWriter& writer, const Shown& shown) {
    writer.BeginObject();
    writer.Field("name", shown.name);
    writer.Field("value", shown.value);
    writer.Field("type", shown.type);
    writer.Field("variablesReference", shown.reference);
    if (shown.indexed > 0) writer.Field("indexedVariables", shown.indexed);
    writer.EndObject();
}

void WriteAll(CJsonWriter& writer, const std::vector<Shown>& list) {
    writer.Key("variables");
    writer.BeginArray();
    for (const Shown& shown : list) Write(writer, shown);
    writer.EndArray();
}

// The value's members of a result: evaluate's, setVariable's.
void WriteResult(CJsonWriter& writer, const char* valueField, const Shown& shown) {
    writer.Field(valueField, shown.value);
    writer.Field("type", shown.type);
    writer.Field("variablesReference", shown.reference);
    if (shown.indexed > 0) writer.Field("indexedVariables", shown.indexed);
}

struct FrameWalk {
    CStopView* view;
    std::vector<Shown>* list;
};

bool ShowVariable(lua_State* L, const char* name, int, void* context) {
    FrameWalk* walk = static_cast<FrameWalk*>(context);
    walk->list->push_back(Show(*walk->view, L, name[0] != '\0' ? name : "?", -1));
    return true;
}

lua_Debug FrameAt(lua_State* L, int level) {
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0) throw RequestFailure{"the frame is gone"};
    return ar;
}

std::vector<Shown> FrameVariables(CStopView& view, lua_State* L, const VariableHandle& handle) {
    std::vector<Shown> list;
    lua_Debug ar = FrameAt(L, handle.level);
    FrameWalk walk = {&view, &list};
    if (handle.kind == VariableHandle::Kind::kLocals) {
        ForEachLocal(L, &ar, LocalSelection::kVisible, ShowVariable, &walk);
    } else {
        PushFrameFunction(L, &ar);
        ForEachUpvalue(L, lua_gettop(L), LocalSelection::kAll, ShowVariable, &walk);
        lua_pop(L, 1);  /* remove the function */
    }
    return list;
}

bool IsArrayKey(lua_State* L, int index, std::size_t length) {
    if (lua_type(L, index) != LUA_TNUMBER) return false;
    const lua_Number key = lua_tonumber(L, index);
    return key >= 1 && key <= static_cast<lua_Number>(length) &&
           key == static_cast<lua_Number>(static_cast<long long>(key));
}

// Array entries 1..n come first, in order, then the other keys sorted by
// their literal; a metatable shows as one more entry. Paging (start, count)
// applies to the filtered list, or without a filter to all of it.
std::vector<Shown> TableVariables(CStopView& view, lua_State* L, int valueIndex, const CArguments& arguments) {
    const std::string filter = arguments.String("filter");
    const std::size_t start = static_cast<std::size_t>(std::max(0LL, arguments.Integer("start", 0)));
    const std::size_t count = static_cast<std::size_t>(std::max(0LL, arguments.Integer("count", 0)));
    view.PushStoredValue(L, valueIndex);
    const int table = lua_gettop(L);
    std::vector<Shown> indexed, named;
    if (!lua_istable(L, table)) return indexed;
    const std::size_t length = lua_objlen(L, table);
    if (filter != "named") {
        // Only an indexed page is cut here; the other lists are cut below.
        const bool indexedPage = filter == "indexed";
        const std::size_t last = indexedPage && count > 0 ? std::min(length, start + count) : length;
        for (std::size_t i = indexedPage ? start + 1 : 1; i <= last; ++i) {
            lua_rawgeti(L, table, static_cast<int>(i));
            indexed.push_back(Show(view, L, "[" + std::to_string(i) + "]", -1));
            lua_pop(L, 1);  /* remove the value */
        }
    }
    if (filter != "indexed") {
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            if (!IsArrayKey(L, -2, length)) named.push_back(Show(view, L, KeyLiteral(L, -2), -1));
            lua_pop(L, 1);  /* remove the value, keep the key */
        }
        std::sort(named.begin(), named.end(), [](const Shown& a, const Shown& b) { return a.name < b.name; });
        if (lua_getmetatable(L, table) != 0) {
            named.push_back(Show(view, L, "(metatable)", -1));
            lua_pop(L, 1);  /* remove the metatable */
        }
    }
    lua_settop(L, table - 1);
    if (filter == "indexed") return indexed;
    std::vector<Shown> children = std::move(named);
    if (filter != "named") {
        for (Shown& entry : children) indexed.push_back(std::move(entry));
        children = std::move(indexed);
    }
    if (start == 0 && count == 0) return children;
    std::vector<Shown> page;
    for (std::size_t i = start; i < children.size() && (count == 0 || i < start + count); ++i)
        page.push_back(std::move(children[i]));
    return page;
}

// Runs expression in frame (null: the globals) and pushes its value; a
// hover is looked up instead, without running anything.
void PushEvaluated(CSession& session, lua_State* L, lua_Debug* frame, const std::string& expression,
                   const std::string& context) {
    CSession::CEvaluating evaluating(session);
    if (context == "hover") {
        std::vector<PathSegment> segments;
        if (!ParsePath(expression, segments))
            throw RequestFailure{"hovers show names and their fields; evaluate " + expression.substr(0, 80) +
                                 " in the watch or debug console"};
        PathJob job = {&segments, frame};
        CallRequestWork(L, LookUpPathWork, &job, 0, 1);
        return;
    }
    EvaluationJob job = {TranslateHexEscapes(expression), context == "repl", frame, session.EvaluationBudget(),
                         session.Link()};
    CallRequestWork(L, EvaluateWork, &job, 0, 1);
}

// Assigns the value on top of L to name in the variables of handle; false
// when there is no such name. Assigning a name found raises nothing.
bool Assign(CStopView& view, lua_State* L, const VariableHandle& handle, const std::string& name) {
    const int value = lua_gettop(L);
    if (handle.kind == VariableHandle::Kind::kLocals) {
        lua_Debug ar = FrameAt(L, handle.level);
        const int local = FindLocal(L, &ar, name.c_str(), LocalSelection::kVisible);
        if (local == 0) return false;
        lua_pushvalue(L, value);
        lua_setlocal(L, &ar, local);
        return true;
    }
    if (handle.kind == VariableHandle::Kind::kUpvalues) {
        lua_Debug ar = FrameAt(L, handle.level);
        PushFrameFunction(L, &ar);
        const int upvalue = FindUpvalue(L, -1, name.c_str());
        if (upvalue != 0) {
            lua_pushvalue(L, value);
            lua_setupvalue(L, -2, upvalue);
        }
        lua_pop(L, 1);  /* remove the function */
        return upvalue != 0;
    }
    view.PushStoredValue(L, handle.valueIndex);
    const int table = lua_gettop(L);
    if (!lua_istable(L, table)) return false;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);  /* remove the old value, keep the key */
        if (KeyLiteral(L, -1) != name) continue;
        lua_pushvalue(L, value);
        lua_rawset(L, table);  // the key is there: nothing to allocate
        lua_settop(L, table - 1);
        return true;
    }
    lua_settop(L, table - 1);
    return false;
}

}  // namespace

void StackTraceRequest(CRequest& request) {
    CSession& session = request.session;
    CStopView& view = session.StopView();
    lua_State* L = view.Thread();
    const long long startFrame = request.arguments.Integer("startFrame", 0);
    const long long levels = request.arguments.Integer("levels", 0);
    request.body.Key("stackFrames");
    request.body.BeginArray();
    long long shown = 0;
    lua_Debug ar;
    for (int level = view.FirstLevel(); lua_getstack(L, level, &ar) != 0; ++level) {
        lua_getinfo(L, "nSl", &ar);
        if (std::strcmp(ar.what, "tail") == 0) continue;  // a lost tail call has no frame
        const long long position = shown++;
        if (position < startFrame || (levels > 0 && position >= startFrame + levels)) continue;
        CJsonWriter& frame = request.body;
        frame.BeginObject();
        frame.Field("id", view.FrameId(level));
        frame.Field("name", FrameName(ar));
        frame.Field("line", ar.currentline > 0 ? ar.currentline : 0);
        frame.Field("column", ar.currentline > 0 ? 1 : 0);
        if (ar.what[0] == 'C') {
            frame.Field("presentationHint", "subtle");
        } else {
            frame.Key("source");
            session.Sources().WriteSource(frame, ar.source, session.SourceRoot());
        }
        frame.EndObject();
    }
    request.body.EndArray();
    request.body.Field("totalFrames", shown);
}

void ScopesRequest(CRequest& request) {
    CStopView& view = request.session.StopView();
    lua_State* L = view.Thread();
    const int level = view.LevelOf(request.arguments.Integer("frameId", 0));
    lua_Debug ar = FrameAt(L, level);
    PushFrameEnvironment(L, &ar);
    const bool ownEnvironment = !lua_rawequal(L, -1, LUA_GLOBALSINDEX);
    const int environment = Store(view, L, -1);
    lua_pop(L, 1);  /* remove the environment */
    struct Scope {
        const char* name;
        const char* hint;
        VariableHandle handle;
        bool expensive;
    };
    std::vector<Scope> scopes = {
        {"Locals", "locals", {VariableHandle::Kind::kLocals, level, 0}, false},
        {"Upvalues", nullptr, {VariableHandle::Kind::kUpvalues, level, 0}, false},
        {ownEnvironment ? "Environment" : "Globals", nullptr, {VariableHandle::Kind::kValue, level, environment}, true},
    };
    if (ownEnvironment) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        const int globals = Store(view, L, -1);
        lua_pop(L, 1);  /* remove the globals */
        scopes.push_back({"Globals", nullptr, {VariableHandle::Kind::kValue, level, globals}, true});
    }
    request.body.Key("scopes");
    request.body.BeginArray();
    for (const Scope& scope : scopes) {
        request.body.BeginObject();
        request.body.Field("name", scope.name);
        if (scope.hint != nullptr) request.body.Field("presentationHint", scope.hint);
        request.body.Field("variablesReference", view.HandleFor(scope.handle));
        request.body.Field("expensive", scope.expensive);
        request.body.EndObject();
    }
    request.body.EndArray();
}

void VariablesRequest(CRequest& request) {
    CStopView& view = request.session.StopView();
    const VariableHandle handle = view.HandleOf(request.arguments.Integer("variablesReference", 0));
    lua_State* L = view.Thread();
    WriteAll(request.body, handle.kind == VariableHandle::Kind::kValue
                               ? TableVariables(view, L, handle.valueIndex, request.arguments)
                               : FrameVariables(view, L, handle));
}

void EvaluateRequest(CRequest& request) {
    CSession& session = request.session;
    CStopView& view = session.StopView();
    lua_State* L = view.Thread();
    lua_Debug ar;
    lua_Debug* frame = nullptr;
    if (request.arguments.Has("frameId")) {
        ar = FrameAt(L, view.LevelOf(request.arguments.Integer("frameId", 0)));
        frame = &ar;
    }
    PushEvaluated(session, L, frame, request.arguments.String("expression"), request.arguments.String("context"));
    WriteResult(request.body, "result", Show(view, L, "result", -1));
    lua_pop(L, 1);  /* remove the result */
}

// The new value is an expression evaluated in the handle's frame (the
// stop's first frame for a table's fields).
void SetVariableRequest(CRequest& request) {
    CSession& session = request.session;
    CStopView& view = session.StopView();
    const VariableHandle handle = view.HandleOf(request.arguments.Integer("variablesReference", 0));
    const std::string name = request.arguments.String("name");
    lua_State* L = view.Thread();
    lua_Debug ar = FrameAt(L, handle.kind == VariableHandle::Kind::kValue ? view.FirstLevel() : handle.level);
    PushEvaluated(session, L, &ar, request.arguments.String("value"), "setVariable");
    if (!Assign(view, L, handle, name)) throw RequestFailure{"no variable " + name + " here"};
    WriteResult(request.body, "value", Show(view, L, name, -1));
    lua_pop(L, 1);  /* remove the value */
}

void SourceRequest(CRequest& request) {
    long long reference = request.arguments.Integer("sourceReference", 0);
    if (reference == 0) {
        const CArguments source(request.arguments.Member("source"), "source.");
        reference = source.Integer("sourceReference", 0);
    }
    const std::string* chunk = request.session.Sources().ChunkOf(reference);
    if (chunk == nullptr) throw RequestFailure{"no such source"};
    std::string content;
    if (!CSourceCatalog::ReadChunkText(*chunk, content)) throw RequestFailure{"cannot read " + chunk->substr(1)};
    request.body.Field("content", content);
    request.body.Field("mimeType", "text/x-lua");
}

}  // namespace Dap
}  // namespace Qel
