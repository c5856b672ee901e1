// typing/typed_node.h - building typed nodes and reading their types.
#pragma once

#include <string>
#include <utility>

#include "typing/phase_aliases.h"

namespace tovelin::typing {

//! The type a typed node carries in its annotation (for every variant).
const Type& type_annotation(const TExpr& node);
inline const Type& type_annotation(const TExprBox& node) { return type_annotation(node->inner); }

//! A copy of the node whose annotation carries `type` instead; children, dictionary and metadata are kept.
TExpr with_type_replaced(const TExpr& node, Rc<Type> type);

//! A shared type; the common scalar types and Bool are shared process-wide.
Rc<Type> shared_type(const Type& type);
//! A shared copy of untyped metadata (the default value is shared process-wide).
Rc<ast::LaTeXMetadata> shared_metadata(const ast::LaTeXMetadata& meta);

inline ast::WithType with_type(Rc<Type> type, const ast::LaTeXMetadata& meta) {
    return ast::WithType{std::move(type), shared_metadata(meta)};
}
template <typename D>
ast::WithTypeAndDictionary<D> with_dict(Rc<Type> type, D dict, const ast::LaTeXMetadata& meta) {
    return ast::WithTypeAndDictionary<D>{std::move(type), Rc<D>(std::move(dict)), shared_metadata(meta)};
}

inline TExprBox typed_box(TExpr node, ast::SrcSpan span) { return ast::box(std::move(node), std::move(span)); }

Type scalar_type(ast::Stage mode, ast::ScalarKind kind);
//! A located type without span.
inline TypeBox unlocated(Type t) { return ast::type_box(std::move(t)); }
//! The type printer's text, with a fresh context.
std::string type_text(const Type& t);

}  // namespace tovelin::typing
