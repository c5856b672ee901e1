// engine_rules/vocabulary/catalogue.h - the whole vocabulary of an engine, as
// derived from the declarations of the engine-facing types.
//
// Every sort, constructor, cost table, universe relation and list sort that an
// engine of one vocabulary holds, in declaration order: first the sorts of all
// types (`sort_declarations`), then, type by type, the constructors, the
// universe relation with its rules, the cost tables and the list constructors.
// Names follow from the declarations: "Mk" and the identifier for a struct,
// the `variant_format` (or the bare variant name) for an enumeration, the sort
// followed by "_none" and "_some" for an option; "cost_table_" and the
// constructor; "universe_" and the sort.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "ast/zarnic_conversion_error.h"
#include "engine_rules/vocabulary/sort_tables.h"

namespace tovelin::engine {

struct Constructor {
    std::string name;
    std::vector<std::string> inputs;  //!< input sorts in field order
    std::string output;
    std::optional<uint64_t> cost;  //!< absent: the engine's default cost
    //! The inputs of the constructor's cost table (custom-cost types only).
    //! They are `inputs`, except that a payload keeps the sort of the payload
    //! type itself (`VarCantHappen` for `Ext` in the detection vocabulary).
    std::vector<std::string> cost_table_inputs;
    friend bool operator==(const Constructor&, const Constructor&) = default;
};

enum class ListForm : uint8_t {
    Cons,    //!< "Nil" and "Cons" followed by the list's name
    Vector,  //!< "Mk" followed by the list's name around the container "<List>_Base"
};

struct CatalogueList {
    std::string name;     //!< `Exprs`
    std::string element;  //!< the element sort, `Expr`
    ListForm form = ListForm::Cons;
    std::vector<Constructor> constructors;
    //! The container sort of a vector-backed list, the engine's vector of the element.
    std::string base() const { return name + "_Base"; }
};

//! How a type's sort is declared.
enum class SortDeclaration : uint8_t {
    Plain,  //!< a sort of its own name
    Set,    //!< the engine's set over `set_element`
    None,   //!< a built-in sort (`String`): nothing is declared
};

struct CatalogueType {
    EngineType key;
    std::string identifier;
    ast::ItemKind kind = ast::ItemKind::Enum;  //!< for declared types
    std::string sort;
    SortDeclaration declaration = SortDeclaration::Plain;
    std::string set_element;  //!< Set: the element sort
    std::vector<Constructor> constructors;
    bool custom_cost = false;
    bool universe = false;
    std::optional<CatalogueList> list;
    //! "universe_" and the sort, for a type with the universe setting.
    std::string universe_relation() const { return "universe_" + sort; }
};

struct VocabularyCatalogue {
    Vocabulary vocabulary;
    std::vector<CatalogueType> types;  //!< in declaration order
};

//! The constructors of one declared type of sort `sort`, with their inputs
//! asked of `type_vocabulary` field by field. The first field without a sort
//! stops it: after logging "Failed to parse type T with dict: [...]" (target
//! "tovelin_zarnic::term") it fails with `UnexpectedType` carrying
//! "add_variants(E.V.f): T" for a variant's field (f empty for a positional
//! one) or "add_struct_constructor: T" for a struct's.
Result<std::vector<Constructor>, ZarnicConversionError> declared_constructors(Vocabulary v,
                                                                              const ast::ReifiedItem& item,
                                                                              const std::string& sort);

//! The catalogue of one vocabulary; the first field without a sort stops it.
Result<VocabularyCatalogue, ZarnicConversionError> build_catalogue(Vocabulary v);

//! The name of a constructor's cost table.
std::string cost_table_name(const Constructor& c);

//! The catalogue as text, one declaration a line in declaration order: the
//! sorts, then constructors with inputs, output and cost, relations, universe
//! rules and cost tables, and the totals.
std::string catalogue_listing(const VocabularyCatalogue& catalogue);

}  // namespace tovelin::engine
