// latex/term_codec.h - the LaTeX extension's terms to engine expressions and back.
//
// The expression, condition, pair and type codecs of engine_rules/terms/
// expr_codec.h, their rule form (engine_rules/terms/rule_expr.h) and the
// pattern builders (engine_rules/terms/patterns.h), for the LaTeX extension,
// with the codecs of its own payloads: ready-made LaTeX (an `Ext` node's
// fragment, held as a string literal of its text) and the index ranges of a
// fold.
#pragma once

#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/patterns.h"
#include "engine_rules/terms/rule_expr.h"
#include "latex/context.h"

namespace tovelin::latex {

//! A string literal as raw LaTeX holding its text; any other term is
//! `UnexpectedTerm` with `expected` "LaTeX literal".
Result<RawLatex, engine::ZarnicConversionError> latex_literal_from_term(const zarnic::TermDag& dag,
                                                                        zarnic::TermId term);

}  // namespace tovelin::latex

namespace tovelin::engine {

//! The fragment's LaTeX text as a string literal. A fragment comes back as raw
//! text that renders the same.
template <>
struct TermCodec<latex::RawLatex> {
    static zarnic::Expr to_expr(const latex::RawLatex& value);
    static Result<latex::RawLatex, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term) {
        return latex::latex_literal_from_term(dag, term);
    }
};

//! (FoldRangeHint_none) or (FoldRangeHint_some <ArrayDims>). The decoder
//! reports every other term, those two heads with other children included, as
//! `UnexpectedTerm` "Option<Vec<ArrayDim>>".
template <>
struct TermCodec<latex::FoldRangeHint> {
    static zarnic::Expr to_expr(const latex::FoldRangeHint& value);
    static Result<latex::FoldRangeHint, ZarnicConversionError> from_term(const zarnic::TermDag& dag,
                                                                         zarnic::TermId term);
};

TOVELIN_EXPR_CODEC_EXTERN(latex::LatexExt)
TOVELIN_RULE_EXPR_EXTERN(latex::LatexExt)
TOVELIN_PATTERNS_EXTERN(latex::LatexExt)

}  // namespace tovelin::engine
