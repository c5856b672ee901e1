// latex/problem.cpp - LaTeX of placeholders, constraints and whole problems.
#include "latex/problem.h"

#include <algorithm>

#include "ast/latex_text.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "latex/declarations.h"
#include "latex/render.h"
#include "latex/to_term.h"
#include "typing/name_order.h"

namespace tovelin::latex {

namespace {

using Nodes = std::vector<LatexNode>;

// A concatenation of nothing, used to fill table cells so that a row keeps its full number of
// columns.
LatexNode empty() { return latex_concat({}); }
// Does no escaping of its own: a problem or constraint name goes through escape_latex_text before
// it is passed here.
LatexNode text_raw(std::string_view s) { return latex_command1("text", latex_raw(s)); }
LatexNode parenthesize(LatexNode n) { return latex_concat({latex_raw("\\left("), std::move(n), latex_raw("\\right)")}); }

// Custom LaTeX wins over the name and is taken as written; without it the plain name goes through
// latex_name.
LatexNode bare_name(Symbol name, const std::optional<std::string>& custom) {
    return custom ? latex_raw(*custom) : latex_name(name.str());
}

// With no names the base comes back without a subscript, which is how a scalar prints; otherwise
// the names become one comma-separated subscript, as in x_{i,j}.
LatexNode subscripted(LatexNode base, const std::vector<typing::BinderName>& names) {
    if (names.empty()) return base;
    Nodes nodes;
    for (const typing::BinderName& n : names) nodes.push_back(n.to_latex());
    return latex_subscript(std::move(base), latex_comma_list(std::move(nodes)));
}

LatexNode index_names_latex(const std::vector<typing::BinderName>& names) {
    Nodes nodes;
    for (const typing::BinderName& n : names) nodes.push_back(n.to_latex());
    if (nodes.size() == 1) return std::move(nodes[0]);
    return latex_concat(latex_join_nodes(std::move(nodes), latex_raw(",")));
}

// Index names are invented, so the declared names of the problem are passed as names to avoid; an
// index i must not read as a declared variable i.
std::vector<typing::BinderName> fresh_names(size_t n, const LatexNameTables& tables) {
    FlatHashSet<Symbol> avoid(tables.declared_names.begin(), tables.declared_names.end());
    return typing::unique_symbols(typing::fresh_binder_name(n), avoid);
}

// Binary counts as natural because its values are 0 and 1. A type that is not a scalar, such as an
// array of naturals, gives false.
bool is_natural_type(const TType& t) {
    const auto* s = t.get_if<TType::Scalar>();
    return s && (s->kind == ast::ScalarKind::Natural || s->kind == ast::ScalarKind::Binary);
}

// ---- index-domain clauses ----------------------------------------------------------------------

LatexNode refined_size(const TExpr& e, const LatexContext& ctx) {
    return render_expr_latex(*refine_expression_for_latex(ctx, e), ctx, 0);
}

// The size is exclusive: i with size N prints as i in {0, ..., N-1}. The subtraction is printed
// and not computed, so a size of 3 reads 3-1.
LatexNode range_clause(const typing::BinderName& name, LatexNode size) {
    LatexNode set = latex_concat({latex_raw("\\left"), latex_raw("\\{"),
                                  latex_concat({latex_text("0"), latex_raw(","), latex_cmd_ldots(), latex_raw(","),
                                                std::move(size), latex_text("-"), latex_text("1")}),
                                  latex_raw("\\right"), latex_raw("\\}")});
    return latex_concat({latex_cmd_forall(), name.to_latex(), latex_cmd_in(), std::move(set)});
}

// Serves keys that have no numeric range, such as literal strings and category labels: the name
// ranges over the set that the type denotes.
LatexNode type_clause(const typing::BinderName& name, const TypeTerm& type, const LatexContext& ctx) {
    return latex_concat({latex_cmd_forall(), name.to_latex(), latex_cmd_in(), latex_of_type(type, ctx, 0)});
}

// The form used when the ranges cannot be spelled out: one quantifier over all the names together,
// as in i,j in indices(x). The symbol passed in is the bare one, without subscripts.
LatexNode index_set_clause(LatexNode symbol, const std::vector<typing::BinderName>& names, std::string_view label) {
    return latex_concat({latex_cmd_forall(), index_names_latex(names), latex_cmd_in(),
                         latex_command1("mathop", latex_command_text("mathtt", label)), parenthesize(std::move(symbol))});
}

LatexNode join_clauses(Nodes clauses) {
    return latex_concat(latex_join_nodes(std::move(clauses), latex_concat({latex_raw(","), latex_raw("\\;")})));
}

// Literal keys and category labels are turned into type terms and printed as sets, while a natural
// range is printed through its exclusive upper bound.
LatexNode key_kind_clause(const typing::BinderName& name, const ast::DictKeyKind& kind, const LatexContext& ctx) {
    if (const auto* lit = std::get_if<ast::DictKeyKind::Literal>(&kind.kind)) {
        std::vector<std::string> values;
        for (Symbol s : lit->names.names) values.emplace_back(s.str());
        return type_clause(name, TypeTerm{TypeTerm::LiteralString{std::move(values)}}, ctx);
    }
    if (const auto* cl = std::get_if<ast::DictKeyKind::CategoryLabel>(&kind.kind)) {
        return type_clause(name, TypeTerm{TypeTerm::CategoryLabel{std::string(cl->name.str())}}, ctx);
    }
    // The range is taken as the one kind left. std::get throws on any other, so a new key kind
    // needs its own branch above this line.
    return range_clause(name, refined_size(std::get<ast::DictKeyKind::RangeNat>(kind.kind).bound->inner, ctx));
}

//! The clause of one component of a key-set expression, when it has one.
std::optional<LatexNode> key_component_clause(const typing::BinderName& name, const TExpr& c, const LatexContext& ctx) {
    // Category labels are recognised by the form of the expression, before its type is looked at,
    // and print as the set of labels of that name.
    if (const auto* labels = c.get_if<TExpr::IterCategoryLabels>()) {
        return type_clause(name, TypeTerm{TypeTerm::CategoryLabel{std::string(labels->name.str())}}, ctx);
    }
    const TType& t = typing::type_annotation(c);
    const auto* s = t.get_if<TType::Scalar>();
    // A component that is itself a static number stands for the values below it: the component N
    // gives {0, ..., N-1}. A scalar of another stage or kind does not qualify, but a range type
    // does.
    if ((s && s->mode == ast::Stage::Static && (s->kind == ast::ScalarKind::Binary || s->kind == ast::ScalarKind::Natural)) ||
        t.get_if<TType::RangeNat>()) {
        return range_clause(name, refined_size(c, ctx));
    }
    // Having no clause is not an error: key_clauses then quantifies over the key expression as a
    // whole.
    return std::nullopt;
}

// Keys given by a type yield one clause per key component. Keys given by an expression are split
// the same way when their form allows it, and are otherwise printed as a single set.
LatexNode key_clauses(const ast::DecisionVarKeys& keys, const std::vector<typing::BinderName>& names,
                      const LatexContext& ctx) {
    if (const auto* t = std::get_if<ast::DecisionVarKeys::Type>(&keys.keys)) {
        Nodes clauses;
        if (const auto* prim = std::get_if<typename ast::DictKeySpec<ast::DictKeyKind>::Prim>(&t->spec.spec)) {
            if (!names.empty()) clauses.push_back(key_kind_clause(names[0], prim->kind, ctx));
        } else {
            const auto& kinds = std::get<typename ast::DictKeySpec<ast::DictKeyKind>::Tuple>(t->spec.spec).kinds;
            // Stops at the shorter of the two lists, so neither is read past its end; names[i]
            // belongs to kinds[i] by position.
            for (size_t i = 0; i < kinds.size() && i < names.size(); ++i)
                clauses.push_back(key_kind_clause(names[i], kinds[i], ctx));
        }
        return join_clauses(std::move(clauses));
    }
    const TExpr& e = std::get<ast::DecisionVarKeys::Expr>(keys.keys).keys->inner.expr->inner;
    // A stream over the tuple (N, M) with names i and j reads as i in {0, ..., N-1}, j in {0, ...,
    // M-1}. The split needs exactly one component per name.
    if (const auto* s = e.get_if<TExpr::ToStream>()) {
        if (const auto* tuple = s->operand->inner.get_if<TExpr::Tuple>(); tuple && tuple->components.size() == names.size()) {
            Nodes clauses;
            for (size_t i = 0; i < names.size(); ++i) {
                auto clause = key_component_clause(names[i], tuple->components[i]->inner, ctx);
                // One component without a clause gives up the whole split. If the second of two
                // fails, one clause stands against two names, the size test below fails and the
                // partial list is dropped.
                if (!clause) break;
                clauses.push_back(std::move(*clause));
            }
            if (clauses.size() == names.size()) return join_clauses(std::move(clauses));
        }
    }
    // Reached when the expression is no stream of a tuple, when the counts differ or when a
    // component has no clause: the names range jointly over the rendered expression.
    return latex_concat({latex_cmd_forall(), index_names_latex(names), latex_cmd_in(), typed_expr_to_latex(e, ctx, 0)});
}

// A key that is not a tuple counts as one component, so a dictionary keyed by a single value has
// one index and one keyed by pairs has two.
template <typename K>
size_t key_arity(const ast::DictKeySpec<K>& spec) {
    const auto* tuple = std::get_if<typename ast::DictKeySpec<K>::Tuple>(&spec.spec);
    return tuple ? tuple->kinds.size() : 1;
}

// ---- tables ------------------------------------------------------------------------------------

LatexNode array_table(std::vector<std::pair<LatexNode, LatexNode>> rows) {
    std::vector<LatexArg> args;
    // Two columns, the first flush right for labels and the second flush left for contents; each
    // pair in rows fills one row.
    args.push_back(latex_fix_arg(latex_concat({latex_text("r"), latex_text("l")})));
    return latex_environment("array", std::move(args),
                             latex_concat(latex_aligned_rows(std::move(rows), latex_line_break())));
}

using Line = std::array<LatexNode, 4>;

// The argument 2 asks for two pairs of columns, each pair aligned right then left. That makes the
// four cells of a Line, so the size of Line and this argument must change together.
LatexNode alignedat_table(std::vector<Line> lines) {
    Nodes parts;
    std::vector<LatexArg> begin_args;
    begin_args.push_back(latex_fix_arg(latex_text("alignedat")));
    begin_args.push_back(latex_fix_arg(latex_text("2")));
    parts.push_back(latex_command_args("begin", std::move(begin_args)));
    for (Line& line : lines) {
        for (size_t i = 0; i < 4; ++i) {
            parts.push_back(std::move(line[i]));
            // Three separators stand between the four cells, and a line break closes each line,
            // the last one included.
            parts.push_back(i < 3 ? latex_raw("&") : latex_line_break());
        }
    }
    parts.push_back(latex_command1("end", latex_text("alignedat")));
    return latex_concat(std::move(parts));
}

// A row of four empty cells, which the tables put between entries as vertical space.
Line empty_line() { return {empty(), empty(), empty(), empty()}; }

//! Entries in the case-insensitive name order (full Unicode lowercase, ties by the
//! name itself); each name's key is computed once.
template <typename Map>
auto sorted_entries(const Map& map) {
    std::vector<std::pair<std::pair<std::string, std::string>, const typename Map::value_type*>> keyed;
    keyed.reserve(map.size());
    for (const auto& entry : map) keyed.emplace_back(typing::case_insensitive_name_key(entry.first), &entry);
    if (keyed.size() > 1) {
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The result points into the map and copies no entry, so the map must outlive it and must not
    // be changed while the pointers are in use.
    std::vector<const typename Map::value_type*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
}

// An entry takes one or two rows. The first holds the symbol, its set with any bounds, a gap and
// the kind of variable; the second holds the index domain under the set and the description under
// the text.
LatexNode decision_vars_table(const model::Namespace& ns, const LatexNameTables& tables) {
    std::vector<Line> lines;
    const auto entries = sorted_entries(ns.decision_vars);
    for (size_t k = 0; k < entries.size(); ++k) {
        const model::DecisionVariable& v = entries[k]->second.inner;
        LatexNode set = scalar_set_latex(v);
        // Bounds are optional and follow the set in parentheses, in the same cell, so the column
        // count does not depend on them.
        if (auto bounds = render_decision_var_bounds_latex(v, tables)) {
            set = latex_concat({std::move(set), latex_raw("\\;"), parenthesize(std::move(*bounds))});
        }
        lines.push_back({render_decision_var_symbol_latex(v, tables), latex_concat({latex_cmd_in(), std::move(set)}),
                         latex_cmd_qquad(), decision_var_text_latex(v)});
        auto domain = render_decision_var_domain_latex(v, tables);
        auto description = decision_var_description_latex(v);
        // The second row is written when either part exists, with an empty cell for the missing
        // one; a scalar without a description has a single row.
        if (description || domain) {
            lines.push_back({empty(), domain ? std::move(*domain) : empty(), empty(),
                             description ? std::move(*description) : empty()});
        }
        // The separator goes between entries only, so the table does not end in a blank row.
        if (k + 1 < entries.size()) lines.push_back(empty_line());
    }
    return alignedat_table(std::move(lines));
}

// Has the layout of the decision variable table, so that both sections line up the same way:
// symbol and element type first, then the index clauses and the user's description.
LatexNode placeholders_table(const model::Namespace& ns, const LatexNameTables& tables) {
    std::vector<Line> lines;
    const auto entries = sorted_entries(ns.placeholders);
    for (size_t k = 0; k < entries.size(); ++k) {
        const model::Placeholder& p = entries[k]->second.inner;
        lines.push_back({render_placeholder_symbol_latex(p, tables),
                         latex_concat({latex_cmd_in(), render_placeholder_element_type_latex(p, tables)}),
                         latex_cmd_qquad(), placeholder_description_latex(p, tables)});
        // No clauses come back for a scalar placeholder, which then gets a second row only if it
        // has a description.
        auto clauses = render_placeholder_latex(p, tables);
        if (p.description || clauses) {
            lines.push_back({empty(), clauses ? std::move(*clauses) : empty(), empty(),
                             p.description ? text_raw(*p.description) : empty()});
        }
        if (k + 1 < entries.size()) lines.push_back(empty_line());
    }
    return alignedat_table(std::move(lines));
}

// Labels have no set or domain to show, so two columns are enough; a label without a description
// gets a fixed text in its place.
LatexNode category_labels_table(const model::Namespace& ns) {
    std::vector<std::pair<LatexNode, LatexNode>> rows;
    for (const auto* entry : sorted_entries(ns.category_labels)) {
        const model::CategoryLabel& c = entry->second;
        rows.emplace_back(bare_name(c.name, c.custom_latex),
                          c.description ? text_raw(*c.description) : latex_command_text("text", "Category Label"));
    }
    return array_table(std::move(rows));
}

LatexNode named_exprs_table(const model::Namespace& ns, const LatexContext& ctx) {
    std::vector<Line> lines;
    const auto entries = sorted_entries(ns.named_exprs);
    for (size_t k = 0; k < entries.size(); ++k) {
        // The separator is written before each entry but the first, since an entry may end after
        // one row or after two.
        if (k > 0) lines.push_back(empty_line());
        const model::NamedExpr& n = entries[k]->second.inner;
        // The type is rendered in a new context made from the same name tables, so binders held by
        // ctx do not reach it. The definition in the next cell is refined and rendered in ctx
        // itself.
        Nodes type_cell{latex_cmd_in(),
                        render_type_latex(typing::type_annotation(n.definition->inner), new_latex_context(*ctx.names), 0)};
        if (n.description) {
            type_cell.push_back(latex_raw(","));
            type_cell.push_back(text_raw(*n.description));
        }
        lines.push_back({named_expr_latex_label(n),
                         latex_concat({latex_text("="), render_expr_latex(*refine_expression_for_latex(ctx, n.definition->inner), ctx, 0)}),
                         latex_cmd_quad(), latex_concat(std::move(type_cell))});
        // The flag gets a row of its own, below the type and in the same column.
        if (n.save_in_vesk) {
            lines.push_back({empty(), empty(), empty(),
                             latex_command1("text", latex_command_text("texttt", "save_in_vesk=True"))});
        }
    }
    return alignedat_table(std::move(lines));
}

}  // namespace

// Gathers what rendering must know about names before any expression is printed: custom LaTeX,
// whether a name is natural, and the set of names that invented indices must avoid.
LatexNameTables problem_name_tables(const model::Namespace& ns) {
    LatexNameTables tables;
    auto add = [&](Symbol name, const std::optional<std::string>& custom, bool natural) {
        if (custom) tables.custom_latex.insert_or_assign(name, latex_raw(*custom));
        // Facts are recorded for each name, custom LaTeX only where it is given. Both are assigned
        // and not merely inserted, so if a name turned up in two of the loops below, the later one
        // would win.
        tables.name_facts.insert_or_assign(name, NameFacts{natural, std::nullopt});
        tables.declared_names.insert(name);
    };
    for (const auto& [name, v] : ns.decision_vars) add(name, v.inner.custom_latex, is_natural_type(v.inner.to_type()));
    for (const auto& [name, p] : ns.placeholders) add(name, p.inner.custom_latex, is_natural_type(p.inner.to_type()));
    for (const auto& [name, n] : ns.named_exprs)
        add(name, n.inner.custom_latex, is_natural_type(typing::type_annotation(n.inner.definition->inner)));
    // A label is not a number, so it is never marked natural, but its name is still declared and
    // kept from being used as an index.
    for (const auto& [name, c] : ns.category_labels) add(name, c.custom_latex, false);
    return tables;
}

// ---- placeholders ----------------------------------------------------------------------------

size_t placeholder_dimensions(const model::Placeholder& p) {
    using R = model::PlaceholderRepr;
    // An array has as many indices as axes. A dictionary has as many as its key has components,
    // read from the key type or, for keys given by an expression, from the type of those keys.
    if (const auto* a = std::get_if<R::Array>(&p.repr.repr)) return a->ndim.inner;
    if (const auto* t = std::get_if<R::TotalDict>(&p.repr.repr)) {
        if (const auto* ty = std::get_if<ast::DecisionVarKeys::Type>(&t->spec.keys)) return key_arity(ty->spec);
        return key_arity(std::get<ast::DecisionVarKeys::Expr>(t->spec.keys).keys->key_type);
    }
    // The partial dictionary is the one form left here; std::get throws on anything else, so a new
    // representation needs a branch above.
    const auto& spec = std::get<R::PartialDict>(p.repr.repr).spec;
    if (const auto* ty = std::get_if<model::PartialKeySpec::Type>(&spec.keys)) return key_arity(ty->spec);
    return key_arity(std::get<model::PartialKeySpec::Expr>(spec.keys).keys->key_type);
}

// The symbol and the domain clauses each call this on their own. Their indices agree because both
// pass the same placeholder and the same tables; changing one call alone would leave clauses about
// indices that the symbol does not show.
std::vector<typing::BinderName> placeholder_index_names(const model::Placeholder& p, const LatexNameTables& tables) {
    const size_t n = placeholder_dimensions(p);
    return n == 0 ? std::vector<typing::BinderName>{} : fresh_names(n, tables);
}

// The subscript is added to custom LaTeX just as to a plain name, so a placeholder with two axes
// and custom LaTeX A prints as A_{i,j}.
LatexNode render_placeholder_symbol_latex(const model::Placeholder& p, const LatexNameTables& tables) {
    return subscripted(bare_name(p.name, p.custom_latex), placeholder_index_names(p, tables));
}

// Uses the type of a single entry, which fits the subscripted symbol;
// render_placeholder_type_latex gives the type of the placeholder as a whole.
LatexNode render_placeholder_element_type_latex(const model::Placeholder& p, const LatexNameTables& tables) {
    return render_type_latex(model::placeholder_value_type(p.dtype), new_latex_context(tables), 0);
}

LatexNode render_placeholder_type_latex(const model::Placeholder& p, const LatexNameTables& tables) {
    return render_type_latex(p.to_type(), new_latex_context(tables), 0);
}

LatexNode placeholder_description_latex(const model::Placeholder& p, const LatexNameTables& tables) {
    const auto* a = std::get_if<model::PlaceholderRepr::Array>(&p.repr.repr);
    // Total and partial dictionaries share this wording; only arrays go on to the cases by number
    // of axes.
    if (a == nullptr) {
        return latex_concat({latex_command_text("text", "a dictionary of placeholders in "),
                             render_placeholder_element_type_latex(p, tables)});
    }
    // An array of zero axes is a scalar and names its own type. With two axes the text below
    // becomes "a 2-dim array of placeholders with elements in" and the element type.
    if (a->ndim.inner == 0) {
        return latex_concat({latex_command_text("text", "a scalar placeholder in "), render_placeholder_type_latex(p, tables)});
    }
    return latex_concat({latex_command_text("text", "a "), latex_uint(a->ndim.inner),
                         latex_command_text("text", "-dim array of placeholders with elements in "),
                         render_placeholder_element_type_latex(p, tables)});
}

std::string placeholder_repr_latex(const model::Placeholder& p, LatexNameTables tables) {
    const auto* a = std::get_if<model::PlaceholderRepr::Array>(&p.repr.repr);
    Nodes body;
    // Dictionaries and arrays with axes are introduced by name and description, while a scalar
    // reads as a plain membership, name in type. The symbol carries no subscript in either case.
    if (a == nullptr || a->ndim.inner > 0) {
        body = {bare_name(p.name, p.custom_latex), latex_raw(","), placeholder_description_latex(p, tables)};
    } else {
        body = {bare_name(p.name, p.custom_latex), latex_cmd_in(), render_placeholder_type_latex(p, tables)};
    }
    if (p.description) {
        body.push_back(latex_raw(","));
        body.push_back(text_raw(*p.description));
    }
    return ast::latex_text(latex_display_math(latex_concat(std::move(body))));
}

std::optional<LatexNode> render_placeholder_latex(const model::Placeholder& p, const LatexNameTables& tables) {
    const auto names = placeholder_index_names(p, tables);
    // No index means no domain, and the placeholder table relies on the empty result to leave out
    // the row.
    if (names.empty()) return std::nullopt;
    const LatexContext ctx = new_latex_context(tables);
    using R = model::PlaceholderRepr;
    if (std::holds_alternative<R::Array>(p.repr.repr)) {
        const auto entries = p.default_shape_expressions();
        // One axis of unknown length is enough to give up the ranges of all axes: with lengths N
        // and unknown the result is i,j in indices(A), not a range for i alone.
        if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !e.has_value(); })) {
            return index_set_clause(bare_name(p.name, p.custom_latex), names, "indices");
        }
        Nodes clauses;
        for (size_t i = 0; i < names.size() && i < entries.size(); ++i)
            clauses.push_back(range_clause(names[i], refined_size((*entries[i])->inner, ctx)));
        return join_clauses(std::move(clauses));
    }
    // A total dictionary has its key set spelled out component by component where possible; the
    // partial one below refers to keys(name) instead.
    if (const auto* t = std::get_if<R::TotalDict>(&p.repr.repr)) return key_clauses(t->spec, names, ctx);
    return index_set_clause(bare_name(p.name, p.custom_latex), names, "keys");
}

