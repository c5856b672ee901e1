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

//! Field numbers of the instance's decision variable message and of its bound.
namespace variable_fields {
inline constexpr uint32_t kId = 1;
inline constexpr uint32_t kKind = 2;
inline constexpr uint32_t kBound = 3;
inline constexpr uint32_t kName = 4;
inline constexpr uint32_t kSubscripts = 5;
inline constexpr uint32_t kParameters = 6;
inline constexpr uint32_t kDescription = 7;
inline constexpr uint32_t kSubstituted = 8;
inline constexpr uint32_t kLower = 1;
inline constexpr uint32_t kUpper = 2;
//! The key of the one parameter every record has.
inline constexpr std::string_view kSubscriptsKey = "subscripts";
}  // namespace variable_fields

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
