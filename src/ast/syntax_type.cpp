// ast/syntax_type.cpp - parsing, printing and walking type expressions of the
// declaration syntax.
#include "ast/syntax_type.h"

#include <utility>

#include "ast/declaration_tokens.h"

namespace tovelin::ast {

// Turns the text of a type or a field list into a tree, prints a tree back as text, and walks a
// tree while letting a visitor rewrite it. Parsing is recursive descent over a token stream: each
// step fills a node owned by its caller and returns false once an error is recorded, and the two
// entry functions turn that into a failed result. The depth limit is applied while parsing;
// printing and comparing recurse over whatever tree they are given, while the walk keeps its own
// stack.
bool operator==(const GenericArgument& a, const GenericArgument& b) {
    return a.kind == b.kind && a.text == b.text && a.type == b.type;
}
bool operator==(const PathSegment& a, const PathSegment& b) {
    return a.ident == b.ident && a.arguments == b.arguments && a.angle == b.angle && a.inputs == b.inputs &&
           a.output == b.output;
}
// Recurses through the segment and argument comparisons above. The written form counts, not just
// the meaning: `(A)` is a Paren node and differs from the path `A`.
bool operator==(const SyntaxType& a, const SyntaxType& b) {
    return a.kind == b.kind && a.leading_colon == b.leading_colon && a.segments == b.segments &&
           a.elements == b.elements;
}

SyntaxType path_type(std::string ident, std::vector<SyntaxType> args) {
    PathSegment seg;
    seg.ident = std::move(ident);
    // Without arguments the segment keeps Arguments::None, so the result prints as `Box` and not
    // `Box<>`.
    if (!args.empty()) {
        seg.arguments = PathSegment::Arguments::Angle;
        for (SyntaxType& a : args) {
            GenericArgument g;
            g.type.push_back(std::move(a));
            seg.angle.push_back(std::move(g));
        }
    }
    SyntaxType t;
    t.segments.push_back(std::move(seg));
    return t;
}

// The returned view points into the string held by `t`, so it is good only while that node is
// alive and unchanged.
std::string_view bare_ident(const SyntaxType& t) {
    if (t.kind != SyntaxType::Kind::Path || t.leading_colon || t.segments.size() != 1) return {};
    const PathSegment& s = t.segments.front();
    if (s.arguments != PathSegment::Arguments::None) return {};
    return s.ident;
}

namespace {

// Serves one whole_type() or whole_fields() call, since the lexer only moves forward. A method
// that returns false has already filled m_error, and its caller must return at once so that a
// later failure does not replace the first one.
class Parser {
public:
    explicit Parser(std::string_view text) : m_lex(text) {}

    Result<SyntaxType, SyntaxError> whole_type() {
        SyntaxType t;
        // Text left over after a complete type is an error: `A B` parses `A` and then fails at
        // `B`.
        if (!type(t, 0) || !expect_end()) return Err(std::move(m_error));
        return t;
    }

    Result<SyntaxFields, SyntaxError> whole_fields() {
        SyntaxFields f;
        // Empty text gives the Unit form, which is distinct from `()`: that is Positional with an
        // empty list.
        if (m_lex.at_end()) return f;
        if (m_lex.at_punct("(")) {
            f.form = SyntaxFields::Form::Positional;
            if (!list(")", [&] {
                    SyntaxField field;
                    if (!type(field.type, 0)) return false;
                    f.list.push_back(std::move(field));
                    return true;
                })) {
                return Err(std::move(m_error));
            }
        } else if (m_lex.at_punct("{")) {
            f.form = SyntaxFields::Form::Named;
            if (!list("}", [&] {
                    SyntaxField field;
                    if (m_lex.peek().kind != TokenKind::Ident) return fail("expected a field name");
                    field.name = std::string(m_lex.next().text);
                    if (!eat(":") || !type(field.type, 0)) return false;
                    f.list.push_back(std::move(field));
                    return true;
                })) {
                return Err(std::move(m_error));
            }
        } else {
            fail("expected `(` or `{` to open a field list");
            return Err(std::move(m_error));
        }
        if (!expect_end()) return Err(std::move(m_error));
        return f;
    }

private:
    // Takes both the offset and the found token from peek(), so it has to be called before the
    // offending token is consumed. The constant false lets callers write `return fail(...)`.
    bool fail(std::string_view what) {
        m_error = SyntaxError{m_lex.peek().offset, std::string(what) + ", found " + describe_token(m_lex.peek())};
        return false;
    }
    bool eat(std::string_view punct) {
        if (!m_lex.at_punct(punct)) return fail("expected `" + std::string(punct) + "`");
        m_lex.next();
        return true;
    }
    bool expect_end() { return m_lex.at_end() || fail("expected end of text"); }

