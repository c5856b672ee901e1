// latex/refine.h - rewriting expressions into their most readable form before printing.
//
// An expression's term is loaded into a fresh engine of the LaTeX vocabulary,
// the refinement rule sets run on it, and the cheapest equal term under the
// vocabulary's costs and cost tables comes back: folds learn the index ranges
// they run over, and and or of streams read as intersection and union,
// memberships in a natural number read as a range, constants are folded and
// combined (where the value is below 2^53 in magnitude, so that no integer
// is rounded) and negative constants turn into subtractions. Every rule only adds
// forms equal to the ones it matches, so the result is one of the forms of the
// input's class.
//
// The rule sets run in passes, in the order of `refine_rule_sets`, until a pass
// changes nothing, `kRefinementPasses` passes have run, or the engine holds
// more rows than its budget (`kRefinementRowsPerNode` per node of the input,
// at least `kRefinementMinRows`): some inputs have a number of equal forms that
// grows without end or far faster than the input (a long chain of constants
// added one by one), and no input may keep the printing busy. The cheapest
// form found by then is printed. A term of more than `kRefinementMaxTermNodes`
// engine nodes is not refined at all: it prints as given.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "engine_rules/model_egraph.h"
#include "ast/zarnic_conversion_error.h"
#include "latex/context.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::latex {

inline constexpr std::string_view kFoldRules = "fold_rules";
inline constexpr std::string_view kMembershipRules = "membership_rules";
inline constexpr std::string_view kConstantCombiningRules = "constant_combining_rules";

//! The most passes of the refinement schedule.
inline constexpr size_t kRefinementPasses = 24;
//! The engine rows a refinement may grow to, per node of the input term and at least.
inline constexpr size_t kRefinementRowsPerNode = 16;
inline constexpr size_t kRefinementMinRows = 4096;
//! The largest term, in engine nodes (literals and list cells included), that is refined.
inline constexpr size_t kRefinementMaxTermNodes = 20000;

//! "fold_rules": a fold whose operand is a non-jagged array, a total or a
//! partial dictionary gains the form that carries the operand's index ranges.
//! Needs the typing rules' `type_of`.
Result<void, engine::ZarnicConversionError> build_fold_rules(zarnic::core::EGraph& egraph);
//! "membership_rules": a membership in a set typed as a natural number gains
//! the natural set kind; and and or of two streams gain intersection and union.
Result<void, engine::ZarnicConversionError> build_membership_rules(zarnic::core::EGraph& egraph);
//! Two rules added to "approx_typing_rules" (declared already): the element
//! of a membership takes a type from its set.
Result<void, engine::ZarnicConversionError> build_approx_membership_rules(zarnic::core::EGraph& egraph);
//! "constant_combining_rules": constants added to or subtracted from one
//! operand merge, negations and negative constants turn into subtractions, and
//! every negative number literal costs 1000 in extraction.
Result<void, engine::ZarnicConversionError> build_constant_combining_rules(zarnic::core::EGraph& egraph);

//! Declares, in order, the typing rules, the membership, fold, constant
//! folding and constant combining rule sets and, with approximate typing, the
//! approximate typing rules with their membership additions. The first
//! failure comes back unchanged; the later steps do not run.
Result<void, engine::ZarnicConversionError> declare_refinement_rules(zarnic::core::EGraph& egraph,
                                                                     bool approximate_typing);
//! The rule sets once each in the order typing, approximate typing (when
//! asked), membership, fold, constant folding, constant combining; the
//! sequence repeated until a pass changes nothing, at most `kRefinementPasses`
//! times.
zarnic::Schedule refine_rule_sets(bool approximate_typing);
//! A LaTeX engine with the refinement rule sets (no approximate typing).
//! Failing to build one is a broken invariant.
zarnic::core::OwnedEGraph new_refinement_egraph();
//! The same under a guard (engine_rules/model_egraph.h), copied from the
//! one declared for the process.
engine::EngineGuard refinement_engine();