std::optional<LatexNode> render_decision_var_domain_latex(const model::DecisionVariable& v,
                                                          const LatexNameTables& tables) {
    const auto names = decision_var_index_names(v, tables);
    if (names.empty()) return std::nullopt;
    const LatexContext ctx = new_latex_context(tables);
    // A decision variable array carries an expression for each axis, so its ranges are written
    // directly and there is no fallback to indices(...) as for placeholders.
    if (const auto* a = std::get_if<model::DecisionVarRepr::Array>(&v.repr.repr)) {
        Nodes clauses;
        for (size_t i = 0; i < names.size() && i < a->shape.inner.size(); ++i)
            clauses.push_back(range_clause(names[i], refined_size(a->shape.inner[i]->inner, ctx)));
        return join_clauses(std::move(clauses));
    }
    // A dictionary is the one form left after the array, and std::get throws on any other.
    return key_clauses(std::get<model::DecisionVarRepr::Dict>(v.repr.repr).keys, names, ctx);
}

// ---- constraints -------------------------------------------------------------------------------

namespace {

//! The variables of a family's pattern, in the order the pattern lists them.
void name_tree_latex(const engine::NameTree& names, const LatexContext& ctx, Nodes& out) {
    // Nested patterns recurse, hence the stack guard. Leaves are visited left to right and the
    // nesting is dropped: (i, (j, k)) adds i, j, k to out.
    with_stack_room([&] {
        if (names.leaf) {
            out.push_back(latex_bound_context(*names.leaf, ctx));
        } else {
            for (const engine::NameTree& c : names.children) name_tree_latex(c, ctx, out);
        }
        return 0;
    });
}

}  // namespace

