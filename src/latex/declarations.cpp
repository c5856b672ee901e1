// latex/declarations.cpp - LaTeX of decision variables and named expressions.
#include "latex/declarations.h"

#include "ast/latex_text.h"
#include "latex/render.h"
#include "latex/to_term.h"
#include "typing/newtypes/lambda_expression.h"

namespace tovelin::latex {

namespace {

using model::DecisionVarKind;

// Turns a decision variable or a named expression into display math. For a variable, the dimension
// count decides how many index names are made, and one list of names then serves both bounds and
// the symbol between them, so the three parts agree on their letters. An empty name list stands
// for a variable without indices and suppresses the subscripts. The two functions that return
// strings take the name tables by value and join the pieces into one display; the others mostly
// return nodes that can be placed elsewhere.
constexpr const char* kKindWords[] = {"binary", "integer", "continuous", "semi-integer", "semi-continuous"};

// The enumerator's numeric value is the index, so the word table has to follow the order of the
// enum, and a new kind needs a word at its own position.
const char* kind_word(DecisionVarKind k) { return kKindWords[static_cast<size_t>(k)]; }

LatexNode joined_names(const std::vector<typing::BinderName>& names) {
    std::vector<LatexNode> nodes;
    for (const typing::BinderName& n : names) nodes.push_back(n.to_latex());
    return latex_comma_list(std::move(nodes));
}

//! The parameter hints of a function bound with exactly `n` parameters.
std::optional<std::vector<std::optional<std::string>>> bound_hints(const model::DecisionVarBound& b, size_t n) {
    if (b.kind != model::DecisionVarBound::Kind::Func) return std::nullopt;
    const auto* lam = b.expr->inner.get_if<TExpr::Lam>();
    // A function bound need not be a literal lambda; without one there are no parameter names to
    // borrow.
    if (lam == nullptr) return std::nullopt;
    const auto vars = lam->pattern.inner.collect_vars();
    // Hints are matched to indices by position, so a partial match is refused: for a
    // two-dimensional variable, a bound with one parameter gives no hints at all.
    if (vars.size() != n) return std::nullopt;
    std::vector<std::optional<std::string>> hints;
    for (const auto& v : vars) {
        if (v) {
            hints.emplace_back(std::string(v->inner.name.str()));
        } else {
            // An unnamed parameter keeps its slot, so later hints stay aligned with their
            // dimensions and the caller leaves the fresh letter in this place.
            hints.emplace_back(std::nullopt);
        }
    }
    return hints;
}

}  // namespace

size_t decision_var_dimensions(const model::DecisionVariable& v) {
    // A scalar is an array with an empty shape and so gives 0. Anything that is not an array must
    // hold a dictionary, since the std::get below throws otherwise.
    if (const auto* a = std::get_if<model::DecisionVarRepr::Array>(&v.repr.repr)) return a->shape.inner.size();
    const auto& keys = std::get<model::DecisionVarRepr::Dict>(v.repr.repr).keys;
    if (const auto* t = std::get_if<ast::DecisionVarKeys::Type>(&keys.keys)) {
        // A tuple key gives one index per component, any other key a single index: a key of three
        // components gives 3. Keys given by an expression follow the same rule through their key
        // type.
        const auto* tuple = std::get_if<typename ast::DictKeySpec<ast::DictKeyKind>::Tuple>(&t->spec.spec);
        return tuple ? tuple->kinds.size() : 1;
    }
    const auto& expr = std::get<ast::DecisionVarKeys::Expr>(keys.keys);
    const auto* tuple = std::get_if<typename ast::DictKeySpec<ast::DictKeyType>::Tuple>(&expr.keys->key_type.spec);
    return tuple ? tuple->kinds.size() : 1;
}

std::vector<typing::BinderName> decision_var_index_names(const model::DecisionVariable& v,
                                                         const LatexNameTables& tables) {
    const size_t n = decision_var_dimensions(v);
    if (n == 0) return {};
    std::vector<typing::BinderName> names = typing::fresh_binder_name(n);
    auto hints = bound_hints(v.lower_bound, n);
    // The upper bound is consulted only when the lower one yields no hints at all; the two are not
    // merged. If the lower bound names just its first parameter, the second index keeps its fresh
    // letter even where the upper bound names it.
    if (!hints) hints = bound_hints(v.upper_bound, n);
    if (hints) {
        for (size_t p = 0; p < n; ++p) {
            if ((*hints)[p]) names[p] = typing::BinderName{std::nullopt, *(*hints)[p]};
        }
    }
    // This runs after the hints are in place, because a borrowed parameter name can clash with a
    // declared name just as a fresh letter can.
    FlatHashSet<Symbol> avoid(tables.declared_names.begin(), tables.declared_names.end());
    return typing::unique_symbols(std::move(names), avoid);
}

LatexNode decision_var_name_latex(const model::DecisionVariable& v) {
    return v.custom_latex ? latex_raw(*v.custom_latex) : latex_name(v.name.str());
}

LatexNode render_decision_var_symbol_latex(const model::DecisionVariable& v, const LatexNameTables& tables) {
    const auto names = decision_var_index_names(v, tables);
    if (names.empty()) return decision_var_name_latex(v);
    return latex_subscript(decision_var_name_latex(v), joined_names(names));
}

LatexNode scalar_set_latex(const model::DecisionVariable& v) {
    switch (v.kind) {
        case DecisionVarKind::Binary:
            return latex_braces(latex_concat({latex_text("0"), latex_raw(","), latex_text("1")}));
        case DecisionVarKind::Integer: return latex_command_text("mathbb", "Z");
        case DecisionVarKind::Continuous: return latex_command_text("mathbb", "R");
        case DecisionVarKind::SemiInteger: return latex_command_text("mathbb", "N");
        case DecisionVarKind::SemiContinuous:
            return latex_subscript(latex_command_text("mathbb", "R"), latex_concat({latex_cmd_geq(), latex_text("0")}));
    }
    // Reached only for a value outside the enumerators above, as each case returns.
    return latex_command_text("mathbb", "R");
}

LatexNode render_decision_var_bound_latex(const model::DecisionVarBound& b,
                                          const std::vector<typing::BinderName>& names,
                                          const LatexNameTables& tables) {
    // The index names are added to a copy, so the caller's tables stay as they were. They must go
    // in before the context is built, because the copy is moved into it.
    LatexNameTables copy = tables;
    // Overwriting matters here: an index whose symbol already has an entry in the tables must be
    // written as the index within this bound.
    for (const typing::BinderName& n : names) copy.custom_latex.insert_or_assign(n.to_symbol(), n.to_latex());
    LatexContext ctx = new_latex_context(std::move(copy));
    using K = model::DecisionVarBound::Kind;
    if (b.kind == K::Func) {
        // The body with the lambda's variables as free variables named after the
        // indices, which the tables write with the indices' LaTeX.
        const TExprBox body = typing::open_lambda_with_names(typing::LambdaExpression{b.expr}, names);
        return render_expr_latex(*refine_expression_for_latex(ctx, body->inner), ctx, 0);
    }
    LatexNode rendered = render_expr_latex(*refine_expression_for_latex(ctx, b.expr->inner), ctx, 0);
    // A bound of another kind is written per element, with the variable's own indices: a bound L
    // on a variable indexed by i reads as L with subscript i. A scalar bound is shared by all
    // elements and stays bare.
    if (b.kind == K::Scalar || names.empty()) return rendered;
    return latex_subscript(std::move(rendered), joined_names(names));
}

std::optional<LatexNode> render_decision_var_bounds_latex(const model::DecisionVariable& v,
                                                          const LatexNameTables& tables) {
    if (v.kind == DecisionVarKind::Binary) return std::nullopt;
    // The names are computed once and passed to both bounds; the symbol is put together from the
    // same list instead of working the names out again.
    const auto names = decision_var_index_names(v, tables);
    LatexNode middle =
        names.empty() ? decision_var_name_latex(v) : latex_subscript(decision_var_name_latex(v), joined_names(names));
    return latex_concat({render_decision_var_bound_latex(v.lower_bound, names, tables), latex_cmd_leq(),
                         std::move(middle), latex_cmd_leq(),
                         render_decision_var_bound_latex(v.upper_bound, names, tables)});
}

LatexNode decision_var_text_latex(const model::DecisionVariable& v) {
    const std::string word = kind_word(v.kind);
    // Dictionaries are handled before the dimension count is looked at, so their text does not
    // mention how many key components they have.
    if (std::holds_alternative<model::DecisionVarRepr::Dict>(v.repr.repr)) {
        return latex_concat({latex_command_text("text", "a dictionary of "), latex_command_text("text", word),
                             latex_command_text("text", " decision variables")});
    }
    const size_t n = decision_var_dimensions(v);
    if (n == 0) return latex_command_text("text", "a " + word + " decision variable");
    // For a continuous variable with a shape of two entries this reads "a 2-dim array of
    // continuous decision variables".
    return latex_concat({latex_command_text("text", "a "), latex_uint(n), latex_command_text("text", "-dim array of "),
                         latex_command_text("text", word), latex_command_text("text", " decision variables")});
}

std::optional<LatexNode> decision_var_description_latex(const model::DecisionVariable& v) {
    if (!v.description) return std::nullopt;
    return latex_command1("text", latex_raw(*v.description));
}

std::string render_decision_var_document_latex(const model::DecisionVariable& v, LatexNameTables tables) {
    std::vector<LatexNode> m{decision_var_name_latex(v), latex_cmd_in(), scalar_set_latex(v)};
    // Binary variables give no bounds, so the display goes straight from the set to the text. For
    // others the comma is put in front of the bounds here, which leaves no stray comma when they
    // are absent.
    if (auto bounds = render_decision_var_bounds_latex(v, tables)) {
        m.push_back(latex_concat({latex_raw(","), std::move(*bounds)}));
    }
    std::vector<LatexNode> parts{latex_concat(
        {latex_concat(std::move(m)), latex_raw(","), latex_cmd_quad(), decision_var_text_latex(v)})};
    // The description is a separate part so that the join below writes its comma only when there
    // is a description.
    if (auto description = decision_var_description_latex(v)) parts.push_back(std::move(*description));
    return ast::latex_text(latex_display_math(latex_concat(latex_join_nodes(std::move(parts), latex_raw(",")))));
}

LatexNode named_expr_latex_label(const model::NamedExpr& n) {
    return n.custom_latex ? latex_raw(*n.custom_latex) : latex_name(n.name.str());
}

std::string render_named_expr_latex(const model::NamedExpr& n, LatexNameTables tables) {
    // The tables are given up to the context here. Refining and rendering the definition both use
    // this one context, so names resolve alike in the two steps.
    LatexContext ctx = new_latex_context(std::move(tables));
    std::vector<LatexNode> parts{named_expr_latex_label(n),
                                 latex_raw(" = "),
                                 render_expr_latex(*refine_expression_for_latex(ctx, n.definition->inner), ctx, 0)};
    if (n.description) parts.push_back(latex_command1("text", latex_raw(*n.description)));
    return ast::latex_text(latex_display_math(latex_concat(std::move(parts))));
}

}  // namespace tovelin::latex
