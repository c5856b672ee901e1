// latex/render_expr.cpp - expressions as LaTeX trees.
#include <array>
#include <cctype>
#include <string>

#include "common/float_text.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "common/visit.h"
#include "latex/fold_expansion.h"
#include "latex/refine.h"
#include "latex/render.h"

namespace tovelin::latex {

using engine::MathBinOp;
using engine::MathPrimOp;
using ast::OverloadedFoldOp;

namespace {

// The name of a primitive sits at the index equal to its enum value, because prim_name indexes
// this table with the cast operator. A reordered or inserted MathPrimOp needs the same change
// here, or calls print under another operator's name. A 47th string would not compile, but a
// dropped one would leave an empty name at the end.
constexpr std::array<std::string_view, 46> kPrimOpNames = {
    "Shape", "LenAt", "Sum", "Prod", "Roll", "Rows", "Indices", "Max", "Min", "Neg", "Abs", "Sqrt",
    "Sin", "Cos", "Tan", "Asin", "Acos", "Atan", "Sinh", "Cosh", "Tanh", "Asinh", "Acosh", "Atanh",
    "Exp", "Ln", "Log10", "Log2", "Ceil", "Floor", "Not", "IterCategoryLabels", "CategoryLabelCount",
    "Stream", "Unique", "Enumerate", "NDEnumerate", "Map", "FlatMap", "Filter", "GenArray", "GenDict",
    "Range", "DictKeys", "DictValues", "DictItems",
};

// Joins the words of a name with no separator: "Log10" becomes "log10". The cast to unsigned char
// is needed because std::tolower has undefined behaviour for negative char values.
std::string lower_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

//! "LenAt" -> "len_at", "NDEnumerate" -> "n_d_enumerate".
std::string snake_name(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // An underscore goes before each capital except the first character, so names without an
        // inner capital, such as "Shape" or "Log10", are merely lowered.
        if (i > 0 && std::isupper(c)) out += '_';
        out += static_cast<char>(std::tolower(c));
    }
    return out;
}

// There is no bounds check: the operator must be one of the 46 values the table covers. The view
// points to a string literal and never dangles.
std::string_view prim_name(MathPrimOp op) { return kPrimOpNames[static_cast<size_t>(op)]; }

// Serves two uses: naming the big operator in big_operator, and the method name in the
// x.sum(axis=[...]) form of render_tensor_fold.
std::string_view fold_name(OverloadedFoldOp op) {
    switch (op) {
        case OverloadedFoldOp::Sum: return "sum";
        case OverloadedFoldOp::Prod: return "prod";
        case OverloadedFoldOp::Min: return "min";
        case OverloadedFoldOp::Max: return "max";
    }
    // Reached just for a value outside the enum, since the switch returns for the four operators
    // it lists.
    return "sum";
}

// Built with push_back because an initializer list holds const elements and would copy both
// subtrees instead of moving them. The same goes for concat3.
LatexNode concat2(LatexNode a, LatexNode b) {
    std::vector<LatexNode> v;
    v.reserve(2);
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return latex_concat(std::move(v));
}
LatexNode concat3(LatexNode a, LatexNode b, LatexNode c) {
    std::vector<LatexNode> v;
    v.reserve(3);
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    v.push_back(std::move(c));
    return latex_concat(std::move(v));
}

// The mathop wrapper makes TeX space the typewriter word like an operator name rather than like a
// row of variables.
LatexNode typewriter(std::string_view name) { return latex_command1("mathop", latex_command_text("mathtt", name)); }

// Keeps the order of the items. One level applies to all of them: callers that put commas and
// delimiters around the result pass 0, since nothing inside can then be misread.
std::vector<LatexNode> render_all(std::span<const ExprTermBox> items, const LatexContext& ctx, unsigned prec) {
    std::vector<LatexNode> out;
    out.reserve(items.size());
    for (const ExprTermBox& e : items) out.push_back(latex_of_expr(*e, ctx, prec));
    return out;
}

//! "(a,b,c)": every argument at level 0.
LatexNode argument_list(std::span<const ExprTermBox> args, const LatexContext& ctx) {
    return latex_parens(latex_comma_list(render_all(args, ctx, 0)));
}

// ---- binary operators -------------------------------------------------------------------------

struct InfixOp {
    // The levels demanded of the left and right operands. Where the right one is higher, an
    // operator of the same level on that side keeps its parentheses.
    unsigned lhs;
    unsigned rhs;
    // The level of the finished expression, compared with the level its position demands.
    unsigned own;
};

// Covers just the operators written between their operands. Div, Pow, Max and Min have layouts of
// their own in render_bin, which returns before asking for a symbol.
LatexNode bin_symbol(MathBinOp op) {
    switch (op) {
        case MathBinOp::Add: return latex_text("+");
        case MathBinOp::Sub: return latex_text("-");
        case MathBinOp::Mul: return latex_command("cdot");
        case MathBinOp::Rem: return latex_command("bmod");
        case MathBinOp::And: return latex_command("land");
        case MathBinOp::Or: return latex_command("lor");
        // The word xor is set upright, and mathbin gives it the spacing of a binary operator, so
        // it does not run into its operands.
        case MathBinOp::Xor: return latex_command1("mathbin", latex_command_text("mathrm", "xor"));
        case MathBinOp::Diff: return latex_command("setminus");
        case MathBinOp::Intersect: return latex_command("cap");
        case MathBinOp::Union: return latex_command("cup");
        case MathBinOp::Eql: return latex_equals();
        case MathBinOp::Neq: return latex_cmd_neq();
        case MathBinOp::Lt: return latex_less_than();
        case MathBinOp::Leq: return latex_cmd_leq();
        case MathBinOp::Gt: return latex_greater_than();
        case MathBinOp::Geq: return latex_cmd_geq();
        case MathBinOp::Div: case MathBinOp::Pow: case MathBinOp::Max: case MathBinOp::Min:
            break;
    }
    throw InternalError("not an infix operator");
}

// Chooses where parentheses survive. In (a or b) and c, the conjunction demands 3 of its operands
// and the disjunction is only 2, so it is wrapped; in a = b and c, the comparison is 4 and stays
// bare.
InfixOp infix_levels(MathBinOp op) {
    switch (op) {
        case MathBinOp::Add: return {6, 6, 6};
        case MathBinOp::Sub:
        // The right side demands 7 because subtraction does not associate: a-(b+c) keeps its
        // parentheses (7 > 6), while (a-b)-c prints as a-b-c (6 is not above 6). Set difference
        // follows the same rule.
        case MathBinOp::Diff: return {6, 7, 6};
        case MathBinOp::Mul: return {7, 7, 7};
        // Level 8 on the right is above that of products and of modulo itself, so a mod (b*c) and
        // a mod (b mod c) both stay grouped.
        case MathBinOp::Rem: return {7, 8, 7};
        case MathBinOp::And:
        case MathBinOp::Intersect: return {3, 3, 3};
        case MathBinOp::Or:
        case MathBinOp::Xor:
        case MathBinOp::Union: return {2, 2, 2};
        case MathBinOp::Div: case MathBinOp::Pow: case MathBinOp::Max: case MathBinOp::Min:
        case MathBinOp::Eql: case MathBinOp::Neq: case MathBinOp::Lt: case MathBinOp::Leq: case MathBinOp::Gt:
        case MathBinOp::Geq: break;
    }
    // Div, Pow, Max and Min would land here too, but render_bin handles them before it looks up
    // levels.
    return {4, 4, 4};  // comparisons
}

// Operators with a layout of their own return from the switch; the rest break out of it and share
// the infix path below, driven by infix_levels and bin_symbol.
LatexNode render_bin(const ExprTerm::Bin& b, const LatexContext& ctx, unsigned prec) {
    switch (b.op) {
        case MathBinOp::Div: {
            // The fraction bar already groups numerator and denominator, so both are rendered at
            // level 0: (a+b)/c shows a+b above the bar without parentheses.
            LatexNode num = latex_of_expr(*b.lhs, ctx, 0);
            return latex_frac(std::move(num), latex_of_expr(*b.rhs, ctx, 0));
        }
        case MathBinOp::Pow: {
            // A base at level 8 wraps sums (6) and products (7), so (a*b)^2 does not turn into
            // a*b^2. The exponent at 7 leaves a product bare but still wraps a sum.
            LatexNode base = latex_of_expr(*b.lhs, ctx, 8);
            return latex_superscript(std::move(base), latex_of_expr(*b.rhs, ctx, 7));
        }
        case MathBinOp::Max:
        case MathBinOp::Min: {
            LatexNode a = latex_of_expr(*b.lhs, ctx, 0);
            LatexNode c = latex_of_expr(*b.rhs, ctx, 0);
            // Gives max{a,b}. The braces separate the operands from their surroundings, hence
            // level 0 inside.
            return concat2(latex_command(b.op == MathBinOp::Max ? "max" : "min"),
                           latex_braces(latex_comma_pair(std::move(a), std::move(c))));
        }
        case MathBinOp::Add: case MathBinOp::Sub: case MathBinOp::Mul: case MathBinOp::Rem:
        case MathBinOp::And: case MathBinOp::Or: case MathBinOp::Xor: case MathBinOp::Diff:
        case MathBinOp::Intersect: case MathBinOp::Union: case MathBinOp::Eql: case MathBinOp::Neq:
        case MathBinOp::Lt: case MathBinOp::Leq: case MathBinOp::Gt: case MathBinOp::Geq: break;
    }
    const InfixOp lv = infix_levels(b.op);
    LatexNode lhs = latex_of_expr(*b.lhs, ctx, lv.lhs);
    LatexNode rhs = latex_of_expr(*b.rhs, ctx, lv.rhs);
    LatexNode out;
    // The dot is dropped only for a number directly before a variable or a subscripted term. 2*3
    // keeps it, as the digits would otherwise read 23, and so does x*2, whose number is on the
    // right.
    if (b.op == MathBinOp::Mul && b.lhs->get_if<ExprTerm::Scalar>() != nullptr &&
        (b.rhs->get_if<ExprTerm::Var>() || b.rhs->get_if<ExprTerm::FVar>() || b.rhs->get_if<ExprTerm::Subscript>())) {
        out = concat2(std::move(lhs), std::move(rhs));  // a coefficient: 2x
    } else {
        out = concat3(std::move(lhs), bin_symbol(b.op), std::move(rhs));
    }
    // The operands were wrapped according to their own levels; this decides for the whole. A sum
    // under a product gets here with prec 7 against its own 6 and is wrapped.
    return latex_parens_if(prec > lv.own, std::move(out));
}

// ---- primitive calls ----------------------------------------------------------------------------

LatexNode render_genarray(const ExprTerm::Call& c, const LatexContext& ctx) {
    // Must come before args[0] is read. The first argument is the function, and each one after it
    // is the size of one axis.
    if (c.args.empty()) throw InternalError("genarray requires at least a function argument");
    const auto* lam = c.args[0]->get_if<ExprTerm::Lam>();
    // Without a literal lambda there are no index names to show, so the call falls back to its
    // plain functional form.
    if (lam == nullptr) return concat2(typewriter("genarray"), argument_list(c.args, ctx));
    std::vector<const ExprTerm*> elements;
    // A tuple pattern gives one index per axis, any other pattern a single index. The pointers
    // refer into the call term, which outlives this function.
    if (const auto* t = lam->pattern->get_if<ExprTerm::Tuple>()) {
        for (const ExprTermBox& e : t->items) elements.push_back(e.get());
    } else {
        elements.push_back(lam->pattern.get());
    }
    std::vector<LatexNode> rows;
    // Index i pairs with argument i + 1, because argument 0 is the function. For a lambda over (i,
    // j) with sizes n and m, the rows say that i ranges over n and j over m. The loop ends at the
    // shorter side, so surplus indices or sizes get no row.
    for (size_t i = 0; i < elements.size() && i + 1 < c.args.size(); ++i)
        rows.push_back(latex_membership(*elements[i], *c.args[i + 1], ast::SetKind::Natural, ctx));
    // TeX needs left and right as a matched pair in one group, so both delimiters are put in the
    // same concatenation as the body they stretch around.
    LatexNode body = concat3(latex_command("left("), latex_of_expr(*lam->body, ctx, 0), latex_command("right)"));
    return latex_subscript(std::move(body), stack_in_subarray(std::move(rows)));
}

LatexNode render_gendict(const ExprTerm::Call& c, const LatexContext& ctx) {
    // The count is tested first, so args[0] is read only when exactly two arguments exist. Any
    // other count, or a first argument that is not a lambda, selects the plain call form.
    const ExprTerm::Lam* lam = c.args.size() == 2 ? c.args[0]->get_if<ExprTerm::Lam>() : nullptr;
    if (lam == nullptr) return concat2(typewriter("gendict"), argument_list(c.args, ctx));
    LatexNode rows = stack_in_subarray(latex_binding_memberships(*lam->pattern, *c.args[1], ctx));
    // The backslash before each brace makes it a visible delimiter; a bare brace would be taken by
    // TeX as grouping.
    LatexNode body =
        concat3(latex_command("left\\{"), latex_of_expr(*lam->body, ctx, 0), latex_command("right\\}"));
    return latex_subscript(std::move(body), std::move(rows));
}

// Works in two stages: calls without arguments print as a bare operator name, then the second
// switch picks a layout from the operator and falls back to a typewriter call for operators that
// have none.
LatexNode render_call(const ExprTerm::Call& c, const LatexContext& ctx, unsigned prec) {
    const std::string_view name = prim_name(c.function);
    // Has to precede the read of args[0] below. The switch lists all 46 operators and each case
    // returns or throws, so no valid operator leaves this block with an empty argument list.
    if (c.args.empty()) {
        switch (c.function) {
            case MathPrimOp::GenArray: throw InternalError("genarray requires at least a function argument");
            case MathPrimOp::GenDict: return concat2(typewriter("gendict"), latex_parens(latex_concat({})));
            case MathPrimOp::CategoryLabelCount: return latex_text("count");
            case MathPrimOp::DictKeys: return latex_text("keys");
            case MathPrimOp::Sin: case MathPrimOp::Cos: case MathPrimOp::Tan: case MathPrimOp::Exp:
            case MathPrimOp::Ln: case MathPrimOp::Asin: case MathPrimOp::Acos: case MathPrimOp::Atan:
            case MathPrimOp::Sinh: case MathPrimOp::Cosh: case MathPrimOp::Tanh: case MathPrimOp::Asinh:
            case MathPrimOp::Acosh: case MathPrimOp::Atanh: case MathPrimOp::Log10: case MathPrimOp::Log2:
            case MathPrimOp::Sqrt: case MathPrimOp::Abs: case MathPrimOp::Neg: case MathPrimOp::Not:
            case MathPrimOp::Stream: case MathPrimOp::Sum: case MathPrimOp::Prod: case MathPrimOp::Max:
            case MathPrimOp::Min:
                return latex_text(lower_name(name));
            case MathPrimOp::Shape: case MathPrimOp::LenAt: case MathPrimOp::Roll: case MathPrimOp::Rows:
            case MathPrimOp::Indices: case MathPrimOp::Ceil: case MathPrimOp::Floor:
            case MathPrimOp::IterCategoryLabels: case MathPrimOp::Unique: case MathPrimOp::Enumerate:
            case MathPrimOp::NDEnumerate: case MathPrimOp::Map: case MathPrimOp::FlatMap:
            case MathPrimOp::Filter: case MathPrimOp::Range: case MathPrimOp::DictValues:
            case MathPrimOp::DictItems: return latex_text(snake_name(name));
        }
    }
    const ExprTerm& first = *c.args[0];
    switch (c.function) {
        case MathPrimOp::Sin: case MathPrimOp::Cos: case MathPrimOp::Tan: case MathPrimOp::Exp:
        case MathPrimOp::Ln:
            return concat2(latex_command(lower_name(name)), latex_parens(latex_of_expr(first, ctx, 0)));
        case MathPrimOp::Asin: case MathPrimOp::Acos: case MathPrimOp::Atan: case MathPrimOp::Sinh:
        case MathPrimOp::Cosh: case MathPrimOp::Tanh: case MathPrimOp::Asinh: case MathPrimOp::Acosh:
        case MathPrimOp::Atanh:
            // Standard LaTeX has no commands such as \asin or \acosh, so the whole group goes
            // through operatorname, which sets any name upright with operator spacing.
            return concat2(latex_command_text("operatorname", lower_name(name)),
                           latex_parens(latex_of_expr(first, ctx, 0)));
        case MathPrimOp::Log10:
            return concat2(latex_command("log_{10}"), latex_parens(latex_of_expr(first, ctx, 0)));
        case MathPrimOp::Log2:
            return concat2(latex_command("log_{2}"), latex_parens(latex_of_expr(first, ctx, 0)));
        // The radical covers its argument, so level 0 is enough and no parentheses are added,
        // unlike the function calls above.
        case MathPrimOp::Sqrt: return latex_command1("sqrt", latex_of_expr(first, ctx, 0));
        case MathPrimOp::Abs:
            return concat3(concat2(latex_command("left"), latex_command("lvert")), latex_of_expr(first, ctx, 0),
                           concat2(latex_command("right"), latex_command("rvert")));
        case MathPrimOp::Neg:
            // The operand at 7 keeps -(a+b) grouped but lets -(a*b) print without parentheses. The
            // negation itself ranks with sums, so as a factor it is wrapped: a*(-b).
            return latex_parens_if(prec > 6, concat2(latex_text("-"), latex_of_expr(first, ctx, 7)));
        case MathPrimOp::Not:
            // Level 6 wraps a comparison (4) or a conjunction (3), so the sign visibly covers the
            // whole of a = b. A second negation has level 6 itself and stays bare.
            return latex_parens_if(prec > 6, concat2(latex_command("lnot"), latex_of_expr(first, ctx, 6)));
        case MathPrimOp::CategoryLabelCount: return concat2(latex_text("#"), latex_of_expr(first, ctx, prec));
        // Leaves no trace of the primitive: the argument is printed in its place, at the level the
        // caller asked for.
        case MathPrimOp::IterCategoryLabels: return latex_of_expr(first, ctx, prec);
        case MathPrimOp::Stream: {
            // A tuple is shown as a product of its items: (A, B) gives A times B. Anything else is
            // printed as if the stream were not there.
            const auto* t = first.get_if<ExprTerm::Tuple>();
            if (t == nullptr) return latex_of_expr(first, ctx, prec);
            return latex_concat(latex_join_nodes(render_all(t->items, ctx, prec), latex_cmd_times()));
        }
        case MathPrimOp::DictKeys:
            return concat2(typewriter("keys"), argument_list(std::span<const ExprTermBox>(c.args).first(1), ctx));
        case MathPrimOp::Sum: case MathPrimOp::Prod: case MathPrimOp::Max: case MathPrimOp::Min: {
            // With one argument the reduction runs over everything and prints as sum(x). Further
            // arguments are axes and select the method form: x, 0, 1 gives x.sum(axis=[0,1]).
            if (c.args.size() == 1) return concat2(typewriter(lower_name(name)), argument_list(c.args, ctx));
            LatexNode operand = latex_of_expr(first, ctx, 0);
            LatexNode axes = latex_brackets(
                latex_comma_list(render_all(std::span<const ExprTermBox>(c.args).subspan(1), ctx, 0)));
            LatexNode axis_part =
                latex_parens(concat3(latex_command_text("mathtt", "axis"), latex_equals(), std::move(axes)));
            std::vector<LatexNode> parts;
            parts.push_back(std::move(operand));
            parts.push_back(latex_raw("."));
            parts.push_back(typewriter(lower_name(name)));
            parts.push_back(std::move(axis_part));
            return latex_concat(std::move(parts));
        }
        case MathPrimOp::GenArray: return render_genarray(c, ctx);
        case MathPrimOp::GenDict: return render_gendict(c, ctx);
        case MathPrimOp::Shape: case MathPrimOp::LenAt: case MathPrimOp::Roll: case MathPrimOp::Rows:
        case MathPrimOp::Indices: case MathPrimOp::Ceil: case MathPrimOp::Floor: case MathPrimOp::Unique:
        case MathPrimOp::Enumerate: case MathPrimOp::NDEnumerate: case MathPrimOp::Map:
        case MathPrimOp::FlatMap: case MathPrimOp::Filter: case MathPrimOp::Range:
        case MathPrimOp::DictValues: case MathPrimOp::DictItems:
            break;
    }
    // Reached by the operators that break out of the switch, such as Shape or LenAt; the latter
    // prints as len_at(x,0).
    return concat2(typewriter(snake_name(name)), argument_list(c.args, ctx));
}

// ---- folds and comprehensions ---------------------------------------------------------------

LatexNode big_operator(OverloadedFoldOp op, std::optional<LatexNode> lower, std::optional<LatexNode> upper,
                       LatexNode body) {
    return latex_big_operator(fold_name(op), std::move(lower), std::move(upper), std::move(body));
}

struct FoldGroup {
    // What stands under one big operator, one row per entry, in source order.
    std::vector<LatexNode> conditions;
    // Set only when the group's membership has a range or natural number set; otherwise the
    // operator has nothing above it.
    std::optional<LatexNode> upper;
    bool empty() const { return conditions.empty() && !upper; }
};

// Each membership opens a new big operator and the plain conditions after it join its rows. For i
// in range(n), i != k, j in range(m) the groups are {i=0, i != k} and {j=0}, giving two nested
// operators. Without conditions there is no named index, so a range hint is tried first and an
// invented vector index second.
LatexNode render_fold(const ExprTerm::Fold& f, const LatexContext& ctx, unsigned prec) {
    if (f.conditions.empty()) {
        if (auto hinted = expand_range_hint_fold(f.op, f.body, *f.ext, ctx, prec)) return std::move(*hinted);
        return latex_of_vector_index_fold(f.op, *f.body, ctx, prec);
    }
    std::vector<FoldGroup> groups;
    FoldGroup current;
    for (const CondTerm& c : f.conditions) {
        const auto* member = std::get_if<CondTerm::BelongTo>(&c.node);
        if (member == nullptr) {
            current.conditions.push_back(latex_of_condition(c, ctx));
            continue;
        }
        // Closes the previous group before the new membership starts one. The emptiness test
        // avoids an operator with nothing under it when the first condition is a membership; plain
        // conditions ahead of the first membership form a group of their own. The exchange leaves
        // current freshly empty rather than moved from.
        if (!current.empty()) groups.push_back(std::exchange(current, FoldGroup{}));
        LatexNode element = latex_of_expr(*member->element, ctx, prec);
        if (auto bounds = range_bounds_latex(*member->set, ctx)) {
            current.conditions.push_back(concat3(std::move(element), latex_equals(), std::move(bounds->first)));
            current.upper = std::move(bounds->second);
        } else if (*member->ext == ast::SetKind::Natural) {
            // A natural number set n stands for 0 up to n - 1, so it prints as i=0 below and n - 1
            // above. The upper bound is already delimited by its position, hence level 0.
            current.conditions.push_back(concat3(std::move(element), latex_equals(), latex_text("0")));
            current.upper = latex_minus_one(*member->set, ctx, 0);
        } else {
            // Any other set has no bounds to split, so the whole membership is rendered as one row
            // and element is left unused.
            current.conditions.push_back(latex_of_condition(c, ctx));
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    // A body that is a sum is wrapped under each operator. A product body is wrapped only under
    // Prod (8 > 7), and stays bare under Sum, Min and Max, where 7 is not above 7.
    LatexNode result = latex_of_expr(*f.body, ctx, f.op == OverloadedFoldOp::Prod ? 8 : 7);
    // Runs from the last group to the first, so the first membership ends up outermost, as in the
    // source. The inner operators are passed on unwrapped; parentheses are decided once, for the
    // whole chain.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        result = big_operator(f.op, stack_in_substack(std::move(it->conditions)), std::move(it->upper),
                              std::move(result));
    }
    return latex_parens_if(prec > 6, std::move(result));
}

LatexNode render_tensor_fold(const ExprTerm::TensorFold& f, const LatexContext& ctx, unsigned prec) {
    // The hint may allow an expanded form with explicit indices; only when none results is the
    // method form used, for example x.sum(axis=[0]).
    if (auto hinted = expand_tensor_fold(f.op, f.operand, f.axis, *f.ext, ctx, prec)) return std::move(*hinted);
    std::vector<LatexNode> parts;
    parts.push_back(latex_of_expr(*f.operand, ctx, 0));
    parts.push_back(latex_raw("."));
    parts.push_back(typewriter(fold_name(f.op)));
    parts.push_back(latex_parens(concat3(latex_command_text("mathtt", "axis"), latex_equals(),
                                         latex_brackets(latex_comma_list(render_all(f.axis, ctx, 0))))));
    return latex_concat(std::move(parts));
}

// Prints as {term | c1,c2}. The braces and the bar delimit the parts, so the term is rendered at
// level 0.
LatexNode render_set_comprehension(const ExprTerm::SetComprehension& s, const LatexContext& ctx) {
    LatexNode term_node = latex_of_expr(*s.term, ctx, 0);
    LatexNode conds = latex_concat(latex_join_nodes(latex_of_conditions(s.conditions, ctx), latex_comma()));
    return latex_braces(concat3(std::move(term_node), latex_command("mid"), std::move(conds)));
}

// ---- collections, subscripts and functions ------------------------------------------------------

LatexNode render_slice(const ExprTerm::Slice& s, const LatexContext& ctx, unsigned prec) {
    auto part = [&](const ExprTermBox& e) {
        // A missing bound prints as nothing at all, not as the word None that latex_of_expr would
        // give.
        return e->get_if<ExprTerm::Nothing>() ? latex_concat({}) : latex_of_expr(*e, ctx, prec);
    };
    const bool no_start = s.start->get_if<ExprTerm::Nothing>() != nullptr;
    const bool no_end = s.end->get_if<ExprTerm::Nothing>() != nullptr;
    std::vector<LatexNode> parts;
    parts.push_back(part(s.start));
    parts.push_back(latex_cmd_colon());
    parts.push_back(part(s.end));
    if (s.step->get_if<ExprTerm::Nothing>() == nullptr) parts.push_back(part(s.step));
    // An open side would leave the colon dangling, so a one-sided slice is wrapped at every level:
    // x[1:] prints as x[(1:)], while x[1:3] needs no parentheses at level 0.
    return latex_parens_if(no_start || no_end || prec >= 2, latex_concat(std::move(parts)));
}

LatexNode render_subscript(const ExprTerm::Subscript& s, const LatexContext& ctx, unsigned prec) {
    // x[i][j] reads as x[i, j]: collect the levels from the innermost out.
    std::vector<const ExprTerm::Subscript*> levels{&s};
    // Stops at the first term that is not a subscript. The vector then runs from the outermost
    // level to the innermost and is walked in reverse below, which restores reading order.
    const ExprTerm* base = s.base.get();
    while (const auto* inner = base->get_if<ExprTerm::Subscript>()) {
        levels.push_back(inner);
        base = inner->base.get();
    }
    LatexNode node = latex_of_expr(*base, ctx, 11);
    // Indices waiting to be attached. Scripts and delimited indices are never pending together:
    // adding one kind first attaches the other, so a change of kind keeps its place in the output.
    std::vector<const ExprTerm*> subs, sups, brackets, parens;
    auto flush_delimited = [&] {
        auto delimited = [&](std::vector<const ExprTerm*>& list, bool bracket) {
            if (list.empty()) return;
            std::vector<LatexNode> items;
            for (const ExprTerm* e : list) items.push_back(latex_of_expr(*e, ctx, 0));
            list.clear();
            LatexNode joined = latex_comma_list(std::move(items));
            node = concat2(std::move(node), bracket ? latex_brackets(std::move(joined)) : latex_parens(std::move(joined)));
        };
        delimited(brackets, true);
        delimited(parens, false);
    };
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const ExprTerm::Subscript& level = **it;
        const std::vector<ast::SubscriptStyle>& styles = *level.ext;
        for (size_t k = 0; k < level.subscripts.size(); ++k) {
            // The style list may be shorter than the index list; an index without a style counts
            // as an ordinary subscript.
            const ast::SubscriptStyle style = k < styles.size() ? styles[k] : ast::SubscriptStyle::Sub;
            const ExprTerm* index = level.subscripts[k].get();
            if (style == ast::SubscriptStyle::Sub || style == ast::SubscriptStyle::Sup) {
                flush_delimited();
                (style == ast::SubscriptStyle::Sub ? subs : sups).push_back(index);
            } else {
                // The call empties both lists as it attaches them. Without that, the next flush
                // would print the same indices again.
                if (!subs.empty() || !sups.empty()) node = latex_attach_scripts(std::move(node), ctx, sups, subs);
                (style == ast::SubscriptStyle::Bracket ? brackets : parens).push_back(index);
            }
        }
    }
    // Attaches what the last run of indices left behind. At most one of these two steps has
    // anything to do, so their order does not affect the result.
    node = latex_attach_scripts(std::move(node), ctx, sups, subs);
    flush_delimited();
    return latex_parens_if(prec > 11, std::move(node));
}

