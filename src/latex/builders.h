// latex/builders.h - small constructors of LaTeX document trees.
//
// Every renderer assembles its output from these; the text form comes from
// ast/latex_text.h. Builders take their child nodes by value and copy text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/latex_node.h"

namespace tovelin::latex {

using ast::LatexArg;
using ast::LatexNode;

// ---- fixed pieces ----------------------------------------------------------------------------
LatexNode latex_thin_space();        //!< \;
LatexNode latex_cmd_displaystyle();  //!< \displaystyle
LatexNode latex_cmd_in();            //!< \in
LatexNode latex_cmd_geq();
LatexNode latex_cmd_leq();
LatexNode latex_cmd_neq();
LatexNode latex_less_than();  //!< <
LatexNode latex_cmd_quad();
LatexNode latex_semicolon();
LatexNode latex_cmd_colon();
LatexNode latex_comma();
LatexNode latex_cmd_ldots();
LatexNode latex_cmd_qquad();
LatexNode latex_cmd_times();
LatexNode latex_equals();  //!< a Text node "="
LatexNode latex_cmd_forall();
LatexNode latex_greater_than();
LatexNode latex_ampersand();

// ---- builders with inputs ----------------------------------------------------------------------
LatexNode latex_raw(std::string_view text);
LatexNode latex_text(std::string_view text);
LatexNode latex_uint(uint64_t value);  //!< Text of the decimal digits
LatexNode latex_integer(int32_t value);
LatexNode latex_concat(std::vector<LatexNode> nodes);
LatexNode latex_group(LatexNode node);
LatexNode latex_display_math(LatexNode node);
LatexNode latex_line_break();
LatexNode latex_command(std::string_view name);  //!< no arguments
LatexNode latex_command_args(std::string_view name, std::vector<LatexArg> args);
LatexArg latex_fix_arg(LatexNode node);
LatexNode latex_superscript(LatexNode base, LatexNode script);
LatexNode latex_subscript(LatexNode base, LatexNode script);
LatexNode latex_environment(std::string_view name, std::vector<LatexArg> args, LatexNode body);
LatexNode latex_frac(LatexNode first, LatexNode second);
LatexNode latex_command1(std::string_view name, LatexNode node);
LatexNode latex_command_text(std::string_view name, std::string_view text);
//! A name the user chose (of a declaration, a category label, a string value)
//! for math mode: Text when every character escapes into something math mode
//! takes; otherwise that Text in \text, where accents, backslashes, characters
//! beyond ASCII and the escapes of control characters render as in running text.
LatexNode latex_name(std::string_view name);
LatexNode latex_parens(LatexNode body);
LatexNode latex_parens_if(bool flag, LatexNode body);
LatexNode latex_brackets(LatexNode body);
LatexNode latex_braces(LatexNode body);
LatexNode latex_braced_text(std::string_view text);
LatexNode latex_angle_brackets(LatexNode body);
LatexNode latex_comma_pair(LatexNode first, LatexNode second);
//! The nodes with a comma between neighbours, as one Concat.
LatexNode latex_comma_list(std::vector<LatexNode> nodes);
//! The nodes with a copy of `separator` between neighbours (2n - 1 nodes).
std::vector<LatexNode> latex_join_nodes(std::vector<LatexNode> nodes, const LatexNode& separator);
//! Rows (left, right) as "left & right", a copy of `separator` between rows.
std::vector<LatexNode> latex_aligned_rows(std::vector<std::pair<LatexNode, LatexNode>> rows,
                                          const LatexNode& separator);

//! The operator command, "_{lower}" and "^{upper}" when given, then "{body}".
LatexNode latex_big_operator(std::string_view command, std::optional<LatexNode> lower,
                             std::optional<LatexNode> upper, LatexNode body);
LatexNode latex_big_sum(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body);
LatexNode latex_big_prod(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body);
LatexNode latex_big_min(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body);
LatexNode latex_big_max(std::optional<LatexNode> lower, std::optional<LatexNode> upper, LatexNode body);

//! Whether a node is an empty Concat (an empty table cell).
bool is_empty_concat(const LatexNode& node);

}  // namespace tovelin::latex
