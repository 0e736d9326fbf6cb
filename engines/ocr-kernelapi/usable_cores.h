// How many cores this process may use: the CPUs its affinity mask lets it
// run on (taskset, a container's cpuset), within the CPU quota of its
// control group (a container's CPU limit). The worker pool is sized to it,
// so that a process held to two cores runs two workers, not one per core of
// the machine: more would only load more recognisers and take turns.
#pragma once

#include <string_view>

namespace qv::kernel {

// At least 1.
unsigned usableCores();

// The cores a cgroup v2 `cpu.max` text allows ("QUOTA PERIOD" in
// microseconds, rounded up; "max PERIOD": no limit): 0 for no limit or a
// text that is not of that form.
unsigned coresOfCpuMax(std::string_view cpuMax);

}  // namespace qv::kernel
