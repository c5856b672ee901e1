// typing/infer_views.cpp - dictionary views and ranges.
#include <fmt/format.h>

#include "ast/print.h"
#include "common/visit.h"
#include "typing/check_rules.h"
#include "typing/span_union.h"

namespace tovelin::typing {

// Turns a dictionary type into the stream that a view of it yields: its keys, its values, or
// two-component tuples of both. Partial and total dictionaries are read alike, so the view does
// not show which one it came from. infer_dict_op types the operand and passes the type in; the
// operand itself is used just for the error.
TypingResult<TType> dict_view_type(ast::DictOpKind op, const TType& dict_type, const UExprBox& operand) {
    const TTypeBox* key = nullptr;
    const TTypeBox* value = nullptr;
    if (const auto* p = dict_type.get_if<TType::PartialDict>()) {
        key = &p->key;
        value = &p->value;
    } else if (const auto* t = dict_type.get_if<TType::TotalDict>()) {
        key = &t->key;
        value = &t->value;
    } else {
        return type_error(te::ExpectedDict{dict_type, operand, operand->source_span});
    }
    TTypeBox element;
    switch (op) {
        case ast::DictOpKind::Keys: element = unlocated((*key)->inner); break;
        case ast::DictOpKind::Values: element = unlocated((*value)->inner); break;
        case ast::DictOpKind::Items:
            element = unlocated(TType(TType::Tuple{{unlocated((*key)->inner), unlocated((*value)->inner)}}));
            break;
    }
    return TType(TType::Stream{std::move(element)});
}

TypingResult<TExpr> infer_dict_op(const UExpr::DictOp& n, TypingEnv& env) {
    auto dict = infer(env, n.dict);
    if (!dict.ok()) return Err{std::move(dict).error()};
    // The view is worked out from the annotation before the dictionary is moved into the new node.
    auto view = dict_view_type(n.op.inner, type_annotation(*dict), n.dict);
    if (!view.ok()) return Err{std::move(view).error()};
    return TExpr(TExpr::DictOp{n.op, std::move(*dict), with_type(shared_type(*view), n.ext)});
}

namespace {

using ast::ScalarKind;
using ast::Stage;
using TRange = ast::RangeSpec<ast::TypedPhase>;
using URange = ast::RangeSpec<ast::UntypedPhase>;

// Stops at the first operand that does not fit; an empty list counts as fitting.
bool all_fit(const std::vector<const TExprBox*>& xs, const TType& target) {
    for (const TExprBox* x : xs)
        if (!fits(type_annotation(*x), target)) return false;
    return true;
}

}  // namespace

// Types one to three operands as a flat list, picks the narrowest element kind that fits them, and
// rebuilds the same form of range with typed operands. The length of the list is what tells the
// three forms apart after this step.
TypingResult<TExpr> infer_range(const UExpr::Range& n, TypingEnv& env) {
    static const TType kNatural = scalar_type(Stage::Static, ScalarKind::Natural);
    static const TType kInteger = scalar_type(Stage::Static, ScalarKind::Integer);
    std::vector<UExprBox> operands;
    // The order start, stop, step matters: the code below finds each operand by its index.
    std::visit(
        Overloaded{
            [&](const URange::To& s) { operands = {s.stop}; },
            [&](const URange::FromTo& s) { operands = {s.start, s.stop}; },
            [&](const URange::FromToStep& s) { operands = {s.start, s.stop, s.step}; },
        },
        n.spec.spec);
    auto typed = infer_all(env, operands);
    if (!typed.ok()) return Err{std::move(typed).error()};
    std::vector<TExprBox>& t = *typed;
    std::optional<ScalarKind> kind;
    TRange spec;
    if (t.size() == 1) {
        // Natural is tried before Integer, so an operand that fits both gives a stream of
        // naturals. If neither fits, kind stays empty and the error is built further down.
        if (all_fit({&t[0]}, kNatural)) kind = ScalarKind::Natural;
        else if (all_fit({&t[0]}, kInteger)) kind = ScalarKind::Integer;
        spec.spec = TRange::To{t[0]};
    } else if (t.size() == 2) {
        if (all_fit({&t[0], &t[1]}, kNatural)) kind = ScalarKind::Natural;
        else if (all_fit({&t[0], &t[1]}, kInteger)) kind = ScalarKind::Integer;
        spec.spec = TRange::FromTo{t[0], t[1]};
    } else {
        // The step need only be an integer. A natural start and stop with an integer step still
        // give naturals, while a start or stop that is merely an integer makes the whole stream
        // integers.
        if (all_fit({&t[0], &t[1]}, kNatural) && all_fit({&t[2]}, kInteger)) kind = ScalarKind::Natural;
        else if (all_fit({&t[0], &t[1], &t[2]}, kInteger)) kind = ScalarKind::Integer;
        spec.spec = TRange::FromToStep{t[0], t[1], t[2]};
    }
    if (!kind) {
        std::string actual;
        MismatchedTerm term;
        if (t.size() == 1) {
            actual = fmt::format("stream containing {}", type_text(type_annotation(t[0])));
            term = mismatched_term(t[0], t[0]->source_span);
        } else {
            std::string types, exprs;
            ast::SourceSpan span = t[0]->source_span;
            // Types and printed operands are listed in the same order and the span grows to cover
            // them all, so operands a and b are reported as "(a, b)". A lone operand is reported
            // without parentheses.
            for (size_t i = 0; i < t.size(); ++i) {
                if (i) {
                    types += ", ";
                    exprs += ", ";
                    span = merge_source_spans(span, t[i]->source_span);
                }
                types += type_text(type_annotation(t[i]));
                exprs += ast::to_string(t[i]);
            }
            actual = fmt::format("stream containing ({})", types);
            term = MismatchedTerm{fmt::format("({})", exprs), span};
        }
        return type_mismatch("stream of naturals or integers", std::move(actual), std::move(term), t[0]->source_span);
    }
    // The operands decide only the kind; the stage of the elements is Static in every case.
    TType stream(TType::Stream{unlocated(scalar_type(Stage::Static, *kind))});
    return TExpr(TExpr::Range{std::move(spec), with_type(shared_type(stream), n.ext)});
}

}  // namespace tovelin::typing
