// The probe slot of base/span_probes.h.
#include "base/span_probes.h"

namespace Qel {

const SpanProbes* activeSpanProbes = nullptr;

}  // namespace Qel
