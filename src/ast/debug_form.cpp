// ast/debug_form.cpp - record notation, written generically from each record's fields().
#include "ast/debug_form.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "ast/visit.h"
#include "common/debug_text.h"
#include "common/float_text.h"

namespace tovelin::ast {

namespace {

// The unqualified name of a type, without template arguments ("Literal", "Specified").
template <typename T>
std::string short_type_name() {
    int status = 0;
    char* raw = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    std::string full = status == 0 && raw ? raw : typeid(T).name();
    std::free(raw);
    std::string out;
    int depth = 0;
    for (char c : full) {
        if (c == '<') ++depth;
        else if (c == '>') --depth;
        else if (depth == 0) out += c;
    }
    size_t colon = out.rfind("::");
    return colon == std::string::npos ? out : out.substr(colon + 2);
}

std::vector<std::string> split_names(const char* names) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = names; *p; ++p) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else if (*p != ' ') {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

template <typename T>
struct IsStdVariant : std::false_type {};
template <typename... Ts>
struct IsStdVariant<std::variant<Ts...>> : std::true_type {};

class DebugWriter {
public:
    static constexpr size_t kMaxDepth = 256;
    std::string out;

    void write(bool v) { out += v ? "true" : "false"; }
    void write(double v) { out += float_to_debug(v); }
    void write(const std::string& v) { out += debug_quote(v); }
    void write(Symbol v) { out += debug_quote(v.str()); }
    void write(const SourcePosition& l) {
        out += "SrcLoc { line: " + std::to_string(l.line) + ", column: " + std::to_string(l.column) + " }";
    }
    void write(const SourceSpan& s) {
        const SourceRange* r = s.range();
        if (!r) {
            out += "NoSrcSpan";
            return;
        }
        out += "Real(RealSrcSpan { filename: " + debug_quote(r->filename) + ", start: ";
        write(r->start);
        out += ", end: ";
        write(r->end);
        out += " })";
    }
    void write(const IrrelevantName& n) { out += "IrrelevantName(" + debug_quote(n.name.str()) + ")"; }
    void write(const NoExt&) { out += "NoExt"; }
    void write(ScalarKind k) { out += debug_name(k); }
    void write(Stage s) { out += debug_name(s); }
    void write(UnaryNumericOp op) { out += variant_name(op); }
    void write(UnaryLogicalOp) { out += "Not"; }
    void write(BinaryLogicalOp op) { out += variant_name(op); }
    void write(BinaryNumericOp op) { out += variant_name(op); }
    void write(ComparisonOp op) { out += variant_name(op); }
    void write(OverloadedFoldOp op) { out += variant_name(op); }
    void write(DictOpKind op) { out += variant_name(op); }
    void write(SetKind k) { out += k == SetKind::General ? "General" : "Natural"; }
    void write(SubscriptStyle s) {
        static const char* names[] = {"Sub", "Sup", "Bracket", "Parens"};
        out += names[static_cast<size_t>(s)];
    }
    void write(const ShapeOp& op) {
        if (auto* l = std::get_if<ShapeOp::LenAt>(&op.op)) {
            out += "LenAt(";
            write(l->axis);
            out += ")";
        } else {
            out += "Shape";
        }
    }
    void write(const LaTeXMetadata& m) {
        out += "LaTeXMetadata { custom_latex: ";
        write(m.custom_latex);
        out += ", set_style: ";
        if (m.set_style) {
            out += "Some(SetStyle { element: ";
            write(m.set_style->element);
            out += ", kind: ";
            write(m.set_style->kind);
            out += " })";
        } else {
            out += "None";
        }
        out += ", subscript_styles: ";
        write(m.subscript_styles);
        out += " }";
    }
    void write(const WithType& w) {
        out += "WithType { type_: ";
        write(*w.type_);
        out += ", inner: ";
        write(*w.inner);
        out += " }";
    }
    template <typename D>
    void write(const WithTypeAndDictionary<D>& w) {
        out += "WithTypeAndDictionary { type_: ";
        write(*w.type_);
        out += ", dictionary: ";
        write(*w.dictionary);
        out += ", inner: ";
        write(*w.inner);
        out += " }";
    }
    void write(const LatexNode& n) { nested([&] { visit_variant(n.node); }); }
    void write(const LatexArg& a) { nested([&] { visit_variant(a.arg); }); }
    template <typename P>
    void write(const DictMap<P>& m) {
        out += "Dict({";
        bool first = true;
        for (const auto& [k, v] : m) {
            if (!first) out += ", ";
            first = false;
            write(k);
            out += ": ";
            write(v);
        }
        out += "})";
    }
    // Every node kind is written alike, as the record of its fields.
    template <typename P>
    void write(const AstExpr<P>& e) {
        nested([&] { visit_expr(e, Otherwise{[&](const auto& n) { write(n); }}); });
    }
    template <typename P>
    void write(const AstType<P>& t) {
        nested([&] { visit_type(t, Otherwise{[&](const auto& n) { write(n); }}); });
    }
    template <typename P>
    void write(const AstLiteral<P>& l) {
        nested([&] { visit_literal(l, Otherwise{[&](const auto& n) { write(n); }}); });
    }
    template <typename P>
    void write(const Pattern<P>& p) {
        nested([&] {
            using Pat = Pattern<P>;
            std::visit(Overloaded{
                           [&](const typename Pat::BVar& n) {
                               out += "BVar { var_offset: " + std::to_string(n.var_offset) + ", name_hint: ";
                               write(n.name_hint);
                               out += ", ext: ";
                               write(n.ext);
                               out += " }";
                           },
                           [&](const typename Pat::FVar& n) {
                               out += "FVar { var: ";
                               write(n.var);
                               out += ", ext: ";
                               write(n.ext);
                               out += " }";
                           },
                           [&](const typename Pat::Tuple& n) {
                               out += "Tuple { patterns: ";
                               write(n.patterns);
                               out += ", ext: ";
                               write(n.ext);
                               out += " }";
                           },
                       },
                       p.node());
        });
    }
    template <typename T>
    void write(const Located<T>& l) {
        out += "Located { inner: ";
        write(l.inner);
        out += ", src_span: ";
        write(l.source_span);
        out += " }";
    }
    template <typename T>
    void write(const Rc<T>& r) {
        if (r.empty()) {
            out += "<empty>";
            return;
        }
        write(*r);
    }
    template <typename T>
    void write(const std::optional<T>& v) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        write(*v);
        out += ")";
    }
    template <typename T>
    void write(const std::vector<T>& v) {
        seq(v);
    }
    template <typename T>
    void write(const std::deque<T>& v) {
        seq(v);
    }
    template <typename T>
        requires std::is_integral_v<T>
    void write(T v) {
        out += std::to_string(v);
    }
    template <typename T>
        requires IsStdVariant<T>::value
    void write(const T& v) {
        visit_variant(v);
    }
    template <typename T>
        requires(HasFields<T> && !IsStdVariant<T>::value)
    void write(const T& v) {
        record(v);
    }
    template <typename T>
        requires(!HasFields<T> && std::is_class_v<T> && !IsStdVariant<T>::value)
    void write(const T&) {
        out += short_type_name<T>();
    }
    template <typename T>
        requires std::is_enum_v<T>
    void write(T v) {
        out += std::to_string(static_cast<uint64_t>(v));
    }

private:
    size_t m_depth = 0;

    template <typename F>
    void nested(F&& f) {
        if (m_depth >= kMaxDepth) {
            out += "...";
            return;
        }
        ++m_depth;
        f();
        --m_depth;
    }
    template <typename V>
    void visit_variant(const V& v) {
        std::visit([&](const auto& x) { write(x); }, v);
    }
    template <typename S>
    void seq(const S& s) {
        out += "[";
        bool first = true;
        for (const auto& x : s) {
            if (!first) out += ", ";
            first = false;
            write(x);
        }
        out += "]";
    }
    template <typename R>
    void record(const R& r) {
        out += short_type_name<R>();
        auto names = split_names(R::field_names());
        if (names.empty()) return;
        out += " { ";
        size_t i = 0;
        std::apply(
            [&](const auto&... f) {
                ((out += (i > 0 ? ", " : ""), out += names[i++], out += ": ", write(f)), ...);
            },
            r.fields());
        out += " }";
    }
};

template <typename T>
std::string run(const T& v) {
    DebugWriter w;
    w.write(v);
    return std::move(w.out);
}

}  // namespace

template <typename P>
std::string debug_string(const AstExpr<P>& e) {
    return run(e);
}
template <typename P>
std::string debug_string(const LocatedExpr<P>& e) {
    return run(e);
}
template <typename P>
std::string debug_string(const AstType<P>& t) {
    return run(t);
}
template <typename P>
std::string debug_string(const Pattern<P>& p) {
    return run(p);
}
std::string debug_string(const SourceSpan& s) { return run(s); }
std::string debug_string(const LaTeXMetadata& m) { return run(m); }

#define TOVELIN_INSTANTIATE_DEBUG(P)                          \
    template std::string debug_string(const AstExpr<P>&);     \
    template std::string debug_string(const LocatedExpr<P>&); \
    template std::string debug_string(const AstType<P>&);     \
    template std::string debug_string(const Pattern<P>&);
TOVELIN_INSTANTIATE_DEBUG(UntypedPhase)
TOVELIN_INSTANTIATE_DEBUG(TypedPhase)

}  // namespace tovelin::ast