LatexNode render_constraints_latex(const model::Constraint& c, const LatexContext& ctx) {
    // A simple constraint is one comparison without variables of its own, so both sides are
    // refined and rendered in ctx as it stands.
    if (const auto* s = c.simple()) {
        // The last branch takes any sense other than equal and less-or-equal as greater-or-equal,
        // so a further sense would need its own case.
        LatexNode op = s->sense.inner == ast::ConstraintSense::Equal        ? latex_text("=")
                       : s->sense.inner == ast::ConstraintSense::LessThanEq ? latex_cmd_leq()
                                                                           : latex_cmd_geq();
        LatexNode left = render_expr_latex(*refine_expression_for_latex(ctx, s->left->inner), ctx, 0);
        LatexNode right = render_expr_latex(*refine_expression_for_latex(ctx, s->right->inner), ctx, 0);
        return latex_concat({std::move(left), std::move(op), std::move(right)});
    }
    // A constraint that is not simple must be a family; the pointer is dereferenced without a
    // test.
    const model::ComparisonFamily& f = *c.family();
    const model::FamilyComparisonView view = model::family_comparison(f.body);
    // The comparison reads in the scope of the body's variables, which the
    // conditions of the domain bind.
    const TPattern& pattern = view.lambda->pattern.inner;
    // The environment is prepared from the pattern and the body before the pattern is bound, so
    // that a bound variable does not print under a name that is free in the body.
    const engine::BoundScope scope = engine::bind_scope_variable(
        engine::env_apart_from_free_names(ctx.binders, pattern, view.lambda->body->inner), pattern);
    // The bindings go into a copy, which leaves ctx unchanged for the next constraint. Both sides,
    // the variables and the conditions are rendered with this copy, so a variable reads the same
    // in all of them.
    LatexContext inner = ctx;
    inner.binders = scope.inner;
    LatexNode op;
    switch (view.comparison->op.inner) {
        case ast::ComparisonOp::Eql: op = latex_text("="); break;
        case ast::ComparisonOp::Neq: op = latex_cmd_neq(); break;
        case ast::ComparisonOp::Leq: op = latex_cmd_leq(); break;
        case ast::ComparisonOp::Geq: op = latex_cmd_geq(); break;
        case ast::ComparisonOp::Lt: op = latex_less_than(); break;
        case ast::ComparisonOp::Gt: op = latex_greater_than(); break;
    }
    LatexNode lhs = render_expr_latex(*refine_expression_for_latex(inner, view.comparison->lhs->inner), inner, 0);
    LatexNode rhs = render_expr_latex(*refine_expression_for_latex(inner, view.comparison->rhs->inner), inner, 0);
    LatexNode comparison = latex_concat({std::move(lhs), std::move(op), std::move(rhs)});
    LatexNode vars;
    // A pattern of one variable prints bare, as in "for all i"; a tuple pattern is flattened and
    // put in parentheses, as in "for all (i,j)".
    if (scope.names.leaf) {
        vars = latex_bound_context(*scope.names.leaf, inner);
    } else {
        Nodes nodes;
        name_tree_latex(scope.names, inner, nodes);
        vars = parenthesize(latex_concat(latex_join_nodes(std::move(nodes), latex_raw(","))));
    }
    // The conditions are built on the names the pattern was just bound to, so this must follow the
    // binding; otherwise the domain could speak of other variables than the comparison does.
    const std::vector<CondTerm> conds = family_domain_conditions(f.domain->inner, scope.names, scope.outer);
    LatexNode conditions = latex_concat(latex_join_nodes(latex_of_conditions(conds, inner), latex_raw(",")));
    return latex_concat({std::move(comparison), latex_cmd_quad(), latex_cmd_forall(), std::move(vars), latex_raw("\\;"),
                         latex_command_text("text", "s.t."), latex_raw("\\;"), std::move(conditions)});
}

