// model/parameters/declaration_texts.cpp - the one-line text forms of placeholders and named expressions.
#include "model/parameters/declaration_texts.h"

#include <ranges>

#include <fmt/format.h>

#include "ast/dict_keys.h"
#include "ast/print.h"
#include "ast/string_escape.h"
#include "common/visit.h"

namespace tovelin::model {

namespace {

// Gives the word that structural_text puts between the parentheses of `Scalar(...)`. The four
// names are spelled out here, so a new scalar kind needs its own case or it prints as "Float".
const char* scalar_kind_name(ast::ScalarKind k) {
    switch (k) {
        case ast::ScalarKind::Binary: return "Binary";
        case ast::ScalarKind::Natural: return "Natural";
        case ast::ScalarKind::Integer: return "Integer";
        case ast::ScalarKind::Float: return "Float";
    }
    // Reached only when `k` holds none of the listed enumerators.
    return "Float";
}

std::string key_spec_text(const TotalKeySpec& spec) { return ast::to_string(spec); }

// Keys given by type print as the type specification alone. Keys given by an expression print as
// the expression, a colon and the key type, so both parts stay visible in the text.
std::string key_spec_text(const PartialKeySpec& spec) {
    if (const auto* t = std::get_if<PartialKeySpec::Type>(&spec.keys)) return ast::to_string(t->spec);
    const auto& e = std::get<PartialKeySpec::Expr>(spec.keys);
    return ast::to_string(e.keys->inner.expr) + ": " + ast::to_string(e.keys->key_type);
}

}  // namespace

// Calls itself for tuple components, so nesting is kept: a pair whose second component is a pair
// prints as `Tuple([Scalar(Natural), Tuple([Scalar(Float), Scalar(Float)])])`. A tuple without
// components prints as `Tuple([])`.
std::string structural_text(const PlaceholderDType& d) {
    return std::visit(
        Overloaded{
            [](const PlaceholderDType::Scalar& v) -> std::string {
                return std::string("Scalar(") + scalar_kind_name(v.kind) + ")";
            },
            [](const PlaceholderDType::RangeNat& v) -> std::string {
                return "RangeNat(StaticNaturalExpression(" + ast::to_string(v.upper_bound) + "))";
            },
            [](const PlaceholderDType::CategoryLabel& v) -> std::string {
                return "CategoryLabel(" + std::string(v.name.str()) + ")";
            },
            [](const PlaceholderDType::Tuple& v) -> std::string {
                std::string out = "Tuple([";
                for (size_t i = 0; i < v.components.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += structural_text(v.components[i]);
                }
                return out + "])";
            },
        },
        d.dtype);
}

std::string format_placeholder(const Placeholder& p) {
    // Each field below writes its own trailing ", ", the last one included, so the text ends in ",
    // )" whichever optional fields are present.
    std::string out = "Placeholder(name=";
    out.append(p.name.str()).append(", ");
    // Stays false for both dictionary forms, which have no such flag but still print
    // `jagged=false`.
    bool jagged = false;
    if (const auto* a = std::get_if<PlaceholderRepr::Array>(&p.repr.repr)) {
        out.append("ndim=").append(std::to_string(a->ndim.inner)).append(", ");
        if (a->shape) {
            // An axis without a length expression prints as ":", so a first axis of length N
            // followed by an unknown one gives `shape=[N, :]`. An array without a declared shape
            // prints just its `ndim`.
            auto entries = *a->shape | std::views::transform([](const auto& entry) {
                               return entry ? ast::to_string(*entry) : std::string(":");
                           });
            out.append(fmt::format("shape=[{}], ", fmt::join(entries, ", ")));
        }
        jagged = a->jagged;
    } else if (const auto* t = std::get_if<PlaceholderRepr::TotalDict>(&p.repr.repr)) {
        out.append("dict, dict_keys=").append(key_spec_text(t->spec)).append(", ");
    } else {
        out.append("dict, dict_keys=")
            .append(key_spec_text(std::get<PlaceholderRepr::PartialDict>(p.repr.repr).spec))
            .append(", ");
    }
    out.append("dtype=").append(structural_text(p.dtype)).append(", ");
    out.append("jagged=").append(jagged ? "true" : "false").append(", ");
    if (p.custom_latex) out.append("latex=").append(ast::quote_string(*p.custom_latex)).append(", ");
    out.append(")");
    return out;
}

std::string format_named_expr(const NamedExpr& e, std::string_view definition) {
    std::string out = "NamedExpr(name=";
    // Here each optional field brings its separator in front of it, so an absent field leaves no
    // stray comma before the closing parenthesis. `definition` is inserted as received, without
    // quoting.
    out.append(e.name.str()).append(", definition=").append(definition);
    if (e.custom_latex) out.append(", latex=").append(ast::quote_string(*e.custom_latex));
    if (e.description) out.append(", description=").append(ast::quote_string(*e.description));
    if (e.save_in_vesk) out.append(", save_in_vesk=true");
    out.append(")");
    return out;
}

}  // namespace tovelin::model
