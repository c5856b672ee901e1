// latex/render_parts.cpp - types, conditions, memberships and index ranges.
#include <cmath>

#include "common/visit.h"
#include "latex/render.h"

namespace tovelin::latex {

namespace {

// Turns type terms, conditions, memberships and index ranges into LaTeX nodes, handing the
// expressions inside them to render_expr_latex. A membership is written in one of two ways: kind
// General shows the set itself, while another kind takes it as a count n and shows 0 up to n - 1.
// Binding memberships and condition lists come out as rows, the form the stacking functions take.
// Several functions move their LatexContext into the last render that needs it, so the order of
// renders matters.
LatexNode heading(std::string_view name) { return latex_command1("mathop", latex_command_text("mathrm", name)); }

LatexNode concat_of(std::initializer_list<LatexNode> nodes) { return latex_concat(std::vector<LatexNode>(nodes)); }

LatexNode scalar_kind_set(ast::ScalarKind kind) {
    switch (kind) {
        case ast::ScalarKind::Binary: return latex_braced_text("0, 1");
        case ast::ScalarKind::Natural: return latex_command_text("mathbb", "N");
        case ast::ScalarKind::Integer: return latex_command_text("mathbb", "Z");
        case ast::ScalarKind::Float: return latex_command_text("mathbb", "R");
    }
    return latex_command_text("mathbb", "R");
}

// Both parts render at precedence 0 because the brackets already delimit them: keys K and element
// V give TotalDict[K; V].
LatexNode dict_type(std::string_view name, const TypeTerm& keys, const TypeTerm& element, const LatexContext& ctx) {
    return concat_of({heading(name), latex_brackets(concat_of({latex_of_type(keys, ctx, 0), latex_semicolon(),
                                                                latex_of_type(element, ctx, 0)}))});
}

}  // namespace

// An arrow gets parentheses at any nonzero prec, a tuple only from 8 up. Range and element-of
// types pass prec on to the expression renderer; the remaining alternatives ignore it.
LatexNode latex_of_type(const TypeTerm& t, LatexContext ctx, unsigned prec) {
    using T = TypeTerm;
    return std::visit(
        Overloaded{
            [&](const T::Bool&) -> LatexNode { return latex_command_text("mathrm", "Bool"); },
            [&](const T::String&) -> LatexNode { return latex_command_text("mathrm", "String"); },
            [&](const T::LiteralString& n) -> LatexNode {
                std::vector<LatexNode> values;
                for (const std::string& s : n.variants) values.push_back(latex_name(s));
                return latex_braces(latex_comma_list(std::move(values)));
            },
            [&](const T::CategoryLabel& n) -> LatexNode { return latex_command1("mathrm", latex_name(n.name)); },
            [&](const T::Scalar& n) -> LatexNode { return scalar_kind_set(n.kind); },
            [&](const T::RangeNat& n) -> LatexNode { return render_expr_latex(*n.upper_bound, std::move(ctx), prec); },
            [&](const T::ElementOf& n) -> LatexNode { return render_expr_latex(*n.set, std::move(ctx), prec); },
            [&](const T::ArrayLike& n) -> LatexNode {
                // Dimensions m and n over element T give Array[m × n; T].
                std::vector<LatexNode> dims;
                for (const ArrayDimTerm& d : n.shape) dims.push_back(latex_of_array_dim(d, ctx, 0));
                LatexNode shape = latex_concat(latex_join_nodes(std::move(dims), latex_cmd_times()));
                return concat_of({heading(n.jagged ? "JaggedArray" : "Array"),
                                  latex_brackets(concat_of({std::move(shape), latex_semicolon(),
                                                            latex_of_type(*n.element, ctx, 0)}))});
            },
            [&](const T::TotalDict& n) -> LatexNode { return dict_type("TotalDict", *n.keys, *n.element, ctx); },
            [&](const T::PartialDict& n) -> LatexNode { return dict_type("PartialDict", *n.keys, *n.element, ctx); },
            [&](const T::Tuple& n) -> LatexNode {
                std::vector<LatexNode> parts;
                for (const TypeTermBox& c : n.components) parts.push_back(latex_of_type(*c, ctx, 0));
                return latex_parens_if(prec >= 8, latex_concat(latex_join_nodes(std::move(parts), latex_cmd_times())));
            },
            [&](const T::Stream& n) -> LatexNode {
                return concat_of({heading("Stream"), latex_brackets(latex_of_type(*n.element, ctx, 0))});
            },
            [&](const T::Arrow& n) -> LatexNode {
                // Precedence 1 parenthesises an arrow in the domain, while 0 leaves one in the
                // codomain bare: (A → B) → C keeps its parentheses and A → (B → C) reads A → B →
                // C.
                LatexNode domain = latex_of_type(*n.domain, ctx, 1);
                return latex_parens_if(prec != 0, concat_of({std::move(domain), latex_command("to"),
                                                             latex_of_type(*n.codomain, ctx, 0)}));
            },
            [&](const T::Comparison& n) -> LatexNode {
                return concat_of({heading("Comparison"),
                                  latex_brackets(latex_comma_pair(latex_of_type(*n.lhs, ctx, 4),
                                                                  latex_of_type(*n.rhs, ctx, 4)))});
            },
            [&](const T::Bottom&) -> LatexNode { return latex_command("bot"); },
            [&](const T::Slice&) -> LatexNode { return latex_command_text("mathrm", "Slice"); },
            [&](const T::Other& n) -> LatexNode { return latex_raw(n.text); },
        },
        t.node);
}

LatexNode latex_of_array_dim(const ArrayDimTerm& d, LatexContext ctx, unsigned prec) {
    using D = ArrayDimTerm;
    return std::visit(Overloaded{
                          [](const D::InferredFromData&) { return latex_text("(-)"); },
                          [&](const D::Fixed& f) { return latex_of_type(*f.type, std::move(ctx), prec); },
                          [&](const D::AtMost& at_most) {
                              // A bound n reads <n. The fixed 4 replaces the caller's prec, so an
                              // arrow type after the sign is parenthesised and a tuple is not.
                              return latex_group(concat_of(
                                  {latex_group(latex_text("<")), latex_of_type(*at_most.type, std::move(ctx), 4)}));
                          },
                      },
                      d.dim);
}

// ---- conditions and memberships ------------------------------------------------------------------

LatexNode latex_of_condition(const CondTerm& c, LatexContext ctx) {
    return std::visit(Overloaded{
                          [&](const CondTerm::Let& let) {
                              // Rendered in its own statement with a copy of ctx, because the
                              // right side moves ctx away.
                              LatexNode lhs = render_expr_latex(*let.lhs, ctx, 0);
                              return concat_of(
                                  {std::move(lhs), latex_text("="), render_expr_latex(*let.rhs, std::move(ctx), 0)});
                          },
                          [&](const CondTerm::BelongTo& m) {
                              // The kind is the one stored in the condition, not worked out from
                              // the set as latex_membership_inferred does.
                              return latex_membership(*m.element, *m.set, *m.ext, std::move(ctx));
                          },
                          [&](const CondTerm::SuchThat& s) { return render_expr_latex(*s.condition, std::move(ctx), 0); },
                      },
                      c.node);
}

LatexNode latex_membership(const ExprTerm& element, const ExprTerm& set, ast::SetKind kind, LatexContext ctx) {
    LatexNode el = render_expr_latex(element, ctx, 0);
    LatexNode set_node;
    if (kind == ast::SetKind::General) {
        set_node = render_expr_latex(set, std::move(ctx), 0);
    } else {
        // Here set is a size, not a collection: element i with set n reads i ∈ {0, ..., n - 1}.
        set_node = latex_braces(concat_of({latex_text("0"), latex_raw(","), latex_cmd_ldots(), latex_raw(","),
                                           latex_minus_one(set, std::move(ctx), 0)}));
    }
    return concat_of({std::move(el), latex_cmd_in(), std::move(set_node)});
}

// Works out the kind from the outermost form of the set. A form not matched below stays General,
// so the set is printed as it is.
LatexNode latex_membership_inferred(const ExprTerm& element, const ExprTerm& set, LatexContext ctx) {
    ast::SetKind kind = ast::SetKind::General;
    if (const auto* f = set.get_if<ExprTerm::FVar>()) {
        kind = ctx.set_kind_of(f->name);
    } else if (const auto* s = set.get_if<ExprTerm::Scalar>()) {
        const double x = s->value.value;
        // Only a whole, non-negative number is a count: 5 becomes Natural and runs from 0 up to 5
        // - 1, while 2.5, -3 and infinity stay General.
        if (std::isfinite(x) && x >= 0 && x - std::trunc(x) == 0) kind = ast::SetKind::Natural;
    } else if (const auto* c = set.get_if<ExprTerm::Call>()) {
        if (c->function == engine::MathPrimOp::LenAt || c->function == engine::MathPrimOp::CategoryLabelCount)
            kind = ast::SetKind::Natural;
    }
    return latex_membership(element, set, kind, std::move(ctx));
}

// Builds the term x - 1 and lets the expression renderer write it, so parentheses around x follow
// its rules for subtraction; prec applies to the whole difference.
LatexNode latex_minus_one(const ExprTerm& x, LatexContext ctx, unsigned prec) {
    const ExprTerm minus_one(ExprTerm::Bin{ExprTermBox(x), engine::MathBinOp::Sub, term(ExprTerm::Scalar{engine::finite_float(1.0)})});
    return render_expr_latex(minus_one, std::move(ctx), prec);
}

// The upper bound is inclusive, hence the minus one: Range(n) gives (0, n - 1) and Range(2, n)
// gives (2, n - 1). Another kind of set or argument count gives nullopt, so callers must check
// before using the pair.
std::optional<std::pair<LatexNode, LatexNode>> range_bounds_latex(const ExprTerm& set, LatexContext ctx) {
    const auto* c = set.get_if<ExprTerm::Call>();
    if (c == nullptr || c->function != engine::MathPrimOp::Range) return std::nullopt;
    if (c->args.size() == 1) return std::make_pair(latex_text("0"), latex_minus_one(*c->args[0], std::move(ctx), 0));
    if (c->args.size() == 2) {
        LatexNode lower = latex_of_expr(*c->args[0], ctx, 0);
        return std::make_pair(std::move(lower), latex_minus_one(*c->args[1], std::move(ctx), 0));
    }
    return std::nullopt;
}

namespace {

//! The (name, suffix) of each variable of a pattern; none when a part is not a variable.
std::optional<std::vector<std::pair<Symbol, uint64_t>>> term_variables(const ExprTerm& e) {
    std::vector<std::pair<Symbol, uint64_t>> out;
    if (const auto* v = e.get_if<ExprTerm::Var>()) {
        out.emplace_back(v->var.name, v->var.suffix);
        return out;
    }
    const auto* t = e.get_if<ExprTerm::Tuple>();
    // Tuples are read one level deep, so a nested tuple counts as a non-variable. A lone variable
    // and a one-item tuple holding it give the same list.
    if (t == nullptr) return std::nullopt;
    for (const ExprTermBox& item : t->items) {
        const auto* v = item->get_if<ExprTerm::Var>();
        if (v == nullptr) return std::nullopt;
        out.emplace_back(v->var.name, v->var.suffix);
    }
    return out;
}

// The pointers borrow from e, so they hold only while e lives unchanged. A term that is not a
// tuple is its own single part.
std::vector<const ExprTerm*> parts_of(const ExprTerm& e) {
    std::vector<const ExprTerm*> out;
    if (const auto* t = e.get_if<ExprTerm::Tuple>()) {
        for (const ExprTermBox& item : t->items) out.push_back(item.get());
    } else {
        out.push_back(&e);
    }
    return out;
}

}  // namespace

std::vector<LatexNode> latex_binding_memberships(const ExprTerm& pattern, const ExprTerm& set, const LatexContext& ctx) {
    if (const auto* comp = set.get_if<ExprTerm::SetComprehension>()) {
        auto term_vars = term_variables(*comp->term);
        auto pattern_vars = term_variables(pattern);
        // If the comprehension's term has the very variables being bound, its conditions already
        // speak of them and serve as the rows. Names, suffixes and order must all agree: (x, y)
        // over {(x, y) | x ∈ A, y ∈ B} gives x ∈ A and y ∈ B, but the pattern (y, x) falls
        // through.
        if (term_vars && pattern_vars && *term_vars == *pattern_vars) return latex_of_conditions(comp->conditions, ctx);
    }
    const std::vector<const ExprTerm*> pattern_parts = parts_of(pattern);
    const std::vector<const ExprTerm*> set_parts = parts_of(set);
    std::vector<LatexNode> rows;
    // Equal counts pair by position: (i, j) over (A, B) gives i ∈ A and j ∈ B. With unequal counts
    // nothing can be paired, so (i, j) over a single S stays one row, (i, j) ∈ S.
    if (pattern_parts.size() == set_parts.size()) {
        for (size_t i = 0; i < pattern_parts.size(); ++i)
            rows.push_back(latex_membership_inferred(*pattern_parts[i], *set_parts[i], ctx));
    } else {
        rows.push_back(latex_membership_inferred(pattern, set, ctx));
    }
    return rows;
}

std::vector<LatexNode> latex_of_conditions(std::span<const CondTerm> conds, const LatexContext& ctx) {
    std::vector<LatexNode> rows;
    rows.reserve(conds.size());
    for (const CondTerm& c : conds) rows.push_back(latex_of_condition(c, ctx));
    return rows;
}

LatexNode stack_in_substack(std::vector<LatexNode> rows) {
    // A single row needs no stacking and is returned bare. An empty list is not caught here and
    // still becomes a substack.
    if (rows.size() == 1) return std::move(rows[0]);
    return latex_command1("substack", latex_concat(latex_join_nodes(std::move(rows), latex_line_break())));
}

LatexNode stack_in_subarray(std::vector<LatexNode> rows) {
    if (rows.size() == 1) return std::move(rows[0]);
    // Column l aligns the rows left, where substack centres them.
    return latex_subarray("l", std::move(rows));
}

LatexNode latex_subarray(std::string_view column_spec, std::vector<LatexNode> rows) {
    std::vector<LatexArg> args;
    args.push_back(latex_fix_arg(latex_text(column_spec)));
    return latex_environment("subarray", std::move(args),
                             latex_concat(latex_join_nodes(std::move(rows), latex_line_break())));
}

}  // namespace tovelin::latex
