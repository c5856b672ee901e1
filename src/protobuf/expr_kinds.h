// protobuf/expr_kinds.h - the member of ExprNode's one-of that each expression kind is written as.
//
// The wire's members are not the expression kinds: several kinds share a member
// (told apart by the member's own `kind` field), a signature has none, and the
// numbering is the wire's own. So the correspondence is an explicit table with
// one row per kind of TOVELIN_EXPR_KINDS, checked against that list: a kind
// added to the list fails to compile here until it has its row.
#pragma once

#include <array>
#include <cstddef>

#include "ast/node_kinds.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

struct WireExprKind {
    ast::ExprKind kind;
    ExprKindIndex member;  //!< Unset: the kind is never written
};

#define TOVELIN_WIRE_COUNT_KIND(K) +1
inline constexpr size_t kExprKindCount = 0 TOVELIN_EXPR_KINDS(TOVELIN_WIRE_COUNT_KIND);
#undef TOVELIN_WIRE_COUNT_KIND

//! In the order of TOVELIN_EXPR_KINDS.
inline constexpr std::array<WireExprKind, kExprKindCount> kWireExprKinds{{
    {ast::ExprKind::Literal, ExprKindIndex::Literal},
    {ast::ExprKind::FVar, ExprKindIndex::FVar},
    {ast::ExprKind::BVar, ExprKindIndex::BVar},
    {ast::ExprKind::Sig, ExprKindIndex::Unset},  // refused by the writer
    {ast::ExprKind::Tuple, ExprKindIndex::Tuple},
    {ast::ExprKind::List, ExprKindIndex::List},
    {ast::ExprKind::Dict, ExprKindIndex::Dict},
    {ast::ExprKind::Slice, ExprKindIndex::Slice},
    {ast::ExprKind::Lam, ExprKindIndex::Lambda},
    {ast::ExprKind::App, ExprKindIndex::App},
    {ast::ExprKind::IterCategoryLabels, ExprKindIndex::IterCategoryLabels},
    {ast::ExprKind::CategoryLabelCount, ExprKindIndex::CategoryLabelCount},
    {ast::ExprKind::OverloadedShapeOp, ExprKindIndex::ArrayOp},  // LenAt for the length along one axis
    {ast::ExprKind::OverloadedUnaryNumeric, ExprKindIndex::UnaryNumeric},
    {ast::ExprKind::OverloadedUnaryLogical, ExprKindIndex::UnaryLogical},
    {ast::ExprKind::OverloadedBinaryLogical, ExprKindIndex::BinaryLogical},
    {ast::ExprKind::OverloadedBinaryNumeric, ExprKindIndex::BinaryNumeric},
    {ast::ExprKind::OverloadedComparison, ExprKindIndex::Comparison},
    {ast::ExprKind::OverloadedNumericFold, ExprKindIndex::NumericFold},
    {ast::ExprKind::FoldTensorLike, ExprKindIndex::TensorFold},
    {ast::ExprKind::Map, ExprKindIndex::ArrayApplication},
    {ast::ExprKind::Roll, ExprKindIndex::Roll},
    {ast::ExprKind::Filter, ExprKindIndex::ArrayApplication},
    {ast::ExprKind::FlatMap, ExprKindIndex::ArrayApplication},
    {ast::ExprKind::Rows, ExprKindIndex::ArrayOp},
    {ast::ExprKind::Indices, ExprKindIndex::ArrayOp},
    {ast::ExprKind::Enumerate, ExprKindIndex::Enumerate},
    {ast::ExprKind::NDEnumerate, ExprKindIndex::NdEnumerate},
    {ast::ExprKind::Subscript, ExprKindIndex::Subscript},
    {ast::ExprKind::ToStream, ExprKindIndex::ArrayOp},
    {ast::ExprKind::Unique, ExprKindIndex::Unique},
    {ast::ExprKind::DictOp, ExprKindIndex::DictOp},
    {ast::ExprKind::Range, ExprKindIndex::Range},
    {ast::ExprKind::GenArray, ExprKindIndex::GenArray},
    {ast::ExprKind::GenDict, ExprKindIndex::GenDict},
}};

#define TOVELIN_WIRE_ROW_CHECK(K)                                                                  \
    static_assert(kWireExprKinds[static_cast<size_t>(ast::ExprKind::K)].kind == ast::ExprKind::K, \
                  "kWireExprKinds has no row for the expression kind " #K " at its place in the list");
TOVELIN_EXPR_KINDS(TOVELIN_WIRE_ROW_CHECK)
#undef TOVELIN_WIRE_ROW_CHECK

//! The member that an expression of kind `k` is written as.
constexpr ExprKindIndex wire_member(ast::ExprKind k) { return kWireExprKinds[static_cast<size_t>(k)].member; }

}  // namespace tovelin::protobuf
