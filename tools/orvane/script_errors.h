// What the runner learns of script errors: every error that reaches the
// library's handler comes through the error observer, so that the exit status
// can tell a failed run; in batch mode each is printed as lua prints it and
// the library is asked to skip the console, the crash report and its own
// printing of the message.
#pragma once

#include "orvane/OrvaneExtensions.h"

namespace OrvaneRunner {

class ScriptErrors {
public:
    explicit ScriptErrors(bool batch) : batchMode(batch) {}

    // Installs this object as the process's error observer; false when the
    // library behind host offers none.
    bool Install(Qel::IOrvane* host);
    void Remove(Qel::IOrvane* host);

    // How many errors the observer has seen; a protected call of the runner
    // compares it before and after to learn whether the library saw its error.
    int ObservedCount() const { return observedCount; }
    // Marks the run as failed for an error the observer did not see.
    void NoteFailure() { failed = true; }

    bool RunFailed() const { return failed; }
    bool Batch() const { return batchMode; }
    // In batch mode the first error ends the run, as in lua.
    bool StopRequested() const { return batchMode && failed; }

private:
    static int Observe(const Qel::ScriptError* error, void* self);

    bool batchMode;
    bool failed = false;
    int observedCount = 0;
};

}  // namespace OrvaneRunner
