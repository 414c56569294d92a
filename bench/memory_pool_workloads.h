// The Lua workloads that the memory pool benchmark runs: an empty script
// (start-up cost), five allocation-heavy scripts, and the project's earlier
// benchmark workloads.
#pragma once

#include <cstddef>

namespace PoolBench {

enum class WorkloadSet { Startup, AllocationHeavy, ProjectBench };

struct Workload {
    const char* name;
    WorkloadSet set;
    const char* source;  // a chunk that returns a checksum
};

extern const Workload kWorkloads[];
extern const std::size_t kWorkloadCount;

}  // namespace PoolBench
