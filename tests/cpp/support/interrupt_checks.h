// tests/cpp/support/interrupt_checks.h - counting the interrupt checks that a piece of work runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/interrupt.h"

namespace tovelin::test_support {

//! While it lives, the installed interrupt check counts its runs and never
//! asks to stop; none is installed afterwards.
class CountedInterruptChecks {
public:
    CountedInterruptChecks() {
        s_checks = 0;
        set_interrupt_check(&count);
    }
    ~CountedInterruptChecks() { set_interrupt_check(nullptr); }
    CountedInterruptChecks(const CountedInterruptChecks&) = delete;
    CountedInterruptChecks& operator=(const CountedInterruptChecks&) = delete;
    uint64_t checks() const { return s_checks.load(); }

private:
    static bool count() {
        ++s_checks;
        return false;
    }
    static inline std::atomic<uint64_t> s_checks{0};
};

}  // namespace tovelin::test_support
