// protobuf/expr_writer.cpp - the expression graph writer.
#include "protobuf/expr_writer.h"

#include <bit>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "ast/latex_text.h"
#include "protobuf/codec.h"

namespace tovelin::protobuf {
namespace {


int32_t wire_kind(ast::ComparisonOp op) {
    switch (op) {
        case ast::ComparisonOp::Eql: return 1;
        case ast::ComparisonOp::Neq: return 2;
        case ast::ComparisonOp::Lt: return 3;
        case ast::ComparisonOp::Gt: return 4;
        case ast::ComparisonOp::Leq: return 5;
        case ast::ComparisonOp::Geq: return 6;
    }
    return 0;
}
template <typename Op>
int32_t position_kind(Op op) {
    return static_cast<int32_t>(op) + 1;
}

template <typename Ext>
const ast::LaTeXMetadata& node_metadata(const Ext& ext) {
    return ast::metadata_of(ext);
}

const ast::LaTeXMetadata& metadata(const TExpr& e) {
    return std::visit(
        [](const auto& n) -> const ast::LaTeXMetadata& {
            using N = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<N, TExpr::OverloadedComparison>) {
                return node_metadata(n.comparison.ext);
            } else {
                return node_metadata(n.ext);
            }
        },
        e.node());
}

//! What the walk has to write: an expression node or a lambda's pattern.
struct Item {
    const TExpr* expr = nullptr;
    const TPattern* pattern = nullptr;
};

class GraphWriter {
public:
    Result<Expr, EncodeError> run(const TExpr& root) {
        m_stack.push_back(Frame{Item{&root, nullptr}, false});
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (written(top.item)) {
                m_stack.pop_back();
                continue;
            }
            if (!top.expanded) {
                top.expanded = true;
                Item item = top.item;
                // Children are pushed in reverse so that they are written in order.
                std::vector<Item> kids;
                if (item.expr) {
                    if (std::holds_alternative<TExpr::Sig>(item.expr->node()))
                        return Err(EncodeError{EncodeError::SerializationUnsupported{"Expression::Sig"}});
                    children(*item.expr, kids);
                } else {
                    pattern_children(*item.pattern, kids);
                }
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) m_stack.push_back(Frame{*it, false});
                continue;
            }
            Item item = top.item;
            m_stack.pop_back();
            ExprNode node;
            if (item.expr) {
                node.latex = latex_metadata_to_message(metadata(*item.expr));
                node.kind = kind_of(*item.expr);
            } else {
                node.latex = latex_metadata_to_message(ast::metadata_of(item.pattern->ext()));
                node.kind = pattern_kind(*item.pattern);
            }
            uint64_t id = intern(std::move(node));
            // A lambda's pattern may live at its lambda's address: the two memos stay apart.
            if (item.expr) {
                m_ids.emplace(item.expr, id);
            } else {
                m_pattern_ids.emplace(item.pattern, id);
            }
        }
        return Expr{m_last, std::move(m_nodes)};
    }

