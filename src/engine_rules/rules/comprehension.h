// engine_rules/rules/comprehension.h - comprehensions as engine terms, and
// their simplification on the rule engine.
//
// A comprehension is the engine form of a for-in-if construct: the term it
// yields per element and the ordered conditions that bind and filter the
// elements. In an engine it is (MkComprehension term conds), conds the cons
// list of the "Conditions" sort, first condition outermost.
//
// `simplify_comprehension` works one comprehension over on a fresh engine of
// its own: two variables that a condition binds to each other become one and
// the binding goes, a condition that binds a term to itself goes wherever it
// stands, and a trailing binding of the yielded variable is inlined into the
// yielded term. The same variable merging reaches the conditions of folds
// inside the term. Everything else comes back as it went in.
//
// `simplify_conditions` rewrites one comprehension with whatever rules and
// schedule the caller has put on its own engine, and leaves everything it
// added in that engine.
//
// Both are written once over the extension X and instantiated for PlainExt
// (comprehension.cpp) and for the LaTeX extension (latex/comprehension.cpp);
// the template bodies live in comprehension_impl.h.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/tv_expr.h"
#include "ast/zarnic_conversion_error.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic::core {
class EGraph;
class EngineError;
struct CommandOutput;
}  // namespace tovelin::zarnic::core

namespace tovelin::engine {

//! A comprehension: the element term and the conditions that bind its variables.
template <typename X>
struct Comprehension {
    TVExprBox<X> term;
    std::vector<Condition<X>> conditions;
    friend bool operator==(const Comprehension&, const Comprehension&) = default;
};

//! (MkComprehension term conds). The decoder reports a literal, a variable or
//! another head as `UnexpectedTerm` "Comprehension" and MkComprehension with
//! another number of children than 2 as `ArityMismatch` "Comprehension"; the
//! errors of the term and condition-list decoders come back unchanged.
template <typename X>
struct TermCodec<Comprehension<X>> {
    static zarnic::Expr to_expr(const Comprehension<X>& value);
    static Result<Comprehension<X>, ZarnicConversionError> from_term(const zarnic::TermDag& dag, zarnic::TermId term);
};

//! The comprehension simplified on a fresh engine. `facts` run on that engine
//! before the rules. No rule of its rule sets reads `type_of` (the listing in
//! tests/data/rule_sets.txt shows every query), so typing facts leave the
//! result as it is and the program's callers give none. Any failure comes
//! back as the error; callers then keep their own comprehension.
template <typename X>
Result<Comprehension<X>, ZarnicConversionError> simplify_comprehension(const Comprehension<X>& comprehension,
                                                                       std::vector<zarnic::Action> facts);

//! The cheapest comprehension equal to `comprehension` once `schedule` has run
//! on `egraph`, whose rule sets the schedule names. The comprehension's terms
//! and everything the schedule derives stay in `egraph`.
template <typename X>
Result<Comprehension<X>, ZarnicConversionError> simplify_conditions(zarnic::core::EGraph& egraph,
                                                                    zarnic::Schedule schedule,
                                                                    const Comprehension<X>& comprehension);

using CommandRunResult = Result<std::vector<zarnic::core::CommandOutput>, zarnic::core::EngineError>;

//! Runs each action as a top-level command, in order, in one program.
CommandRunResult run_commands(zarnic::core::EGraph& egraph, std::vector<zarnic::Action> actions);

//! The relations "focus" (over "Comprehension": the comprehension under
//! simplification) and "concludes" (over "Expr": the term it yields).
CommandRunResult declare_comprehension_relations(zarnic::core::EGraph& egraph);

// Each of the next four declares its rule set (which must not exist yet) and
// adds its rules; the first failing command's error comes back, and what was
// added before it stays. They need the relations above and the fact relations
// "assert" and "assertMany".

//! "comprehension": a focused comprehension concludes its term and asserts its
//! condition list; every variable term costs its suffix in extraction.
CommandRunResult add_comprehension_rules(zarnic::core::EGraph& egraph);
//! "equate-vars": an asserted binding between two variables merges them.
CommandRunResult add_equate_vars_rule(zarnic::core::EGraph& egraph);
//! "remove-identical": a list cell whose binding binds a term to itself equals its tail.
CommandRunResult add_remove_identical_rule(zarnic::core::EGraph& egraph);
//! "inline-trailing-assignments": when the last asserted condition binds the
//! concluded variable to another term, the variable is that term, the variable
//! term is no longer matched or extracted, and the one-cell list is empty.
CommandRunResult add_inline_trailing_assignments_rule(zarnic::core::EGraph& egraph);

//! What `simplify_comprehension` declares on its engine: the relations above,
//! the typing rules, the fact relations and rules, and the four rule sets,
//! with every rule planned.
Result<void, ZarnicConversionError> declare_comprehension_simplification(zarnic::core::EGraph& egraph);

//! The four rule sets above, in that order.
CommandRunResult add_comprehension_rule_sets(zarnic::core::EGraph& egraph);
//! The relations and then the four rule sets: everything the simplification
//! installs of its own, on an engine that has the fact relations
//! (`declare_fact_relations`). An engine error comes back converted.
Result<void, ZarnicConversionError> install_comprehension_rules(zarnic::core::EGraph& egraph);

#define TOVELIN_COMPREHENSION_EXTERN(X)                                                                         \
    extern template struct TermCodec<Comprehension<X>>;                                                         \
    extern template Result<Comprehension<X>, ZarnicConversionError> simplify_comprehension<X>(                   \
        const Comprehension<X>&, std::vector<zarnic::Action>);                                                  \
    extern template Result<Comprehension<X>, ZarnicConversionError> simplify_conditions<X>(                      \
        zarnic::core::EGraph&, zarnic::Schedule, const Comprehension<X>&);
TOVELIN_COMPREHENSION_EXTERN(PlainExt)

}  // namespace tovelin::engine
