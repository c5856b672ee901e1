// compiler/ir/render.cpp - rebuilding untyped expressions from IR nodes.
#include "compiler/ir/render.h"

#include "common/flat_hash.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "common/visit.h"

namespace tovelin::compiler::ir {

namespace {

using UP = ast::UntypedPhase;
using UE = ast::AstExpr<UP>;

UExprBox bx(UE e) { return ast::box<UP>(std::move(e)); }

// Reads a child that may be absent. `next` advances only when the child exists, because
// push_children schedules nothing for NO_NODE and the results therefore have no gap. For a slice
// without a start, the first result is the stop, and it must still be there when the stop is asked
// for.
std::optional<UExprBox> opt_child(NodeId id, const UExprBox*& next) {
    if (id == NO_NODE) return std::nullopt;
    return *next++;
}

// Turns a lambda's dictionary into the pattern that binds its variables. It recurses into nested
// dictionaries and hands the same hint list to each part, so slots index one list for the whole
// lambda.
ast::Located<UPattern> pattern_of(const ast::LamDict& dict, const NameHints& hints) {
    using D = ast::LamDict;
    using R = ast::Located<UPattern>;
    return std::visit(
        Overloaded{
            [&](const D::WriteTo& d) -> R {
                std::optional<ast::Located<ast::IrrelevantName>> hint;
                // The hint list may be shorter than the slots in use, and 0 marks a variable
                // without a name. With hints {7, 0}, slot 0 gets symbol 7, while slots 1 and 2 get
                // no hint.
                if (d.slot < hints.size() && hints[d.slot] != 0) {
                    hint = ast::located(ast::IrrelevantName{Symbol::from_id(hints[d.slot])});
                }
                return ast::located(UPattern(typename UPattern::BVar{d.slot, std::move(hint), {}}));
            },
            [](const D::Discard&) -> R { return ast::located(UPattern(typename UPattern::Tuple{{}, {}})); },
            // Destructured parts, whatever the container: the pattern is a tuple of the parts' patterns.
            [&]<typename T>(const T& d) -> R requires OneOf<T, D::Tensor, D::Jagged, D::Tuple> {
                std::vector<ast::PatternBox<UP>> parts;
                parts.reserve(d.dicts.size());
                for (const auto& sub : d.dicts) parts.emplace_back(pattern_of(sub, hints));
                return ast::located(UPattern(typename UPattern::Tuple{std::move(parts), {}}));
            },
        },
        dict.dict);
}

// The depth belongs to the key because a shared node can render differently under another number
// of binders. A variable with binder index 1 is local at depth 2, but at depth 1 it refers to a
// frame outside the rendered node.
struct Key {
    NodeId node;
    uint32_t depth;
    friend bool operator==(Key, Key) = default;
    template <typename H>
    friend H AbslHashValue(H h, Key k) {
        // Must combine the same fields that the equality compares, or equal keys could miss each
        // other in the map.
        return H::combine(std::move(h), k.node, k.depth);
    }
};

class Renderer {
public:
    Renderer(const IrModule& m, const BoundValues* env) : m_module(m), m_env(env) {}

    // Post-order walk. A node is visited once to schedule its children and again, when their
    // results are ready, to be built. For an application of f to x, the first visit records base 0
    // and schedules both, the results grow to [f, x], and the second visit replaces them with the
    // one application. The graph must be acyclic, as a node below itself at the same depth would
    // never finish.
    UExprBox run(NodeId root, uint32_t depth) {
        m_work.push_back(Work{root, depth, false});
        while (!m_work.empty()) {
            // A copy, not a reference, since push_children appends to m_work and may move its
            // elements.
            Work w = m_work.back();
            // A finished node still pushes its expression, so a parent that uses the same child
            // twice finds two results, one for each position.
            if (auto it = m_done.find(Key{w.node, w.depth}); it != m_done.end()) {
                m_work.pop_back();
                m_results.push_back(it->second);
                continue;
            }
            if (!w.entered) {
                // The flag and the base go into the stack entry itself, not the copy, and before
                // push_children, while this entry is still the top one. The second visit reads
                // them back from there.
                m_work.back().entered = true;
                m_work.back().base = static_cast<uint32_t>(m_results.size());
                push_children(w.node, w.depth);
                continue;
            }
            m_work.pop_back();
            // Points into m_results, so it is valid only until that vector changes. The build has
            // to finish before the resize below drops the children.
            const UExprBox* kids = m_results.data() + w.base;
            UExprBox e = build(w.node, w.depth, kids);
            m_results.resize(w.base);
            // Pushed by copy first, then moved into the map, since both the parent and later
            // visits need the expression.
            m_results.push_back(e);
            m_done.emplace(Key{w.node, w.depth}, std::move(e));
        }
        return m_results.back();
    }

private:
    // `base` is the size of m_results at the first visit, so the node's children start at that
    // index. It means nothing until `entered` is set.
    struct Work {
        NodeId node;
        uint32_t depth;
        bool entered;
        uint32_t base = 0;
    };

