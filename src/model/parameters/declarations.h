// model/parameters/declarations.h - placeholder and decision-variable declarations.
//
// A Placeholder is a named slot for instance data: an array of some number of
// axes (possibly jagged) or a dictionary with a key specification, and the
// type of its elements. A DecisionVariable declares a scalar, an array or a
// dictionary of decision variables with a kind and two bounds. Every
// expression stored here is type-checked (typed phase).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/dict_keys.h"
#include "typing/typed_node.h"

namespace tovelin::model {

// ---- dictionary keys ---------------------------------------------------------------------

//! The key types of total dictionaries and decision variables.
using TotalKeyType = ast::DictKeyKind;
//! The key types of partial dictionaries.
using PartialKeyType = ast::DictKeyType;
template <typename K>
using KeyTypeSpec = ast::DictKeySpec<K>;
//! Keys of a total dictionary or a decision variable: by type or by expression.
using TotalKeySpec = ast::DecisionVarKeys;
//! Keys of a partial dictionary: by type or by expression.
struct PartialKeySpec {
    struct Type {
        KeyTypeSpec<PartialKeyType> spec;
    };
    struct Expr {
        ast::Rc<ast::DictKeyExpression> keys;
    };
    std::variant<Type, Expr> keys;
};

// ---- placeholders ------------------------------------------------------------------------

//! The element type of a placeholder.
struct PlaceholderDType {
    struct Scalar {
        ast::ScalarKind kind = ast::ScalarKind::Float;
    };
    //! The naturals below a bound (a static natural expression).
    struct RangeNat {
        TExprBox upper_bound;
    };
    struct CategoryLabel {
        Symbol name;
    };
    struct Tuple {
        std::vector<PlaceholderDType> components;
    };
    std::variant<Scalar, RangeNat, CategoryLabel, Tuple> dtype;
};

struct PlaceholderRepr {
    struct Array {
        ast::Located<uint64_t> ndim;
        //! One entry per axis when given; an entry without expression is an
        //! axis of unknown length.
        std::optional<std::vector<std::optional<TExprBox>>> shape;
        bool jagged = false;
    };
    struct TotalDict {
        TotalKeySpec spec;
    };
    struct PartialDict {
        PartialKeySpec spec;
    };
    std::variant<Array, TotalDict, PartialDict> repr;
};

struct Placeholder {
    Symbol name;
    PlaceholderRepr repr;
    PlaceholderDType dtype;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;

    //! The declared type: the element type for zero axes, else Tensor or
    //! Jagged; TotalDict or PartialDict for dictionaries.
    TType to_type() const;
    //! The jagged flag and the tensor spec of an array placeholder. A dictionary
    //! placeholder is an internal failure.
    std::pair<bool, ast::TensorSpec<ast::TypedPhase>> tensor_type() const;
    //! Per axis, the length expression used when no shape was declared
    //! (`x.len_at(i)`; absent for the inner axes of jagged arrays), or the
    //! declared entries.
    std::vector<std::optional<TExprBox>> default_shape_expressions() const;
};

//! The element type as a type of the language.
TType placeholder_value_type(const PlaceholderDType& d);

//! The key type of a dictionary's declared type.
TType key_type(const TotalKeySpec& spec);
TType key_type(const PartialKeySpec& spec);

// ---- decision variables ------------------------------------------------------------------

enum class DecisionVarKind : uint8_t { Binary = 0, Integer = 1, Continuous = 2, SemiInteger = 3, SemiContinuous = 4 };
//! "BINARY", "INTEGER", "CONTINUOUS", "SEMI_INTEGER", "SEMI_CONTINUOUS".
const char* kind_text(DecisionVarKind k);

//! The dimension expressions of an array shape, and where the shape was written.
template <typename P>
struct ShapeSpec {
    std::vector<ast::ExprBox<P>> inner;
    ast::SourceSpan source_span;
};

struct DecisionVarRepr {
    struct Array {
        ShapeSpec<ast::TypedPhase> shape;
    };
    struct Dict {
        TotalKeySpec keys;
    };
    std::variant<Array, Dict> repr;
};

//! A bound: one static float for every element, a static tensor or total
//! dictionary of bounds, or a lambda of the indices.
struct DecisionVarBound {
    enum class Kind : uint8_t { Scalar = 0, Tensor = 1, Dict = 2, Func = 3 };
    Kind kind = Kind::Scalar;
    TExprBox expr;
};

struct DecisionVariable {
    Symbol name;
    DecisionVarRepr repr;
    DecisionVarKind kind = DecisionVarKind::Continuous;
    DecisionVarBound lower_bound;
    DecisionVarBound upper_bound;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;

    //! The element scalar is dynamic, of the kind's scalar kind.
    TType to_type() const;
};

//! "DecisionVariable(name=x, kind=CONTINUOUS, shape=N, M, lower_bound=lb, upper_bound=ub, )".
std::string format_decision_variable(const DecisionVariable& v);

//! The name given to one subscript position when bounds are printed.
struct IndexName {
    bool has_suffix = false;
    uint64_t suffix = 0;
    std::string base;
    friend bool operator==(const IndexName&, const IndexName&) = default;
};

//! Parameter names of a bound lambda where given, the defaults elsewhere.
std::vector<IndexName> merge_index_names(const std::vector<std::optional<std::string>>& params,
                                         const std::vector<IndexName>& defaults);
//! A typed free variable without span.
TExprBox typed_free_variable(Symbol name, TType type, ast::LaTeXMetadata metadata);
//! One free variable per position `0 .. count-1`, named by the index names
//! (or "__dangling_{i}") and typed by the tuple parameter's components.
std::vector<TExprBox> bound_function_arguments(const std::vector<Symbol>& names,
                                               const std::vector<TTypeBox>& component_types, uint64_t count);

// ---- named expressions and category labels -----------------------------------------------

struct NamedExpr {
    Symbol name;
    TExprBox definition;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;
    bool save_in_vesk = false;
};

struct CategoryLabel {
    Symbol name;
    std::optional<std::string> description;
    std::optional<std::string> custom_latex;
};
//! "CategoryLabel(name=colors)".
std::string category_label_text(const CategoryLabel& c);

}  // namespace tovelin::model
