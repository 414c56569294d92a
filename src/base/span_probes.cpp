// The probe slot and the armed-step count of base/span_probes.h.
#include "base/span_probes.h"

namespace Qel {

const SpanProbes* activeSpanProbes = nullptr;

namespace {
int armedSteps = 0;  // only the thread that runs Lua changes and reads it
}  // namespace

void CountArmedStep(int change) { armedSteps += change; }

bool IsAnyStepArmed() { return armedSteps > 0; }

}  // namespace Qel
