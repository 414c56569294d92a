// Locals, upvalues and environment of a call level, read with the debug
// interface alone. The visible locals are found without a list of names: a
// local is visible when no later local has its name, which costs a second
// walk but no allocation (a function has at most 200 locals).
#include "debugger/frame_variables.h"

#include <cstring>

namespace Qel {

namespace {

bool IsTemporary(const char* name) { return name[0] == '('; }

// Whether a local after n in frame ar has name.
bool IsShadowed(lua_State* L, lua_Debug* ar, int n, const char* name) {
    const char* later;
    for (int i = n + 1; (later = lua_getlocal(L, ar, i)) != nullptr; ++i) {
        lua_pop(L, 1);  /* remove the value */
        if (std::strcmp(later, name) == 0) return true;
    }
    return false;
}

bool IsVisibleLocal(lua_State* L, lua_Debug* ar, int n, const char* name) {
    return !IsTemporary(name) && !IsShadowed(L, ar, n, name);
}

}  // namespace

void ForEachLocal(lua_State* L, lua_Debug* ar, LocalSelection selection, VariableVisitor visit,
                  void* context) {
    const char* name;
    for (int n = 1; (name = lua_getlocal(L, ar, n)) != nullptr; ++n) {
        if (selection == LocalSelection::kVisible) {
            lua_pop(L, 1);  /* the shadow test walks the later locals */
            if (!IsVisibleLocal(L, ar, n, name)) continue;
            lua_getlocal(L, ar, n);
        }
        const bool goOn = visit(L, name, n, context);
        lua_pop(L, 1);  /* remove the value */
        if (!goOn) return;
    }
}

void ForEachUpvalue(lua_State* L, int functionIndex, LocalSelection selection, VariableVisitor visit,
                    void* context) {
    const char* name;
    for (int n = 1; (name = lua_getupvalue(L, functionIndex, n)) != nullptr; ++n) {
        const bool skipped = selection == LocalSelection::kVisible && name[0] == '\0';
        const bool goOn = skipped || visit(L, name, n, context);
        lua_pop(L, 1);  /* remove the value */
        if (!goOn) return;
    }
}

int FindLocal(lua_State* L, lua_Debug* ar, const char* name, LocalSelection selection) {
    const char* localName;
    int found = 0;
    for (int n = 1; (localName = lua_getlocal(L, ar, n)) != nullptr; ++n) {
        lua_pop(L, 1);  /* remove the value */
        if (std::strcmp(localName, name) != 0) continue;
        if (selection == LocalSelection::kAll) return n;
        if (!IsTemporary(localName)) found = n;  // a later one shadows it
    }
    return found;
}

int FindUpvalue(lua_State* L, int functionIndex, const char* name) {
    const char* upvalueName;
    for (int n = 1; (upvalueName = lua_getupvalue(L, functionIndex, n)) != nullptr; ++n) {
        lua_pop(L, 1);  /* remove the value */
        if (std::strcmp(upvalueName, name) == 0) return n;
    }
    return 0;
}

void PushFrameFunction(lua_State* L, lua_Debug* ar) {
    lua_getinfo(L, "f", ar);  /* push the frame's function */
}

void PushFrameEnvironment(lua_State* L, lua_Debug* ar) {
    PushFrameFunction(L, ar);
    lua_getfenv(L, -1);
    lua_remove(L, -2);  /* remove the function */
}

NameSource PushNamedValue(lua_State* L, lua_Debug* ar, const char* name, LocalSelection selection) {
    const int local = FindLocal(L, ar, name, selection);
    if (local != 0) {
        lua_getlocal(L, ar, local);
        return NameSource::kLocal;
    }
    PushFrameFunction(L, ar);
    const int upvalue = name[0] != '\0' ? FindUpvalue(L, -1, name) : 0;
    if (upvalue != 0) {
        lua_getupvalue(L, -1, upvalue);
        lua_remove(L, -2);  /* remove the function */
        return NameSource::kUpvalue;
    }
    lua_getfenv(L, -1);
    lua_remove(L, -2);  /* remove the function */
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);  // an interned name: allocates only for a new string
        lua_rawget(L, -2);
        lua_remove(L, -2);  /* remove the environment */
        if (!lua_isnil(L, -1)) return NameSource::kEnvironment;
    }
    lua_pop(L, 1);  /* remove the nil */
    return NameSource::kNone;
}

namespace {

struct ScopeFill {
    int scope;
};

bool SetScopeField(lua_State* L, const char* name, int, void* context) {
    const int scope = static_cast<ScopeFill*>(context)->scope;
    lua_pushvalue(L, -1);
    lua_setfield(L, scope, name);
    return true;
}

}  // namespace

void PushFrameScope(lua_State* L, lua_Debug* ar) {
    lua_newtable(L);
    ScopeFill fill = {lua_gettop(L)};
    lua_newtable(L);  /* the scope's metatable */
    if (ar == nullptr) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    } else {
        PushFrameFunction(L, ar);
        ForEachUpvalue(L, lua_gettop(L), LocalSelection::kVisible, SetScopeField, &fill);
        ForEachLocal(L, ar, LocalSelection::kVisible, SetScopeField, &fill);
        lua_getfenv(L, -1);
        lua_remove(L, -2);  /* remove the function */
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__index");
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, fill.scope);
}

}  // namespace Qel
