// common/usable_cpus.cpp - the CPUs the process may run on.
#include "common/usable_cpus.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tovelin {

// Asks Linux for the calling thread's affinity mask, and falls back to the hardware thread count,
// then to 1.
size_t usable_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Also fails where the kernel's mask is wider than cpu_set_t.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
#endif
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}

}  // namespace tovelin
