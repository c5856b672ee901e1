// model/parameters/key_specs.cpp - key specifications from the `dict_keys` of declarators.
#include "model/parameters/key_specs.h"

#include "ast/erase.h"
#include "ast/print.h"
#include "common/visit.h"
#include "model/parameters/key_expression.h"
#include "typing/subtyping.h"

namespace tovelin::model {

namespace {

using Lit = ast::AstLiteral<ast::TypedPhase>;
using ULit = ast::AstLiteral<ast::UntypedPhase>;

}  // namespace

// Static natural type goes on the literal, since this is the type that bounds of natural keys are
// checked against. The node stores int64_t, so n has to be at most 2^63 - 1 to keep its value
// through the cast.
TExprBox typed_natural_literal(uint64_t n) {
    ast::WithType ext{ast::Rc<TType>(typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural)),
                      ast::Rc<ast::LaTeXMetadata>(ast::LaTeXMetadata{})};
    // The inner literal and the expression around it carry the same ext, so reading the type at
    // either level gives the static natural.
    return ast::box(TExpr(TExpr::Literal{ast::located(Lit(Lit::Integer{ast::located(static_cast<int64_t>(n)), ext})),
                                         ext}));
}

PartialKeyType key_type_from_entry(const KeyEntry& entry) {
    return std::visit(
        Overloaded{
            [](const KeyEntry::StringKeys&) -> PartialKeyType { return PartialKeyType{PartialKeyType::String{}}; },
            [](const KeyEntry::Kind& e) -> PartialKeyType { return PartialKeyType{PartialKeyType::Scalar{e.kind}}; },
            [](const KeyEntry::Below& e) -> PartialKeyType {
                // An entry of 5 becomes a range whose bound is the literal 5, which stands for the
                // keys 0 to 4.
                return PartialKeyType{PartialKeyType::RangeNat{typed_natural_literal(e.bound)}};
            },
            [](const KeyEntry::Strings& e) -> PartialKeyType {
                std::vector<Symbol> names;
                names.reserve(e.names.size());
                for (const std::string& s : e.names) names.emplace_back(s);
                return PartialKeyType{PartialKeyType::Literal{ast::Variants(names)}};
            },
            [](const KeyEntry::Label& e) -> PartialKeyType {
                // The label is taken by name alone. There is no namespace here, so whether the
                // label is declared is not checked at this point.
                return PartialKeyType{PartialKeyType::CategoryLabel{Symbol(e.name)}};
            },
        },
        entry.entry);
}

std::vector<PartialKeyType> key_types_from_entries(std::span<const KeyEntry> entries) {
    std::vector<PartialKeyType> out;
    out.reserve(entries.size());
    for (const KeyEntry& e : entries) out.push_back(key_type_from_entry(e));
    return out;
}

std::optional<std::vector<Symbol>> string_literal_symbols(std::span<const TExprBox> elements) {
    std::vector<Symbol> out;
    out.reserve(elements.size());
    for (const TExprBox& e : elements) {
        const auto* lit = e->inner.get_if<TExpr::Literal>();
        // Two steps are needed: the node has to be a literal, and that literal has to be a string.
        // A name or the number 1 leaves text null and ends the scan.
        const auto* text = lit ? lit->literal.inner.get_if<Lit::String>() : nullptr;
        if (text == nullptr) return std::nullopt;
        out.emplace_back(text->value.inner);
    }
    return out;
}

Result<ExpressionKeys, ModelError> dict_keys_from_expression(TExprBox e) {
    // A list of string literals names its keys, when its type is a
    // one-dimensional array of strings (of whatever length).
    const auto* list = e->inner.get_if<TExpr::List>();
    // The list node alone is not enough. Its annotated type has to be an array with one axis, so
    // ["a", "b"] qualifies and a nested list does not.
    const auto* array = typing::type_annotation(e->inner).get_if<TType::Tensor>();
    if (list != nullptr && array != nullptr && array->spec.shape.size() == 1) {
        // Here 0 means the same type and -1 a subtype, so element types narrower than String are
        // accepted too.
        const int cmp = typing::compare(array->spec.element->inner, TType(TType::String{}));
        if (cmp == 0 || cmp == -1) {
            // A list of strings with one element that is not a literal falls through to the bound
            // check below, and its type mismatch is what the caller gets.
            if (std::optional<std::vector<Symbol>> names = string_literal_symbols(list->elements)) {
                return ExpressionKeys{ast::Variants(*names)};
            }
        }
    }
    // Both list and array point into the tree that e owns, so e may be moved only here, after
    // their last use.
    auto bound = check_key_bound_type(std::move(e));
    if (!bound.ok()) return Err(lift_type_error(bound.error()));
    return ExpressionKeys{std::move(bound).value()};
}

Result<std::vector<ExpressionKeys>, ModelError> tuple_component_dict_keys(const Namespace& ns, const TExprBox& e,
                                                                          size_t n) {
    std::vector<ExpressionKeys> out;
    out.reserve(n);
    // The subscripts are built as untyped expressions and then inferred, so the types already on e
    // are dropped first. The n subscripts all use this one body.
    const UExprBox body = ast::erase_types(e);
    for (size_t i = 0; i < n; ++i) {
        // e[i], typed in the namespace: the subscript of the tuple by its component's index.
        UExprBox index = ast::box(UExpr(UExpr::Literal{
            ast::located(ULit(ULit::Integer{ast::located(static_cast<int64_t>(i)), {}})), {}}));
        UExprBox subscript = ast::box(UExpr(UExpr::Subscript{body, ast::located(std::vector<UExprBox>{index}), {}}));
        // For n = 2 this infers e[0] and then e[1], and each result is read as string keys or as a
        // natural bound on its own.
        auto typed = infer_in(ns, subscript);
        if (!typed.ok()) return Err(lift_type_error(typed.error()));
        auto keys = dict_keys_from_expression(std::move(typed).value());
        if (!keys.ok()) return Err(std::move(keys).error());
        out.push_back(std::move(keys).value());
    }
    return out;
}

}  // namespace tovelin::model