LatexNode render_lam(const ExprTerm::Lam& l, const LatexContext& ctx, unsigned prec) {
    LatexNode param = latex_of_expr(*l.pattern, ctx, prec);
    if (l.type_hint) {
        // A type hint turns the parameter into (x in T); the parentheses keep the type apart from
        // the body after the dot.
        param = latex_parens(concat3(std::move(param), latex_cmd_in(), latex_of_type(**l.type_hint, ctx, prec)));
    }
    std::vector<LatexNode> parts;
    parts.push_back(latex_command("lambda"));
    parts.push_back(std::move(param));
    parts.push_back(latex_command("ldotp"));
    parts.push_back(latex_of_expr(*l.body, ctx, 0));
    // The body extends as far right as possible, so at any level above 0 the whole lambda is
    // wrapped to show where it ends.
    return latex_parens_if(prec > 0, latex_concat(std::move(parts)));
}

LatexNode render_app(const ExprTerm::App& a, const LatexContext& ctx, unsigned prec) {
    std::vector<const ExprTerm*> args{a.arg.get()};
    const ExprTerm* head = a.function.get();
    // Curried application is flattened: f(a)(b) prints as f(a,b). The walk meets the last argument
    // first, which is why args is read backwards when rendering.
    while (const auto* inner = head->get_if<ExprTerm::App>()) {
        args.push_back(inner->arg.get());
        head = inner->function.get();
    }
    // Level 10 wraps a lambda or a sum used as the function, while a subscripted head such as f_i
    // stays bare.
    LatexNode head_node = latex_of_expr(*head, ctx, 10);
    std::vector<LatexNode> rendered;
    for (auto it = args.rbegin(); it != args.rend(); ++it) rendered.push_back(latex_of_expr(**it, ctx, 0));
    LatexNode out = concat2(std::move(head_node), latex_parens(latex_comma_list(std::move(rendered))));
    return latex_parens_if(prec > 10, std::move(out));
}

