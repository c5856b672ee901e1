// ast/latex_text.cpp - the text form of LaTeX document trees.
#include "ast/latex_text.h"

#include "common/internal_error.h"
#include "common/visit.h"
#include "common/stack_room.h"

namespace tovelin::ast {

namespace {

// A control character (C0, DEL or C1) as a visible escape, "\n" or "\u{7f}" as
// printed source text shows it, so that none reaches TeX raw.
void append_control_escape(std::string& out, unsigned code) {
    // The empty group ends the command name; without it the letter that follows would be read as
    // part of the name.
    out += "\\textbackslash{}";
    switch (code) {
        case '\n': out += 'n'; return;
        case '\t': out += 't'; return;
        case '\r': out += 'r'; return;
        case 0: out += '0'; return;
        default: break;
    }
    // Callers pass only codes up to 0x9F, so two digits are enough and both lookups stay inside
    // the table. Code 0x1B gives the digits "1b", while 0x01 gives a single "1" with no leading
    // zero. The braces around them are escaped so that TeX prints them instead of opening a group.
    constexpr char kHex[] = "0123456789abcdef";
    out += "u\\{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xF];
    out += "\\}";
}

}  // namespace

// Works byte by byte. Each input byte yields at least one output byte, so the reserved size is a
// lower bound, and text with nothing to escape fits it exactly.
std::string escape_latex_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Where char is signed, bytes from 0x80 up are negative and would pass the "below 0x20"
        // test as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            append_control_escape(out, byte);
            continue;
        }
        // U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // Other characters that start with 0xC2 fall through to the switch, which copies their
            // bytes unchanged: 0xC2 0xA9 comes out as it went in.
            if (next >= 0x80 && next <= 0x9F) {
                append_control_escape(out, next);
                // Skips the second byte of the pair, which would otherwise be copied alone and
                // leave malformed UTF-8.
                ++i;
                continue;
            }
        }
        switch (c) {
            case '#': out += "\\#"; break;
            case '$': out += "\\$"; break;
            case '%': out += "\\%"; break;
            case '&': out += "\\&"; break;
            // A doubled backslash would be a line break in LaTeX, hence the named command.
            case '\\': out += "\\textbackslash{}"; break;
            // This is an accent command that takes an argument; the empty group keeps the accent
            // off the next character, so "a^b" becomes "a\^{}b". The tilde below works the same
            // way.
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

// The box must hold a node, since it is dereferenced without a test. Calling back into
// write_latex_text makes the two functions mutually recursive.
FmtResult enclosed(std::string_view open, const LatexBox& node, std::string_view close, TextSink& sink) {
    TOVELIN_FMT(sink.write(open));
    TOVELIN_FMT(write_latex_text(*node, sink));
    return sink.write(close);
}

}  // namespace

FmtResult write_latex_arg(const LatexArg& arg, TextSink& sink) {
    return std::visit(Overloaded{
                          [&](const LatexArg::FixArg& f) { return enclosed("{", f.node, "}", sink); },
                          [&](const LatexArg::OptArg& o) { return enclosed("[", o.node, "]", sink); },
                          [&](const LatexArg::MOptArg& m) -> FmtResult {
                              // Each node gets brackets of its own, so two nodes a and b give
                              // "[a][b]"; an empty list writes nothing.
                              for (const LatexBox& n : m.nodes) TOVELIN_FMT(enclosed("[", n, "]", sink));
                              return {};
                          },
                      },
                      arg.arg);
}

FmtResult write_latex_text(const LatexNode& node, TextSink& sink) {
    // Every nested node comes back through this function, directly or by way of enclosed, so the
    // wrapper is entered once per level of the tree.
    return with_stack_room([&]() -> FmtResult {
        using N = LatexNode;
        return std::visit(
            Overloaded{
                [&](const N::Raw& n) { return sink.write(n.text); },
                [&](const N::Text& n) { return sink.write(escape_latex_text(n.text)); },
                [&](const N::Command& n) -> FmtResult {
                    TOVELIN_FMT(sink.write("\\"));
                    TOVELIN_FMT(sink.write(n.name));
                    // With no argument to follow, the space ends the command name: "alpha" and
                    // then a Raw "x" gives "\alpha x", not the unknown command "\alphax".
                    if (n.args.empty()) return sink.write(" ");
                    return write_args(n.args, sink);
                },
                [&](const N::Environment& n) -> FmtResult {
                    TOVELIN_FMT(sink.write("\\begin{"));
                    TOVELIN_FMT(sink.write(n.name));
                    TOVELIN_FMT(sink.write("}"));
                    TOVELIN_FMT(write_args(n.args, sink));
                    TOVELIN_FMT(sink.write("\n"));
                    // No line break is added after the body: name "matrix" without arguments and
                    // body "x" give "\begin{matrix}", a new line, then "x\end{matrix}" and a final
                    // line break.
                    TOVELIN_FMT(write_latex_text(*n.body, sink));
                    TOVELIN_FMT(sink.write("\\end{"));
                    TOVELIN_FMT(sink.write(n.name));
                    return sink.write("}\n");
                },
                [&](const N::Group& n) { return enclosed("{", n.node, "}", sink); },
                [&](const N::Math& n) { return enclosed("$", n.node, "$", sink); },
                [&](const N::DisplayMath& n) { return enclosed("$$", n.node, "$$", sink); },
                [&](const N::Superscript& n) -> FmtResult {
                    // Braces make the script apply to the whole base, as in "{a+b}^{2}", and let a
                    // base that itself ends in a superscript take another without TeX's double
                    // superscript error.
                    TOVELIN_FMT(enclosed("{", n.base, "}", sink));
                    return enclosed("^{", n.script, "}", sink);
                },
                [&](const N::Subscript& n) -> FmtResult {
                    TOVELIN_FMT(enclosed("{", n.base, "}", sink));
                    return enclosed("_{", n.script, "}", sink);
                },
                [&](const N::Concat& n) -> FmtResult {
                    // Children are written back to back with no separator, so any spacing between
                    // them has to come from the nodes themselves.
                    for (const LatexBox& c : n.nodes) TOVELIN_FMT(write_latex_text(*c, sink));
                    return {};
                },
                [&](const N::LineBreak&) { return sink.write("\\\\"); },
            },
            node.node);
    });
}

// A failed write becomes an exception, so a caller never receives partly written text.
std::string latex_text(const LatexNode& node) {
    StringSink sink;
    if (!write_latex_text(node, sink).ok())
        throw InternalError("a Display implementation returned an error unexpectedly");
    return sink.take();
}

}  // namespace tovelin::ast
