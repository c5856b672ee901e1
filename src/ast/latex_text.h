// ast/latex_text.h - LaTeX document trees written out as text.
//
// One depth-first pass: Raw verbatim, Text with its ten special characters
// and its control characters escaped, commands, environments, groups, math, scripts and concatenations in
// their usual LaTeX form. The sink's first refusal stops the write.
#pragma once

#include <string>

#include "ast/latex_node.h"
#include "ast/text_sink.h"

namespace tovelin::ast {

FmtResult write_latex_text(const LatexNode& node, TextSink& sink);
FmtResult write_latex_arg(const LatexArg& arg, TextSink& sink);
//! The text of `node` as an owned string.
std::string latex_text(const LatexNode& node);
//! `text` with "#$%&\^_{}~" escaped as a Text node writes it, and control
//! characters (line breaks and tabs included) written as visible escapes.
std::string escape_latex_text(std::string_view text);

}  // namespace tovelin::ast
