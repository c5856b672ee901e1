// ast/reified.cpp - parsing static declarations into items, and the settings of
// their `zarnic` attributes.
#include "ast/reified.h"

#include <charconv>
#include <utility>

#include "ast/declaration_tokens.h"
#include "common/internal_error.h"

namespace tovelin::ast {
namespace {

std::string found(const Token& t) { return ", found " + describe_token(t); }

std::vector<std::string> split_lines(std::string_view text, char sep) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t end = text.find(sep, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    for (std::string& w : split_lines(text, ' ')) {
        if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
}

//! Reads `name: Bound, name, ...`.
Result<std::vector<GenericParam>, std::string> parse_generics(std::string_view text) {
    std::vector<GenericParam> out;
    DeclarationLexer lex(text);
    while (!lex.at_end()) {
        if (lex.peek().kind != TokenKind::Ident) return Err("expected a generic parameter" + found(lex.peek()));
        GenericParam& p = out.emplace_back();
        p.name = std::string(lex.next().text);
        if (lex.at_punct(":")) {
            lex.next();
            if (lex.peek().kind != TokenKind::Ident) return Err("expected a bound" + found(lex.peek()));
            p.bound = std::string(lex.next().text);
        }
        if (lex.at_end()) break;
        if (!lex.at_punct(",")) return Err("expected `,`" + found(lex.peek()));
        lex.next();
    }
    return out;
}

bool valid_variant_format(std::string_view f) {
    size_t at = f.find("{}");
    return at != std::string_view::npos && f.find_first_of("{}", at + 2) == std::string_view::npos &&
           f.substr(0, at).find_first_of("{}") == std::string_view::npos;
}

Result<SyntaxFields, std::string> fields_of(std::string_view text, std::string_view where) {
    auto r = parse_syntax_fields(text);
    if (!r.ok()) {
        return Err(std::string(where) + ": " + r.error().message + " at offset " + std::to_string(r.error().offset) +
                   " of `" + std::string(text) + "`");
    }
    return std::move(r).value();
}

}  // namespace

Result<TypeVocabulary, std::string> parse_type_vocabulary(std::string_view items) {
    TypeVocabulary v;
    DeclarationLexer lex(items);
    bool seen[5] = {};
    auto once = [&](size_t i, std::string_view key) -> std::optional<std::string> {
        if (seen[i]) return "zarnic setting `" + std::string(key) + "` given twice";
        seen[i] = true;
        return std::nullopt;
    };
    while (!lex.at_end()) {
        if (lex.peek().kind != TokenKind::Ident) return Err("expected a zarnic setting" + found(lex.peek()));
        std::string_view key = lex.next().text;
        std::optional<std::string> repeated;
        if (key == "custom_cost" || key == "universe") {
            repeated = once(key == "custom_cost" ? 0 : 1, key);
            (key == "custom_cost" ? v.custom_cost : v.universe) = true;
        } else if (key == "name" || key == "variant_format" || key == "vec_repr") {
            repeated = once(key == "name" ? 2 : key == "variant_format" ? 3 : 4, key);
            if (!lex.at_punct("=")) return Err("expected `=` after `" + std::string(key) + "`" + found(lex.peek()));
            lex.next();
            Token value = lex.next();
            if (key == "vec_repr") {
                if (value.kind != TokenKind::Ident) return Err("expected `list`, `vec` or `Vec`" + found(value));
                if (value.text == "list") {
                    v.vec_repr = VecRepr::Cons;
                } else if (value.text == "vec") {
                    v.vec_repr = VecRepr::Vector;
                } else if (value.text == "Vec") {
                    v.vec_repr = VecRepr::NoList;
                } else {
                    return Err("expected `list`, `vec` or `Vec`" + found(value));
                }
            } else {
                if (value.kind != TokenKind::String) return Err("expected a string literal" + found(value));
                if (key == "name") {
                    if (value.text.empty()) return Err(std::string("the zarnic name must not be empty"));
                    v.name = std::string(value.text);
                } else {
                    if (!valid_variant_format(value.text)) {
                        return Err("variant_format \"" + std::string(value.text) + "\" must hold exactly one {}");
                    }
                    v.variant_format = std::string(value.text);
                }
            }
        } else {
            return Err("unknown zarnic setting `" + std::string(key) + "`");
        }
        if (repeated) return Err(std::move(*repeated));
        if (lex.at_end()) break;
        if (!lex.at_punct(",")) return Err("expected `,`" + found(lex.peek()));
        lex.next();
    }
    return v;
}

Result<std::optional<uint64_t>, std::string> parse_variant_cost(std::string_view items) {
    DeclarationLexer lex(items);
    if (lex.at_end()) return std::optional<uint64_t>{};
    Token key = lex.next();
    if (key.kind != TokenKind::Ident || key.text != "cost") return Err("expected `cost`" + found(key));
    if (!lex.at_punct("(")) return Err("expected `(` after `cost`" + found(lex.peek()));
    lex.next();
    Token n = lex.next();
    uint64_t cost = 0;
    if (n.kind != TokenKind::Integer ||
        std::from_chars(n.text.data(), n.text.data() + n.text.size(), cost).ec != std::errc{}) {
        return Err("expected a cost that fits 64 bits" + found(n));
    }
    if (!lex.at_punct(")")) return Err("expected `)`" + found(lex.peek()));
    lex.next();
    if (!lex.at_end()) return Err("expected end of the zarnic settings" + found(lex.peek()));
    return std::optional<uint64_t>{cost};
}

Result<ReifiedItem, std::string> parse_declaration(const StaticDeclaration& decl) {
    ReifiedItem item;
    item.kind = decl.kind;
    item.name = std::string(decl.name);
    item.docs = split_lines(decl.docs, '\n');
    item.attributes = split_lines(decl.attributes, '\n');
    std::string where(decl.name);
    auto generics = parse_generics(decl.generics);
    if (!generics.ok()) return Err(where + " generics: " + generics.error());
    item.generics = std::move(generics).value();
    auto vocabulary = parse_type_vocabulary(decl.zarnic);
    if (!vocabulary.ok()) return Err(where + ": " + vocabulary.error());
    item.vocabulary = std::move(vocabulary).value();
    if (decl.kind == ItemKind::Struct) {
        auto fields = fields_of(decl.fields, where);
        if (!fields.ok()) return Err(std::move(fields).error());
        item.fields = std::move(fields).value();
    } else if (!decl.fields.empty()) {
        return Err(where + ": only a struct has fields of its own");
    }
    for (const StaticMember& m : decl.members) {
        std::string member_where = where + "." + std::string(m.name);
        ReifiedMember& member = item.members.emplace_back();
        member.name = std::string(m.name);
        member.docs = split_lines(m.docs, '\n');
        member.markers = split_words(m.markers);
        auto fields = fields_of(m.fields, member_where);
        if (!fields.ok()) return Err(std::move(fields).error());
        member.fields = std::move(fields).value();
        auto cost = parse_variant_cost(m.zarnic);
        if (!cost.ok()) return Err(member_where + ": " + cost.error());
        member.cost = *cost;
    }
    switch (decl.kind) {
        case ItemKind::Struct:
            if (!item.members.empty()) return Err(where + ": a struct has fields, not members");
            break;
        case ItemKind::Option:
            // `none` without fields, then `some` with one positional field.
            if (item.members.size() != 2 || item.members[0].name != "none" || item.members[1].name != "some" ||
                item.members[0].fields.form != SyntaxFields::Form::Unit ||
                item.members[1].fields.form != SyntaxFields::Form::Positional ||
                item.members[1].fields.list.size() != 1) {
                return Err(where + ": an option has the members `none` and `some(T)`");
            }
            break;
        case ItemKind::Enum: break;
    }
    return item;
}

ReifiedItem reify(const StaticDeclaration& decl) {
    auto item = parse_declaration(decl);
    if (!item.ok()) throw InternalError("internal error: declaration of " + std::string(decl.name) + ": " + item.error());
    return std::move(item).value();
}

SyntaxType self_type_of(const ReifiedItem& item) {
    std::string text = item.name;
    if (!item.generics.empty()) {
        text += '<';
        for (size_t i = 0; i < item.generics.size(); ++i) {
            if (i > 0) text += ", ";
            text += item.generics[i].name;
        }
        text += '>';
    }
    auto t = parse_syntax_type(text);
    if (!t.ok()) throw InternalError("internal error: self type `" + text + "`: " + t.error().message);
    return std::move(t).value();
}

// The declarations of the expression tree's own types and of the LaTeX
// payloads. One declaration serves every extension.

namespace {

constexpr StaticMember kStageMembers[] = {
    {.name = "Static", .docs = " The expression does not contain any decision variable"},
    {.name = "Dynamic", .docs = " The expression may include decision variable(s)"},
};
constexpr StaticMember kScalarKindMembers[] = {
    {.name = "Binary"}, {.name = "Natural"}, {.name = "Integer"}, {.name = "Float", .markers = "default"}};
constexpr StaticMember kOverloadedFoldOpMembers[] = {{.name = "Sum"}, {.name = "Prod"}, {.name = "Min"}, {.name = "Max"}};
constexpr StaticMember kSetKindMembers[] = {
    {.name = "General",
     .zarnic = "cost(10)",
     .docs = " General set, with membership is expressed as $\\in$.",
     .markers = "default"},
    {.name = "Natural",
     .zarnic = "cost(0)",
     .docs = " A natural number, regarded as a set via von Neumann representation.\n"
             " Membership is expressed by $<$ instead of $\\in$."},
};
constexpr StaticMember kSubscriptStyleMembers[] = {
    {.name = "Sub", .markers = "default"}, {.name = "Sup"}, {.name = "Bracket"}, {.name = "Parens"}};

}  // namespace

const StaticDeclaration kStageDeclaration{
    .kind = ItemKind::Enum, .name = "Stage", .members = kStageMembers, .docs = " Expression mode"};
const StaticDeclaration kScalarKindDeclaration{
    .kind = ItemKind::Enum, .name = "ScalarKind", .members = kScalarKindMembers};
const StaticDeclaration kOverloadedFoldOpDeclaration{
    .kind = ItemKind::Enum, .name = "OverloadedFoldOp", .members = kOverloadedFoldOpMembers};
const StaticDeclaration kNoExtDeclaration{.kind = ItemKind::Struct, .name = "NoExt"};
const StaticDeclaration kSetKindDeclaration{
    .kind = ItemKind::Enum, .name = "SetKind", .zarnic = R"(variant_format = "S{}")", .members = kSetKindMembers};
const StaticDeclaration kSubscriptStyleDeclaration{
    .kind = ItemKind::Enum, .name = "SubscriptStyle", .zarnic = "vec_repr = vec", .members = kSubscriptStyleMembers};

ReifiedItem reify_stage() { return reify(kStageDeclaration); }
ReifiedItem reify_scalar_kind() { return reify(kScalarKindDeclaration); }
ReifiedItem reify_overloaded_fold_op() { return reify(kOverloadedFoldOpDeclaration); }
ReifiedItem reify_no_ext() { return reify(kNoExtDeclaration); }
ReifiedItem set_kind_reify() { return reify(kSetKindDeclaration); }
ReifiedItem subscript_style_reify() { return reify(kSubscriptStyleDeclaration); }

}  // namespace tovelin::ast