    //! Reads `open item, item, ... close` with an optional trailing comma; the
    //! opening token is the current one.
    template <typename Item>
    bool list(std::string_view close, Item item) {
        m_lex.next();
        // Testing for the closer at the start of each round admits both an empty list and a
        // trailing comma: in `(A,)` the round after the comma sees `)` and the loop ends. `(,)`
        // still fails, because the item finds no type at the comma.
        while (!m_lex.at_punct(close)) {
            if (!item()) return false;
            if (m_lex.at_punct(",")) {
                m_lex.next();
                continue;
            }
            if (!m_lex.at_punct(close)) return fail("expected `,` or `" + std::string(close) + "`");
        }
        m_lex.next();
        return true;
    }

    bool type(SyntaxType& out, size_t depth) {
        // The outermost type has depth 0, so depths 0 to 63 are accepted and a type at depth 64 is
        // refused before any of its tokens is read. This bounds the recursion, as every nested
        // type is parsed with depth + 1.
        if (depth >= kMaxSyntaxTypeDepth) {
            m_error = SyntaxError{m_lex.peek().offset,
                                  "type nested deeper than " + std::to_string(kMaxSyntaxTypeDepth) + " levels"};
            return false;
        }
        if (m_lex.at_punct("(")) return parenthesised(out, depth);
        if (m_lex.at_punct("::") || m_lex.peek().kind == TokenKind::Ident) return path(out, depth);
        return fail("expected a type");
    }

    //! `()`, `(T)`, `(T,)`, `(T, U, ...)`.
    bool parenthesised(SyntaxType& out, size_t depth) {
        out.kind = SyntaxType::Kind::Tuple;
        bool trailing_comma = false;
        if (!list(")", [&] {
                out.elements.emplace_back();
                // The nested call grows only vectors inside the new element, never out.elements
                // itself, so the reference to back() stays valid while it runs.
                if (!type(out.elements.back(), depth + 1)) return false;
                // Overwritten after each element, so at the end it tells whether a comma followed
                // the last one.
                trailing_comma = m_lex.at_punct(",");
                return true;
            })) {
            return false;
        }
        // Only a single element without a comma is a plain parenthesised type; `()` and `(T,)`
        // stay tuples.
        if (out.elements.size() == 1 && !trailing_comma) out.kind = SyntaxType::Kind::Paren;
        return true;
    }

    bool path(SyntaxType& out, size_t depth) {
        out.kind = SyntaxType::Kind::Path;
        if (m_lex.at_punct("::")) {
            out.leading_colon = true;
            m_lex.next();
        }
        while (true) {
            if (m_lex.peek().kind != TokenKind::Ident) return fail("expected an identifier");
            // The reference holds for this round only, as the next emplace_back may move the
            // segments.
            PathSegment& seg = out.segments.emplace_back();
            seg.ident = std::string(m_lex.next().text);
            if (m_lex.at_punct("<")) {
                seg.arguments = PathSegment::Arguments::Angle;
                if (!list(">", [&] { return generic_argument(seg, depth); })) return false;
            } else if (m_lex.at_punct("(")) {
                seg.arguments = PathSegment::Arguments::Paren;
                if (!list(")", [&] {
                        seg.inputs.emplace_back();
                        return type(seg.inputs.back(), depth + 1);
                    })) {
                    return false;
                }
                // The output is parsed as a full type and takes the `::` segments that follow it:
                // in `Fn(A) -> B::C` the output is `B::C`.
                if (m_lex.at_punct("->")) {
                    m_lex.next();
                    seg.output.emplace_back();
                    if (!type(seg.output.back(), depth + 1)) return false;
                }
            }
            // After a `::` the next round demands an identifier, so `A::` and `A::<B>` are both
            // errors.
            if (!m_lex.at_punct("::")) return true;
            m_lex.next();
        }
    }

    bool generic_argument(PathSegment& seg, size_t depth) {
        GenericArgument& arg = seg.angle.emplace_back();
        const Token& t = m_lex.peek();
        if (t.kind == TokenKind::Lifetime || t.kind == TokenKind::Integer) {
            // The kind is read here, before next() moves the lexer past the token `t` refers to.
            arg.kind = t.kind == TokenKind::Lifetime ? GenericArgument::Kind::Lifetime : GenericArgument::Kind::Const;
            arg.text = std::string(m_lex.next().text);
            return true;
        }
        // A binding starts like a type, so its name is first parsed as one and reinterpreted only
        // if `=` follows.
        arg.type.emplace_back();
        if (!type(arg.type.back(), depth + 1)) return false;
        if (!m_lex.at_punct("=")) return true;
        // `Name = T`: the name must have been one bare identifier.
        std::string_view name = bare_ident(arg.type.back());
        if (name.empty()) return fail("expected `,` or `>`");
        m_lex.next();
        arg.kind = GenericArgument::Kind::Binding;
        // `name` is a view into the node that the next statement overwrites, so it must be copied
        // first.
        arg.text = std::string(name);
        // type() appends to the node it is given. Without this reset, `Item = T` would end up with
        // the two segments `Item` and `T`, printed as `Item::T`.
        arg.type.back() = SyntaxType{};
        return type(arg.type.back(), depth + 1);
    }

