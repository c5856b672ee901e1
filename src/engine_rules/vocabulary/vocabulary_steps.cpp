// engine_rules/vocabulary/vocabulary_steps.cpp - the ordered declaration steps
// of a vocabulary.
#include "engine_rules/vocabulary/vocabulary_steps.h"

#include "common/internal_error.h"

namespace tovelin::engine {

namespace {

// Queues the sort of the type and then its list sort. Each step keeps the address of the catalogue
// entry, so the catalogue must outlive the steps and its type list must not be reallocated
// meanwhile.
void add_sort_steps(std::vector<VocabularyStep>& steps, const CatalogueType& t) {
    switch (t.declaration) {
        case SortDeclaration::Plain: steps.push_back({StepKind::Sort, &t}); break;
        case SortDeclaration::Set: steps.push_back({StepKind::SetSort, &t}); break;
        case SortDeclaration::None: break;
    }
    // Tested apart from the switch: an entry with SortDeclaration::None can still ask for a list
    // sort over a sort that it does not declare itself.
    if (!t.list) return;
    steps.push_back({t.list->form == ListForm::Vector ? StepKind::VecSort : StepKind::ConsListSort, &t});
}

void add_constructor_steps(std::vector<VocabularyStep>& steps, const CatalogueType& t) {
    // Constructors belong to plain sorts alone. A set sort, or an entry that declares no sort,
    // skips to the list part below.
    if (t.declaration == SortDeclaration::Plain) {
        switch (t.kind) {
            case ast::ItemKind::Struct:
                steps.push_back({StepKind::StructConstructor, &t});
                // The cost table follows the constructor of the same type, so the constructor is
                // declared by the time the cost step runs.
                if (t.custom_cost) steps.push_back({StepKind::VarCostTable, &t});
                break;
            case ast::ItemKind::Enum:
                // An enumeration without variants (`VarCantHappen`) has nothing to declare.
                if (t.universe) {
                    steps.push_back({StepKind::UniverseVariants, &t});
                } else if (!t.constructors.empty()) {
                    steps.push_back({StepKind::Variants, &t});
                }
                // This stands outside the choice above, so an enumeration that declares no
                // variants still gets its cost tables when it asks for them.
                if (t.custom_cost) steps.push_back({StepKind::CostTables, &t});
                break;
            case ast::ItemKind::Option:
                // `FoldRangeHint` is an option by its item kind but has a constructor step of its
                // own, chosen by key. Other options share the general step.
                steps.push_back({t.key == EngineType::FoldRangeHint ? StepKind::FoldRangeHintConstructors
                                                                    : StepKind::OptionConstructors,
                                 &t});
                break;
        }
    }
    if (!t.list) return;
    steps.push_back({t.list->form == ListForm::Vector ? StepKind::VecConstructor : StepKind::ConsList, &t});
}

std::string names(const std::vector<Constructor>& constructors) {
    std::string out;
    for (const Constructor& c : constructors) {
        if (!out.empty()) out += ", ";
        out += c.name;
    }
    return out;
}

}  // namespace

// The two loops must stay separate, because a constructor may name the sort of a type that comes
// later. For two structures A and B without lists or custom costs the steps are sort A, sort B,
// constructor A, constructor B; a single loop would declare A's constructor before B's sort
// exists.
std::vector<VocabularyStep> vocabulary_steps(const VocabularyCatalogue& catalogue) {
    std::vector<VocabularyStep> steps;
    for (const CatalogueType& t : catalogue.types) add_sort_steps(steps, t);
    for (const CatalogueType& t : catalogue.types) add_constructor_steps(steps, t);
    return steps;
}

// The list kinds read `t.list` without a test. That holds for steps made by vocabulary_steps,
// which queues a list kind only for an entry that has a list.
std::string VocabularyStep::text() const {
    const CatalogueType& t = *type;
    switch (kind) {
        case StepKind::Sort: return "sort " + t.sort;
        case StepKind::ConsListSort: return "sort " + t.list->name;
        case StepKind::VecSort:
            return "list sort " + t.list->base() + " over " + t.list->element + ", then " + t.list->name;
        case StepKind::SetSort: return "set sort " + t.sort + " over " + t.set_element;
        case StepKind::StructConstructor: return "structure constructor " + names(t.constructors);
        case StepKind::VarCostTable:
        case StepKind::CostTables: return "cost tables of " + t.identifier;
        case StepKind::UniverseVariants: return "universe variants " + t.identifier + ", giving " + t.sort;
        case StepKind::ConsList:
        case StepKind::VecConstructor: return "list constructors " + names(t.list->constructors);
        case StepKind::Variants: return "variants " + t.identifier + ", giving " + t.sort;
        case StepKind::OptionConstructors:
        case StepKind::FoldRangeHintConstructors: return "option constructors " + names(t.constructors);
    }
    // The switch names each step kind and has no default, so this line is reached only by a value
    // outside the enumeration.
    throw InternalError("internal error: entered unreachable code");
}

// Runs the one declaration and hands its result back unchanged. It does not check that earlier
// steps have run: the caller has to go through the steps in the order vocabulary_steps gave them.
DeclarationResult run_step(zarnic::core::EGraph& egraph, const VocabularyStep& step) {
    const CatalogueType& t = *step.type;
    switch (step.kind) {
        case StepKind::Sort: return declare_sort(egraph, t.sort);
        // A cons list's sort is an ordinary sort for the engine, hence the same call as for Sort
        // with the list's name. Its constructors come later, with ConsList.
        case StepKind::ConsListSort: return declare_sort(egraph, t.list->name);
        case StepKind::VecSort: return declare_vec_sort(egraph, *t.list);
        case StepKind::SetSort: return declare_constraint_sources_sort(egraph, t);
        case StepKind::StructConstructor: return add_struct_constructor(egraph, t);
        case StepKind::VarCostTable: return declare_var_cost_table(egraph, t);
        case StepKind::UniverseVariants: return add_universe_variants(egraph, t);
        case StepKind::CostTables: return declare_cost_tables(egraph, t);
        case StepKind::ConsList: return declare_cons_list(egraph, *t.list);
        case StepKind::Variants: return add_variants(egraph, t);
        case StepKind::VecConstructor: return declare_vec_constructor(egraph, *t.list);
        case StepKind::OptionConstructors: return declare_option_constructors(egraph, t);
        case StepKind::FoldRangeHintConstructors: return declare_fold_range_hint_constructors(egraph, t);
    }
    // As in text(), this is reached only by a kind outside the enumeration.
    throw InternalError("internal error: entered unreachable code");
}

}  // namespace tovelin::engine
