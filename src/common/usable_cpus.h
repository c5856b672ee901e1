// common/usable_cpus.h - the CPUs the process may run on.
#pragma once

#include <cstddef>

namespace tovelin {

//! The CPUs the process may run on (its affinity mask): a process pinned to a
//! few of them gains nothing from more threads than those. The machine's
//! where the mask cannot be read; at least 1.
size_t usable_cpus();

}  // namespace tovelin
