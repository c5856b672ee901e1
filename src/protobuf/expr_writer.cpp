// protobuf/expr_writer.cpp - the expression graph writer.
#include "protobuf/expr_writer.h"

#include <bit>
#include <string>
#include <vector>

#include "common/flat_hash.h"

#include "ast/latex_text.h"
#include "ast/visit.h"
#include "common/interrupt.h"
#include "protobuf/codec.h"
#include "protobuf/expr_kinds.h"

namespace tovelin::protobuf {
namespace {


// The numbers are spelled out per operator, so reordering the enumerators of ast::ComparisonOp
// leaves written files unchanged. For example, Leq is written as 5 wherever it stands in the enum.
int32_t wire_kind(ast::ComparisonOp op) {
    switch (op) {
        case ast::ComparisonOp::Eql: return 1;
        case ast::ComparisonOp::Neq: return 2;
        case ast::ComparisonOp::Lt: return 3;
        case ast::ComparisonOp::Gt: return 4;
        case ast::ComparisonOp::Leq: return 5;
        case ast::ComparisonOp::Geq: return 6;
    }
    // Reached only for a value that is none of the enumerators above. 0 is the wire's "absent"
    // value, so no real operator may be given it.
    return 0;
}
// Wire number taken from the enumerator's own value plus one: value 0 is written as 1 and value 3
// as 4, which keeps 0 free for "absent". Inserting or reordering enumerators in an enum passed
// here therefore changes the numbers in newly written files, unlike with wire_kind.
template <typename Op>
int32_t position_kind(Op op) {
    return static_cast<int32_t>(op) + 1;
}

template <typename Ext>
const ast::LaTeXMetadata& node_metadata(const Ext& ext) {
    return ast::metadata_of(ext);
}

// Returns a reference into the node itself. Both lambdas spell out their reference return type,
// because a plain lambda would return a copy and the caller would be left with a reference to a
// dead temporary.
const ast::LaTeXMetadata& metadata(const TExpr& e) {
    // A comparison keeps its annotation in its payload; every other kind in its own `ext`.
    return ast::visit_expr(
        e, Overloaded{
               [](const TExpr::OverloadedComparison& n) -> const ast::LaTeXMetadata& {
                   return node_metadata(n.comparison.ext);
               },
               ast::Otherwise{[](const auto& n) -> const ast::LaTeXMetadata& { return node_metadata(n.ext); }},
           });
}

//! What the walk has to write: an expression node or a lambda's pattern.
struct Item {
    const TExpr* expr = nullptr;
    const TPattern* pattern = nullptr;
};

// Builds the node table in a post-order walk with two levels of sharing: by address, so that a
// subtree shared in memory is visited once, and by encoded bytes, so that equal nodes at different
// addresses get one id. Take App(f, Tuple(x, x)) with x a single shared box: f gets id 0, x gets
// 1, the tuple gets 2 with components 1 and 1, and the App gets 3, which becomes root_id. A writer
// serves one run only, since its memos keep ids into a table that the run gives away.
class GraphWriter {
    using TRange = ast::RangeSpec<ast::TypedPhase>;

public:
    // Each item is met twice on the stack: first to push its children, then, once they all have
    // ids, to be written itself. On an error the nodes gathered so far are dropped together with
    // the writer.
    Result<Expr, EncodeError> run(const TExpr& root) {
        m_stack.push_back(Frame{Item{&root, nullptr}, false});
        while (!m_stack.empty()) {
            // Polled once per turn of the loop, so that a very large expression still reaches the
            // interrupt check regularly.
            poll_interrupt();
            Frame& top = m_stack.back();
            // An item can be on the stack more than once, as when both sides of an App are the
            // same box. The first copy to finish records the id and later ones are dropped here.
            if (written(top.item)) {
                m_stack.pop_back();
                continue;
            }
            if (!top.expanded) {
                // Must be set before the children are pushed: push_back may move the stack's
                // storage, after which `top` no longer refers to a live frame. The item is copied
                // out for the same reason.
                top.expanded = true;
                Item item = top.item;
                // Children are pushed in reverse so that they are written in order.
                std::vector<Item> kids;
                if (item.expr) {
                    // Signature nodes have no wire form. Refusing them here, on the first visit,
                    // is what lets children() ignore them and kind_of() treat them as unreachable.
                    if (std::holds_alternative<TExpr::Sig>(item.expr->node()))
                        return Err(EncodeError{EncodeError::SerializationUnsupported{"Expression::Sig"}});
                    children(*item.expr, kids);
                } else {
                    pattern_children(*item.pattern, kids);
                }
                for (auto it = kids.rbegin(); it != kids.rend(); ++it) m_stack.push_back(Frame{*it, false});
                continue;
            }
            // Copied before pop_back, which destroys the frame that `top` refers to.
            Item item = top.item;
            m_stack.pop_back();
            ExprNode node;
            if (item.expr) {
                // The metadata is set on each node, even when it is empty. It is part of the
                // encoded bytes, so two nodes that differ only in their annotation remain two
                // entries of the table.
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
        // The root is the bottom frame and finishes last, so m_last holds its id at this point.
        // For an expression of one node that id is 0.
        return Expr{m_last, std::move(m_nodes)};
    }

private:
    struct Frame {
        Item item;
        // False until the children have been pushed. When a frame with true comes back to the top,
        // everything above it has been written.
        bool expanded;
    };

    bool written(const Item& item) const {
        return item.expr ? m_ids.contains(item.expr) : m_pattern_ids.contains(item.pattern);
    }

    // Gives the node its id, which is its index in m_nodes. The encoded bytes already contain the
    // ids of the children, and equal children already share an id, so comparing the bytes of one
    // node amounts to comparing whole subtrees without walking them.
    uint64_t intern(ExprNode node) {
        std::string bytes = encode(node);
        // The size is read before the push, so a fresh node gets the index it is about to occupy:
        // the first gets 0, the next 1. For a duplicate the stored id is kept and the table does
        // not grow.
        auto [it, fresh] = m_table.try_emplace(std::move(bytes), m_nodes.size());
        if (fresh) m_nodes.push_back(std::move(node));
        // Set for duplicates as well, so that it names the node just finished and not merely the
        // newest entry.
        m_last = it->second;
        return m_last;
    }

    // The child must already be written. The key is the address of `inner`, the same address that
    // push() puts on the stack; taking the address of the box instead would never match.
    uint64_t id(const ast::ExprBox<ast::TypedPhase>& e) const { return m_ids.at(&e->inner); }
    std::vector<uint64_t> ids(const std::vector<ast::ExprBox<ast::TypedPhase>>& es) const {
        std::vector<uint64_t> out;
        out.reserve(es.size());
        for (const auto& e : es) out.push_back(id(e));
        return out;
    }
    // A missing part stays missing and is not turned into 0, since 0 is the id of the first node
    // in the table.
    std::optional<uint64_t> optional_id(const std::optional<ast::ExprBox<ast::TypedPhase>>& e) const {
        if (!e) return std::nullopt;
        return id(*e);
    }

    static void push(std::vector<Item>& out, const ast::ExprBox<ast::TypedPhase>& e) {
        out.push_back(Item{&e->inner, nullptr});
    }
    static void push_pattern(std::vector<Item>& out, const TPattern& p) { out.push_back(Item{nullptr, &p}); }

    // Lists the boxes whose ids kind_of() will ask for, so the two must be changed together: a
    // child used there but not pushed here has no id when it is looked up. The order here also
    // decides the order of new nodes in the table.
    static void children(const TExpr& e, std::vector<Item>& out) {
        ast::visit_expr(
            e,
            Overloaded{
                [&](const TExpr::Tuple& n) {
                    for (const auto& c : n.components) push(out, c);
                },
                [&](const TExpr::List& n) {
                    for (const auto& c : n.elements) push(out, c);
                },
                [&](const TExpr::Dict& n) {
                    // All keys go before all values: {a: 1, b: 2} is visited as a, b, 1, 2. Pairs
                    // are put together again by position when the Dict message is filled.
                    for (const auto& [k, v] : n.entries) push(out, k);
                    for (const auto& [k, v] : n.entries) push(out, v);
                },
                [&](const TExpr::Slice& n) {
                    // Walks over pointers to the three optionals, which avoids copying them. Parts
                    // that are not given are skipped here and left unset by optional_id().
                    for (const auto* part : {&n.spec.inner.start, &n.spec.inner.stop, &n.spec.inner.step})
                        if (*part) push(out, **part);
                },
                [&](const TExpr::Lam& n) {
                    push(out, n.body);
                    // The pattern is a node of the same table as the body, but it is remembered in
                    // m_pattern_ids.
                    push_pattern(out, n.pattern.inner);
                },
                [&](const TExpr::App& n) { push(out, n.lhs), push(out, n.rhs); },
                [&](const tovelin::OneOf<TExpr::OverloadedShapeOp, TExpr::OverloadedUnaryNumeric,
                                         TExpr::OverloadedUnaryLogical, TExpr::FoldTensorLike> auto& n) {
                    push(out, n.arg);
                },
                [&](const tovelin::OneOf<TExpr::OverloadedBinaryLogical, TExpr::OverloadedBinaryNumeric> auto& n) {
                    push(out, n.lhs), push(out, n.rhs);
                },
                [&](const TExpr::OverloadedComparison& n) { push(out, n.comparison.lhs), push(out, n.comparison.rhs); },
                [&](const tovelin::OneOf<TExpr::OverloadedNumericFold, TExpr::Enumerate, TExpr::NDEnumerate,
                                         TExpr::ToStream, TExpr::Unique> auto& n) {
                    push(out, n.operand);
                },
                [&](const tovelin::OneOf<TExpr::Map, TExpr::FlatMap> auto& n) { push(out, n.func), push(out, n.arg); },
                [&](const TExpr::Filter& n) { push(out, n.predicate), push(out, n.operand); },
                [&](const TExpr::Roll& n) { push(out, n.array), push(out, n.offset); },
                [&](const tovelin::OneOf<TExpr::Rows, TExpr::Indices> auto& n) { push(out, n.array); },
                [&](const TExpr::Subscript& n) {
                    push(out, n.body);
                    // The subscripts are expressions like any other, so they are pushed one by one
                    // after the body.
                    for (const auto& s : n.subscripts.inner) push(out, s);
                },
                [&](const TExpr::DictOp& n) { push(out, n.dict); },
                [&](const TExpr::Range& n) {
                    // The range forms hold one, two or three boxes, and only those that exist are
                    // pushed. kind_of() later tells the forms apart on the wire by which ids are
                    // set.
                    std::visit(
                        Overloaded{
                            [&](const typename TRange::To& s) { push(out, s.stop); },
                            [&](const typename TRange::FromTo& s) {
                                push(out, s.start), push(out, s.stop);
                            },
                            [&](const typename TRange::FromToStep& s) {
                                push(out, s.start), push(out, s.stop), push(out, s.step);
                            },
                        },
                        n.spec.spec);
                },
                [&](const TExpr::GenArray& n) {
                    push(out, n.func);
                    for (const auto& s : n.shape) push(out, s);
                },
                [&](const TExpr::GenDict& n) { push(out, n.key_set), push(out, n.func); },
                [](const tovelin::OneOf<TExpr::Literal, TExpr::FVar, TExpr::BVar, TExpr::IterCategoryLabels,
                                        TExpr::CategoryLabelCount> auto&) {
                    // Literals, variables and category-label nodes have no children.
                },
                [](const TExpr::Sig&) {
                    // Refused before its children are looked for.
                },
            });
    }

    // Only tuple patterns have children, and these are patterns again, so nested patterns use the
    // same stack as expressions and need no recursion.
    static void pattern_children(const TPattern& p, std::vector<Item>& out) {
        std::visit(Overloaded{
                       [](const tovelin::OneOf<typename TPattern::BVar, typename TPattern::FVar> auto&) {},
                       [&](const typename TPattern::Tuple& t) {
                           for (const auto& c : t.patterns) push_pattern(out, c->inner);
                       },
                   },
                   p.node());
    }

    // Patterns have no messages of their own: they are written as the BVar, FVar and Tuple
    // messages that expressions use. An FVar pattern and an FVar expression with the same name and
    // metadata therefore share one table entry.
    ExprKind pattern_kind(const TPattern& p) const {
        using K = ExprKindIndex;
        return std::visit(Overloaded{
                              [](const typename TPattern::BVar& b) {
                                  // The binder index is left unset because the pattern is itself
                                  // the binder; only the offset of the variable within it is
                                  // written.
                                  return make<K::BVar>(BVar{std::nullopt, b.var_offset});
                              },
                              [](const typename TPattern::FVar& f) {
                                  return make<K::FVar>(FVar{std::string(f.var.str())});
                              },
                              [&](const typename TPattern::Tuple& tuple) {
                                  Tuple t;
                                  for (const auto& c : tuple.patterns)
                                      t.component_ids.push_back(m_pattern_ids.at(&c->inner));
                                  return make<K::Tuple>(std::move(t));
                              },
                          },
                          p.node());
    }

    // The member is chosen by index and not by message type, because CategoryLabelRef occurs twice
    // in the one-of and emplacing it by type would not compile.
    template <ExprKindIndex I, typename M>
    static ExprKind make(M m) {
        ExprKind k;
        k.value.template emplace<static_cast<size_t>(I)>(std::move(m));
        return k;
    }

    //! The member of the one-of that expressions of kind `A` are written as (expr_kinds.h).
    template <ast::ExprKind A, typename M>
    static ExprKind write(M m) {
        // Turns a kind without a wire member into a build error. Without it such a kind would
        // select alternative 0, the unset state.
        static_assert(wire_member(A) != ExprKindIndex::Unset, "this kind is never written");
        return make<wire_member(A)>(std::move(m));
    }

    // Runs only after all children of `e` have been written, so it merely looks ids up and changes
    // nothing in the writer. Operators that share one message are told apart by its `kind` number.
    ExprKind kind_of(const TExpr& e) const {
        using K = ExprKindIndex;
        using A = ast::ExprKind;
        return ast::visit_expr(
            e,
            Overloaded{
                [&](const TExpr::Literal& n) -> ExprKind { return write<A::Literal>(literal(n.literal.inner)); },
                [&](const TExpr::FVar& n) -> ExprKind { return write<A::FVar>(FVar{std::string(n.name.str())}); },
                [&](const TExpr::BVar& n) -> ExprKind {
                    return write<A::BVar>(BVar{n.index.binder_index, n.index.var_offset});
                },
                [&](const TExpr::Sig&) -> ExprKind {
                    // run() returns an error for these nodes before they are expanded, so this is
                    // reached only if that check is bypassed.
                    throw InternalError("internal error: entered unreachable code: signature nodes are refused first");
                },
                [&](const TExpr::Tuple& n) -> ExprKind { return write<A::Tuple>(Tuple{ids(n.components)}); },
                [&](const TExpr::List& n) -> ExprKind { return write<A::List>(List{ids(n.elements)}); },
                [&](const TExpr::Dict& n) -> ExprKind {
                    Dict d;
                    // Both lists grow together, so they have equal length and keys[i] belongs to
                    // values[i].
                    for (const auto& [k, v] : n.entries) d.keys.push_back(id(k)), d.values.push_back(id(v));
                    return write<A::Dict>(std::move(d));
                },
                [&](const TExpr::Slice& n) -> ExprKind {
                    return write<A::Slice>(Slice{optional_id(n.spec.inner.start), optional_id(n.spec.inner.stop),
                                                 optional_id(n.spec.inner.step)});
                },
                [&](const TExpr::Lam& n) -> ExprKind {
                    return write<A::Lam>(Lambda{id(n.body), m_pattern_ids.at(&n.pattern.inner)});
                },
                [&](const TExpr::App& n) -> ExprKind { return write<A::App>(App{id(n.lhs), id(n.rhs)}); },
                [&](const TExpr::IterCategoryLabels& n) -> ExprKind {
                    return write<A::IterCategoryLabels>(CategoryLabelRef{std::string(n.name.str())});
                },
                [&](const TExpr::CategoryLabelCount& n) -> ExprKind {
                    return write<A::CategoryLabelCount>(CategoryLabelRef{std::string(n.name.str())});
                },
                [&](const TExpr::OverloadedShapeOp& n) -> ExprKind {
                    // A LenAt operation carries an axis, for which ArrayOp has no field, so it
                    // goes to a member of its own. That is why it calls make() directly: write()
                    // allows just one member per expression kind.
                    if (const auto* len = std::get_if<ast::ShapeOp::LenAt>(&n.op.inner.op))
                        return make<K::LenAt>(LenAt{id(n.arg), len->axis.inner});
                    // ArrayOp is shared by several expression kinds: 1 is written here, 2 for
                    // Rows, 3 for Indices and 4 for ToStream. The numbers must stay distinct, as
                    // nothing else in the message separates them.
                    return write<A::OverloadedShapeOp>(ArrayOp{1, id(n.arg)});
                },
                [&](const TExpr::OverloadedUnaryNumeric& n) -> ExprKind {
                    return write<A::OverloadedUnaryNumeric>(UnaryNumeric{position_kind(n.op.inner), id(n.arg)});
                },
                [&](const TExpr::OverloadedUnaryLogical& n) -> ExprKind {
                    // The operator is not looked at: the number written for this kind is the
                    // constant 1.
                    return write<A::OverloadedUnaryLogical>(UnaryLogical{1, id(n.arg)});
                },
                [&](const TExpr::OverloadedBinaryLogical& n) -> ExprKind {
                    return write<A::OverloadedBinaryLogical>(
                        BinaryLogical{position_kind(n.op.inner), id(n.lhs), id(n.rhs)});
                },
                [&](const TExpr::OverloadedBinaryNumeric& n) -> ExprKind {
                    return write<A::OverloadedBinaryNumeric>(
                        BinaryNumeric{position_kind(n.op.inner), id(n.lhs), id(n.rhs)});
                },
                [&](const TExpr::OverloadedComparison& n) -> ExprKind {
                    const auto& c = n.comparison;
                    return write<A::OverloadedComparison>(Comparison{wire_kind(c.op.inner), id(c.lhs), id(c.rhs)});
                },
                [&](const TExpr::OverloadedNumericFold& n) -> ExprKind {
                    return write<A::OverloadedNumericFold>(NumericFold{position_kind(n.op.inner), id(n.operand)});
                },
                [&](const TExpr::FoldTensorLike& n) -> ExprKind {
                    // The two empty lists are axis_ids and axes. The axes are plain numbers and go
                    // into `axes` below, while axis_ids stays empty.
                    TensorFold t{position_kind(n.op.inner), id(n.arg), {}, {}};
                    if (n.axis)
                        for (const auto& a : *n.axis) t.axes.push_back(a.inner);
                    return write<A::FoldTensorLike>(std::move(t));
                },
                [&](const TExpr::Map& n) -> ExprKind {
                    // ArrayApplication is shared in the same way: 1 for Map, 2 for FlatMap and 3
                    // for Filter, whose predicate takes the place of the function.
                    return write<A::Map>(ArrayApplication{1, id(n.func), id(n.arg)});
                },
                [&](const TExpr::FlatMap& n) -> ExprKind {
                    return write<A::FlatMap>(ArrayApplication{2, id(n.func), id(n.arg)});
                },
                [&](const TExpr::Filter& n) -> ExprKind {
                    return write<A::Filter>(ArrayApplication{3, id(n.predicate), id(n.operand)});
                },
                [&](const TExpr::Roll& n) -> ExprKind {
                    return write<A::Roll>(Roll{id(n.array), id(n.offset), n.axis});
                },
                [&](const TExpr::Rows& n) -> ExprKind { return write<A::Rows>(ArrayOp{2, id(n.array)}); },
                [&](const TExpr::Indices& n) -> ExprKind { return write<A::Indices>(ArrayOp{3, id(n.array)}); },
                [&](const TExpr::ToStream& n) -> ExprKind { return write<A::ToStream>(ArrayOp{4, id(n.operand)}); },
                [&](const TExpr::Enumerate& n) -> ExprKind { return write<A::Enumerate>(Enumerate{id(n.operand)}); },
                [&](const TExpr::NDEnumerate& n) -> ExprKind {
                    return write<A::NDEnumerate>(NdEnumerate{id(n.operand)});
                },
                [&](const TExpr::Unique& n) -> ExprKind { return write<A::Unique>(Unique{id(n.operand)}); },
                [&](const TExpr::Subscript& n) -> ExprKind {
                    return write<A::Subscript>(Subscript{id(n.body), ids(n.subscripts.inner)});
                },
                [&](const TExpr::DictOp& n) -> ExprKind {
                    return write<A::DictOp>(DictOp{position_kind(n.op.inner), id(n.dict)});
                },
                [&](const TExpr::Range& n) -> ExprKind {
                    // Which ids are set encodes the form of the range: only stop for To, start and
                    // stop for FromTo, all three for FromToStep.
                    return write<A::Range>(std::visit(
                        Overloaded{
                            [&](const typename TRange::To& s) -> Range {
                                return Range{std::nullopt, id(s.stop), std::nullopt};
                            },
                            [&](const typename TRange::FromTo& s) -> Range {
                                return Range{id(s.start), id(s.stop), std::nullopt};
                            },
                            [&](const typename TRange::FromToStep& s) -> Range {
                                return Range{id(s.start), id(s.stop), id(s.step)};
                            },
                        },
                        n.spec.spec));
                },
                [&](const TExpr::GenArray& n) -> ExprKind {
                    return write<A::GenArray>(GenArray{id(n.func), ids(n.shape)});
                },
                [&](const TExpr::GenDict& n) -> ExprKind {
                    return write<A::GenDict>(GenDict{id(n.key_set), id(n.func)});
                },
            });
    }

    static Literal literal(const ast::AstLiteral<ast::TypedPhase>& lit) {
        using L = ast::AstLiteral<ast::TypedPhase>;
        Literal out;
        ast::visit_literal(
            lit,
            Overloaded{
                [&](const typename L::Integer& l) {
                    // The cast keeps the two's complement bits, so -1 is stored as
                    // 18446744073709551615. The type number 1 tells the reader to interpret the
                    // bits as an integer.
                    out.lit.value.template emplace<1>(NumberLit{1, static_cast<uint64_t>(l.value.inner)});
                },
                [&](const typename L::Float& l) {
                    // Stores the bit pattern and not a converted number, so no precision is lost:
                    // 1.0 becomes 0x3FF0000000000000. As nodes are compared by their bytes, 0.0
                    // and -0.0 remain separate entries.
                    out.lit.value.template emplace<1>(NumberLit{2, std::bit_cast<uint64_t>(l.value.inner)});
                },
                [&](const typename L::String& l) { out.lit.value.template emplace<2>(l.value.inner); },
                [&](const typename L::Bool& l) { out.lit.value.template emplace<3>(l.value.inner); },
            });
        return out;
    }

    std::vector<Frame> m_stack;
    // Both memos are keyed by address, which is valid only while the expression being written
    // neither moves nor dies.
    FlatHashMap<const TExpr*, uint64_t> m_ids;
    FlatHashMap<const TPattern*, uint64_t> m_pattern_ids;
    // Maps a node's encoded bytes to its index in m_nodes. Expressions and patterns go through the
    // same map.
    FlatHashMap<std::string, uint64_t> m_table;
    std::vector<ExprNode> m_nodes;
    uint64_t m_last = 0;
};

}  // namespace

// Absent parts stay absent in the message, so a node without annotations yields an empty message.
// The subscript styles keep their order and any repetitions.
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

// Uses a fresh writer for each expression, so ids start at 0 and are meaningful only within the
// returned message.
Result<Expr, EncodeError> expr_to_graph(const ast::AstExpr<ast::TypedPhase>& e) { return GraphWriter().run(e); }

}  // namespace tovelin::protobuf