// Takes the tables by value because the context keeps them; the result is display math of the form
// "name: constraint".
std::string render_constraint_latex(const model::Constraint& c, LatexNameTables tables) {
    const LatexContext ctx = new_latex_context(std::move(tables));
    return ast::latex_text(latex_display_math(latex_concat({text_raw(ast::escape_latex_text(c.name)), latex_cmd_colon(),
                                                            latex_cmd_quad(), render_constraints_latex(c, ctx)})));
}

// ---- the problem ---------------------------------------------------------------------------------

LatexNode render_problem_latex(const model::Problem& p, const LatexContext& ctx) {
    // Everything ends up as rows of one two-column array: the heading, the objective, the
    // constraints under "s.t." and the declarations under "where". The inner tables sit in single
    // cells of it.
    std::vector<std::pair<LatexNode, LatexNode>> rows;
    auto blank = [&] { rows.emplace_back(empty(), empty()); };
    rows.emplace_back(latex_concat({latex_command_text("text", "Problem"), latex_cmd_colon()}),
                      text_raw(ast::escape_latex_text(p.name)));
    if (p.description) rows.emplace_back(empty(), text_raw(*p.description));
    // Array cells are set in text style, which would shrink sums and move their limits to the
    // side, so both cells switch to display style.
    rows.emplace_back(
        latex_concat({latex_cmd_displaystyle(),
                      latex_command(p.sense == model::ProblemSense::Minimize ? "min" : "max")}),
        latex_concat({latex_cmd_displaystyle(),
                      render_expr_latex(*refine_expression_for_latex(ctx, p.objective->inner), ctx, 0)}));
    // A problem without constraints gets neither the blank row nor the "s.t." heading.
    if (!p.constraint_map.empty()) {
        blank();
        rows.emplace_back(latex_command_text("text", "s.t."), empty());
        std::vector<std::pair<LatexNode, LatexNode>> block;
        // A map entry holds a list, so several constraints may stand under one key; each gets its
        // own row with its own name, followed by its description if it has one.
        for (const auto& [name, list] : p.constraint_map) {
            for (const auto& c : list) {
                block.emplace_back(text_raw(ast::escape_latex_text(c.inner.name)),
                                   latex_concat({latex_cmd_quad(), latex_cmd_displaystyle(),
                                                 render_constraints_latex(c.inner, ctx)}));
                if (c.inner.description) block.emplace_back(empty(), text_raw(*c.inner.description));
            }
        }
        // The constraints form a nested environment, so their names and formulas align among
        // themselves and do not widen the label column of the outer array.
        rows.emplace_back(empty(), latex_environment("aligned", {},
                                                     latex_concat(latex_aligned_rows(std::move(block), latex_line_break()))));
    }
    const model::Namespace& ns = p.ns;
    // The "where" block appears only if at least one of the four kinds of declaration is present.
    if (!ns.decision_vars.empty() || !ns.placeholders.empty() || !ns.category_labels.empty() ||
        !ns.named_exprs.empty()) {
        blank();
        rows.emplace_back(latex_command_text("text", "where"), empty());
        auto section = [&](bool after_first, std::string_view title, LatexNode table) {
            if (after_first) blank();
            rows.emplace_back(empty(), latex_command_text("text", title));
            rows.emplace_back(empty(), latex_concat({latex_cmd_qquad(), std::move(table)}));
        };
        // Decision variables come directly under "where", without a blank row. The later sections
        // ask for one each time, even when they turn out to be the first section shown.
        if (!ns.decision_vars.empty()) section(false, "Decision Variables:", decision_vars_table(ns, *ctx.names));
        if (!ns.placeholders.empty()) section(true, "Placeholders:", placeholders_table(ns, *ctx.names));
        if (!ns.category_labels.empty()) section(true, "Category Labels:", category_labels_table(ns));
        if (!ns.named_exprs.empty()) section(true, "Named Expressions:", named_exprs_table(ns, ctx));
    }
    return array_table(std::move(rows));
}

// The tables are built from the problem's own namespace and passed on through ctx, so the
// objective, the constraints and the declaration tables print a name in the same way.
std::string render_problem_document_latex(const model::Problem& p) {
    const LatexContext ctx = new_latex_context(problem_name_tables(p.ns));
    return ast::latex_text(latex_display_math(render_problem_latex(p, ctx)));
}

}  // namespace tovelin::latex
