// ast/reified.h - declarations of tree types handed to the rule engine.
//
// The engine's vocabulary declares one sort per such type and one constructor
// per member, taking names, member order, field types and the vocabulary
// settings from the type's own declaration. Each type keeps that declaration as
// a `StaticDeclaration`: constant texts in the declaration syntax (field lists,
// generic parameters, the items of its `zarnic` attribute). `reify` parses one
// into a `ReifiedItem`, anew on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/syntax_type.h"
#include "common/result.h"

namespace tovelin::ast {

//! The `vec_repr` setting: how a list of the type is held in the engine.
enum class VecRepr : uint8_t {
    Cons,    //!< `list`: a cons list, "Nil" and "Cons" followed by the list's name
    Vector,  //!< `vec`: "Mk" followed by the list's name around an engine vector
    NoList,  //!< `Vec`: written on types that have no list sort
};

//! The settings of a type's `zarnic` attribute.
struct TypeVocabulary {
    std::optional<std::string> name;            //!< the sort's name
    std::optional<std::string> variant_format;  //!< one "{}" that receives a variant's name
    std::optional<VecRepr> vec_repr;
    bool custom_cost = false;  //!< a cost table per constructor
    bool universe = false;     //!< a universe relation with its rules
    friend bool operator==(const TypeVocabulary&, const TypeVocabulary&) = default;
};

//! Reads the items of a `zarnic` attribute, e.g. `custom_cost, name = "Expr",
//! vec_repr = list`, in any order. Unknown items, repeated items and malformed
//! values are refused with a message.
Result<TypeVocabulary, std::string> parse_type_vocabulary(std::string_view items);

//! Reads the items of a variant's `zarnic` attribute: empty, or `cost(N)`.
Result<std::optional<uint64_t>, std::string> parse_variant_cost(std::string_view items);

enum class ItemKind : uint8_t {
    Enum,
    Struct,
    Option,  //!< an optional value: the members `none` and `some`
};

struct GenericParam {
    std::string name;
    std::string bound;  //!< empty when unbounded
    friend bool operator==(const GenericParam&, const GenericParam&) = default;
};

struct ReifiedMember {
    std::string name;
    std::vector<std::string> docs;     //!< documentation texts, leading space included
    std::vector<std::string> markers;  //!< marker attributes, e.g. "default"
    SyntaxFields fields;
    std::optional<uint64_t> cost;  //!< the member's own `cost` setting
    friend bool operator==(const ReifiedMember&, const ReifiedMember&) = default;
};

struct ReifiedItem {
    using Kind = ItemKind;
    Kind kind = Kind::Enum;
    bool is_public = true;
    std::string name;
    std::vector<std::string> docs;
    std::vector<ReifiedMember> members;  //!< variants in order; an option's `none` and `some`
    std::vector<GenericParam> generics;
    std::vector<std::string> attributes;  //!< other attributes as written, e.g. "test_eq(bound())"
    TypeVocabulary vocabulary;
    SyntaxFields fields;  //!< a struct's fields
    friend bool operator==(const ReifiedItem&, const ReifiedItem&) = default;
};

//! One member of a static declaration; texts in the declaration syntax.
struct StaticMember {
    std::string_view name;
    std::string_view fields = {};   //!< "", "(T, ...)" or "{ a: T, ... }"
    std::string_view zarnic = {};   //!< the items of the member's `zarnic` attribute
    std::string_view docs = {};     //!< documentation lines, separated by '\n'
    std::string_view markers = {};  //!< marker attributes, separated by ' '
};

//! A type's declaration as constant data.
struct StaticDeclaration {
    ItemKind kind = ItemKind::Enum;
    std::string_view name;
    std::string_view generics = {};  //!< e.g. "X: ZarnicExtension"
    std::string_view zarnic = {};    //!< the items of the type's `zarnic` attribute
    std::string_view fields = {};    //!< a struct's fields, as for a member
    std::span<const StaticMember> members = {};
    std::string_view docs = {};        //!< documentation lines, separated by '\n'
    std::string_view attributes = {};  //!< other attributes as written, separated by '\n'
};

//! The parsed declaration, or a message that names the part that did not parse.
Result<ReifiedItem, std::string> parse_declaration(const StaticDeclaration& decl);

//! The parsed declaration; a declaration that does not parse is a broken
//! invariant (InternalError with the parser's message).
ReifiedItem reify(const StaticDeclaration& decl);

//! The type's own type: its name followed by its generic parameters as
//! arguments, bounds dropped (`TVExpr<X>`; a bare `Var`).
SyntaxType self_type_of(const ReifiedItem& item);

extern const StaticDeclaration kStageDeclaration;
extern const StaticDeclaration kScalarKindDeclaration;
extern const StaticDeclaration kOverloadedFoldOpDeclaration;
extern const StaticDeclaration kNoExtDeclaration;
extern const StaticDeclaration kSetKindDeclaration;
extern const StaticDeclaration kSubscriptStyleDeclaration;

//! Each call builds the item anew.
ReifiedItem reify_stage();
ReifiedItem reify_scalar_kind();
ReifiedItem reify_overloaded_fold_op();
ReifiedItem reify_no_ext();
ReifiedItem set_kind_reify();
ReifiedItem subscript_style_reify();

}  // namespace tovelin::ast
