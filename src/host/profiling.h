// The host's side of the profiling extensions (orvane/OrvaneExtensions.h):
// a profile of the process's VM with the pool's byte counters, the frame
// observer that goes with it, and frame-paced collection.
#pragma once

#include "orvane/OrvaneExtensions.h"

namespace Qel {

int StartHostProfile(const ProfileOptions* options);
int StopHostProfile();
int WriteHostProfile(const char* path);
int TakeHostProfile(int format, ProfileSink sink, void* userData);
int SetHostCollectionBudget(int microseconds);

// DoFile's and DoString's spans; what costs nothing while no profile runs.
void LoadSpanBegins(const char* what, const char* name);
bool IsProfiling();
void LoadSpanEnds();

// The host is being released: the profile stops (and is kept), the pacing
// lets go of the VM.
void EndProfilingOfHost();

}  // namespace Qel