    void child(NodeId id, uint32_t depth) { m_pending.push_back(Work{id, depth, false}); }
    void range(uint32_t start, uint32_t len, uint32_t depth) {
        for (NodeId id : m_module.children(ChildRange{start, len})) child(id, depth);
    }

    //! Schedules the children in order; the work stack is last in, first out.
    void push_children(NodeId id, uint32_t d) {
        // The order of children chosen here is the order in which build reads them from `k`, so
        // the two switches must change together. A kind that matches no case schedules nothing,
        // and build then throws for it.
        const IrNode& n = m_module.node(id);
        m_pending.clear();
        switch (n.kind) {
            case IrNodeKind::Literal:
            case IrNodeKind::FVar:
            case IrNodeKind::BVar:
            case IrNodeKind::IterCategoryLabels:
            case IrNodeKind::CategoryLabelCount: break;
            case IrNodeKind::Tuple:
            // For a dictionary the length counts keys and values together, laid out alternately.
            case IrNodeKind::Dict: range(n.w1(), n.w2(), d); break;
            case IrNodeKind::List: range(n.w2(), n.w3(), d); break;
            case IrNodeKind::Slice:
                for (uint32_t w : {n.w1(), n.w2(), n.w3()}) {
                    if (w != NO_NODE) child(w, d);
                }
                break;
            case IrNodeKind::Subscript: child(n.w1(), d), range(n.w3(), n.w4(), d); break;
            // The only case that raises the depth, since the lambda's body stands under one more
            // binder.
            case IrNodeKind::Lam: child(n.w1(), d + 1); break;
            case IrNodeKind::GenArray: child(n.w1(), d), range(n.w2(), n.w3(), d); break;
            case IrNodeKind::App:
            case IrNodeKind::BinaryNumericScalar:
            case IrNodeKind::BinaryNumeric:
            case IrNodeKind::BinaryLogical:
            case IrNodeKind::Compare:
            case IrNodeKind::Map:
            case IrNodeKind::Filter:
            case IrNodeKind::FlatMap:
            case IrNodeKind::Roll:
            case IrNodeKind::GenDict:
            case IrNodeKind::RangeFromTo: child(n.w1(), d), child(n.w2(), d); break;
            case IrNodeKind::RangeFromToStep: child(n.w1(), d), child(n.w2(), d), child(n.w3(), d); break;
            case IrNodeKind::ShapeQuery:
            case IrNodeKind::UnaryNumericScalar:
            case IrNodeKind::UnaryNumeric:
            case IrNodeKind::UnaryLogical:
            case IrNodeKind::NumericFold:
            case IrNodeKind::FoldTensorLike:
            case IrNodeKind::Rows:
            case IrNodeKind::Indices:
            case IrNodeKind::Enumerate:
            case IrNodeKind::NDEnumerate:
            case IrNodeKind::ToStream:
            case IrNodeKind::Unique:
            case IrNodeKind::DictOp:
            case IrNodeKind::RangeTo: child(n.w1(), d); break;
        }
        // Pushed backwards so that the first child is popped first and its result lands at `base`.
        // Children [a, b, c] are pushed as c, b, a.
        for (size_t i = m_pending.size(); i-- > 0;) m_work.push_back(m_pending[i]);
    }

    // Takes the next `len` results and moves `next` past them. A length of 0 gives an empty list.
    std::vector<UExprBox> list(const UExprBox*& next, uint32_t len) {
        std::vector<UExprBox> out(next, next + len);
        next += len;
        return out;
    }

    UExprBox bound_var(const IrNode& n, uint32_t depth) {
        // An index below the depth names a binder inside the rendered expression, and the variable
        // stays as it is. Otherwise the depth is subtracted to count frames from the environment's
        // innermost one: index 3 at depth 1 asks for frame 2. The check comes first, so the
        // subtraction cannot wrap.
        ast::BoundVar v{n.w1(), n.w2()};
        if (v.binder_index < depth) return bx(UE::BVar{v, {}});
        if (m_env) {
            if (auto quoted = m_env->quote(v.binder_index - depth, v.var_offset)) return *quoted;
        }
        return bx(UE::FVar{Symbol("<unbound variable>"), {}});
    }

