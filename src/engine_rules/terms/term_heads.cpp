// engine_rules/terms/term_heads.cpp - the constructor tables of the term types.
#include "engine_rules/terms/term_heads.h"

#include "common/internal_error.h"
#include "engine_rules/model_egraph.h"

namespace tovelin::engine {
namespace {

// Builds, from the vocabulary catalogue, a lookup table per term type that pairs constructor names
// with variant names and field counts. A row of kSources names a type's key and catalogue, build
// turns the row into a TermHeads, and term_heads hands out the finished table by enum value. The
// tables are made together on the first call to term_heads, so one type that fails to build throws
// there, whichever type was asked for. The index that find returns is common to a table's heads,
// nodes and arity.
struct Source {
    TermHeadsOf of;
    EngineType key;
    Vocabulary vocabulary;  //!< a catalogue that holds the type
    const char* expected;
    uint32_t line;  //!< of the definition in engine_rules/terms/tv_expr.h, or latex/context.h; 0: a detection type
};

// The names are the same in both vocabularies; the fold-range hint exists in the LaTeX one only.
constexpr Source kSources[] = {
    {TermHeadsOf::TVExpr, EngineType::TVExpr, Vocabulary::ConstraintDetection, "TVExpr", 235},
    {TermHeadsOf::Condition, EngineType::Condition, Vocabulary::ConstraintDetection, "Condition", 199},
    {TermHeadsOf::TVExprPair, EngineType::TVExprPair, Vocabulary::ConstraintDetection, "TVExprPair", 226},
    {TermHeadsOf::TVType, EngineType::TVType, Vocabulary::ConstraintDetection, "TVType", 119},
    {TermHeadsOf::ArrayDim, EngineType::ArrayDim, Vocabulary::ConstraintDetection, "ArrayDim", 100},
    {TermHeadsOf::OptionalTVType, EngineType::OptionalTVType, Vocabulary::ConstraintDetection, "Option<TVType>", 96},
    {TermHeadsOf::FoldRangeHint, EngineType::FoldRangeHint, Vocabulary::Latex, "Option<Vec<ArrayDim>>", 42},
    {TermHeadsOf::Var, EngineType::Var, Vocabulary::ConstraintDetection, "Var", 60},
    {TermHeadsOf::Nonce, EngineType::Nonce, Vocabulary::ConstraintDetection, "Nonce", 45},
    {TermHeadsOf::ConstraintHint, EngineType::ConstraintHint, Vocabulary::ConstraintDetection, "ConstraintHint", 0},
    {TermHeadsOf::ConstraintSource, EngineType::ConstraintSource, Vocabulary::ConstraintDetection, "ConstraintSource", 0},
    {TermHeadsOf::ConstraintDomain, EngineType::ConstraintDomain, Vocabulary::ConstraintDetection, "ConstraintDomain", 0},
    {TermHeadsOf::ConstraintInstance, EngineType::ConstraintInstance, Vocabulary::ConstraintDetection,
     "ConstraintInstance", 0},
    {TermHeadsOf::ConstraintInstances, EngineType::ConstraintInstances, Vocabulary::ConstraintDetection,
     "ConstraintInstances", 0},
    {TermHeadsOf::Variables, EngineType::Variables, Vocabulary::ConstraintDetection, "Variables", 0},
};

// Joins two descriptions of one type by position: the catalogue supplies constructor names and
// inputs, the declaration supplies the variant names for arity errors.
TermHeads build(const Source& source) {
    const auto& catalogue = model_catalogue(source.vocabulary);
    if (!catalogue.ok()) throw InternalError("internal error: the vocabulary catalogue failed: " + catalogue.error().debug());
    const CatalogueType* type = nullptr;
    for (const CatalogueType& t : catalogue->types) {
        // The scan runs to the end, so if a key occurred twice the later entry would win.
        if (t.key == source.key) type = &t;
    }
    if (type == nullptr) throw InternalError("internal error: a term type missing from its vocabulary");
    const ast::ReifiedItem& item = declaration_of(source.key);
    TermHeads h;
    h.expected = source.expected;
    const bool fold_range = source.of == TermHeadsOf::FoldRangeHint;
    if (source.line == 0) {
        h.span = RuleSpan::host("engine_rules/terms/detection_declarations.cpp", 1, 1);
    } else {
        h.span = RuleSpan::host(fold_range ? "latex/context.h" : "engine_rules/terms/tv_expr.h", source.line, 1);
    }
    // Constructor i is paired with member i of the declaration, so both must list the variants in
    // the same order. The three vectors grow together here and stay equally long.
    for (size_t i = 0; i < type->constructors.size(); ++i) {
        const Constructor& c = type->constructors[i];
        h.heads.push_back(c.name);
        // An enumeration's variants go by their own names, a struct by its type's.
        h.nodes.push_back(item.kind == ast::ItemKind::Struct ? item.name : item.members.at(i).name);
        h.arity.push_back(static_cast<uint32_t>(c.inputs.size()));
    }
    return h;
}

}  // namespace

// Compares whole names and returns the first match, or nullopt for an unknown head; the position
// also indexes nodes and arity.
std::optional<size_t> TermHeads::find(std::string_view head) const {
    for (size_t i = 0; i < heads.size(); ++i) {
        if (heads[i] == head) return i;
    }
    return std::nullopt;
}

// The enum value itself is the index, so the rows of kSources must follow the order of
// TermHeadsOf: TVType has value 3 and gets the fourth row. A row out of place would silently
// return another type's table.
const TermHeads& term_heads(TermHeadsOf type) {
    // Concurrent first callers wait for one initialisation. If build throws, the static stays
    // uninitialised and the next call tries again.
    static const std::vector<TermHeads> tables = [] {
        std::vector<TermHeads> out;
        for (const Source& s : kSources) out.push_back(build(s));
        return out;
    }();
    return tables.at(static_cast<size_t>(type));
}

}  // namespace tovelin::engine
