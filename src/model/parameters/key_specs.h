// model/parameters/key_specs.h - key specifications from the `dict_keys` of declarators.
//
// The declarators of placeholders and decision variables take `dict_keys` from
// Python either as simple entries (the string-key marker, a scalar kind, a number
// n for the naturals below n, a list of strings, a category label's name) or as
// an expression. The entries become key types directly; an expression is typed
// first and read as a set of string keys or as a bound of natural keys, one key
// component at a time for a tuple.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/parameters/declarations.h"
#include "model/problem/errors.h"
#include "model/problem/namespace.h"
#include "model/problem/checker_typing.h"

namespace tovelin::model {

//! One entry of a `dict_keys` argument as the declarators extract it from Python.
struct KeyEntry {
    struct StringKeys {};
    struct Kind {
        ast::ScalarKind kind;
    };
    struct Below {
        uint64_t bound;
    };
    struct Strings {
        std::vector<std::string> names;
    };
    struct Label {
        std::string name;
    };
    std::variant<StringKeys, Kind, Below, Strings, Label> entry;
};

//! The literal n of the static natural type, without span.
TExprBox typed_natural_literal(uint64_t n);

//! The key type of one entry: String, Scalar, RangeNat below the literal n,
//! Literal of the strings (repeated ones kept once, in first order), CategoryLabel.
PartialKeyType key_type_from_entry(const KeyEntry& entry);
//! One key type per entry, in order: the components of a tuple key.
std::vector<PartialKeyType> key_types_from_entries(std::span<const KeyEntry> entries);

//! The texts of a list's elements when every one is a string literal; nothing at
//! the first that is not. No elements give an empty list.
std::optional<std::vector<Symbol>> string_literal_symbols(std::span<const TExprBox> elements);

//! The keys that a typed key expression describes: a set of string keys (a list
//! of string literals), or the expression itself as a bound of natural keys.
struct ExpressionKeys {
    std::variant<ast::Variants, TExprBox> keys;
};

//! A list of string literals gives its strings; an expression whose type is below
//! the static natural gives itself; anything else is a TypeMismatch against
//! "natural".
Result<ExpressionKeys, ModelError> dict_keys_from_expression(TExprBox e);

//! The keys of each of the `n` components of a tuple-typed key expression, read
//! from the expression subscripted by 0, 1, ... in turn; the first error stops.
Result<std::vector<ExpressionKeys>, ModelError> tuple_component_dict_keys(const Namespace& ns, const TExprBox& e,
                                                                          size_t n);

}  // namespace tovelin::model