// Numbers print in positional notation, without an exponent.
LatexNode render_leaf_scalar(double v) { return latex_text(float_to_positional(v)); }

}  // namespace

LatexNode latex_bound_context(const engine::Var& v, LatexContext ctx) {
    const LatexNode* custom = ctx.custom_latex_of(v.name);
    LatexNode base = custom ? *custom : latex_name(v.name.str());
    // Suffix 0 means the plain name; otherwise the number tells apart variables that share one, so
    // x with suffix 2 prints as x with subscript 2. Registered LaTeX gets the suffix too.
    if (v.suffix == 0) return base;
    return latex_subscript(std::move(base), latex_uint(v.suffix));
}

LatexNode latex_of_vector_index_fold(OverloadedFoldOp op, const ExprTerm& body, const LatexContext& ctx, unsigned prec) {
    // The extra binder serves only to obtain a suffix for the invented index. The body is still
    // rendered in ctx, since its term does not mention this index.
    const LatexContext extended = ctx.with_binder(Symbol("i"));
    const uint64_t suffix = extended.binders.lookup_bound_var(0, 0)->suffix;
    LatexNode index = latex_command1("vec", latex_command("imath"));
    if (suffix != 0) index = latex_subscript(std::move(index), latex_uint(suffix));
    // The index is copied here and moved into the operator on the next line, so the two uses must
    // stay in this order. The group makes the subscript apply to the whole parenthesized body.
    LatexNode summand = latex_subscript(latex_group(latex_parens(latex_of_expr(body, ctx, 0))), index);
    return latex_parens_if(prec > 6, big_operator(op, std::move(index), std::nullopt, std::move(summand)));
}

