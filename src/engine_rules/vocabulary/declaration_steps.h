// engine_rules/vocabulary/declaration_steps.h - the steps that declare a
// vocabulary's sorts, constructors, cost tables and universe rules in an engine.
//
// Each step takes what it declares from the vocabulary catalogue (catalogue.h)
// and runs one engine command per declaration, through the engine's own
// builders; the outputs of the commands are dropped. A step stops at the first
// refusal and returns it as `ZarnicError` with the engine's message; what it
// declared before stays declared.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"
#include "engine_rules/vocabulary/catalogue.h"
#include "ast/zarnic_conversion_error.h"

namespace tovelin::zarnic::core {
class EGraph;
}

namespace tovelin::engine {

using DeclarationResult = Result<void, ZarnicConversionError>;

//! The rule set that holds the universe rules of every universe type.
inline constexpr std::string_view kUniverseRuleset = "universe_rules";

//! A plain sort of that name.
DeclarationResult declare_sort(zarnic::core::EGraph& egraph, std::string_view name);
//! The container sort "<L>_Base", the engine's vector of the element sort,
//! then the plain sort L. The container stays when the second one fails.
DeclarationResult declare_vec_sort(zarnic::core::EGraph& egraph, const CatalogueList& list);
//! "Mk<L>" from "<L>_Base" to L.
DeclarationResult declare_vec_constructor(zarnic::core::EGraph& egraph, const CatalogueList& list);
//! "Nil<L>" without inputs, then "Cons<L>" of the element sort and L.
DeclarationResult declare_cons_list(zarnic::core::EGraph& egraph, const CatalogueList& list);
//! The set sort of a type declared as the engine's set over its element
//! (`ConstraintSources`, the set of `ConstraintSource`).
DeclarationResult declare_constraint_sources_sort(zarnic::core::EGraph& egraph, const CatalogueType& type);

//! The constructors, in order, with their costs; extractable.
DeclarationResult declare_constructors(zarnic::core::EGraph& egraph, std::span<const Constructor> constructors);
//! The single constructor of a struct, "Mk" and its name. A type that is not
//! a struct is a broken invariant.
DeclarationResult add_struct_constructor(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! One constructor per variant of an enumeration. A type that is not an
//! enumeration is a broken invariant.
DeclarationResult add_variants(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! `OptionalType_none` and `OptionalType_some`.
DeclarationResult declare_option_constructors(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! `FoldRangeHint_none` (cost 1000) and `FoldRangeHint_some` (cost 0).
DeclarationResult declare_fold_range_hint_constructors(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! The variants of a universe type, its relation "universe_<sort>", the rule
//! set `universe_rules` (an existing one is kept) and in it one rule per
//! variant: (= t (V ?_x0 ... ?_x{n-1})) => (universe_<sort> t).
DeclarationResult add_universe_variants(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! One function "cost_table_<C>" per constructor C, of the cost-table inputs,
//! giving i64, without merge.
DeclarationResult declare_cost_tables(zarnic::core::EGraph& egraph, const CatalogueType& type);
//! `cost_table_MkVar` of String, i64 and Nonce.
DeclarationResult declare_var_cost_table(zarnic::core::EGraph& egraph, const CatalogueType& type);

}  // namespace tovelin::engine
