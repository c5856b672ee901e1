// common/finite_float.h - a 64-bit float with finite operations.
//
// The value is never NaN (infinities are allowed); whoever builds one checks
// that. Two values are equal under plain numeric equality, so 0.0 and -0.0 are
// one value.
#pragma once

namespace tovelin {

struct F64WithFinF64Ops {
    double value = 0.0;
    friend bool operator==(F64WithFinF64Ops a, F64WithFinF64Ops b) { return a.value == b.value; }
};

}  // namespace tovelin
