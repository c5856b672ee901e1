// typing/typed_node.cpp - building typed nodes and reading their types.
#include "typing/typed_node.h"

#include <array>
#include <type_traits>

#include "ast/print.h"

namespace tovelin::typing {

namespace {
// Swaps the type annotation of typed nodes and supplies the boxes such annotations hold. Frequent
// values, namely scalars, Bool and empty metadata, come from static boxes built on first use,
// while other values get a new box per call. The concept picks out nodes that keep their
// annotation inside `comparison`, the same split that type_annotation_box makes when reading.
template <typename V>
concept HasComparison = requires(const V& v) { v.comparison; };
}  // namespace

TExpr with_type_replaced(const TExpr& node, Rc<TType> type) {
    return std::visit(
        [&](const auto& v) -> TExpr {
            // The change is made on a copy, so `node` keeps its type.
            auto copy = v;
            if constexpr (HasComparison<std::decay_t<decltype(v)>>) {
                // Moving from the captured `type` is sound because visit runs the lambda once, for
                // the active alternative.
                copy.comparison.ext.type_ = std::move(type);
            } else {
                copy.ext.type_ = std::move(type);
            }
            return TExpr(std::move(copy));
        },
        node.node());
}

Rc<TType> shared_type(const TType& type) {
    static const std::array<Rc<TType>, 9> common = [] {
        std::array<Rc<TType>, 9> out;
        // A scalar's slot is mode * 4 + kind, so mode 1 with kind 2 lands in slot 6, and slot 8 is
        // left for Bool. The lookup below uses the same formula; new enumerators need a larger
        // table and changes in both places.
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < 4; ++k)
                out[m * 4 + k] = Rc<TType>(TType(TType::Scalar{static_cast<ast::Stage>(m), static_cast<ast::ScalarKind>(k)}));
        out[8] = Rc<TType>(TType(TType::Bool{}));
        return out;
    }();
    if (const auto* s = type.get_if<TType::Scalar>()) {
        return common[static_cast<size_t>(s->mode) * 4 + static_cast<size_t>(s->kind)];
    }
    if (type.get_if<TType::Bool>()) return common[8];
    return Rc<TType>(type);
}

Rc<ast::LaTeXMetadata> shared_metadata(const ast::LaTeXMetadata& meta) {
    static const Rc<ast::LaTeXMetadata> empty{ast::LaTeXMetadata{}};
    if (!meta.custom_latex && !meta.set_style && meta.subscript_styles.empty()) return empty;
    return Rc<ast::LaTeXMetadata>(meta);
}

TType scalar_type(ast::Stage mode, ast::ScalarKind kind) { return TType(TType::Scalar{mode, kind}); }

TType integer_literal_type(int64_t value) {
    // Negatives are tested first, so `value <= 1` can only mean 0 or 1.
    const ast::ScalarKind kind = value < 0 ? ast::ScalarKind::Integer : value <= 1 ? ast::ScalarKind::Binary : ast::ScalarKind::Natural;
    return scalar_type(ast::Stage::Static, kind);
}

std::string type_text(const TType& t) { return ast::to_string(t); }

}  // namespace tovelin::typing
