// ast/annotations.h - the phases and the annotations that nodes carry.
//
// The phase decides one thing: the type of each node's last field, `ext`.
// UntypedPhase nodes carry the user's LaTeX metadata by value; TypedPhase nodes
// carry the inferred type and the metadata (WithType), plus the chosen overload
// instance for overloaded nodes (WithTypeAndDictionary<D>), each part behind a
// shared immutable pointer.
#pragma once

#include <optional>
#include <vector>

#include "ast/latex_node.h"
#include "ast/located.h"
#include "ast/phase_aliases.h"

namespace tovelin::ast {

struct SetStyle {
    std::optional<LatexBox> element;
    SetKind kind = SetKind::General;
    friend bool operator==(const SetStyle&, const SetStyle&) = default;
};

struct LaTeXMetadata {
    std::optional<LatexBox> custom_latex;
    std::optional<SetStyle> set_style;
    std::vector<SubscriptStyle> subscript_styles;
    friend bool operator==(const LaTeXMetadata&, const LaTeXMetadata&) = default;
};

void hash_into(FxHasher& h, const SetStyle& s);
void hash_into(FxHasher& h, const LaTeXMetadata& m);

//! The display-only name of a pattern's bound variable; never compared.
struct IrrelevantName {
    Symbol name;
};

//! An annotation that carries nothing.
struct NoExt {
    friend bool operator==(NoExt, NoExt) { return true; }
};
inline void hash_into(FxHasher&, NoExt) {}

//! The annotation of a typed node: its inferred type and its metadata.
struct WithType {
    Rc<TType> type_;
    Rc<LaTeXMetadata> inner;
    friend bool operator==(const WithType& a, const WithType& b);
};

//! As WithType, plus the overload instance that inference chose.
template <typename D>
struct WithTypeAndDictionary {
    Rc<TType> type_;
    Rc<D> dictionary;
    Rc<LaTeXMetadata> inner;
    friend bool operator==(const WithTypeAndDictionary& a, const WithTypeAndDictionary& b) {
        return a.type_ == b.type_ && a.dictionary == b.dictionary && a.inner == b.inner;
    }
};

void hash_into(FxHasher& h, const WithType& w);
template <typename D>
void hash_into(FxHasher& h, const WithTypeAndDictionary<D>& w) {
    hash_into(h, w.type_);
    hash_into(h, w.dictionary);
    hash_into(h, w.inner);
}

struct UntypedPhase {
    using Ext = LaTeXMetadata;
    template <typename D>
    using ExtDict = LaTeXMetadata;
    static constexpr bool kTyped = false;
};

struct TypedPhase {
    using Ext = WithType;
    template <typename D>
    using ExtDict = WithTypeAndDictionary<D>;
    static constexpr bool kTyped = true;
};

//! The untyped metadata inside an annotation of either phase.
inline const LaTeXMetadata& metadata_of(const LaTeXMetadata& m) { return m; }
inline const LaTeXMetadata& metadata_of(const WithType& w) { return *w.inner; }
template <typename D>
const LaTeXMetadata& metadata_of(const WithTypeAndDictionary<D>& w) {
    return *w.inner;
}

}  // namespace tovelin::ast