private:
    struct Frame {
        Item item;
        bool expanded;
    };

    bool written(const Item& item) const {
        return item.expr ? m_ids.contains(item.expr) : m_pattern_ids.contains(item.pattern);
    }

    uint64_t intern(ExprNode node) {
        std::string bytes = encode(node);
        auto [it, fresh] = m_table.try_emplace(std::move(bytes), m_nodes.size());
        if (fresh) m_nodes.push_back(std::move(node));
        m_last = it->second;
        return m_last;
    }

    uint64_t id(const ast::ExprBox<ast::TypedPhase>& e) const { return m_ids.at(&e->inner); }
    std::vector<uint64_t> ids(const std::vector<ast::ExprBox<ast::TypedPhase>>& es) const {
        std::vector<uint64_t> out;
        out.reserve(es.size());
        for (const auto& e : es) out.push_back(id(e));
        return out;
    }
    std::optional<uint64_t> optional_id(const std::optional<ast::ExprBox<ast::TypedPhase>>& e) const {
        if (!e) return std::nullopt;
        return id(*e);
    }

    static void push(std::vector<Item>& out, const ast::ExprBox<ast::TypedPhase>& e) {
        out.push_back(Item{&e->inner, nullptr});
    }
    static void push_pattern(std::vector<Item>& out, const TPattern& p) { out.push_back(Item{nullptr, &p}); }

    static void children(const TExpr& e, std::vector<Item>& out) {
        std::visit(
            [&](const auto& n) {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, TExpr::Tuple>) {
                    for (const auto& c : n.components) push(out, c);
                } else if constexpr (std::is_same_v<N, TExpr::List>) {
                    for (const auto& c : n.elements) push(out, c);
                } else if constexpr (std::is_same_v<N, TExpr::Dict>) {
                    for (const auto& [k, v] : n.entries) push(out, k);
                    for (const auto& [k, v] : n.entries) push(out, v);
                } else if constexpr (std::is_same_v<N, TExpr::Slice>) {
                    for (const auto* part : {&n.spec.inner.start, &n.spec.inner.stop, &n.spec.inner.step})
                        if (*part) push(out, **part);
                } else if constexpr (std::is_same_v<N, TExpr::Lam>) {
                    push(out, n.body);
                    push_pattern(out, n.pattern.inner);
                } else if constexpr (std::is_same_v<N, TExpr::App>) {
                    push(out, n.lhs), push(out, n.rhs);
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedShapeOp> ||
                                     std::is_same_v<N, TExpr::OverloadedUnaryNumeric> ||
                                     std::is_same_v<N, TExpr::OverloadedUnaryLogical> ||
                                     std::is_same_v<N, TExpr::FoldTensorLike>) {
                    push(out, n.arg);
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedBinaryLogical> ||
                                     std::is_same_v<N, TExpr::OverloadedBinaryNumeric>) {
                    push(out, n.lhs), push(out, n.rhs);
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedComparison>) {
                    push(out, n.comparison.lhs), push(out, n.comparison.rhs);
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedNumericFold> ||
                                     std::is_same_v<N, TExpr::Enumerate> || std::is_same_v<N, TExpr::NDEnumerate> ||
                                     std::is_same_v<N, TExpr::ToStream> || std::is_same_v<N, TExpr::Unique>) {
                    push(out, n.operand);
                } else if constexpr (std::is_same_v<N, TExpr::Map> || std::is_same_v<N, TExpr::FlatMap>) {
                    push(out, n.func), push(out, n.arg);
                } else if constexpr (std::is_same_v<N, TExpr::Filter>) {
                    push(out, n.predicate), push(out, n.operand);
                } else if constexpr (std::is_same_v<N, TExpr::Roll>) {
                    push(out, n.array), push(out, n.offset);
                } else if constexpr (std::is_same_v<N, TExpr::Rows> || std::is_same_v<N, TExpr::Indices>) {
                    push(out, n.array);
                } else if constexpr (std::is_same_v<N, TExpr::Subscript>) {
                    push(out, n.body);
                    for (const auto& s : n.subscripts.inner) push(out, s);
                } else if constexpr (std::is_same_v<N, TExpr::DictOp>) {
                    push(out, n.dict);
                } else if constexpr (std::is_same_v<N, TExpr::Range>) {
                    std::visit(
                        [&](const auto& s) {
                            using S = std::decay_t<decltype(s)>;
                            if constexpr (std::is_same_v<S, typename ast::RangeSpec<ast::TypedPhase>::To>) {
                                push(out, s.stop);
                            } else if constexpr (std::is_same_v<S, typename ast::RangeSpec<ast::TypedPhase>::FromTo>) {
                                push(out, s.start), push(out, s.stop);
                            } else {
                                push(out, s.start), push(out, s.stop), push(out, s.step);
                            }
                        },
                        n.spec.spec);
                } else if constexpr (std::is_same_v<N, TExpr::GenArray>) {
                    push(out, n.func);
                    for (const auto& s : n.shape) push(out, s);
                } else if constexpr (std::is_same_v<N, TExpr::GenDict>) {
                    push(out, n.key_set), push(out, n.func);
                }
                // Literals, variables and category-label nodes have no children.
            },
            e.node());
    }

    static void pattern_children(const TPattern& p, std::vector<Item>& out) {
        if (const auto* t = p.template get_if<typename TPattern::Tuple>())
            for (const auto& c : t->patterns) push_pattern(out, c->inner);
    }

    ExprKind pattern_kind(const TPattern& p) const {
        ExprKind k;
        if (const auto* b = p.template get_if<typename TPattern::BVar>()) {
            k.value.emplace<static_cast<size_t>(ExprKindIndex::BVar)>(BVar{std::nullopt, b->var_offset});
        } else if (const auto* f = p.template get_if<typename TPattern::FVar>()) {
            k.value.emplace<static_cast<size_t>(ExprKindIndex::FVar)>(FVar{std::string(f->var.str())});
        } else {
            Tuple t;
            for (const auto& c : std::get<typename TPattern::Tuple>(p.node()).patterns)
                t.component_ids.push_back(m_pattern_ids.at(&c->inner));
            k.value.emplace<static_cast<size_t>(ExprKindIndex::Tuple)>(std::move(t));
        }
        return k;
    }

    template <ExprKindIndex I, typename M>
    static ExprKind make(M m) {
        ExprKind k;
        k.value.template emplace<static_cast<size_t>(I)>(std::move(m));
        return k;
    }

    ExprKind kind_of(const TExpr& e) const {
        using K = ExprKindIndex;
        return std::visit(
            [&](const auto& n) -> ExprKind {
                using N = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<N, TExpr::Literal>) {
                    return make<K::Literal>(literal(n.literal.inner));
                } else if constexpr (std::is_same_v<N, TExpr::FVar>) {
                    return make<K::FVar>(FVar{std::string(n.name.str())});
                } else if constexpr (std::is_same_v<N, TExpr::BVar>) {
                    return make<K::BVar>(BVar{n.index.binder_index, n.index.var_offset});
                } else if constexpr (std::is_same_v<N, TExpr::Sig>) {
                    throw InternalError("internal error: entered unreachable code: signature nodes are refused first");
                } else if constexpr (std::is_same_v<N, TExpr::Tuple>) {
                    return make<K::Tuple>(Tuple{ids(n.components)});
                } else if constexpr (std::is_same_v<N, TExpr::List>) {
                    return make<K::List>(List{ids(n.elements)});
                } else if constexpr (std::is_same_v<N, TExpr::Dict>) {
                    Dict d;
                    for (const auto& [k, v] : n.entries) d.keys.push_back(id(k)), d.values.push_back(id(v));
                    return make<K::Dict>(std::move(d));
                } else if constexpr (std::is_same_v<N, TExpr::Slice>) {
                    return make<K::Slice>(Slice{optional_id(n.spec.inner.start), optional_id(n.spec.inner.stop),
                                                optional_id(n.spec.inner.step)});
                } else if constexpr (std::is_same_v<N, TExpr::Lam>) {
                    return make<K::Lambda>(Lambda{id(n.body), m_pattern_ids.at(&n.pattern.inner)});
                } else if constexpr (std::is_same_v<N, TExpr::App>) {
                    return make<K::App>(App{id(n.lhs), id(n.rhs)});
                } else if constexpr (std::is_same_v<N, TExpr::IterCategoryLabels>) {
                    return make<K::IterCategoryLabels>(CategoryLabelRef{std::string(n.name.str())});
                } else if constexpr (std::is_same_v<N, TExpr::CategoryLabelCount>) {
                    return make<K::CategoryLabelCount>(CategoryLabelRef{std::string(n.name.str())});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedShapeOp>) {
                    if (const auto* len = std::get_if<ast::ShapeOp::LenAt>(&n.op.inner.op))
                        return make<K::LenAt>(LenAt{id(n.arg), len->axis.inner});
                    return make<K::ArrayOp>(ArrayOp{1, id(n.arg)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedUnaryNumeric>) {
                    return make<K::UnaryNumeric>(UnaryNumeric{position_kind(n.op.inner), id(n.arg)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedUnaryLogical>) {
                    return make<K::UnaryLogical>(UnaryLogical{1, id(n.arg)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedBinaryLogical>) {
                    return make<K::BinaryLogical>(BinaryLogical{position_kind(n.op.inner), id(n.lhs), id(n.rhs)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedBinaryNumeric>) {
                    return make<K::BinaryNumeric>(BinaryNumeric{position_kind(n.op.inner), id(n.lhs), id(n.rhs)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedComparison>) {
                    const auto& c = n.comparison;
                    return make<K::Comparison>(Comparison{wire_kind(c.op.inner), id(c.lhs), id(c.rhs)});
                } else if constexpr (std::is_same_v<N, TExpr::OverloadedNumericFold>) {
                    return make<K::NumericFold>(NumericFold{position_kind(n.op.inner), id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::FoldTensorLike>) {
                    TensorFold t{position_kind(n.op.inner), id(n.arg), {}, {}};
                    if (n.axis)
                        for (const auto& a : *n.axis) t.axes.push_back(a.inner);
                    return make<K::TensorFold>(std::move(t));
                } else if constexpr (std::is_same_v<N, TExpr::Map>) {
                    return make<K::ArrayApplication>(ArrayApplication{1, id(n.func), id(n.arg)});
                } else if constexpr (std::is_same_v<N, TExpr::FlatMap>) {
                    return make<K::ArrayApplication>(ArrayApplication{2, id(n.func), id(n.arg)});
                } else if constexpr (std::is_same_v<N, TExpr::Filter>) {
                    return make<K::ArrayApplication>(ArrayApplication{3, id(n.predicate), id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::Roll>) {
                    return make<K::Roll>(Roll{id(n.array), id(n.offset), n.axis});
                } else if constexpr (std::is_same_v<N, TExpr::Rows>) {
                    return make<K::ArrayOp>(ArrayOp{2, id(n.array)});
                } else if constexpr (std::is_same_v<N, TExpr::Indices>) {
                    return make<K::ArrayOp>(ArrayOp{3, id(n.array)});
                } else if constexpr (std::is_same_v<N, TExpr::ToStream>) {
                    return make<K::ArrayOp>(ArrayOp{4, id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::Enumerate>) {
                    return make<K::Enumerate>(Enumerate{id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::NDEnumerate>) {
                    return make<K::NdEnumerate>(NdEnumerate{id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::Unique>) {
                    return make<K::Unique>(Unique{id(n.operand)});
                } else if constexpr (std::is_same_v<N, TExpr::Subscript>) {
                    return make<K::Subscript>(Subscript{id(n.body), ids(n.subscripts.inner)});
                } else if constexpr (std::is_same_v<N, TExpr::DictOp>) {
                    return make<K::DictOp>(DictOp{position_kind(n.op.inner), id(n.dict)});
                } else if constexpr (std::is_same_v<N, TExpr::Range>) {
                    return make<K::Range>(std::visit(
                        [&](const auto& s) -> Range {
                            using S = std::decay_t<decltype(s)>;
                            if constexpr (std::is_same_v<S, typename ast::RangeSpec<ast::TypedPhase>::To>) {
                                return Range{std::nullopt, id(s.stop), std::nullopt};
                            } else if constexpr (std::is_same_v<S, typename ast::RangeSpec<ast::TypedPhase>::FromTo>) {
                                return Range{id(s.start), id(s.stop), std::nullopt};
                            } else {
                                return Range{id(s.start), id(s.stop), id(s.step)};
                            }
                        },
                        n.spec.spec));
                } else if constexpr (std::is_same_v<N, TExpr::GenArray>) {
                    return make<K::GenArray>(GenArray{id(n.func), ids(n.shape)});
                } else {
                    static_assert(std::is_same_v<N, TExpr::GenDict>);
                    return make<K::GenDict>(GenDict{id(n.key_set), id(n.func)});
                }
            },
            e.node());
    }

    static Literal literal(const ast::AstLiteral<ast::TypedPhase>& lit) {
        using L = ast::AstLiteral<ast::TypedPhase>;
        Literal out;
        std::visit(
            [&](const auto& l) {
                using V = std::decay_t<decltype(l)>;
                if constexpr (std::is_same_v<V, typename L::Integer>) {
                    out.lit.value.template emplace<1>(NumberLit{1, static_cast<uint64_t>(l.value.inner)});
                } else if constexpr (std::is_same_v<V, typename L::Float>) {
                    out.lit.value.template emplace<1>(NumberLit{2, std::bit_cast<uint64_t>(l.value.inner)});
                } else if constexpr (std::is_same_v<V, typename L::String>) {
                    out.lit.value.template emplace<2>(l.value.inner);
                } else {
                    out.lit.value.template emplace<3>(l.value.inner);
                }
            },
            lit.node());
        return out;
    }

    std::vector<Frame> m_stack;
    absl::flat_hash_map<const TExpr*, uint64_t> m_ids;
    absl::flat_hash_map<const TPattern*, uint64_t> m_pattern_ids;
    absl::flat_hash_map<std::string, uint64_t> m_table;
    std::vector<ExprNode> m_nodes;
    uint64_t m_last = 0;
};

}  // namespace

LatexMetadata latex_metadata_to_message(const ast::LaTeXMetadata& m) {
    LatexMetadata out;
    if (m.custom_latex) out.custom_latex = ast::latex_text(**m.custom_latex);
    if (m.set_style) {
        SetStyle s;
        if (m.set_style->element) s.element = ast::latex_text(**m.set_style->element);
        s.kind = position_kind(m.set_style->kind);
        out.set_style = std::move(s);
    }
    for (ast::SubscriptStyle st : m.subscript_styles) out.subscript_styles.push_back(position_kind(st));
    return out;
}

Result<Expr, EncodeError> expr_to_graph(const ast::AstExpr<ast::TypedPhase>& e) { return GraphWriter().run(e); }

}  // namespace tovelin::protobuf
