// engine_rules/terms/term_codec.cpp - the codecs of the leaf types, the node
// builders of lists and the list codecs of the leaf element types.
#include "engine_rules/terms/term_codec.h"

#include <cstddef>

#include "ast/annotations.h"
#include "ast/latex_node.h"
#include "ast/operators.h"
#include "ast/reified.h"
#include "ast/scalar.h"
#include "common/internal_error.h"
#include "engine_rules/terms/math_ops.h"
#include "engine_rules/terms/term_codec_impl.h"
#include "engine_rules/terms/tv_expr.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine {

namespace {

using Error = ZarnicConversionError;
using zarnic::Expr;
using zarnic::Literal;
using zarnic::TermDag;
using zarnic::TermId;

constexpr std::string_view kCodecFile = "engine_rules/terms/term_codec.cpp";

// Spans name the builder's line. Each builder keeps one record and shares it
// with every expression it builds: spans are immutable, and only diagnostics
// read them.
RuleSpan codec_here(uint32_t line) { return RuleSpan::host(std::string(kCodecFile), line, 5); }

//! The string encoder, shared by strings and symbols.
Expr string_literal(std::string text) {
    // Being a function-local static, the span is built once, on the first call, and `__LINE__`
    // makes it point at this builder and not at its caller.
    static const RuleSpan span = codec_here(__LINE__);
    return Expr::lit(span, Literal::string(std::move(text)));
}

//! The literal of `term` when it is a literal of `kind`.
const Literal* literal_of(const TermDag& dag, TermId term, Literal::Kind kind) {
    // The kind is tested first because a literal is read only from a literal node. Null covers
    // both a node that is no literal and a literal of another kind, so callers need a single error
    // path.
    if (dag.kind(term) != TermDag::Kind::Lit) return nullptr;
    const Literal& literal = dag.literal(term);
    return literal.kind() == kind ? &literal : nullptr;
}

// Enumerations and records without fields are calls without arguments whose
// head is a prefix followed by the variant's name.

Expr nullary_call(std::string_view prefix, std::string_view name, const RuleSpan& span) {
    // The head is the plain concatenation of the two parts: "B" and "Pow" give BPow, "Mk" and
    // "NoExt" give MkNoExt. decode_nullary undoes exactly this, so both directions must use the
    // same prefix.
    std::string head;
    head.reserve(prefix.size() + name.size());
    head += prefix;
    head += name;
    return Expr::call(span, std::move(head), {});
}

//! The index of the variant whose head `term` has: `name_at(i)` is the name
//! of variant i of `count`. A known head with children is an arity mismatch
//! that names the variant; anything else is an unexpected term.
template <typename NameAt>
Result<size_t, Error> decode_nullary(const TermDag& dag, TermId term, std::string_view type_name,
                                     std::string_view prefix, size_t count, NameAt name_at) {
    if (dag.kind(term) == TermDag::Kind::App) {
        std::string_view head = dag.name(term);
        // The test must come before `remove_prefix`, which has undefined behaviour when asked to
        // drop more characters than the view holds. An empty prefix passes for every head, and the
        // whole head is then compared.
        if (head.starts_with(prefix)) {
            head.remove_prefix(prefix.size());
            for (size_t i = 0; i < count; ++i) {
                // The search is linear over the variants and compares whole names, so a name that
                // merely begins like a variant does not match.
                if (name_at(i) != head) continue;
                const size_t children = dag.children(term).size();
                // The error carries the name without its prefix. A term (BPow x), for instance,
                // decodes to a mismatch naming "Pow" with 0 arguments expected and 1 found.
                if (children != 0) return Err(Error(Error::ArityMismatch{std::string(head), 0, children}));
                return i;
            }
        }
    }
    // Reached by nodes that are not applications, by heads without the prefix and by names that no
    // variant has.
    return Err(unexpected_term(type_name, dag, term));
}

//! An enumeration of the tree, named as its declaration names its members.
template <typename E>
Expr encode_declared(const ast::StaticDeclaration& decl, std::string_view prefix, E value, const RuleSpan& span) {
    // The enumerator's value serves as an index into the declaration's members, so the two must
    // list the variants in the same order, starting from zero.
    return nullary_call(prefix, decl.members[static_cast<size_t>(value)].name, span);
}

// Inverse of encode_declared. The cast back is in range because decode_nullary returns only
// indices below the number of declared members, and the declaration's own name becomes the
// expected type in the error text.
template <typename E>
Result<E, Error> decode_declared(const ast::StaticDeclaration& decl, std::string_view prefix, const TermDag& dag,
                                 TermId term) {
    auto name_at = [&decl](size_t i) { return decl.members[i].name; };
    Result<size_t, Error> index = decode_nullary(dag, term, decl.name, prefix, decl.members.size(), name_at);
    if (!index.ok()) return Err(std::move(index).error());
    return static_cast<E>(*index);
}

// Each entry of an operator list expands to "+1" whatever its arguments, so a list of three
// entries gives 0 +1 +1 +1 = 3. The counts thus follow the lists when an operator is added.
#define TOVELIN_COUNT_ONE(...) +1
constexpr size_t kMathPrimOpCount = 0 TOVELIN_MATH_PRIM_OPS(TOVELIN_COUNT_ONE);
constexpr size_t kMathBinOpCount = 0 TOVELIN_MATH_BIN_OPS(TOVELIN_COUNT_ONE);
#undef TOVELIN_COUNT_ONE

template <typename Op>
Result<Op, Error> decode_math_op(std::string_view type_name, std::string_view prefix, size_t count,
                                 const TermDag& dag, TermId term) {
    // Variants are probed by casting 0, 1, 2 and so on up to the count, so the enumerators must be
    // numbered without gaps from zero; otherwise some operators could be encoded but not decoded.
    auto name_at = [](size_t i) { return variant_name(static_cast<Op>(i)); };
    Result<size_t, Error> index = decode_nullary(dag, term, type_name, prefix, count, name_at);
    if (!index.ok()) return Err(std::move(index).error());
    return static_cast<Op>(*index);
}

}  // namespace

