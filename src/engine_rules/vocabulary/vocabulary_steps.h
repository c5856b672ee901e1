// engine_rules/vocabulary/vocabulary_steps.h - the ordered declaration steps
// of a vocabulary, derived from its catalogue.
//
// The engine refuses a signature that names an undeclared sort, so the steps
// come in two phases, both in the catalogue's type order: first the sorts of
// every type (with a list sort right after its element's sort), then, type by
// type, the constructors, the universe relation and rules, the cost tables and
// the list constructors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_rules/vocabulary/catalogue.h"
#include "engine_rules/vocabulary/declaration_steps.h"

namespace tovelin::engine {

enum class StepKind : uint8_t {
    Sort,                       //!< declare_sort of a type's sort
    ConsListSort,               //!< declare_sort of a cons list's sort
    VecSort,                    //!< declare_vec_sort
    SetSort,                    //!< declare_constraint_sources_sort
    StructConstructor,          //!< add_struct_constructor
    VarCostTable,               //!< declare_var_cost_table
    UniverseVariants,           //!< add_universe_variants
    CostTables,                 //!< declare_cost_tables
    ConsList,                   //!< declare_cons_list
    Variants,                   //!< add_variants
    VecConstructor,             //!< declare_vec_constructor
    OptionConstructors,         //!< declare_option_constructors
    FoldRangeHintConstructors,  //!< declare_fold_range_hint_constructors
};

//! One step: its kind and the catalogue entry it declares (a list step
//! declares the entry's list sort). Points into the catalogue it came from.
struct VocabularyStep {
    StepKind kind;
    const CatalogueType* type;

    //! What the step declares, e.g. "sort Variable", "list sort Strs_Base over
    //! String, then Strs", "variants MathPrimOp, giving PrimOp".
    std::string text() const;
};

//! The steps of the catalogue's vocabulary, in order.
std::vector<VocabularyStep> vocabulary_steps(const VocabularyCatalogue& catalogue);

//! Runs one step on the engine.
DeclarationResult run_step(zarnic::core::EGraph& egraph, const VocabularyStep& step);

}  // namespace tovelin::engine