std::vector<LatexNode> latex_elided_list(std::span<const std::optional<engine::Var>> entries, const LatexContext& ctx,
                                         const LatexNode& separator) {
    std::vector<LatexNode> nodes;
    nodes.reserve(entries.size());
    // An absent entry keeps its position in the list: x, nothing, y with a comma separator gives
    // x,...,y.
    for (const auto& e : entries) nodes.push_back(e ? latex_bound_context(*e, ctx) : latex_raw("..."));
    return latex_join_nodes(std::move(nodes), separator);
}

LatexNode latex_of_dict_entry(const ExprTermPair& entry, const LatexContext& ctx) {
    return concat3(latex_of_expr(*entry.key, ctx, 0), latex_command("mapsto"), latex_of_expr(*entry.value, ctx, 0));
}

LatexNode latex_attach_scripts(LatexNode base, const LatexContext& ctx, std::vector<const ExprTerm*>& sups,
                               std::vector<const ExprTerm*>& subs) {
    // Clears the list after reading it, which is the reason both parameters are non-const
    // references. render_subscript relies on this to start its next run of indices empty.
    auto joined = [&](std::vector<const ExprTerm*>& list) {
        std::vector<LatexNode> items;
        items.reserve(list.size());
        for (const ExprTerm* e : list) items.push_back(latex_of_expr(*e, ctx, 0));
        list.clear();
        return latex_comma_list(std::move(items));
    };
    if (!subs.empty()) base = latex_subscript(std::move(base), joined(subs));
    if (!sups.empty()) base = latex_superscript(std::move(base), joined(sups));
    return base;
}