    // Builds one node from its finished children, with `k[0]` the first one scheduled by
    // push_children. Scalar and general variants of an operator give the same expression, as the
    // untyped form does not tell them apart.
    UExprBox build(NodeId id, uint32_t d, const UExprBox* k) {
        const IrNode& n = m_module.node(id);
        const SideTables& t = m_module.side_tables();
        switch (n.kind) {
            case IrNodeKind::Literal: return bx(UE::Literal{ast::located(literal(n)), {}});
            case IrNodeKind::FVar: return bx(UE::FVar{Symbol::from_id(n.w1()), {}});
            case IrNodeKind::BVar: return bound_var(n, d);
            case IrNodeKind::Tuple: return bx(UE::Tuple{list(k, n.w2()), {}});
            case IrNodeKind::List: return bx(UE::List{list(k, n.w3()), {}});
            case IrNodeKind::Dict: {
                ast::DictMap<UP> entries(n.w2() / 2);
                // Steps over key and value pairs: a length of 4 inserts (k[0], k[1]) and (k[2],
                // k[3]).
                for (uint32_t i = 0; i + 1 < n.w2(); i += 2) entries.insert(k[i], k[i + 1]);
                return bx(UE::Dict{std::move(entries), {}});
            }
            case IrNodeKind::Slice: {
                const UExprBox* next = k;
                ast::SliceSpec<UP> spec;
                spec.start = opt_child(n.w1(), next);
                spec.stop = opt_child(n.w2(), next);
                spec.step = opt_child(n.w3(), next);
                return bx(UE::Slice{ast::located(std::move(spec)), {}});
            }
            case IrNodeKind::Subscript: {
                // Result 0 is the subscripted value, so the index list starts at 1.
                const UExprBox* next = k + 1;
                return bx(UE::Subscript{k[0], ast::located(list(next, n.w4())), {}});
            }
            case IrNodeKind::Lam:
                // `k[0]` is the body, already rendered one level deeper. The pattern comes from
                // two side tables, the dictionary for its shape and the hints for its names.
                return bx(UE::Lam{pattern_of(t.lam_dicts.get(n.w2()), t.name_hints.get(n.w4())), std::nullopt, k[0], {}});
            case IrNodeKind::App: return bx(UE::App{k[0], k[1], {}});
            case IrNodeKind::IterCategoryLabels: return bx(UE::IterCategoryLabels{Symbol::from_id(n.w1()), {}});
            case IrNodeKind::CategoryLabelCount: return bx(UE::CategoryLabelCount{Symbol::from_id(n.w1()), {}});
            case IrNodeKind::ShapeQuery: {
                // The third word selects the form: 1 asks for the length at the axis in the fourth
                // word, anything else for the whole shape.
                ast::ShapeOp op = n.w3() == 1 ? ast::ShapeOp::len_at(n.w4()) : ast::ShapeOp::shape();
                return bx(UE::OverloadedShapeOp{ast::located(std::move(op)), k[0], {}});
            }
            case IrNodeKind::UnaryNumericScalar:
            case IrNodeKind::UnaryNumeric:
                // The operator is stored as a bare number and cast back unchecked, here and in the
                // cases below, so the numbering of these enums must match what was stored in the
                // node.
                return bx(UE::OverloadedUnaryNumeric{ast::located(static_cast<ast::UnaryNumericOp>(n.op)), k[0], {}});
            case IrNodeKind::UnaryLogical:
                return bx(UE::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), k[0], {}});
            case IrNodeKind::BinaryNumericScalar:
            case IrNodeKind::BinaryNumeric:
                return bx(UE::OverloadedBinaryNumeric{ast::located(static_cast<ast::BinaryNumericOp>(n.op)), k[0], k[1], {}});
            case IrNodeKind::BinaryLogical:
                return bx(UE::OverloadedBinaryLogical{ast::located(static_cast<ast::BinaryLogicalOp>(n.op)), k[0], k[1], {}});
            case IrNodeKind::Compare:
                return bx(UE::OverloadedComparison{
                    ast::Comparison<UP>{ast::located(static_cast<ast::ComparisonOp>(n.op)), k[0], k[1], {}}});
            case IrNodeKind::NumericFold:
                return bx(UE::OverloadedNumericFold{ast::located(static_cast<ast::OverloadedFoldOp>(n.op)), k[0], {}});
            case IrNodeKind::FoldTensorLike: {
                // Axes are listed only for a partial fold. Any other fold leaves them unset, which
                // differs from a partial fold whose list is empty.
                std::optional<std::vector<ast::Located<uint64_t>>> axes;
                const auto& dict = t.fold_tensor_like_dicts.get(n.w2());
                if (const auto* partial = std::get_if<ast::PartialTensorFoldDict>(&dict.dict)) {
                    axes.emplace();
                    for (uint64_t a : partial->folded_axes) axes->push_back(ast::located(a));
                }
                return bx(UE::FoldTensorLike{ast::located(static_cast<ast::OverloadedFoldOp>(n.op)), k[0],
                                             std::move(axes), {}});
            }
            case IrNodeKind::Map: return bx(UE::Map{k[0], k[1], {}});
            case IrNodeKind::Filter: return bx(UE::Filter{k[0], k[1], {}});
            case IrNodeKind::FlatMap: return bx(UE::FlatMap{k[0], k[1], {}});
            case IrNodeKind::Roll: {
                std::optional<uint64_t> axis;
                // The separate flag keeps a roll along axis 0 distinct from a roll with no axis
                // given.
                if (n.w3() == 1) axis = n.w4();
                return bx(UE::Roll{k[0], k[1], axis, {}});
            }
            case IrNodeKind::Rows: return bx(UE::Rows{k[0], {}});
            case IrNodeKind::Indices: return bx(UE::Indices{k[0], {}});
            case IrNodeKind::Enumerate: return bx(UE::Enumerate{k[0], {}});
            case IrNodeKind::NDEnumerate: return bx(UE::NDEnumerate{k[0], {}});
            case IrNodeKind::ToStream: return bx(UE::ToStream{k[0], {}});
            case IrNodeKind::Unique: return bx(UE::Unique{k[0], {}});
            case IrNodeKind::DictOp: return bx(UE::DictOp{ast::located(static_cast<ast::DictOpKind>(n.op)), k[0], {}});
            case IrNodeKind::GenArray: {
                const UExprBox* next = k + 1;
                return bx(UE::GenArray{k[0], list(next, n.w3()), {}});
            }
            case IrNodeKind::GenDict: return bx(UE::GenDict{k[0], k[1], {}});
            case IrNodeKind::RangeTo: return bx(UE::Range{ast::RangeSpec<UP>{typename ast::RangeSpec<UP>::To{k[0]}}, {}});
            case IrNodeKind::RangeFromTo:
                return bx(UE::Range{ast::RangeSpec<UP>{typename ast::RangeSpec<UP>::FromTo{k[0], k[1]}}, {}});
            case IrNodeKind::RangeFromToStep:
                return bx(UE::Range{ast::RangeSpec<UP>{typename ast::RangeSpec<UP>::FromToStep{k[0], k[1], k[2]}}, {}});
        }
        throw InternalError("internal error: unknown IR node kind");
    }

