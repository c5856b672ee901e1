// model/parameters/placeholder_builder.h - placeholders and key specifications from declarator arguments.
//
// The declarators of a problem read `dtype`, `shape` and `dict_keys` from Python
// into the argument values below; everything that needs the problem's
// declarations happens here: the combination of array and dictionary parameters,
// the expansion of a tuple-typed shape entry, the shape checks, the key
// specification (bounded for total dictionaries) and the element type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/parameters/declarations.h"
#include "model/parameters/key_specs.h"
#include "model/problem/errors.h"
#include "model/problem/namespace.h"

namespace tovelin::model {

//! The most dimensions an array placeholder may declare: the 64 axes a Python
//! buffer (and so a NumPy array of instance data) can have. Every consumer expands
//! `ndim` into one entry per axis, so a larger count is refused where it is read.
inline constexpr uint64_t kMaxPlaceholderDimensions = 64;

//! The element type as read from Python: a scalar kind, a category label's name,
//! a tuple of element types, or the naturals below an expression.
struct DTypeArg {
    struct Scalar {
        ast::ScalarKind kind;
    };
    struct Label {
        Symbol name;
    };
    struct Tuple {
        std::vector<DTypeArg> components;
    };
    struct Below {
        UExprBox bound;
    };
    std::variant<Scalar, Label, Tuple, Below> arg;
};

//! `dict_keys` as read from Python: one key type per component of a tuple, one
//! key type, or an expression.
struct DictKeysArg {
    struct Tuple {
        std::vector<KeyEntry> entries;
    };
    struct One {
        KeyEntry entry;
    };
    struct Expr {
        UExprBox keys;
    };
    std::variant<Tuple, One, Expr> arg;
};

//! The arguments of a placeholder declarator; an absent optional was not given.
struct PlaceholderArgs {
    std::string name;
    DTypeArg dtype;
    std::optional<uint64_t> ndim;
    //! One entry per axis; an absent entry leaves the axis length to the data.
    std::optional<std::vector<std::optional<UExprBox>>> shape;
    bool jagged = false;
    std::optional<DictKeysArg> dict_keys;
    std::optional<bool> partial_dict;
    std::optional<std::string> custom_latex;
    std::optional<std::string> description;
    //! Where the declarator was called (the span of `ndim`).
    ast::SourceSpan call_site;
};

//! The placeholder that the arguments describe, checked against `ns`: the
//! parameter combination (MD 1), the array (MD 0, shape entries as static
//! naturals) or dictionary keys, then the element type. A single shape entry of
//! tuple type stands for one axis per component; the declaration then records
//! that many axes, and an explicit `ndim` is compared with that count.
Result<Placeholder, ModelError> build_placeholder(const Namespace& ns, PlaceholderArgs args);

//! An array placeholder declared on a standalone namespace: the element type
//! first, then `ndim` against the shape (MD 0) and the shape entries as static
//! naturals; no dictionaries, and a shape entry is never expanded into the
//! components of a tuple.
Result<Placeholder, ModelError> build_namespace_placeholder(const Namespace& ns, PlaceholderArgs args);

//! The element type in the namespace: labels must be declared (MD 102), bounds
//! must be static naturals.
Result<PlaceholderDType, ModelError> convert_placeholder_dtype(const Namespace& ns, const DTypeArg& arg);

//! The key specification of a placeholder's `dict_keys`.
Result<PartialKeySpec, ModelError> placeholder_key_spec(const Namespace& ns, const DictKeysArg& arg);

//! The keys of a total dictionary: every key type must be a finite set; the
//! elements of a key expression pass as they are.
Result<TotalKeySpec, ast::ConversionError> require_bounded_keys(PartialKeySpec spec);

//! The keys of a decision variable from its `dict_keys` expression: a tuple of
//! key types when each component of a tuple reads as one, one key type, or else
//! the elements of the expression read as a stream of keys.
Result<TotalKeySpec, ModelError> decision_var_key_spec(const Namespace& ns, const UExprBox& keys);

//! Whether a named expression of type `t` can be stored in an instance: a numeric
//! scalar, or a tensor or total dictionary of numeric scalars.
bool is_vesk_storable(const TType& t);

}  // namespace tovelin::model
