// The Lua workloads that the memory pool benchmark runs: an empty script
// (start-up cost), five allocation-heavy scripts, the project's earlier
// benchmark workloads, and blocks that keep growing past the largest class.
#pragma once

#include <cstddef>

namespace PoolBench {

enum class WorkloadSet { Startup, AllocationHeavy, ProjectBench, Growth };

struct Workload {
    const char* name;
    WorkloadSet set;
    const char* source;  // a chunk that returns a checksum
};

extern const Workload kWorkloads[];
extern const std::size_t kWorkloadCount;

}  // namespace PoolBench