    ast::AstLiteral<UP> literal(const IrNode& n) const {
        using L = ast::AstLiteral<UP>;
        switch (n.literal_kind()) {
            case IrLiteralKind::Integer: return L(L::Integer{ast::located(n.literal_int()), {}});
            case IrLiteralKind::Float: return L(L::Float{ast::located(n.literal_float()), {}});
            case IrLiteralKind::Bool: return L(L::Bool{ast::located(n.literal_bool()), {}});
            case IrLiteralKind::String:
                // A string literal holds only an id, and its text is copied out of the module's
                // string table.
                return L(L::String{ast::located(std::string(m_module.side_tables().strings.get(n.w3()))), {}});
        }
        throw InternalError("internal error: unknown IR literal kind");
    }

    // Held by reference, so the module must outlive the renderer.
    const IrModule& m_module;
    const BoundValues* m_env;
    std::vector<Work> m_work;
    // Scratch list of push_children, cleared on each call and kept as a member so its storage is
    // reused.
    std::vector<Work> m_pending;
    std::vector<UExprBox> m_results;
    FlatHashMap<Key, UExprBox> m_done;
};

}  // namespace

// A nonzero depth treats that many enclosing binders as part of the result. At depth 1, a variable
// with index 0 stays a bound variable and is not looked up in `env`.
UExprBox ir_node_to_expr(const IrModule& module, NodeId node, uint32_t depth, const BoundValues* env) {
    return Renderer(module, env).run(node, depth);
}

std::string format_ir_node(const IrModule& module, NodeId node, const BoundValues* env) {
    UExprBox e = ir_node_to_expr(module, node, 0, env);
    ast::StringSink sink;
    // Printing goes to a string in memory, so a failure is reported as an internal error and no
    // partial text is returned.
    if (!ast::print_expr(e->inner, ast::PrintContext(), sink).ok()) {
        throw InternalError("internal error: a Display implementation returned an error unexpectedly");
    }
    return sink.take();
}

}  // namespace tovelin::compiler::ir
