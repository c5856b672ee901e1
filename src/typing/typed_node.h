// typing/typed_node.h - building typed nodes and reading their types.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "typing/typed.h"

namespace tovelin::typing {

//! A copy of the node whose annotation carries `type` instead; children, dictionary and metadata are kept.
TExpr with_type_replaced(const TExpr& node, Rc<TType> type);

//! A shared type; the common scalar types and Bool are shared process-wide.
Rc<TType> shared_type(const TType& type);
//! A shared copy of untyped metadata (the default value is shared process-wide).
Rc<ast::LaTeXMetadata> shared_metadata(const ast::LaTeXMetadata& meta);

inline ast::WithType with_type(Rc<TType> type, const ast::LaTeXMetadata& meta) {
    return ast::WithType{std::move(type), shared_metadata(meta)};
}
template <typename D>
ast::WithTypeAndDictionary<D> with_dict(Rc<TType> type, D dict, const ast::LaTeXMetadata& meta) {
    return ast::WithTypeAndDictionary<D>{std::move(type), Rc<D>(std::move(dict)), shared_metadata(meta)};
}

inline TExprBox typed_box(TExpr node, ast::SourceSpan span) { return ast::box(std::move(node), std::move(span)); }

TType scalar_type(ast::Stage mode, ast::ScalarKind kind);
//! The type inference gives an integer literal of `value`: a static binary
//! for 0 and 1, a static natural above, a static integer below 0.
TType integer_literal_type(int64_t value);
//! A located type without span.
inline TTypeBox unlocated(TType t) { return ast::type_box(std::move(t)); }
//! The type printer's text, with a fresh context.
std::string type_text(const TType& t);

}  // namespace tovelin::typing
