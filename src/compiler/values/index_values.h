// compiler/values/index_values.h - the positions of a tensor or jagged array as values.
//
// A position of a one-dimensional array is an integer; any other position is
// a tuple of integers (the empty tuple for a 0-dimensional tensor).
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::ast {
struct TensorLikeSpec;
struct IndicesDict;
}  // namespace tovelin::ast

namespace tovelin::compiler {

//! The positions of a jagged array's leaves, rows in order, depth first.
class JaggedIndexValues final : public ValueStream {
public:
    JaggedIndexValues(ValueJagged array, size_t dims);
    std::optional<EvalValue> next() override;
    ValueStreamPtr clone_box() const override { return std::make_unique<JaggedIndexValues>(*this); }

private:
    ValueJagged m_array;
    //! The paths still to visit, the next one last.
    std::vector<model::IndexBuf> m_todo;
    size_t m_dims;
};

//! The number of dimensions of an array type.
size_t spec_dimensions(const ast::TensorLikeSpec& spec);

//! `indices()` of an operand: the stream of its positions (computed as they
//! are read for a tensor); a neutral operand gives the neutral term.
Result<EvalValue, CompilerError> eval_indices(const ast::IndicesDict& dict, EvalValue operand);

}  // namespace tovelin::compiler
