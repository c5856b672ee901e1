// engine_rules/vocabulary/type_vocabulary.cpp - the engine sort of a field's type.
#include "engine_rules/vocabulary/type_vocabulary.h"

#include "engine_rules/vocabulary/self_substitution.h"
#include "engine_rules/vocabulary/strip_box_types.h"

namespace tovelin::engine {
namespace {

using ast::PathSegment;
using ast::SyntaxType;

// Reads a type that is nothing but one plain identifier; for other shapes bare_ident is empty and
// the result is nothing. The FieldSort keeps a null row, which is how callers can tell a primitive
// from a table match.
std::optional<FieldSort> primitive(const SyntaxType& t) {
    std::string_view ident = ast::bare_ident(t);
    if (ident.empty()) return std::nullopt;
    if (auto sort = primitive_sort_name(ident)) return FieldSort{std::string(*sort)};
    return std::nullopt;
}

//! The first row whose identifier is that of the last segment and whose
//! argument count, when it has one, is that segment's number of angle-bracketed
//! arguments. Earlier segments are not looked at.
const SortNameRow* matching_row(Vocabulary v, const SyntaxType& t) {
    if (t.kind != SyntaxType::Kind::Path || t.segments.empty()) return nullptr;
    const PathSegment& last = t.segments.back();
    for (const SortNameRow& row : sort_name_table(v)) {
        if (row.identifier.empty() || row.identifier != last.ident) continue;
        // A row that fixes a count needs angle brackets with exactly that many arguments:
        // `Comprehension<1>` takes `Comprehension<A>` but neither `Comprehension` nor
        // `Comprehension<A, B>`. The search goes on afterwards, so a later row with the same
        // identifier can still match.
        if (row.argument_count && (last.arguments != PathSegment::Arguments::Angle ||
                                   last.angle.size() != *row.argument_count)) {
            continue;
        }
        return &row;
    }
    return nullptr;
}

// The returned row points into the vocabulary's sort-name table, so it is borrowed, not owned by
// the FieldSort.
std::optional<FieldSort> row_lookup(Vocabulary v, const SyntaxType& t) {
    if (const SortNameRow* row = matching_row(v, t)) return FieldSort{row->sort, row};
    return std::nullopt;
}

//! `Vec<A>` and `OrderedFloat<A>`: one segment with one type argument.
std::optional<FieldSort> container(Vocabulary v, const SyntaxType& t) {
    if (t.kind != SyntaxType::Kind::Path || t.segments.size() != 1) return std::nullopt;
    const PathSegment& seg = t.segments.front();
    if (seg.arguments != PathSegment::Arguments::Angle || seg.angle.size() != 1 ||
        seg.angle.front().kind != ast::GenericArgument::Kind::Type) {
        return std::nullopt;
    }
    const SyntaxType& arg = seg.angle.front().type.front();
    if (seg.ident == "Vec") {
        // The row itself is needed here, not its sort, because list sorts are keyed by the type
        // the row stands for. An element type that matches a row but has no list sort resolves to
        // nothing.
        const SortNameRow* row = matching_row(v, arg);
        if (row == nullptr) return std::nullopt;
        if (auto list = list_sort_name(v, row->stands_for)) return FieldSort{std::string(*list)};
        return std::nullopt;
    }
    if (seg.ident == "OrderedFloat") {
        // The order is the reverse of resolve_field_sort: rows are tried first, primitives second.
        if (auto s = row_lookup(v, arg)) return s;
        return primitive(arg);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FieldSort> resolve_field_sort(Vocabulary v, const ast::ReifiedItem& declaring,
                                            const SyntaxType& field_type) {
    return resolve_field_sort(v, SelfSubstitution{ast::self_type_of(declaring)}, field_type);
}

std::optional<FieldSort> resolve_field_sort(Vocabulary v, const SelfSubstitution& self, const SyntaxType& field_type) {
    SyntaxType t = field_type;
    // Boxes go before `Self` is replaced, so `Box<Self>` first reads `Self` and then becomes the
    // declaring type. Both steps edit the copy, and the caller's field type stays as declared.
    strip_box_types(t);
    substitute_self(self, t);
    if (auto s = primitive(t)) return s;
    if (auto s = row_lookup(v, t)) return s;
    // Containers come last, so a table row whose identifier is the container's name would win over
    // the container rule.
    return container(v, t);
}

std::optional<std::string> type_vocabulary(Vocabulary v, const ast::ReifiedItem& declaring,
                                           const SyntaxType& field_type) {
    if (auto s = resolve_field_sort(v, declaring, field_type)) return std::move(s->sort);
    return std::nullopt;
}

}  // namespace tovelin::engine