//! Whether `e` is small enough to refine (`kRefinementMaxTermNodes`).
bool refinable(const ExprTerm& e);
//! The same for a term already encoded for the engine.
bool refinable(const zarnic::Expr& encoded);

//! The rule sets once each, in order.
zarnic::Schedule refinement_pass(bool approximate_typing);
//! `pass` repeated until it changes nothing, at most `kRefinementPasses` times.
zarnic::Schedule bounded_saturation(zarnic::Schedule pass);
//! Adds `e` to `egraph`, runs the `facts`, then `pass` until it changes nothing
//! or the limits above stop it, and decodes the cheapest term of e's class
//! under the costs and cost tables.
Result<ExprTermBox, engine::ZarnicConversionError> run_and_extract(zarnic::core::EGraph& egraph, const ExprTerm& e,
                                                                   std::vector<zarnic::Action> facts,
                                                                   const zarnic::Schedule& pass);

//! A check run on each refinement engine once the term and its facts are in,
//! before the rule sets run: an error it returns ends the refinement like an
//! engine failure. None by default; tests set one to take the failure path.
using RefinementProbe = Result<void, engine::ZarnicConversionError> (*)(zarnic::core::EGraph& egraph);
RefinementProbe& refinement_probe();

//! The forms that refinements of one rendering found, by the text of what the
//! engine was given (the encoded term and its facts, `refinement_key`). A
//! refinement starts from a copy of the same declared engine every time, so
//! its result depends on nothing but that text: an input met again in the
//! same rendering takes its form from here instead of from a new engine. A
//! failed refinement is kept as no form. Past `kMaxKeyBytes` of keys nothing
//! more is kept. One rendering, one thread: not safe to share between threads.
class RefinedForms {
public:
    static constexpr size_t kMaxKeyBytes = size_t{1} << 22;

    //! The form kept for `key`: none when `key` was never kept, an empty form
    //! when its refinement failed.
    const std::optional<ExprTermBox>* find(const std::string& key) const;
    void add(std::string key, std::optional<ExprTermBox> form);

private:
    FlatHashMap<std::string, std::optional<ExprTermBox>> m_forms;
    size_t m_key_bytes = 0;
};

//! The text that keys a refinement in `RefinedForms`: the kind of refinement,
//! the encoded term and every fact, each on its own line.
std::string refinement_key(std::string_view kind, const zarnic::Expr& encoded,
                           const std::vector<zarnic::Action>& facts);

//! `run_and_extract` for a term encoded already.
Result<ExprTermBox, engine::ZarnicConversionError> run_and_extract_encoded(zarnic::core::EGraph& egraph,
                                                                           const zarnic::Expr& encoded,
                                                                           std::vector<zarnic::Action> facts,
                                                                           const zarnic::Schedule& pass);

//! The cheapest form equal to `e` after the refinement schedule; any engine,
//! extraction or decoding failure comes back as an error, and nothing of the
//! engine outlives the call.
Result<ExprTermBox, engine::ZarnicConversionError> refine_expression(const ExprTerm& e, bool approximate_typing);
//! The form `run_and_extract_encoded` gives for `encoded`, its `facts` and
//! `pass` on a copy of the Latex engine with what `declare` declares: taken
//! from `forms` when the same input was refined there before (`kind` names the
//! declaration and pass in the key), else refined and kept there. None when
//! the refinement fails.
std::optional<ExprTermBox> refine_kept(RefinedForms& forms, std::string_view kind, engine::EngineDeclaration declare,
                                       const zarnic::Expr& encoded, std::vector<zarnic::Action> facts,
                                       const zarnic::Schedule& pass);
//! `refine_expression(e, approximate_typing)` as one rendering asks for it:
//! taken from `forms` when the same term was refined in it before, else
//! refined and kept there. None when the refinement fails.
std::optional<ExprTermBox> refine_expression_in(const ExprTerm& e, bool approximate_typing, RefinedForms& forms);

}  // namespace tovelin::latex
