// typing/overload/resolvers.h - the resolvers of the overloaded numeric,
// logical and comparison operators.
//
// A resolver takes the already inferred operand types and returns the node's
// type with the instance it chose, or a type error. Operand types are read,
// never changed; errors start without frames, and each recursive level that
// an error leaves appends its own frame (innermost first).
#pragma once

#include <optional>
#include <utility>

#include "typing/overload/instances.h"
#include "typing/type_error.h"

namespace tovelin::typing::overload {

template <typename I>
using Resolution = TypingResult<std::pair<TType, I>>;

//! Scalars and natural ranges combine by the scalar rule; arrays, dictionaries
//! and scalars combine element by element with nested instances. Frame
//! `CheckBinaryNumericOp` on every failing level.
Resolution<BinaryNumericDict> resolve_binary_numeric(const TType& lhs, const TType& rhs, ast::BinaryNumericOp op,
                                                         const ast::SourceSpan& loc);

//! The scalar case alone: a scalar or a natural range, else none. No normalisation.
std::optional<std::pair<TType, ast::UnaryNumericDict>> resolve_scalar_unary_numeric(const TType& t,
                                                                                    ast::UnaryNumericOp op);
//! Scalars and ranges, lifted over tensor and jagged levels. Frame
//! `CheckUnaryNumericOp` on every failing level.
Resolution<ast::UnaryNumericDict> resolve_unary_numeric(const TType& t, ast::UnaryNumericOp op,
                                                        const ast::SourceSpan& loc);

//! Booleans, or streams as sets (meet for `And`/`Diff`, join for `Or`/`Xor` of
//! the elements). The caller normalises the operand types; no frame is added.
Resolution<ast::BinaryLogicalDict> resolve_binary_logical(const TType& lhs, const TType& rhs, ast::BinaryLogicalOp op,
                                                          const ast::SourceSpan& loc);

//! The comparison overload of two operand types; errors carry no frame of this level.
Resolution<DynamicComparisonInstance> resolve_comparison(const TType& lhs, const TType& rhs, ast::ComparisonOp op,
                                                 const ast::SourceSpan& loc);
//! `resolve_comparison` with a `CheckComparison` frame added on failure.
Resolution<DynamicComparisonInstance> check_comparison(const TType& lhs, const TType& rhs, ast::ComparisonOp op,
                                               const ast::SourceSpan& loc);
//! The compact instance; fails (E-TE0507) at a leaf that is not a static scalar or a range.
TypingResult<StaticComparisonInstance> into_static(DynamicComparisonInstance instance);
//! What a typed comparison stores: when neither operand type holds a decision
//! variable, the type `Bool` with the compact `Static` instance, else the
//! comparison type with the `Dynamic` one. Failures carry the frame of
//! `check_comparison`.
Resolution<ComparisonDict> comparison_dict(const TType& lhs, const TType& rhs, ast::ComparisonOp op,
                                           const ast::SourceSpan& loc);

}  // namespace tovelin::typing::overload