// The term is rebuilt as an expression only to be printed. The whole subterm is rendered, so this
// belongs on error paths and not in decoding loops.
std::string term_text(const TermDag& dag, TermId term) {
    static const RuleSpan span = codec_here(__LINE__);
    return zarnic::expr_to_string(dag.term_to_expr(term, span));
}

ZarnicConversionError unexpected_term(std::string_view expected, const TermDag& dag, TermId term) {
    return Error(Error::UnexpectedTerm{std::string(expected), term_text(dag, term)});
}

// ---------------------------------------------------------------------------
// Literals.

Expr TermCodec<int64_t>::to_expr(const int64_t& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return Expr::lit(span, Literal::integer(value));
}

// No conversion between literal kinds takes place: a bool or string literal is refused here and
// does not become a number.
Result<int64_t, Error> TermCodec<int64_t>::from_term(const TermDag& dag, TermId term) {
    if (const Literal* literal = literal_of(dag, term, Literal::Kind::Int)) return literal->as_int();
    return Err(unexpected_term("int literal", dag, term));
}

// Sizes travel as the integer of the same 64-bit pattern, without a range check.
Expr TermCodec<uint64_t>::to_expr(const uint64_t& value) {
    static const RuleSpan span = codec_here(__LINE__);
    // Values of 2^63 and above come out negative: 2^64 - 1 is written as -1. Rules that compare
    // such literals as integers see the signed value.
    return Expr::lit(span, Literal::integer(static_cast<int64_t>(value)));
}

// The cast back restores the original size, so -1 decodes to 2^64 - 1. Negative literals are
// therefore accepted and become large sizes.
Result<uint64_t, Error> TermCodec<uint64_t>::from_term(const TermDag& dag, TermId term) {
    if (const Literal* literal = literal_of(dag, term, Literal::Kind::Int))
        return static_cast<uint64_t>(literal->as_int());
    return Err(unexpected_term("int literal", dag, term));
}

Expr TermCodec<bool>::to_expr(const bool& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return Expr::lit(span, Literal::boolean(value));
}

Result<bool, Error> TermCodec<bool>::from_term(const TermDag& dag, TermId term) {
    if (const Literal* literal = literal_of(dag, term, Literal::Kind::Bool)) return literal->as_bool();
    return Err(unexpected_term("bool literal", dag, term));
}

Expr TermCodec<std::string>::to_expr(const std::string& value) { return string_literal(value); }

Result<std::string, Error> TermCodec<std::string>::from_term(const TermDag& dag, TermId term) {
    if (const Literal* literal = literal_of(dag, term, Literal::Kind::String)) return literal->as_string();
    return Err(unexpected_term("string literal", dag, term));
}

