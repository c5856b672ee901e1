// engine_rules/terms/expr_codec.cpp - the codecs of the plain and detection
// extensions, and those of variables and nonces.
#include "engine_rules/terms/expr_codec_impl.h"

namespace tovelin::engine {

// Gives the position of the term's constructor in `heads`. The expression and type decoders pass
// that index to `make_alternative`, so a table must list its constructors in the order of the
// variant's alternatives.
Result<size_t, ZarnicConversionError> match_head(const TermHeads& heads, const zarnic::TermDag& dag,
                                                 zarnic::TermId term) {
    if (dag.kind(term) != zarnic::TermDag::Kind::App) return Err(unexpected_term(heads.expected, dag, term));
    const std::optional<size_t> variant = heads.find(dag.name(term));
    if (!variant) return Err(unexpected_term(heads.expected, dag, term));
    const size_t count = dag.children(term).size();
    // Checked only once the head is known: a `MkVar` with two children reports expected 3, found
    // 2, while an unknown head is an unexpected term whatever its children.
    if (count != heads.arity[*variant]) {
        return Err(ZarnicConversionError(
            ZarnicConversionError::ArityMismatch{heads.nodes[*variant], heads.arity[*variant], count}));
    }
    // From here a caller may index the children up to the arity without testing the count again.
    return *variant;
}

zarnic::Expr TermCodec<Nonce>::to_expr(const Nonce& value) {
    std::vector<zarnic::Expr> args;
    args.push_back(engine::to_expr(value.value));
    return expr_codec_detail::head_call(term_heads(TermHeadsOf::Nonce), 0, std::move(args));
}

Result<Nonce, ZarnicConversionError> TermCodec<Nonce>::from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
    auto variant = match_head(term_heads(TermHeadsOf::Nonce), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    auto value = engine::from_term<int64_t>(dag, dag.children(term)[0]);
    if (!value.ok()) return Err(std::move(value).error());
    return Nonce{*value};
}

zarnic::Expr TermCodec<Var>::to_expr(const Var& value) {
    std::vector<zarnic::Expr> args;
    args.reserve(3);
    // The order of these pushes is the wire order: `from_term` reads name, suffix and nonce back
    // as children 0, 1 and 2.
    args.push_back(engine::to_expr(value.name));
    args.push_back(engine::to_expr(value.suffix));
    args.push_back(engine::to_expr(value.nonce));
    return expr_codec_detail::head_call(term_heads(TermHeadsOf::Var), 0, std::move(args));
}

Result<Var, ZarnicConversionError> TermCodec<Var>::from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
    auto variant = match_head(term_heads(TermHeadsOf::Var), dag, term);
    if (!variant.ok()) return Err(std::move(variant).error());
    const std::span<const zarnic::TermId> children = dag.children(term);
    auto name = engine::from_term<Symbol>(dag, children[0]);
    if (!name.ok()) return Err(std::move(name).error());
    auto suffix = engine::from_term<uint64_t>(dag, children[1]);
    if (!suffix.ok()) return Err(std::move(suffix).error());
    // The nonce has a head of its own, so a bare integer in this place fails as an unexpected
    // "Nonce", not "Var".
    auto nonce = engine::from_term<Nonce>(dag, children[2]);
    if (!nonce.ok()) return Err(std::move(nonce).error());
    return Var{*name, *suffix, *nonce};
}

// These definitions match the `extern template` declarations in expr_codec.h; without them, code
// that includes only that header would not link.
TOVELIN_EXPR_CODEC_INSTANTIATE(PlainExt)
TOVELIN_EXPR_CODEC_INSTANTIATE(ConstraintDetection)
template class StoredExprEncoder<ConstraintDetection>;
template class StoredExprDecoder<ConstraintDetection>;

}  // namespace tovelin::engine
