// latex/term_codec.cpp - the codecs of the LaTeX extension.
#include "latex/term_codec.h"

#include "ast/latex_text.h"
#include "engine_rules/terms/expr_codec_impl.h"
#include "engine_rules/terms/patterns_impl.h"

namespace tovelin::latex {

// Converts the LaTeX extension's own payloads, raw fragments and fold index ranges, to engine
// expressions and back. Fragments travel as string literals and range hints as an option under one
// pair of heads, shared by encoder and decoder. A term of the wrong shape comes back as an error
// value.
Result<RawLatex, engine::ZarnicConversionError> latex_literal_from_term(const zarnic::TermDag& dag,
                                                                        zarnic::TermId term) {
    // The kind is checked before the literal is read; a literal that is not a string falls through
    // to the error too.
    if (dag.kind(term) == zarnic::TermDag::Kind::Lit) {
        const zarnic::Literal& literal = dag.literal(term);
        if (literal.kind() == zarnic::Literal::Kind::String) return RawLatex{ast::LatexNode::Raw{literal.as_string()}};
    }
    return Err(engine::unexpected_term("LaTeX literal", dag, term));
}

}  // namespace tovelin::latex

namespace tovelin::engine {

zarnic::Expr TermCodec<latex::RawLatex>::to_expr(const latex::RawLatex& value) {
    static const RuleSpan span = RuleSpan::host("latex/context.h", 29, 1);
    return zarnic::Expr::lit(span, zarnic::Literal::string(ast::latex_text(value.node)));
}

zarnic::Expr TermCodec<latex::FoldRangeHint>::to_expr(const latex::FoldRangeHint& value) {
    return expr_codec_detail::encode_option(term_heads(TermHeadsOf::FoldRangeHint), value.dims);
}

Result<latex::FoldRangeHint, ZarnicConversionError> TermCodec<latex::FoldRangeHint>::from_term(
    const zarnic::TermDag& dag, zarnic::TermId term) {
    using Dims = std::vector<ArrayDim<latex::LatexExt>>;
    auto dims = expr_codec_detail::decode_option<Dims>(term_heads(TermHeadsOf::FoldRangeHint), dag, term);
    // The option decoder's error is passed on unchanged, and the value is taken only after this
    // check.
    if (!dims.ok()) return Err(std::move(dims).error());
    return latex::FoldRangeHint{std::move(dims).value()};
}

TOVELIN_EXPR_CODEC_INSTANTIATE(latex::LatexExt)
TOVELIN_PATTERNS_INSTANTIATE(latex::LatexExt)

}  // namespace tovelin::engine
