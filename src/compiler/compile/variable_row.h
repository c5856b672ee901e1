// compiler/compile/variable_row.h - one decision variable element as the instance records it.
//
// The namespace fills one row per element, reusing its buffers from element
// to element; the bytes writer encodes it straight into the instance and the
// instance road makes its vesk::DecisionVariable of it, so both read the
// same fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/bound.h"

namespace tovelin::compiler {

struct VariableRow {
    uint64_t id = 0;
    vesk::Kind kind = vesk::Kind::Continuous;
    //! The bound after the kind's normalisation.
    double lower = 0.0;
    double upper = 0.0;
    std::optional<double> substituted;
    std::string_view name;
    std::vector<int64_t> subscripts;
    //! The value of the "subscripts" parameter: the element's key tuple as JSON.
    std::string subscripts_json;
    const std::optional<std::string>* description = nullptr;
};

}  // namespace tovelin::compiler
