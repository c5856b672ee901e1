// compiler/values/subscript_selection.h - subscript values as selections of positions.
//
// A subscript of a tensor axis is resolved against the axis length into one
// index, a list of positions or the whole axis. A subscript of a jagged array
// is converted before any row length is known: one index, a slice whose
// missing bounds are filled in per row, or the whole dimension. The element
// paths reach one element directly when every subscript is a single index.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/result.h"
#include "compiler/values/eval_value.h"

namespace tovelin::ast {
struct AxisSubscript;
struct ArraySubscriptDict;
}  // namespace tovelin::ast

namespace tovelin::compiler {

//! The subscripts of one subscript expression, in source order.
using SubscriptList = absl::InlinedVector<EvalValue, 4>;

struct AxisSelection {
    struct Index {
        uint64_t index;
    };
    struct Indices {
        std::vector<uint64_t> positions;  //!< possibly past the axis length; the caller checks
    };
    struct All {};
    std::variant<Index, Indices, All> selection;
};

struct JaggedSelection {
    struct Index {
        uint64_t index;
    };
    struct Slice {
        std::optional<uint64_t> start;
        std::optional<uint64_t> end;
        std::optional<int64_t> step;
    };
    struct All {};
    std::variant<Index, Slice, All> selection;
};

//! One subscript of a tensor axis of length `length`.
Result<AxisSelection, CompilerError> eval_slice_on_axis(const ast::AxisSubscript& kind, EvalValue value,
                                                        uint64_t length);
//! One subscript of a jagged-array dimension.
Result<JaggedSelection, CompilerError> eval_slice(const ast::AxisSubscript& kind, EvalValue value);

//! start, start + step, ... while strictly below `end` (ascending) or above it
//! (descending); a step that overflows ends the list.
std::vector<int64_t> collect_stepped_range(int64_t start, int64_t end, int64_t step, bool descending);

//! The element when every subscript is one index in range; nothing when the
//! path declines (the subscript is no single element); else the error.
std::optional<Result<EvalValue, CompilerError>> tensor_element_path(const ast::ArraySubscriptDict& dict,
                                                                    const ValueTensor& array, const SubscriptList& subs);
std::optional<Result<EvalValue, CompilerError>> jagged_element_path(const ast::ArraySubscriptDict& dict,
                                                                    const ValueJagged& array, const SubscriptList& subs);

//! The text of a value inside messages.
std::string value_message_text(const EvalValue& v);
//! JaggedSubscriptOutOfBound naming every subscript.
CompilerError jagged_out_of_bound(const SubscriptList& subs);

}  // namespace tovelin::compiler
