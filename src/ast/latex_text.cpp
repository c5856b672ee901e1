// ast/latex_text.cpp - the text form of LaTeX document trees.
#include "ast/latex_text.h"

#include "common/internal_error.h"
#include "common/stack_room.h"

namespace tovelin::ast {

std::string escape_latex_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '#': out += "\\#"; break;
            case '$': out += "\\$"; break;
            case '%': out += "\\%"; break;
            case '&': out += "\\&"; break;
            case '\\': out += "\\textbackslash{}"; break;
            case '^': out += "\\^{}"; break;
            case '_': out += "\\_{}"; break;
            case '{': out += "\\{"; break;
            case '}': out += "\\}"; break;
            case '~': out += "\\~{}"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

FmtResult write_args(const std::vector<LatexArg>& args, TextSink& sink) {
    for (const LatexArg& a : args) TOVELIN_FMT(write_latex_arg(a, sink));
    return {};
}

FmtResult enclosed(std::string_view open, const LatexBox& node, std::string_view close, TextSink& sink) {
    TOVELIN_FMT(sink.write(open));
    TOVELIN_FMT(write_latex_text(*node, sink));
    return sink.write(close);
}

}  // namespace

FmtResult write_latex_arg(const LatexArg& arg, TextSink& sink) {
    if (const auto* f = std::get_if<LatexArg::FixArg>(&arg.arg)) return enclosed("{", f->node, "}", sink);
    if (const auto* o = std::get_if<LatexArg::OptArg>(&arg.arg)) return enclosed("[", o->node, "]", sink);
    for (const LatexBox& n : std::get<LatexArg::MOptArg>(arg.arg).nodes) TOVELIN_FMT(enclosed("[", n, "]", sink));
    return {};
}

FmtResult write_latex_text(const LatexNode& node, TextSink& sink) {
    return with_stack_room([&]() -> FmtResult {
        return std::visit(
            [&](const auto& n) -> FmtResult {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, LatexNode::Raw>) {
                    return sink.write(n.text);
                } else if constexpr (std::is_same_v<N, LatexNode::Text>) {
                    return sink.write(escape_latex_text(n.text));
                } else if constexpr (std::is_same_v<N, LatexNode::Command>) {
                    TOVELIN_FMT(sink.write("\\"));
                    TOVELIN_FMT(sink.write(n.name));
                    if (n.args.empty()) return sink.write(" ");
                    return write_args(n.args, sink);
                } else if constexpr (std::is_same_v<N, LatexNode::Environment>) {
                    TOVELIN_FMT(sink.write("\\begin{"));
                    TOVELIN_FMT(sink.write(n.name));
                    TOVELIN_FMT(sink.write("}"));
                    TOVELIN_FMT(write_args(n.args, sink));
                    TOVELIN_FMT(sink.write("\n"));
                    TOVELIN_FMT(write_latex_text(*n.body, sink));
                    TOVELIN_FMT(sink.write("\\end{"));
                    TOVELIN_FMT(sink.write(n.name));
                    return sink.write("}\n");
                } else if constexpr (std::is_same_v<N, LatexNode::Group>) {
                    return enclosed("{", n.node, "}", sink);
                } else if constexpr (std::is_same_v<N, LatexNode::Math>) {
                    return enclosed("$", n.node, "$", sink);
                } else if constexpr (std::is_same_v<N, LatexNode::DisplayMath>) {
                    return enclosed("$$", n.node, "$$", sink);
                } else if constexpr (std::is_same_v<N, LatexNode::Superscript>) {
                    TOVELIN_FMT(enclosed("{", n.base, "}", sink));
                    return enclosed("^{", n.script, "}", sink);
                } else if constexpr (std::is_same_v<N, LatexNode::Subscript>) {
                    TOVELIN_FMT(enclosed("{", n.base, "}", sink));
                    return enclosed("_{", n.script, "}", sink);
                } else if constexpr (std::is_same_v<N, LatexNode::Concat>) {
                    for (const LatexBox& c : n.nodes) TOVELIN_FMT(write_latex_text(*c, sink));
                    return {};
                } else {
                    return sink.write("\\\\");
                }
            },
            node.node);
    });
}

std::string latex_text(const LatexNode& node) {
    StringSink sink;
    if (!write_latex_text(node, sink).ok())
        throw InternalError("a Display implementation returned an error unexpectedly");
    return sink.take();
}

}  // namespace tovelin::ast
