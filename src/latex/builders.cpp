// latex/builders.cpp - small constructors of LaTeX document trees.
#include "latex/builders.h"

#include <algorithm>
#include <string>

namespace tovelin::latex {

using N = LatexNode;
using ast::LatexBox;

// Builds LaTeX document trees bottom-up: a builder wraps its inputs in one alternative of the
// LatexNode variant, and the larger ones are put together from latex_raw, latex_text,
// latex_command and latex_concat. Child nodes arrive by value and are moved into boxes or vectors,
// so a caller that still needs a node passes a copy. The functions share no state. Raw carries
// LaTeX syntax such as a delimiter, while Text carries content whose characters may need escaping.
LatexNode latex_raw(std::string_view text) { return N{N::Raw{std::string(text)}}; }
LatexNode latex_text(std::string_view text) { return N{N::Text{std::string(text)}}; }
LatexNode latex_uint(uint64_t value) { return latex_text(std::to_string(value)); }
LatexNode latex_integer(int32_t value) { return latex_text(std::to_string(value)); }

// An empty vector gives an empty Concat, the form that is_empty_concat recognises. Nested Concats
// are kept as they are, not flattened.
LatexNode latex_concat(std::vector<LatexNode> nodes) {
    N::Concat c;
    c.nodes.reserve(nodes.size());
    for (LatexNode& n : nodes) c.nodes.emplace_back(std::move(n));
    return N{std::move(c)};
}

LatexNode latex_group(LatexNode node) { return N{N::Group{LatexBox(std::move(node))}}; }
LatexNode latex_display_math(LatexNode node) { return N{N::DisplayMath{LatexBox(std::move(node))}}; }
LatexNode latex_line_break() { return N{N::LineBreak{}}; }
LatexNode latex_command(std::string_view name) { return N{N::Command{std::string(name), {}}}; }
LatexNode latex_command_args(std::string_view name, std::vector<LatexArg> args) {
    return N{N::Command{std::string(name), std::move(args)}};
}
LatexArg latex_fix_arg(LatexNode node) { return LatexArg{LatexArg::FixArg{LatexBox(std::move(node))}}; }

LatexNode latex_thin_space() { return latex_raw("\\;"); }
LatexNode latex_cmd_displaystyle() { return latex_command("displaystyle"); }
LatexNode latex_cmd_in() { return latex_command("in"); }
LatexNode latex_cmd_geq() { return latex_command("geq"); }
LatexNode latex_cmd_leq() { return latex_command("leq"); }
LatexNode latex_cmd_neq() { return latex_command("neq"); }
LatexNode latex_less_than() { return latex_raw("<"); }
LatexNode latex_cmd_quad() { return latex_command("quad"); }
LatexNode latex_semicolon() { return latex_raw(";"); }
LatexNode latex_cmd_colon() { return latex_command("colon"); }
LatexNode latex_comma() { return latex_raw(","); }
LatexNode latex_cmd_ldots() { return latex_command("ldots"); }
LatexNode latex_cmd_qquad() { return latex_command("qquad"); }
LatexNode latex_cmd_times() { return latex_command("times"); }
LatexNode latex_equals() { return latex_text("="); }
LatexNode latex_cmd_forall() { return latex_command("forall"); }
LatexNode latex_greater_than() { return latex_raw(">"); }
LatexNode latex_ampersand() { return latex_raw("&"); }

LatexNode latex_superscript(LatexNode base, LatexNode script) {
    return N{N::Superscript{LatexBox(std::move(base)), LatexBox(std::move(script))}};
}
LatexNode latex_subscript(LatexNode base, LatexNode script) {
    return N{N::Subscript{LatexBox(std::move(base)), LatexBox(std::move(script))}};
}
LatexNode latex_environment(std::string_view name, std::vector<LatexArg> args, LatexNode body) {
    return N{N::Environment{std::string(name), std::move(args), LatexBox(std::move(body))}};
}
// The order of the two arguments matters: \frac reads the numerator first, then the denominator.
LatexNode latex_frac(LatexNode first, LatexNode second) {
    std::vector<LatexArg> args;
    args.push_back(latex_fix_arg(std::move(first)));
    args.push_back(latex_fix_arg(std::move(second)));
    return latex_command_args("frac", std::move(args));
}
LatexNode latex_command1(std::string_view name, LatexNode node) {
    std::vector<LatexArg> args;
    args.push_back(latex_fix_arg(std::move(node)));
    return latex_command_args(name, std::move(args));
}
LatexNode latex_command_text(std::string_view name, std::string_view text) {
    return latex_command1(name, latex_text(text));
}

namespace {
// The parts are pushed one by one because a braced vector initialiser would copy the nodes instead
// of moving them.
LatexNode around(LatexNode open, LatexNode body, LatexNode close) {
    std::vector<LatexNode> parts;
    parts.reserve(3);
    parts.push_back(std::move(open));
    parts.push_back(std::move(body));
    parts.push_back(std::move(close));
    return latex_concat(std::move(parts));
}
// The delimiter is a node of its own after \left or \right, so it can be a command such as \langle
// as well as a raw character. TeX needs the two halves paired, which is why both are added here.
LatexNode delimited(LatexNode open, LatexNode body, LatexNode close) {
    std::vector<LatexNode> parts;
    parts.reserve(5);
    parts.push_back(latex_raw("\\left"));
    parts.push_back(std::move(open));
    parts.push_back(std::move(body));
    parts.push_back(latex_raw("\\right"));
    parts.push_back(std::move(close));
    return latex_concat(std::move(parts));
}
}  // namespace

LatexNode latex_parens(LatexNode body) {
    return around(latex_raw("\\left("), std::move(body), latex_raw("\\right)"));
}
// With the flag false the node comes back without a wrapper, so callers can pass a precedence test
// directly.
LatexNode latex_parens_if(bool flag, LatexNode body) { return flag ? latex_parens(std::move(body)) : body; }
LatexNode latex_brackets(LatexNode body) { return delimited(latex_raw("["), std::move(body), latex_raw("]")); }
// The braces carry their backslash already, since a bare brace would open a TeX group and print
// nothing.
LatexNode latex_braces(LatexNode body) { return delimited(latex_raw("\\{"), std::move(body), latex_raw("\\}")); }
LatexNode latex_name(std::string_view name) {
    // A backslash, "^" and "~" escape into text-mode commands; bytes beyond
    // ASCII may be accented letters, which math mode refuses.
    const bool math_safe = std::ranges::all_of(name, [](char ch) {
        // Where char is signed, bytes from 0x80 up are negative; the cast makes the range test
        // treat them as large values. The range 0x20 to 0x7E is printable ASCII.
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x7F && c != '\\' && c != '^' && c != '~';
    });
    // For example "x_1" stays Text, while "a^b" is wrapped in \text. An empty name passes the test
    // and gives an empty Text.
    return math_safe ? latex_text(name) : latex_command_text("text", name);
}

LatexNode latex_braced_text(std::string_view text) { return latex_braces(latex_text(text)); }
LatexNode latex_angle_brackets(LatexNode body) {
    return delimited(latex_command("langle"), std::move(body), latex_command("rangle"));
}
// The comma takes the middle place of `around`, so the result is a Concat of three nodes.
LatexNode latex_comma_pair(LatexNode first, LatexNode second) {
    return around(std::move(first), latex_comma(), std::move(second));
}

std::vector<LatexNode> latex_join_nodes(std::vector<LatexNode> nodes, const LatexNode& separator) {
    std::vector<LatexNode> out;
    // Without this return the size below would be 2 * 0 - 1, which wraps to a huge unsigned number
    // and makes reserve throw.
    if (nodes.empty()) return out;
    out.reserve(2 * nodes.size() - 1);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The separator is copied because it is needed n - 1 times; the nodes themselves are
        // moved. Three nodes a, b, c give five entries: a, separator, b, separator, c.
        if (i > 0) out.push_back(separator);
        out.push_back(std::move(nodes[i]));
    }
    return out;
}