    DeclarationLexer m_lex;
    SyntaxError m_error;
};

// Declared ahead because append_list() and append_text() call each other.
void append_text(std::string& out, const SyntaxType& t);

// Also used for vectors that hold at most one type, such as an output or a binding's type, where
// no separator is written.
void append_list(std::string& out, const std::vector<SyntaxType>& types) {
    for (size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += ", ";
        append_text(out, types[i]);
    }
}

void append_text(std::string& out, const SyntaxType& t) {
    switch (t.kind) {
        case SyntaxType::Kind::Tuple:
            out += '(';
            append_list(out, t.elements);
            // The comma keeps a tuple of one apart from a parenthesised type, so `(A,)` parses
            // back as a Tuple.
            if (t.elements.size() == 1) out += ',';
            out += ')';
            return;
        case SyntaxType::Kind::Paren:
            out += '(';
            append_list(out, t.elements);
            out += ')';
            return;
        case SyntaxType::Kind::Path: break;
    }
    if (t.leading_colon) out += "::";
    for (size_t i = 0; i < t.segments.size(); ++i) {
        const PathSegment& seg = t.segments[i];
        if (i > 0) out += "::";
        out += seg.ident;
        switch (seg.arguments) {
            case PathSegment::Arguments::None: break;
            // The brackets are written even around no arguments, so `Box<>` keeps its form.
            case PathSegment::Arguments::Angle:
                out += '<';
                for (size_t j = 0; j < seg.angle.size(); ++j) {
                    const GenericArgument& a = seg.angle[j];
                    if (j > 0) out += ", ";
                    switch (a.kind) {
                        case GenericArgument::Kind::Lifetime:
                        case GenericArgument::Kind::Const: out += a.text; break;
                        case GenericArgument::Kind::Binding:
                            out += a.text;
                            out += " = ";
                            append_list(out, a.type);
                            break;
                        case GenericArgument::Kind::Type: append_list(out, a.type); break;
                    }
                }
                out += '>';
                break;
            case PathSegment::Arguments::Paren:
                out += '(';
                append_list(out, seg.inputs);
                out += ')';
                if (!seg.output.empty()) {
                    out += " -> ";
                    append_list(out, seg.output);
                }
                break;
        }
    }
}

}  // namespace

// The tree and the error hold their own copies of the text, so `text` need not outlive the call.
Result<SyntaxType, SyntaxError> parse_syntax_type(std::string_view text) { return Parser(text).whole_type(); }

Result<SyntaxFields, SyntaxError> parse_syntax_fields(std::string_view text) { return Parser(text).whole_fields(); }

std::string to_text(const SyntaxType& t) {
    std::string out;
    append_text(out, t);
    return out;
}

void walk_types_mut(SyntaxType& root, SyntaxTypeVisitorMut& visitor) {
    // Holds pointers into the tree. A visitor may replace the node it receives, because that
    // pointer is already popped and its children are not yet pushed; resizing a vector that holds
    // waiting siblings would leave their pointers dangling.
    std::vector<SyntaxType*> stack{&root};
    while (!stack.empty()) {
        SyntaxType* node = stack.back();
        stack.pop_back();
        // Returning false skips only what lies below this node; siblings already on the stack are
        // still visited.
        if (!visitor.visit_type(*node)) continue;
        // Children are pushed after the visit, from the node as it now stands;
        // pushed in reverse so that they are visited first to last.
        auto push_all = [&](std::vector<SyntaxType>& types) {
            for (auto it = types.rbegin(); it != types.rend(); ++it) stack.push_back(&*it);
        };
        push_all(node->elements);
        for (auto seg = node->segments.rbegin(); seg != node->segments.rend(); ++seg) {
            // The last group pushed is visited first, so a segment yields its generic arguments,
            // then inputs, then output. For `Fn(A, B) -> C` the visits are the whole type, `A`,
            // `B`, `C`.
            push_all(seg->output);
            push_all(seg->inputs);
            for (auto arg = seg->angle.rbegin(); arg != seg->angle.rend(); ++arg) push_all(arg->type);
        }
    }
}

}  // namespace tovelin::ast
