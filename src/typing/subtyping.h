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
using TypeRule = bool (*)(Type& t);

//! `RangeNat` whose bound is the constant 2 becomes the static binary scalar.
bool binary_range_rule(Type& t);
//! The element of a to-stream conversion of a static natural `x` becomes `RangeNat{x}`.
bool natural_range_element_rule(Type& t);
//! The element of the label set of a category label `L` becomes `CategoryLabel{L}`.
bool category_label_element_rule(Type& t);

//! The rule lists in use: the full list (equivalence and the resolvers) and
//! the reduced list (join and meet).
enum class RuleList : uint8_t { Full, Reduced };

//! The children (tuple components, stream elements, arrow and comparison sides,
//! dictionary keys and values; not array shapes or elements) first, then the
//! node itself in passes until no rule applies.
Type normalize_type(Type t, RuleList rules);

// ---- order -----------------------------------------------------------------------------------

bool equiv(const Type& a, const Type& b);

//! 0 equivalent, 1 `a` strict supertype, -1 `a` strict subtype, -2 incomparable.
int8_t compare(const Type& a, const Type& b);
//! `compare(a, b)` is 0 or -1.
inline bool is_subtype(const Type& a, const Type& b) {
    int8_t c = compare(a, b);
    return c == 0 || c == -1;
}

//! The least common supertype, or none.
std::optional<Type> join(const Type& a, const Type& b);
//! The greatest common subtype, or none.
std::optional<Type> meet(const Type& a, const Type& b);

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

std::optional<std::vector<TypeBox>> meet_type_lists(const std::vector<TypeBox>& a, const std::vector<TypeBox>& b);
std::optional<std::vector<TypeBox>> join_type_lists(const std::vector<TypeBox>& a, const std::vector<TypeBox>& b);

//! `Stream` of the meet of the elements, or of `Bottom` when there is none or it is empty.
Type meet_streams(const LocType& a, const LocType& b);
//! The same with the type carried by the expression `x` as second element.
Type meet_stream_with_expr_type(const LocType& e, const ExprBox& x);

Type total_dict(LocType key, LocType value);
Type partial_dict(LocType key, LocType value);

//! A scalar, a total dictionary of scalars or an array of scalars (each below dynamic float).
bool is_float_valued(const Expr& x);

//! A dynamic scalar occurs in the type (array elements, tuple components,
//! stream elements, arrow and comparison sides, dictionary keys and values,
//! the type of an element-of set; never array shapes or range bounds).
bool contains_decision_variables(const Type& t);

// ---- located lattice operations and node builders ------------------------------------------

std::optional<LocType> join_located(const LocType& a, const LocType& b);
std::optional<LocType> meet_located(const LocType& a, const LocType& b);
std::optional<TypeBox> join_boxed(const TypeBox& a, const TypeBox& b);
std::optional<TypeBox> meet_boxed(const TypeBox& a, const TypeBox& b);

//! `a`'s strings in order, then `b`'s strings that `a` lacks, in `b`'s order.
Type::LiteralString union_literal_variants(const Type::LiteralString& a, const Type::LiteralString& b);
//! `a`'s strings that `b` holds, in `a`'s order (possibly none).
Type::LiteralString intersect_literal_variants(const Type::LiteralString& a, const Type::LiteralString& b);

template <typename D>
ast::WithTypeAndDictionary<D> typed_ext(Type type, D dict) {
    return ast::WithTypeAndDictionary<D>{ast::Rc<Type>(std::move(type)), ast::Rc<D>(std::move(dict)),
                                         ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
}

//! The element-of type of the two sets combined by `op` (Or for a join, And for a
//! meet); the new set's type is the join of the two set types. None when the
//! sets do not combine into a stream.
std::optional<Type> combine_element_of(const Type::ElementOf& a, const Type::ElementOf& b, ast::BinaryLogicalOp op);
//! The natural range whose bound is `op` (Max for a join, Min for a meet) of the two bounds.
Type::RangeNat combine_range_bounds(const Type::RangeNat& a, const Type::RangeNat& b, ast::BinaryNumericOp op);

Expr binary_logical_node(ast::Located<ast::BinaryLogicalOp> op, ExprBox lhs, ExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryLogicalDict> ext);
Expr binary_numeric_node(ast::Located<ast::BinaryNumericOp> op, ExprBox lhs, ExprBox rhs,
                         ast::WithTypeAndDictionary<ast::BinaryNumericDict> ext);
Expr unary_numeric_node(ast::Located<ast::UnaryNumericOp> op, ExprBox arg,
                        ast::WithTypeAndDictionary<ast::UnaryNumericDict> ext);

}  // namespace tovelin::typing