LatexNode latex_comma_list(std::vector<LatexNode> nodes) {
    return latex_concat(latex_join_nodes(std::move(nodes), latex_comma()));
}

// A row becomes one Concat, so two rows give three nodes: row, separator, row. No separator
// follows the last row.
std::vector<LatexNode> latex_aligned_rows(std::vector<std::pair<LatexNode, LatexNode>> rows,
                                          const LatexNode& separator) {
    std::vector<LatexNode> cells;
    cells.reserve(rows.size());
    for (auto& [left, right] : rows) cells.push_back(around(std::move(left), latex_ampersand(), std::move(right)));
    return latex_join_nodes(std::move(cells), separator);
}

// With "sum", a lower limit i and no upper limit, the parts are the command, a Concat of "_" and
// the group of i, and the grouped body. An absent limit adds no part.
LatexNode latex_big_operator(std::string_view command, std::optional<LatexNode> lower,
                             std::optional<LatexNode> upper, LatexNode body) {
    std::vector<LatexNode> parts;
    parts.push_back(latex_command(command));
    if (lower) {
        std::vector<LatexNode> sub;
        sub.push_back(latex_raw("_"));
        // In TeX an underscore takes just the next token, so the group keeps a longer limit such
        // as "i = 0" together.
        sub.push_back(latex_group(std::move(*lower)));
        parts.push_back(latex_concat(std::move(sub)));
    }
    if (upper) {
        std::vector<LatexNode> sup;
        sup.push_back(latex_raw("^"));
        sup.push_back(latex_group(std::move(*upper)));
        parts.push_back(latex_concat(std::move(sup)));
    }
    parts.push_back(latex_group(std::move(body)));
    return latex_concat(std::move(parts));
}
LatexNode latex_big_sum(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body) {
    return latex_big_operator("sum", std::move(lower), std::move(upper), std::move(body));
}
LatexNode latex_big_prod(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body) {
    return latex_big_operator("prod", std::move(lower), std::move(upper), std::move(body));
}
LatexNode latex_big_min(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body) {
    return latex_big_operator("min", std::move(lower), std::move(upper), std::move(body));
}
LatexNode latex_big_max(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body) {
    return latex_big_operator("max", std::move(lower), std::move(upper), std::move(body));
}

// A Concat holding one empty Text does not count as empty, and neither does an empty Text by
// itself.
bool is_empty_concat(const LatexNode& node) {
    const auto* c = std::get_if<N::Concat>(&node.node);
    return c != nullptr && c->nodes.empty();
}

}  // namespace tovelin::latex
