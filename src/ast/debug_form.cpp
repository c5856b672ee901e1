// ast/debug_form.cpp - record notation of the tree's values (ast/debug_writer.h plus spans and nodes).
#include "ast/debug_form.h"

#include <string>

#include "ast/debug_writer.h"
#include "ast/visit.h"
#include "common/debug_text.h"

namespace tovelin::ast {

namespace {

//! The tree's values: the generic notation plus spans, source locations and the
//! nodes whose debug form is not that of their fields.
class DebugWriter : public DebugWriterBase<DebugWriter> {
public:
    using DebugWriterBase<DebugWriter>::write;

    void write(const SourcePosition& l) {
        out += "SrcLoc { line: " + std::to_string(l.line) + ", column: " + std::to_string(l.column) + " }";
    }
    // A span without a range has a text of its own, so a null `range()` is a normal case and not
    // an error. The outer `Real(` opened below is closed together with the record by the final `
    // })`.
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
    void write(UnaryLogicalOp) { out += "Not"; }
    // Two-way choice: whatever is not `General` prints as `Natural`, so a further kind would need
    // its own branch here.
    void write(SetKind k) { out += k == SetKind::General ? "General" : "Natural"; }
    void write(SubscriptStyle s) {
        // The enumerator's number is the index, so this table must keep the order of
        // SubscriptStyle and grow with it: value 2 prints `Bracket`.
        static const char* names[] = {"Sub", "Sup", "Bracket", "Parens"};
        out += names[static_cast<size_t>(s)];
    }
    void write(const ShapeOp& op) {
        // Only `LenAt` carries data to show; every other alternative of the operator falls to the
        // `Shape` branch.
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
        // The optional is unfolded by hand here, which puts the `SetStyle` record with its element
        // and kind inside `Some(..)`; the base's overload for optionals isn't used for this field.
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
        // Type and inner value are dereferenced before writing, so both must be present, and the
        // overload is picked by the value pointed to rather than by its holder.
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
    // Each node passes through `nested`, which is what bounds recursion: with 256 levels already
    // open, the next one writes `...` and returns without visiting its contents.
    void write(const LatexNode& n) { nested([&] { visit_variant(n.node); }); }
    void write(const LatexArg& a) { nested([&] { visit_variant(a.arg); }); }
    template <typename P>
    void write(const DictMap<P>& m) {
        // Entries appear in the map's own iteration order. The separator goes before every entry
        // but the first, so an empty map reads `Dict({})` and two entries read `Dict({k1: v1, k2:
        // v2})`.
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
        // The generic lambda hands the concrete node back to `write`, where overload resolution
        // decides: a node with an overload in this class uses that one, the rest fall to the
        // base's templates. The same holds for types and literals below.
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
            // There is no catch-all handler, so a new pattern alternative stops the build until
            // its text is added here. The field names are spelled out in these strings and must be
            // changed by hand when a member is renamed.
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
        // Adds no depth level itself; only the wrapped value may do so. The span follows the
        // value, as `NoSrcSpan` or the `Real(..)` form.
        out += "Located { inner: ";
        write(l.inner);
        out += ", src_span: ";
        write(l.source_span);
        out += " }";
    }
};

template <typename T>
std::string run(const T& v) {
    // A fresh writer per call starts with empty text and depth zero, so results never run
    // together. `out` is a member, which a plain return would copy; the explicit move avoids that.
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

// The templates are defined in this source file and the header only declares them, so other
// sources can link only against the phases instantiated here. The macro's last line ends in a
// semicolon, which is why its uses have none.
#define TOVELIN_INSTANTIATE_DEBUG(P)                          \
    template std::string debug_string(const AstExpr<P>&);     \
    template std::string debug_string(const LocatedExpr<P>&); \
    template std::string debug_string(const AstType<P>&);     \
    template std::string debug_string(const Pattern<P>&);
TOVELIN_INSTANTIATE_DEBUG(UntypedPhase)
TOVELIN_INSTANTIATE_DEBUG(TypedPhase)

}  // namespace tovelin::ast
