// The library's side of the extension table (orvane/OrvaneExtensions.h): the
// table itself and the process's error observer, read by the error handler.
#pragma once

#include "orvane/OrvaneExtensions.h"

namespace Qel {

// Publishes the extension table in L's registry.
void PublishExtensions(lua_State* L);

// The table itself, for the C interface.
const OrvaneExtensions& Extensions();

// The installed error observer and its user data; observer is null when none.
struct ErrorObserverSlot {
    ScriptErrorObserver observer;
    void* userData;
};
const ErrorObserverSlot& GetErrorObserver();

}  // namespace Qel