// A symbol is written exactly like a string with the same text. The term does not record which one
// it was; the type the caller decodes to decides.
Expr TermCodec<Symbol>::to_expr(const Symbol& value) { return string_literal(std::string(value.str())); }

Result<Symbol, Error> TermCodec<Symbol>::from_term(const TermDag& dag, TermId term) {
    if (const Literal* literal = literal_of(dag, term, Literal::Kind::String)) return Symbol(literal->as_string());
    return Err(unexpected_term("string literal", dag, term));
}

// ---------------------------------------------------------------------------
// Enumerations and payloads without fields.

Expr TermCodec<ast::OverloadedFoldOp>::to_expr(const ast::OverloadedFoldOp& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return encode_declared(ast::kOverloadedFoldOpDeclaration, "", value, span);
}

// With an empty prefix, the head must be the bare member name. The same holds for scalar kinds,
// stages and subscript styles, so nothing in such a term but its head shows which enumeration it
// belongs to.
Result<ast::OverloadedFoldOp, Error> TermCodec<ast::OverloadedFoldOp>::from_term(const TermDag& dag, TermId term) {
    return decode_declared<ast::OverloadedFoldOp>(ast::kOverloadedFoldOpDeclaration, "", dag, term);
}

Expr TermCodec<ast::ScalarKind>::to_expr(const ast::ScalarKind& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return encode_declared(ast::kScalarKindDeclaration, "", value, span);
}

Result<ast::ScalarKind, Error> TermCodec<ast::ScalarKind>::from_term(const TermDag& dag, TermId term) {
    return decode_declared<ast::ScalarKind>(ast::kScalarKindDeclaration, "", dag, term);
}

Expr TermCodec<ast::Stage>::to_expr(const ast::Stage& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return encode_declared(ast::kStageDeclaration, "", value, span);
}

Result<ast::Stage, Error> TermCodec<ast::Stage>::from_term(const TermDag& dag, TermId term) {
    return decode_declared<ast::Stage>(ast::kStageDeclaration, "", dag, term);
}

// The record without fields: "Mk" before the type's name, which alone names
// the node of an arity mismatch.
Expr TermCodec<ast::NoExt>::to_expr(const ast::NoExt&) {
    static const RuleSpan span = codec_here(__LINE__);
    return nullary_call("Mk", ast::kNoExtDeclaration.name, span);
}

Result<ast::NoExt, Error> TermCodec<ast::NoExt>::from_term(const TermDag& dag, TermId term) {
    // With a count of 1 the index is always 0 and can be ignored. Passing the type's name as the
    // only variant makes (MkNoExt) the sole accepted term.
    auto name_at = [](size_t) { return ast::kNoExtDeclaration.name; };
    Result<size_t, Error> index = decode_nullary(dag, term, ast::kNoExtDeclaration.name, "Mk", 1, name_at);
    if (!index.ok()) return Err(std::move(index).error());
    return ast::NoExt{};
}

Expr TermCodec<MathPrimOp>::to_expr(const MathPrimOp& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return nullary_call("P", variant_name(value), span);
}

// The "P" here and in `to_expr` must stay equal, as must the "B" of the binary operators; a change
// to one side alone would make every encoded operator undecodable.
Result<MathPrimOp, Error> TermCodec<MathPrimOp>::from_term(const TermDag& dag, TermId term) {
    return decode_math_op<MathPrimOp>("MathPrimOp", "P", kMathPrimOpCount, dag, term);
}

Expr TermCodec<MathBinOp>::to_expr(const MathBinOp& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return nullary_call("B", variant_name(value), span);
}

Result<MathBinOp, Error> TermCodec<MathBinOp>::from_term(const TermDag& dag, TermId term) {
    return decode_math_op<MathBinOp>("MathBinOp", "B", kMathBinOpCount, dag, term);
}

// Set kinds take "S" before the variant's name (the declaration's variant format).
Expr TermCodec<ast::SetKind>::to_expr(const ast::SetKind& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return encode_declared(ast::kSetKindDeclaration, "S", value, span);
}

Result<ast::SetKind, Error> TermCodec<ast::SetKind>::from_term(const TermDag& dag, TermId term) {
    return decode_declared<ast::SetKind>(ast::kSetKindDeclaration, "S", dag, term);
}

Expr TermCodec<ast::SubscriptStyle>::to_expr(const ast::SubscriptStyle& value) {
    static const RuleSpan span = codec_here(__LINE__);
    return encode_declared(ast::kSubscriptStyleDeclaration, "", value, span);
}

