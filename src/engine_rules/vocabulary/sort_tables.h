// engine_rules/vocabulary/sort_tables.h - the sort names of the engine-facing
// types, one set of tables per vocabulary.
//
// Three tables name the engine sorts of the program's types: the primitive
// table (shared), the sort-name table and the list-sort table (one each per
// vocabulary). They are derived once per vocabulary from the types'
// declarations (terms/declarations.h) and the order below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/reified.h"

namespace tovelin::engine {

//! The two vocabularies. Plain analyses (`PlainExt`) share the detection
//! vocabulary: their payloads are those of `ConstraintDetection`.
enum class Vocabulary : uint8_t { ConstraintDetection, Latex };

//! What a row of a sort-name table stands for: the engine-facing types, and
//! `SubscriptStyles`, the LaTeX subscript payload (a list of `SubscriptStyle`).
enum class EngineType : uint8_t {
    Var, Comprehension, Condition, MathPrimOp, OverloadedFoldOp, MathBinOp, SubscriptStyle, String, TVType,
    OptionalTVType, RawLaTeX, NoExt, Nonce, Idx, VarCantHappen, ConstraintDomain, ConstraintSource,
    ConstraintSources, ConstraintInstance, ConstraintInstances, ConstraintHint, Variables, TVExpr, TVExprPair,
    SetKind, ScalarKind, Stage, ArrayDim, FoldRangeHint, SubscriptStyles,
};

//! How a type comes to the engine.
enum class EngineTypeForm : uint8_t {
    Declared,   //!< a sort with constructors, from the type's declaration
    Primitive,  //!< an engine built-in sort, declared by nobody (`String`)
    SetOf,      //!< the engine's set over the element type
    ListOf,     //!< the list sort of the element type
};

struct EngineTypeInfo {
    EngineType key;
    std::string_view identifier;  //!< the type's name in declarations; empty for a payload of its own
    EngineTypeForm form;
    const ast::StaticDeclaration* declaration = nullptr;  //!< Declared
    //! Primitive: the sort. Declared: the sort where the declaration carries no
    //! `name` and the sort is not the identifier (`OverloadedFoldOp` gives `FoldOp`).
    std::string_view sort = {};
    EngineType element = key;            //!< SetOf and ListOf
    std::string_view list_sort = {};     //!< Primitive: its vector-backed list sort, if any
};

const EngineTypeInfo& engine_type_info(EngineType type);

//! What one vocabulary binds to an extension payload (`XFold`, ...): the type
//! its sort-name row stands for, and the payload type itself. They differ in
//! one place: the detection vocabulary gives `XTVExpr` the sort of `NoExt`,
//! while the payload type is `VarCantHappen` (which the cost table of `Ext` keeps).
struct PayloadBinding {
    std::string_view payload;
    EngineType row;
    EngineType bound;
};

//! The types of a vocabulary in declaration order, and its payload bindings.
struct VocabularyTypes {
    std::string_view name;  //!< "constraint detection", "LaTeX"
    std::span<const EngineType> types;
    std::span<const PayloadBinding> payloads;
};
const VocabularyTypes& vocabulary_types(Vocabulary v);

struct SortNameRow {
    std::string identifier;
    std::optional<size_t> argument_count;  //!< the exact number of generic arguments, when required
    std::string sort;
    EngineType stands_for;
    bool payload = false;  //!< one of the four extension payload rows
    friend bool operator==(const SortNameRow&, const SortNameRow&) = default;
};

//! The primitive table: `i64`, `u64` and `usize` give `i64`, `f64` gives
//! `f64`, `bool` `bool`, `String` and `Symbol` `String`, and
//! `F64WithFinF64Ops` the finite-float sort.
std::optional<std::string_view> primitive_sort_name(std::string_view identifier);

//! The rows of a vocabulary's sort-name table in order: one per type of the
//! vocabulary, then the four payload rows.
const std::vector<SortNameRow>& sort_name_table(Vocabulary v);

//! The list-sort table in insertion order: the types whose declarations ask for
//! a cons or vector-backed list (their sort followed by "s"), and `String`.
const std::vector<std::pair<EngineType, std::string>>& list_sort_names(Vocabulary v);
std::optional<std::string_view> list_sort_name(Vocabulary v, EngineType type);

//! The parsed declaration of a declared type, reified once per process.
const ast::ReifiedItem& declaration_of(EngineType type);

//! The sort-name table on one line, e.g. `[Var => Variable, Comprehension<1> => Comprehension, ...]`.
std::string sort_name_table_text(Vocabulary v);

}  // namespace tovelin::engine