LatexNode render_expr_latex(const ExprTerm& e, LatexContext ctx, unsigned prec) {
    // Simplification happens only at this entry; the recursive walk prints terms as they stand.
    // The local owns the refined term for the whole call, and ctx.names is read here, before ctx
    // is moved away. When nothing is returned, the original term is used.
    const std::optional<ExprTermBox> refined = refine_expression_in(e, true, *ctx.names->refined);
    return latex_of_expr(refined ? **refined : e, std::move(ctx), prec);
}

LatexNode latex_of_expr(const ExprTerm& e, LatexContext ctx, unsigned prec) {
    // The walk recurses once per nesting level of the term, so each step first makes sure of stack
    // space. The visitor has one handler per node kind, and a new kind without a handler fails to
    // compile.
    return with_stack_room([&]() -> LatexNode {
        return std::visit(
            Overloaded{
                [&](const ExprTerm::Var& n) -> LatexNode { return latex_bound_context(n.var, ctx); },
                [&](const ExprTerm::FVar& n) -> LatexNode {
                    // A free variable has no suffix, so registered LaTeX or the plain name is all
                    // there is to print.
                    const LatexNode* custom = ctx.custom_latex_of(n.name);
                    return custom ? *custom : latex_name(n.name.str());
                },
                [&](const ExprTerm::Scalar& n) -> LatexNode { return render_leaf_scalar(n.value.value); },
                [&](const ExprTerm::Str& n) -> LatexNode { return latex_name(n.value); },
                [&](const ExprTerm::Bool& n) -> LatexNode { return latex_text(n.value ? "true" : "false"); },
                [&](const ExprTerm::Nothing&) -> LatexNode { return latex_text("None"); },
                [&](const ExprTerm::Tuple& n) -> LatexNode {
                    return latex_angle_brackets(latex_comma_list(render_all(n.items, ctx, 0)));
                },
                [&](const ExprTerm::List& n) -> LatexNode {
                    return latex_brackets(latex_comma_list(render_all(n.items, ctx, 0)));
                },
                [&](const ExprTerm::Dict& n) -> LatexNode {
                    std::vector<LatexNode> entries;
                    for (const ExprTermPair& p : n.entries) entries.push_back(latex_of_dict_entry(p, ctx));
                    return latex_braces(latex_comma_list(std::move(entries)));
                },
                [&](const ExprTerm::SetComprehension& n) -> LatexNode { return render_set_comprehension(n, ctx); },
                [&](const ExprTerm::Slice& n) -> LatexNode { return render_slice(n, ctx, prec); },
                [&](const ExprTerm::Call& n) -> LatexNode { return render_call(n, ctx, prec); },
                [&](const ExprTerm::Fold& n) -> LatexNode { return render_fold(n, ctx, prec); },
                [&](const ExprTerm::TensorFold& n) -> LatexNode { return render_tensor_fold(n, ctx, prec); },
                [&](const ExprTerm::Bin& n) -> LatexNode { return render_bin(n, ctx, prec); },
                [&](const ExprTerm::Lam& n) -> LatexNode { return render_lam(n, ctx, prec); },
                [&](const ExprTerm::App& n) -> LatexNode { return render_app(n, ctx, prec); },
                [&](const ExprTerm::Subscript& n) -> LatexNode { return render_subscript(n, ctx, prec); },
                [&](const ExprTerm::Sig& n) -> LatexNode {
                    LatexNode type = latex_of_type(*n.sig, ctx, 0);
                    LatexNode body = latex_of_expr(*n.body, ctx, prec);
                    // Prints as body : type and ranks at level 1, so it is wrapped as an operand
                    // of an infix operator, where at least 2 is demanded.
                    return latex_parens_if(prec > 1, concat3(std::move(body), latex_cmd_colon(), std::move(type)));
                },
                [&](const ExprTerm::Ext& n) -> LatexNode { return n.payload->node; },
            },
            e.node());
    });
}

}  // namespace tovelin::latex
