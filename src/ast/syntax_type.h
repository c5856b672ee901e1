// ast/syntax_type.h - type expressions and field lists of the declaration syntax.
//
// The declarations of the tree types handed to the rule engine write the type of
// each field as text: `Box<Self>`, `Vec<Condition<X>>`, `X::XFold`, `(A, B)`.
// This header holds the tree such a text parses into, the parser, the printer
// and a mutable pre-order walk over the type nodes of a tree. It covers what the
// declarations use: paths (an optional leading `::`, segments with angle-bracketed
// or parenthesised arguments), tuples and parenthesised types. Generic arguments
// are types, lifetimes, integer constants or bindings (`Item = T`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tovelin::ast {

struct SyntaxType;

struct GenericArgument {
    enum class Kind : uint8_t { Type, Lifetime, Const, Binding };
    Kind kind = Kind::Type;
    std::string text;              //!< Lifetime: "'a"; Const: the literal; Binding: the bound name
    std::vector<SyntaxType> type;  //!< Type and Binding: the one type; otherwise empty
    friend bool operator==(const GenericArgument&, const GenericArgument&);
};

struct PathSegment {
    enum class Arguments : uint8_t { None, Angle, Paren };
    std::string ident;
    Arguments arguments = Arguments::None;
    std::vector<GenericArgument> angle;  //!< Angle: the arguments, possibly none (`Box<>`)
    std::vector<SyntaxType> inputs;      //!< Paren: the inputs
    std::vector<SyntaxType> output;      //!< Paren: the type after `->`, when written
    friend bool operator==(const PathSegment&, const PathSegment&);
};

struct SyntaxType {
    enum class Kind : uint8_t { Path, Tuple, Paren };
    Kind kind = Kind::Path;
    bool leading_colon = false;         //!< Path: written with a leading `::`
    std::vector<PathSegment> segments;  //!< Path: one or more
    std::vector<SyntaxType> elements;   //!< Tuple: the elements; Paren: the one inner type
    friend bool operator==(const SyntaxType&, const SyntaxType&);
};

//! A path of one segment: `ident`, or `ident<args...>` when `args` is not empty.
SyntaxType path_type(std::string ident, std::vector<SyntaxType> args = {});

//! The identifier when `t` is a path of exactly one segment without arguments
//! and without a leading `::`; empty otherwise.
std::string_view bare_ident(const SyntaxType& t);

struct SyntaxField {
    std::string name;  //!< empty for a positional field
    SyntaxType type;
    friend bool operator==(const SyntaxField&, const SyntaxField&) = default;
};

//! The fields of a struct or of an enumeration variant.
struct SyntaxFields {
    enum class Form : uint8_t { Unit, Positional, Named };
    Form form = Form::Unit;
    std::vector<SyntaxField> list;
    friend bool operator==(const SyntaxFields&, const SyntaxFields&) = default;
};

struct SyntaxError {
    size_t offset = 0;    //!< where in the text the parse stopped
    std::string message;  //!< e.g. "expected `>`, found end of text"
    friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};

//! Types nest at most this deep; deeper input is refused, never walked.
inline constexpr size_t kMaxSyntaxTypeDepth = 64;

//! Parses one type, e.g. "Vec<Box<Self>>".
Result<SyntaxType, SyntaxError> parse_syntax_type(std::string_view text);

//! Parses a field list: "" (no fields), "(T, U)" (positional) or "{ a: T, b: U }"
//! (named). A trailing comma is allowed in both lists.
Result<SyntaxFields, SyntaxError> parse_syntax_fields(std::string_view text);

//! The type as source text, in one canonical spacing: "Vec<Box<Self>>",
//! "X::XFold", "(A, B)", "(A,)", "Fn(A) -> B", "Box<Item = T>".
std::string to_text(const SyntaxType& t);

//! A step of `walk_types_mut` at every type node.
class SyntaxTypeVisitorMut {
public:
    //! Called at a type node before its children. It may overwrite the node.
    //! Returns whether the walk goes on into the children of the node as it
    //! now stands.
    virtual bool visit_type(SyntaxType& node) = 0;

protected:
    ~SyntaxTypeVisitorMut() = default;
};

//! Visits `root` and every type below it in pre-order: in generic arguments
//! (types and bindings), parenthesised inputs and outputs, tuple elements and
//! parenthesised types. Walks on an explicit stack.
void walk_types_mut(SyntaxType& root, SyntaxTypeVisitorMut& visitor);

}  // namespace tovelin::ast
