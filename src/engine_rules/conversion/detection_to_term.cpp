// engine_rules/conversion/detection_to_term.cpp - model expressions as terms of constraint detection.
#include "engine_rules/conversion/detection_to_term.h"

#include "engine_rules/conversion/to_term_impl.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/comprehension_impl.h"

namespace tovelin::engine {

//! The payloads of plain terms, with a bound on the nodes one conversion makes.
template <>
struct TermExtension<ConstraintDetection> {
    static ast::Rc<ast::NoExt> fold() { return ast::Rc<ast::NoExt>(ast::NoExt{}); }
    static ast::Rc<ast::NoExt> subscript(const ast::LaTeXMetadata&) { return ast::Rc<ast::NoExt>(ast::NoExt{}); }
    template <typename P>
    static ast::Rc<ast::NoExt> belong_to(const ast::AstExpr<P>&, const TVExpr<ConstraintDetection>&,
                                         const NamingEnv&) {
        return ast::Rc<ast::NoExt>(ast::NoExt{});
    }
    static std::optional<Symbol> name_hint(const ast::LaTeXMetadata&) { return std::nullopt; }
    static void apply_custom_latex(const ast::LaTeXMetadata&, TVExprBox<ConstraintDetection>&) {}
    static constexpr uint64_t kNodeBudget = kDetectionNodeBudget;
    [[noreturn]] static void over_budget() { throw DetectionTermTooLarge(); }
    static constexpr bool kApartFromFreeNames = false;
    //! A type fact spells out its whole term, and every part of a converted
    //! expression is recorded, so the facts of a long sum would grow with the
    //! square of its length: only terms of at most this many nodes (variables,
    //! their elements, short combinations, which the detection rules read) are
    //! recorded.
    static constexpr uint64_t kMaxRecordedNodes = 64;
};

TOVELIN_TYPE_TABLE_INSTANTIATE(ConstraintDetection)
TOVELIN_TO_TERM_INSTANTIATE(ast::TypedPhase, ConstraintDetection)
TOVELIN_COMPREHENSION_INSTANTIATE(ConstraintDetection)

}  // namespace tovelin::engine
