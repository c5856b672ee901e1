// ast/node_kinds.h - the kinds of expression and type nodes, listed once.
//
// Each list is an X-macro over the node kinds in variant order: AstExpr's and
// AstType's variants, their converting constructors and the enumerations
// ExprKind and TypeKind are generated from it. Switches over a kind name every
// enumerator and have no `default:`, so that a new kind is flagged by -Wswitch
// in each of them.
#pragma once

#include <cstdint>
#include <variant>

// The expression node kinds (the nested structs of AstExpr).
#define TOVELIN_EXPR_KINDS(X)                                                                                    \
    X(Literal)                                                                                                   \
    X(FVar)                                                                                                      \
    X(BVar)                                                                                                      \
    X(Sig)                                                                                                       \
    X(Tuple)                                                                                                     \
    X(List)                                                                                                      \
    X(Dict)                                                                                                      \
    X(Slice)                                                                                                     \
    X(Lam)                                                                                                       \
    X(App)                                                                                                       \
    X(IterCategoryLabels)                                                                                        \
    X(CategoryLabelCount)                                                                                        \
    X(OverloadedShapeOp)                                                                                         \
    X(OverloadedUnaryNumeric)                                                                                    \
    X(OverloadedUnaryLogical)                                                                                    \
    X(OverloadedBinaryLogical)                                                                                   \
    X(OverloadedBinaryNumeric)                                                                                   \
    X(OverloadedComparison)                                                                                      \
    X(OverloadedNumericFold)                                                                                     \
    X(FoldTensorLike)                                                                                            \
    X(Map)                                                                                                       \
    X(Roll)                                                                                                      \
    X(Filter)                                                                                                    \
    X(FlatMap)                                                                                                   \
    X(Rows)                                                                                                      \
    X(Indices)                                                                                                   \
    X(Enumerate)                                                                                                 \
    X(NDEnumerate)                                                                                               \
    X(Subscript)                                                                                                 \
    X(ToStream)                                                                                                  \
    X(Unique)                                                                                                    \
    X(DictOp)                                                                                                    \
    X(Range)                                                                                                     \
    X(GenArray)                                                                                                  \
    X(GenDict)

// The type node kinds (the nested structs of AstType).
#define TOVELIN_TYPE_KINDS(X) \
    X(Bool)                   \
    X(String)                 \
    X(LiteralString)          \
    X(CategoryLabel)          \
    X(Scalar)                 \
    X(Tensor)                 \
    X(Jagged)                 \
    X(Tuple)                  \
    X(Stream)                 \
    X(Arrow)                  \
    X(Comparison)             \
    X(RangeNat)               \
    X(ElementOf)              \
    X(Slice)                  \
    X(Bottom)                 \
    X(PartialDict)            \
    X(TotalDict)

// The kinds of literal (the nested structs of AstLiteral).
#define TOVELIN_LITERAL_KINDS(X) \
    X(Integer)                   \
    X(Float)                     \
    X(String)                    \
    X(Bool)

// `, Kind` - with a leading `void`, turns a kind list into a template argument list.
#define TOVELIN_COMMA_KIND(K) , K

namespace tovelin::ast::detail {

// VariantOf<void, A, B, ...>::type is std::variant<A, B, ...>.
template <typename Void, typename... Kinds>
struct VariantOf {
    using type = std::variant<Kinds...>;
};

}  // namespace tovelin::ast::detail

namespace tovelin::ast {

#define TOVELIN_KIND_ENUMERATOR(K) K,
//! The kind of an expression node (AstExpr::kind()).
enum class ExprKind : uint8_t { TOVELIN_EXPR_KINDS(TOVELIN_KIND_ENUMERATOR) };
//! The kind of a type node (AstType::kind()).
enum class TypeKind : uint8_t { TOVELIN_TYPE_KINDS(TOVELIN_KIND_ENUMERATOR) };
//! The kind of a literal (AstLiteral::kind()).
enum class LiteralKind : uint8_t { TOVELIN_LITERAL_KINDS(TOVELIN_KIND_ENUMERATOR) };
#undef TOVELIN_KIND_ENUMERATOR

}  // namespace tovelin::ast
