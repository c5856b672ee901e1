// typing/subtyping.h - the order of types: normalisation, equivalence,
// comparison, join and meet, and the building blocks they share.
//
// `a` is a subtype of `b` exactly when the join of `a` and `b` is equivalent
// to `b`; equivalence compares normalised types structurally. None of these
// operations reports an error: two types without a common supertype or
// subtype give no result. Every located part they build carries no span; a
// part taken over from an operand keeps its own. Operands are never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "typing/typed.h"

namespace tovelin::typing {

// ---- normalisation -------------------------------------------------------------------------

//! A rewrite rule: rewrites `t` in place and reports true, or leaves it and reports false.
using TypeRule = bool (*)(TType& t);

//! `RangeNat` whose bound is the constant 2 becomes the static binary scalar.
bool binary_range_rule(TType& t);
//! The element of a to-stream conversion of a static natural `x` becomes `RangeNat{x}`.
bool natural_range_element_rule(TType& t);
//! The element of the label set of a category label `L` becomes `CategoryLabel{L}`.
bool category_label_element_rule(TType& t);

//! The rule lists in use: the full list (equivalence and the resolvers) and
//! the reduced list (join and meet).
enum class RuleList : uint8_t { Full, Reduced };

//! The children (tuple components, stream elements, arrow and comparison sides,
//! dictionary keys and values; not array shapes or elements) first, then the
//! node itself in passes until no rule applies.
TType normalize_type(TType t, RuleList rules);

// ---- order -----------------------------------------------------------------------------------

bool equiv(const TType& a, const TType& b);

//! 0 equivalent, 1 `a` strict supertype, -1 `a` strict subtype, -2 incomparable.
int8_t compare(const TType& a, const TType& b);
//! `compare(a, b)` is 0 or -1.
inline bool is_subtype(const TType& a, const TType& b) {
    int8_t c = compare(a, b);
    return c == 0 || c == -1;
}

//! The least common supertype, or none.
std::optional<TType> join(const TType& a, const TType& b);
//! The greatest common subtype, or none.
std::optional<TType> meet(const TType& a, const TType& b);

// ---- building blocks ----------------------------------------------------------------------

std::optional<Dim> meet_dim(const Dim& a, const Dim& b);
std::optional<Dim> join_dim(const Dim& a, const Dim& b);
//! No result when the lengths differ or one pair of dimensions has none.
std::optional<Shape> meet_shapes(const Shape& a, const Shape& b);
std::optional<Shape> join_shapes(const Shape& a, const Shape& b);

//! Shapes met dimension by dimension; elements without meet become `Bottom`.
std::optional<TensorSpec> meet_array_specs(const TensorSpec& a, const TensorSpec& b);
std::optional<JaggedSpec> meet_array_specs(const JaggedSpec& a, const JaggedSpec& b);
//! Shapes joined dimension by dimension; elements must have a join.
std::optional<TensorSpec> join_array_specs(const TensorSpec& a, const TensorSpec& b);
std::optional<JaggedSpec> join_array_specs(const JaggedSpec& a, const JaggedSpec& b);

std::optional<std::vector<TTypeBox>> meet_type_lists(const std::vector<TTypeBox>& a, const std::vector<TTypeBox>& b);
std::optional<std::vector<TTypeBox>> join_type_lists(const std::vector<TTypeBox>& a, const std::vector<TTypeBox>& b);

//! `Stream` of the meet of the elements, or of `Bottom` when there is none or it is empty.
TType meet_streams(const TLocatedType& a, const TLocatedType& b);
//! The same with the type carried by the expression `x` as second element.
TType meet_stream_with_expr_type(const TLocatedType& e, const TExprBox& x);

TType total_dict(TLocatedType key, TLocatedType value);
TType partial_dict(TLocatedType key, TLocatedType value);

//! A scalar, a total dictionary of scalars or an array of scalars (each below dynamic float).
bool is_float_valued(const TExpr& x);

//! A dynamic scalar occurs in the type (array elements, tuple components,
//! stream elements, arrow and comparison sides, dictionary keys and values,
//! the type of an element-of set; never array shapes or range bounds).
bool contains_decision_variables(const TType& t);

// ---- located lattice operations and node builders ------------------------------------------

std::optional<TLocatedType> join_located(const TLocatedType& a, const TLocatedType& b);
std::optional<TLocatedType> meet_located(const TLocatedType& a, const TLocatedType& b);
std::optional<TTypeBox> join_boxed(const TTypeBox& a, const TTypeBox& b);
std::optional<TTypeBox> meet_boxed(const TTypeBox& a, const TTypeBox& b);

//! `a`'s strings in order, then `b`'s strings that `a` lacks, in `b`'s order.
TType::LiteralString union_literal_variants(const TType::LiteralString& a, const TType::LiteralString& b);
//! `a`'s strings that `b` holds, in `a`'s order (possibly none).
TType::LiteralString intersect_literal_variants(const TType::LiteralString& a, const TType::LiteralString& b);

template <typename D>
ast::WithTypeAndDictionary<D> typed_ext(TType type, D dict) {
    return ast::WithTypeAndDictionary<D>{ast::Rc<TType>(std::move(type)), ast::Rc<D>(std::move(dict)),
                                         ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
}

//! The element-of type of the two sets combined by `op` (Or for a join, And for a
//! meet); the new set's type is the join of the two set types. None when the
//! sets do not combine into a stream.
std::optional<TType> combine_element_of(const TType::ElementOf& a, const TType::ElementOf& b, ast::BinaryLogicalOp op);
//! The natural range whose bound is `op` (Max for a join, Min for a meet) of the two bounds.
TType::RangeNat combine_range_bounds(const TType::RangeNat& a, const TType::RangeNat& b, ast::BinaryNumericOp op);

TExpr binary_logical_node(ast::Located<ast::BinaryLogicalOp> op, TExprBox lhs, TExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryLogicalDict> ext);
TExpr binary_numeric_node(ast::Located<ast::BinaryNumericOp> op, TExprBox lhs, TExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryNumericDict> ext);
TExpr unary_numeric_node(ast::Located<ast::UnaryNumericOp> op, TExprBox arg,
                        ast::WithTypeAndDictionary<ast::UnaryNumericDict> ext);

}  // namespace tovelin::typing