Result<ast::SubscriptStyle, Error> TermCodec<ast::SubscriptStyle>::from_term(const TermDag& dag, TermId term) {
    return decode_declared<ast::SubscriptStyle>(ast::kSubscriptStyleDeclaration, "", dag, term);
}

// The encoder has no term to give back, so a call ends in an exception, whereas the decoder below
// reports an ordinary conversion error that its caller can handle.
Expr TermCodec<VarCantHappen>::to_expr(const VarCantHappen&) {
    throw InternalError("internal error: entered unreachable code");
}

Result<VarCantHappen, Error> TermCodec<VarCantHappen>::from_term(const TermDag&, TermId) {
    // The term is not looked at, so every input fails and the message holds a fixed text in place
    // of the printed term.
    return Err(Error(Error::UnexpectedTerm{"VarCantHappen", "some term"}));
}

// ---------------------------------------------------------------------------
// List nodes.

namespace detail {

// The end of a list is a call without arguments, such as (NilExprs), and by itself it is also the
// whole encoding of an empty list.
Expr cons_list_end(std::string_view nil) {
    static const RuleSpan span = codec_here(__LINE__);
    return Expr::call(span, std::string(nil), {});
}

// Adds one item in front of a finished list, so a list is put together from its last item to its
// first: for a, b the node of b and the end comes first, giving (ConsExprs a (ConsExprs b
// (NilExprs))).
Expr cons_list_node(std::string_view cons, Expr item, Expr rest) {
    static const RuleSpan span = codec_here(__LINE__);
    std::vector<Expr> args;
    args.reserve(2);
    args.push_back(std::move(item));
    args.push_back(std::move(rest));
    return Expr::call(span, std::string(cons), std::move(args));
}

Expr vector_list(std::string_view list_sort, std::vector<Expr> items) {
    // An empty list has a constructor of its own and is never written as a "vec-of" without
    // arguments. For the sort ArrayDims the results are (MkArrayDims (vec-empty)) and, with two
    // items, (MkArrayDims (vec-of d1 d2)).
    Expr vector = items.empty() ? zarnic::core::expr_call("vec-empty", {})
                                : zarnic::core::expr_call("vec-of", std::move(items));
    std::string wrapper;
    wrapper.reserve(list_sort.size() + 2);
    wrapper += "Mk";
    wrapper += list_sort;
    std::vector<Expr> args;
    args.push_back(std::move(vector));
    return zarnic::core::expr_call(wrapper, std::move(args));
}

}  // namespace detail

// Overload for items that are already expressions. It takes them over: the element step moves each
// one out instead of copying its tree, so the caller must not use the vector's contents
// afterwards.
Expr slice_to_expr(std::string_view list_sort, ListRepresentation representation, std::vector<Expr>&& items) {
    auto take = [](Expr&& e) { return std::move(e); };
    return slice_to_expr(list_sort, representation, std::move(items), take);
}

// The list codecs of the leaf element types.
template Expr slice_to_expr<std::string>(std::string_view, ListRepresentation, std::span<const std::string>);
// A further leaf element type needs its own line in each group below as well: the encoder, both
// decoders and the codec of its vector.
template Expr slice_to_expr<ast::SubscriptStyle>(std::string_view, ListRepresentation,
                                                 std::span<const ast::SubscriptStyle>);
// Expressions are instantiated for encoding only; the decoders below cover strings and subscript
// styles.
template Expr slice_to_expr<Expr>(std::string_view, ListRepresentation, std::span<const Expr>);
template Result<std::vector<std::string>, Error> vec_of_from_term<std::string>(const TermDag&, TermId);
template Result<std::vector<ast::SubscriptStyle>, Error> vec_of_from_term<ast::SubscriptStyle>(const TermDag&,
                                                                                                TermId);
template Result<std::vector<std::string>, Error> decode_list_elements<std::string>(const TermDag&,
                                                                                   std::span<const TermId>);
template Result<std::vector<ast::SubscriptStyle>, Error> decode_list_elements<ast::SubscriptStyle>(
    const TermDag&, std::span<const TermId>);
// These instantiate every member of the vector codecs at once, unlike the lines above, which name
// single functions.
template struct TermCodec<std::vector<std::string>>;
template struct TermCodec<std::vector<ast::SubscriptStyle>>;

}  // namespace tovelin::engine
