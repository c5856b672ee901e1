// engine_rules/vocabulary/sort_tables.cpp - the engine-facing types, the order
// of each vocabulary, and the sort tables derived from them.
#include "engine_rules/vocabulary/sort_tables.h"

#include <array>

#include "common/internal_error.h"
#include "engine_rules/terms/declarations.h"

namespace tovelin::engine {
namespace {

using enum EngineType;
using F = EngineTypeForm;

// Counts the types from the last enumerator, so SubscriptStyles has to stay last; a type added
// after it would fall outside the tables.
constexpr size_t kEngineTypeCount = static_cast<size_t>(SubscriptStyles) + 1;

// One entry per EngineType, in the enumeration's order.
const EngineTypeInfo kEngineTypes[kEngineTypeCount] = {
    {Var, "Var", F::Declared, &kVarDeclaration},
    {Comprehension, "Comprehension", F::Declared, &kComprehensionDeclaration},
    {Condition, "Condition", F::Declared, &kConditionDeclaration},
    {MathPrimOp, "MathPrimOp", F::Declared, &kMathPrimOpDeclaration},
    {OverloadedFoldOp, "OverloadedFoldOp", F::Declared, &ast::kOverloadedFoldOpDeclaration, "FoldOp"},
    {MathBinOp, "MathBinOp", F::Declared, &kMathBinOpDeclaration},
    {SubscriptStyle, "SubscriptStyle", F::Declared, &ast::kSubscriptStyleDeclaration},
    {String, "String", F::Primitive, nullptr, "String", String, "Strs"},
    {TVType, "TVType", F::Declared, &kTVTypeDeclaration},
    {OptionalTVType, "OptionalTVType", F::Declared, &kOptionalTVTypeDeclaration},
    {RawLaTeX, "RawLaTeX", F::Primitive, nullptr, "String"},
    {NoExt, "NoExt", F::Declared, &ast::kNoExtDeclaration},
    {Nonce, "Nonce", F::Declared, &kNonceDeclaration},
    {Idx, "Idx", F::Declared, &kIdxDeclaration},
    {VarCantHappen, "VarCantHappen", F::Declared, &kVarCantHappenDeclaration},
    {ConstraintDomain, "ConstraintDomain", F::Declared, &kConstraintDomainDeclaration},
    {ConstraintSource, "ConstraintSource", F::Declared, &kConstraintSourceDeclaration},
    {ConstraintSources, "ConstraintSources", F::SetOf, nullptr, {}, ConstraintSource},
    {ConstraintInstance, "ConstraintInstance", F::Declared, &kConstraintInstanceDeclaration},
    {ConstraintInstances, "ConstraintInstances", F::Declared, &kConstraintInstancesDeclaration},
    {ConstraintHint, "ConstraintHint", F::Declared, &kConstraintHintDeclaration},
    {Variables, "Variables", F::Declared, &kVariablesDeclaration},
    {TVExpr, "TVExpr", F::Declared, &kTVExprDeclaration},
    {TVExprPair, "TVExprPair", F::Declared, &kTVExprPairDeclaration},
    {SetKind, "SetKind", F::Declared, &ast::kSetKindDeclaration},
    {ScalarKind, "ScalarKind", F::Declared, &ast::kScalarKindDeclaration},
    {Stage, "Stage", F::Declared, &ast::kStageDeclaration},
    {ArrayDim, "ArrayDim", F::Declared, &kArrayDimDeclaration},
    {FoldRangeHint, "FoldRangeHint", F::Declared, &kFoldRangeHintDeclaration},
    {SubscriptStyles, "", F::ListOf, nullptr, {}, SubscriptStyle},
};

// The order of each vocabulary: sorts are declared in this order, then the
// constructors, type by type, in the same order.
constexpr EngineType kDetectionTypes[] = {
    Var, Comprehension, Condition, MathPrimOp, OverloadedFoldOp, MathBinOp, String, TVType, OptionalTVType,
    NoExt, Nonce, Idx, VarCantHappen, ConstraintDomain, ConstraintSource, ConstraintSources, ConstraintInstance,
    ConstraintInstances, ConstraintHint, Variables, TVExpr, TVExprPair, ScalarKind, Stage, ArrayDim,
};
// SubscriptStyles is left out on purpose: it is a list form that serves only as a payload, and
// build_catalogue throws if it meets one here.
constexpr EngineType kLatexTypes[] = {
    Var, Comprehension, Condition, MathPrimOp, OverloadedFoldOp, MathBinOp, SubscriptStyle, String, TVType,
    OptionalTVType, RawLaTeX, Nonce, Idx, TVExpr, TVExprPair, SetKind, ScalarKind, Stage, ArrayDim, FoldRangeHint,
};

// `XTVExpr` is the one entry whose two types differ: constructors take the sort of NoExt for such
// a field, while cost tables take that of VarCantHappen.
constexpr PayloadBinding kDetectionPayloads[] = {
    {"XBelongTo", NoExt, NoExt},
    {"XTVExpr", NoExt, VarCantHappen},
    {"XSubscript", NoExt, NoExt},
    {"XFold", NoExt, NoExt},
};
// The `XSubscript` entry resolves to the list sort of SubscriptStyle, so that type must be in the
// LaTeX vocabulary and have a list representation.
constexpr PayloadBinding kLatexPayloads[] = {
    {"XBelongTo", SetKind, SetKind},
    {"XTVExpr", RawLaTeX, RawLaTeX},
    {"XSubscript", SubscriptStyles, SubscriptStyles},
    {"XFold", FoldRangeHint, FoldRangeHint},
};

// Indexed by the Vocabulary value in vocabulary_types, so the rows must follow the order of that
// enumeration.
const VocabularyTypes kVocabularies[] = {
    {"constraint detection", kDetectionTypes, kDetectionPayloads},
    {"LaTeX", kLatexTypes, kLatexPayloads},
};

// Several identifiers may share a sort: u64 and usize both become i64, and Symbol becomes String.
constexpr std::pair<std::string_view, std::string_view> kPrimitives[] = {
    {"i64", "i64"},   {"u64", "i64"},       {"usize", "i64"},  {"f64", "f64"},
    {"bool", "bool"}, {"String", "String"}, {"Symbol", "String"}, {"F64WithFinF64Ops", "F64WithFinF64Ops"},
};

//! The sort of a declared type: its `name` setting, else the entry's own
//! sort, else its identifier.
std::string declared_sort(const EngineTypeInfo& info) {
    // OverloadedFoldOp, for example, gets `FoldOp` from its entry unless its declaration sets a
    // name, which would win.
    const ast::ReifiedItem& item = declaration_of(info.key);
    if (item.vocabulary.name) return *item.vocabulary.name;
    return std::string(info.sort.empty() ? info.identifier : info.sort);
}

// The derived tables of one vocabulary. `lists` is completed before any row is made, since the
// sort of a list payload is looked up in it.
struct Tables {
    std::vector<std::pair<EngineType, std::string>> lists;
    std::vector<SortNameRow> rows;
};

// The view returned points into `t`, so it is good only as long as those tables are.
std::optional<std::string_view> find_list(const Tables& t, EngineType type) {
    for (const auto& [key, name] : t.lists) {
        if (key == type) return name;
    }
    return std::nullopt;
}

// Gives the sort of a type by its form: RawLaTeX, a primitive, takes `String` from its entry,
// while a set is named by its own identifier.
std::string sort_in(const Tables& t, EngineType type) {
    const EngineTypeInfo& info = engine_type_info(type);
    switch (info.form) {
        case F::Declared: return declared_sort(info);
        case F::Primitive: return std::string(info.sort);
        case F::SetOf: return std::string(info.identifier);
        case F::ListOf:
            // A list form has no name of its own and borrows the list sort of its element. A miss
            // means the element has no list representation or is not in this vocabulary.
            if (auto list = find_list(t, info.element)) return std::string(*list);
            throw InternalError("internal error: a payload list of a type without a list sort");
    }
    throw InternalError("internal error: entered unreachable code");
}

// Works in three passes, for the lists, the types and the payloads. It must not call `tables`,
// whose static initialisation is still running at this point.
Tables build_tables(Vocabulary v) {
    Tables t;
    const VocabularyTypes& types = vocabulary_types(v);
    for (EngineType type : types.types) {
        const EngineTypeInfo& info = engine_type_info(type);
        // Primitives name their list outright: String has `Strs`, whereas RawLaTeX has no list
        // sort and gets none.
        if (info.form == F::Primitive && !info.list_sort.empty()) {
            t.lists.emplace_back(type, std::string(info.list_sort));
        } else if (info.form == F::Declared) {
            auto repr = declaration_of(type).vocabulary.vec_repr;
            if (repr == ast::VecRepr::Cons || repr == ast::VecRepr::Vector) {
                // The list sort is the element sort with an "s" added, so `Expr` gives `Exprs`. It
                // follows the sort rather than the identifier, and renaming the sort renames the
                // list.
                t.lists.emplace_back(type, declared_sort(info) + "s");
            }
        }
    }
    for (EngineType type : types.types) {
        const EngineTypeInfo& info = engine_type_info(type);
        SortNameRow row{std::string(info.identifier), std::nullopt, sort_in(t, type), type};
        // The count is recorded only for generic types; it stays absent, not zero, for the others.
        if (info.form == F::Declared && !declaration_of(type).generics.empty()) {
            row.argument_count = declaration_of(type).generics.size();
        }
        t.rows.push_back(std::move(row));
    }
    // Payload rows come last and carry the payload flag, by which row_of in the catalogue tells
    // them from the rows of the types themselves.
    for (const PayloadBinding& p : types.payloads) {
        t.rows.push_back(SortNameRow{std::string(p.payload), std::nullopt, sort_in(t, p.row), p.row, true});
    }
    return t;
}

// Both tables are built on the first call, whichever vocabulary is asked for, and live until the
// program ends. References and views handed out by the functions below therefore stay valid.
const Tables& tables(Vocabulary v) {
    static const Tables detection = build_tables(Vocabulary::ConstraintDetection);
    static const Tables latex = build_tables(Vocabulary::Latex);
    return v == Vocabulary::Latex ? latex : detection;
}

}  // namespace

// Indexes directly by the enumeration value, without a check of its own; the order of the entries
// is asserted when declaration_of first runs.
const EngineTypeInfo& engine_type_info(EngineType type) { return kEngineTypes[static_cast<size_t>(type)]; }

const VocabularyTypes& vocabulary_types(Vocabulary v) { return kVocabularies[static_cast<size_t>(v)]; }

const ast::ReifiedItem& declaration_of(EngineType type) {
    // All declarations are reified together on first use and kept, so callers may hold on to the
    // reference they get.
    static const std::array<ast::ReifiedItem, kEngineTypeCount> items = [] {
        std::array<ast::ReifiedItem, kEngineTypeCount> out;
        for (size_t i = 0; i < kEngineTypeCount; ++i) {
            TOVELIN_ASSERT(kEngineTypes[i].key == static_cast<EngineType>(i), "engine types out of order");
            // Primitives, sets and lists have no declaration and keep a default item, which the
            // assertion before the return stops callers from receiving.
            if (kEngineTypes[i].declaration != nullptr) out[i] = ast::reify(*kEngineTypes[i].declaration);
        }
        return out;
    }();
    TOVELIN_ASSERT(engine_type_info(type).form == F::Declared, "declaration of a type that has none");
    return items[static_cast<size_t>(type)];
}

// Matches the identifier exactly, case included, and gives nothing for a type that is not
// primitive.
std::optional<std::string_view> primitive_sort_name(std::string_view identifier) {
    for (const auto& [ident, sort] : kPrimitives) {
        if (ident == identifier) return sort;
    }
    return std::nullopt;
}

const std::vector<SortNameRow>& sort_name_table(Vocabulary v) { return tables(v).rows; }

const std::vector<std::pair<EngineType, std::string>>& list_sort_names(Vocabulary v) { return tables(v).lists; }

std::optional<std::string_view> list_sort_name(Vocabulary v, EngineType type) { return find_list(tables(v), type); }

// Renders the rows in table order, payloads included, for the log message about a field without a
// sort. A generic type with one parameter appears as `Name<1> => Sort`, a plain one as `Name =>
// Sort`.
std::string sort_name_table_text(Vocabulary v) {
    std::string out = "[";
    bool first = true;
    for (const SortNameRow& row : sort_name_table(v)) {
        if (!first) out += ", ";
        first = false;
        out += row.identifier;
        if (row.argument_count) out += "<" + std::to_string(*row.argument_count) + ">";
        out += " => ";
        out += row.sort;
    }
    out += "]";
    return out;
}

}  // namespace tovelin::engine
