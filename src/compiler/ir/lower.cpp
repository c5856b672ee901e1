// compiler/ir/lower.cpp - typed expressions to IR nodes and occurrences, with an explicit stack.
#include "compiler/ir/lower.h"

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "common/visit.h"

namespace tovelin::compiler::ir {

namespace {

using TP = ast::TypedPhase;
using TE = ast::AstExpr<TP>;
//! A child to lower, and whether its box is held elsewhere too (then it may be met again).
struct Child {
    // Borrowed from the expression tree, which must outlive the lowering.
    const TLocatedExpr* expr;
    // When false, lowering skips both looking the expression up and remembering its result.
    bool shared;
};
using ChildList = absl::InlinedVector<Child, 4>;

uint32_t low32(uint64_t v) { return static_cast<uint32_t>(v); }

// A signature gets no node and no occurrence of its own. Nested signatures are peeled until
// another kind of expression is reached, and it is that expression's source span that is recorded.
const TLocatedExpr& strip_sig(const TLocatedExpr& e) {
    const TLocatedExpr* cur = &e;
    while (const auto* sig = cur->inner.get_if<TE::Sig>()) cur = sig->body.get();
    return *cur;
}

//! The children of a node, in the order they are lowered.
struct CollectChildren {
    ChildList& out;
    // A use count above 1 means that something else holds the same box. The count is that of the
    // box the parent holds, before signatures are stripped.
    void add(const TExprBox& b) { out.push_back(Child{b.get(), b.shared().use_count() > 1}); }
    void add_all(const std::vector<TExprBox>& xs) {
        for (const auto& x : xs) add(x);
    }

    void operator()(const TE::Literal&) {}
    void operator()(const TE::FVar&) {}
    void operator()(const TE::BVar&) {}
    // std::visit needs a case for this alternative too, though lower_node strips signatures before
    // it visits.
    void operator()(const TE::Sig&) {
        throw InternalError("internal error: entered unreachable code: Sig is handled before opening an occurrence frame");
    }
    void operator()(const TE::Tuple& n) { add_all(n.components); }
    void operator()(const TE::List& n) { add_all(n.elements); }
    // Keys and values alternate in one flat list: two entries give k1, v1, k2, v2, so the range
    // stored in the Dict node is twice as long as the entry list.
    void operator()(const TE::Dict& n) {
        for (const auto& [k, v] : n.entries) {
            add(k);
            add(v);
        }
    }
    // An absent part adds nothing, so the list alone does not tell which parts are there.
    // BuildNode repeats the same three tests in the same order to assign the ids.
    void operator()(const TE::Slice& n) {
        const auto& s = n.spec.inner;
        if (s.start) add(*s.start);
        if (s.stop) add(*s.stop);
        if (s.step) add(*s.step);
    }
    void operator()(const TE::Lam& n) { add(n.body); }
    void operator()(const TE::App& n) { add(n.lhs), add(n.rhs); }
    void operator()(const TE::IterCategoryLabels&) {}
    void operator()(const TE::CategoryLabelCount&) {}
    void operator()(const TE::OverloadedShapeOp& n) { add(n.arg); }
    void operator()(const TE::OverloadedUnaryNumeric& n) { add(n.arg); }
    void operator()(const TE::OverloadedUnaryLogical& n) { add(n.arg); }
    void operator()(const TE::OverloadedBinaryLogical& n) { add(n.lhs), add(n.rhs); }
    void operator()(const TE::OverloadedBinaryNumeric& n) { add(n.lhs), add(n.rhs); }
    void operator()(const TE::OverloadedComparison& n) { add(n.comparison.lhs), add(n.comparison.rhs); }
    void operator()(const TE::OverloadedNumericFold& n) { add(n.operand); }
    void operator()(const TE::FoldTensorLike& n) { add(n.arg); }
    void operator()(const TE::Map& n) { add(n.func), add(n.arg); }
    // The axis is not an expression to lower; BuildNode writes it straight into the node.
    void operator()(const TE::Roll& n) { add(n.array), add(n.offset); }
    void operator()(const TE::Filter& n) { add(n.predicate), add(n.operand); }
    void operator()(const TE::FlatMap& n) { add(n.func), add(n.arg); }
    void operator()(const TE::Rows& n) { add(n.array); }
    void operator()(const TE::Indices& n) { add(n.array); }
    void operator()(const TE::Enumerate& n) { add(n.operand); }
    void operator()(const TE::NDEnumerate& n) { add(n.operand); }
    // The body comes first, because BuildNode takes ids[0] as the body and everything after it as
    // the subscripts.
    void operator()(const TE::Subscript& n) {
        add(n.body);
        add_all(n.subscripts.inner);
    }
    void operator()(const TE::ToStream& n) { add(n.operand); }
    void operator()(const TE::Unique& n) { add(n.operand); }
    void operator()(const TE::DictOp& n) { add(n.dict); }
    // The three forms give one, two or three children, and BuildNode reads exactly that many ids
    // for the same form.
    void operator()(const TE::Range& n) {
        using R = ast::RangeSpec<TP>;
        std::visit(Overloaded{
                       [&](const R::To& s) { add(s.stop); },
                       [&](const R::FromTo& s) { add(s.start), add(s.stop); },
                       [&](const R::FromToStep& s) { add(s.start), add(s.stop), add(s.step); },
                   },
                   n.spec.spec);
    }
    // The function goes before the shape, so that the shape's ids are adjacent and can be stored
    // as one range starting at index 1.
    void operator()(const TE::GenArray& n) {
        add(n.func);
        add_all(n.shape);
    }
    void operator()(const TE::GenDict& n) { add(n.key_set), add(n.func); }
};

// The fifth word is fixed at 0, since Literal is the one kind that uses it and literals have their
// own constructors. Operator and auxiliary byte also start at 0.
IrNode make(IrNodeKind kind, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0, uint32_t w4 = 0) {
    IrNode n;
    n.kind = kind;
    n.w = {w1, w2, w3, w4, 0};
    return n;
}

// The operator is stored as its enum value in one byte and is part of the node's identity, so its
// enum has to fit in 8 bits.
template <typename Op>
IrNode make_op(IrNodeKind kind, Op op, uint32_t w1 = 0, uint32_t w2 = 0, uint32_t w3 = 0) {
    IrNode n = make(kind, w1, w2, w3);
    n.op = static_cast<uint8_t>(op);
    return n;
}

//! The node record of a lowered node, from its children's ids (in lowering
//! order); payloads are interned after the children, in the order the kinds list them.
struct BuildNode {
    IrModuleBuilder& b;
    // A view of lower_node's id stack, valid until that stack changes; a case must copy out what
    // it needs before it returns.
    std::span<const NodeId> ids;

    SideTables& tables() { return b.side_tables(); }
    // Copies part of the child ids into the shared buffer, or reuses an equal list already there.
    // A count of 0 gives the range (0, 0).
    ChildRange range(size_t from, size_t count) { return b.push_ir_children(ids.subspan(from, count)); }

    IrNode operator()(const TE::Literal& n) {
        using AL = ast::AstLiteral<TP>;
        return std::visit(Overloaded{
                              [](const AL::Integer& lit) { return literal_int_node(lit.value.inner); },
                              [](const AL::Float& lit) { return literal_float_node(lit.value.inner); },
                              [](const AL::Bool& lit) { return literal_bool_node(lit.value.inner); },
                              [&](const AL::String& lit) {
                                  // The text goes to a side table and the node keeps its id; the
                                  // other literal kinds carry their value in the node itself.
                                  return literal_string_node(tables().strings.intern_value(lit.value.inner));
                              },
                          },
                          n.literal.inner.node());
    }
    IrNode operator()(const TE::FVar& n) { return make(IrNodeKind::FVar, n.name.id()); }
    // The first word decides the free depth, as compute_free_depth reads it; the second matters
    // for identity alone.
    IrNode operator()(const TE::BVar& n) {
        return make(IrNodeKind::BVar, low32(n.index.binder_index), low32(n.index.var_offset));
    }
    IrNode operator()(const TE::Sig&) {
        throw InternalError("internal error: entered unreachable code: Sig is handled before opening an occurrence frame");
    }
    IrNode operator()(const TE::Tuple&) {
        ChildRange r = range(0, ids.size());
        return make(IrNodeKind::Tuple, r.start, r.len);
    }
    // The type is part of the identity: two lists with the same elements but different type ids
    // are different nodes, which also keeps empty lists of different types apart.
    IrNode operator()(const TE::List& n) {
        ChildRange r = range(0, ids.size());
        SideId type = tables().list_types.intern(n.ext.type_.shared());
        return make(IrNodeKind::List, type, r.start, r.len);
    }
    IrNode operator()(const TE::Dict&) {
        ChildRange r = range(0, ids.size());
        return make(IrNodeKind::Dict, r.start, r.len);
    }
    IrNode operator()(const TE::Slice& n) {
        const auto& s = n.spec.inner;
        // `next` moves on for parts that are present. With just a stop, ids holds one entry and
        // the node becomes (NO_NODE, ids[0], NO_NODE).
        size_t next = 0;
        uint32_t start = s.start ? ids[next++] : NO_NODE;
        uint32_t stop = s.stop ? ids[next++] : NO_NODE;
        uint32_t step = s.step ? ids[next++] : NO_NODE;
        return make(IrNodeKind::Slice, start, stop, step);
    }
    // The name hints take part in the node's identity, so two functions that differ in nothing but
    // their hints get different nodes.
    IrNode operator()(const TE::Lam& n) {
        SideId dict = tables().lam_dicts.intern(n.ext.dictionary.shared());
        auto vars = n.pattern.inner.collect_vars();
        NameHints hints;
        hints.reserve(vars.size());
        // An entry without a variable becomes 0, which keeps the hints aligned with the pattern: a
        // middle entry without one gives (id, 0, id) and arity 3.
        for (const auto& v : vars) hints.push_back(v ? v->inner.name.id() : 0);
        auto arity = static_cast<uint32_t>(vars.size());
        // Interned by content, as the list is built afresh here and has no shared object to be
        // recognised by.
        SideId hint_id = tables().name_hints.intern_value(std::move(hints));
        return make(IrNodeKind::Lam, ids[0], dict, arity, hint_id);
    }
    IrNode operator()(const TE::App&) { return make(IrNodeKind::App, ids[0], ids[1]); }
    IrNode operator()(const TE::IterCategoryLabels& n) { return make(IrNodeKind::IterCategoryLabels, n.name.id()); }
    IrNode operator()(const TE::CategoryLabelCount& n) { return make(IrNodeKind::CategoryLabelCount, n.name.id()); }
    IrNode operator()(const TE::OverloadedShapeOp& n) {
        SideId dict = tables().shape_query_dicts.intern(n.ext.dictionary.shared());
        // The third word says whether an axis follows, so that axis 0 (1, 0) differs from no axis
        // (0, 0).
        if (const auto* len_at = std::get_if<ast::ShapeOp::LenAt>(&n.op.inner.op)) {
            return make(IrNodeKind::ShapeQuery, ids[0], dict, 1, low32(len_at->axis.inner));
        }
        return make(IrNodeKind::ShapeQuery, ids[0], dict, 0);
    }
    IrNode operator()(const TE::OverloadedUnaryNumeric& n) {
        const auto& dict = *n.ext.dictionary;
        // A scalar operation needs no side-table entry: its dictionary comes down to one kind
        // value, which fits in the auxiliary byte.
        if (const auto* scalar = std::get_if<ast::UnaryNumericDict::Scalar>(&dict.dict)) {
            IrNode node = make_op(IrNodeKind::UnaryNumericScalar, n.op.inner, ids[0]);
            node.aux = static_cast<uint8_t>(scalar->kind);
            return node;
        }
        SideId id = tables().unary_numeric_dicts.intern(n.ext.dictionary.shared());
        return make_op(IrNodeKind::UnaryNumeric, n.op.inner, ids[0], id);
    }
    IrNode operator()(const TE::OverloadedUnaryLogical& n) {
        SideId id = tables().unary_logical_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::UnaryLogical, ids[0], id);
    }
    IrNode operator()(const TE::OverloadedBinaryLogical& n) {
        SideId id = tables().binary_logical_dicts.intern(n.ext.dictionary.shared());
        return make_op(IrNodeKind::BinaryLogical, n.op.inner, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::OverloadedBinaryNumeric& n) {
        // Here the scalar dictionary is not recorded at all; the operator and the two operands
        // alone identify the node.
        if (std::holds_alternative<ast::BinaryNumericDict::Scalar>(n.ext.dictionary->dict)) {
            return make_op(IrNodeKind::BinaryNumericScalar, n.op.inner, ids[0], ids[1]);
        }
        SideId id = tables().binary_numeric_dicts.intern(n.ext.dictionary.shared());
        return make_op(IrNodeKind::BinaryNumeric, n.op.inner, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::OverloadedComparison& n) {
        SideId id = tables().compare_dicts.intern(n.comparison.ext.dictionary.shared());
        return make_op(IrNodeKind::Compare, n.comparison.op.inner, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::OverloadedNumericFold& n) {
        SideId id = tables().numeric_fold_dicts.intern(n.ext.dictionary.shared());
        return make_op(IrNodeKind::NumericFold, n.op.inner, ids[0], id);
    }
    IrNode operator()(const TE::FoldTensorLike& n) {
        SideId id = tables().fold_tensor_like_dicts.intern(n.ext.dictionary.shared());
        return make_op(IrNodeKind::FoldTensorLike, n.op.inner, ids[0], id);
    }
    IrNode operator()(const TE::Map& n) {
        SideId id = tables().map_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::Map, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::Roll& n) {
        // Same encoding as in ShapeQuery: a 1 followed by the axis, or a 0 and no axis.
        if (n.axis) return make(IrNodeKind::Roll, ids[0], ids[1], 1, low32(*n.axis));
        return make(IrNodeKind::Roll, ids[0], ids[1], 0);
    }
    IrNode operator()(const TE::Filter& n) {
        SideId id = tables().filter_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::Filter, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::FlatMap& n) {
        SideId id = tables().flat_map_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::FlatMap, ids[0], ids[1], id);
    }
    IrNode operator()(const TE::Rows& n) {
        return make(IrNodeKind::Rows, ids[0], tables().rows_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::Indices& n) {
        return make(IrNodeKind::Indices, ids[0], tables().indices_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::Enumerate& n) {
        return make(IrNodeKind::Enumerate, ids[0], tables().enumerate_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::NDEnumerate& n) {
        return make(IrNodeKind::NDEnumerate, ids[0], tables().nd_enumerate_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::Subscript& n) {
        // Skips the body at index 0. Ids (9, 1, 2) give body 9 and a range holding 1 and 2, so a
        // length of 2. The body is there in any case, so the subtraction does not go below 0.
        ChildRange r = range(1, ids.size() - 1);
        SideId id = tables().subscript_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::Subscript, ids[0], id, r.start, r.len);
    }
    IrNode operator()(const TE::ToStream& n) {
        return make(IrNodeKind::ToStream, ids[0], tables().stream_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::Unique& n) {
        return make(IrNodeKind::Unique, ids[0], tables().unique_dicts.intern(n.ext.dictionary.shared()));
    }
    IrNode operator()(const TE::DictOp& n) { return make_op(IrNodeKind::DictOp, n.op.inner, ids[0]); }
    IrNode operator()(const TE::Range& n) {
        using Spec = ast::RangeSpec<TP>;
        if (std::holds_alternative<Spec::To>(n.spec.spec)) return make(IrNodeKind::RangeTo, ids[0]);
        if (std::holds_alternative<Spec::FromTo>(n.spec.spec)) return make(IrNodeKind::RangeFromTo, ids[0], ids[1]);
        // Reached for the one remaining form, which has start, stop and step, so three ids are
        // present.
        return make(IrNodeKind::RangeFromToStep, ids[0], ids[1], ids[2]);
    }
    // Ids (f, d1, d2) give the function f and a range of length 2. No dictionary is stored for
    // this kind.
    IrNode operator()(const TE::GenArray&) {
        ChildRange r = range(1, ids.size() - 1);
        return make(IrNodeKind::GenArray, ids[0], r.start, r.len);
    }
    IrNode operator()(const TE::GenDict& n) {
        // Uses the same side table as ToStream, so ids from both kinds refer to stream_dicts.
        SideId id = tables().stream_dicts.intern(n.ext.dictionary.shared());
        return make(IrNodeKind::GenDict, ids[0], ids[1], id);
    }
};

// An entry is handled twice: first to open its frame and push its children above it, then, once
// they are gone, to build its node from their ids.
struct Work {
    // Replaced by the expression without its signatures when the entry is entered.
    const TLocatedExpr* expr;
    uint32_t ids_base;  //!< where this node's children's ids start on the id stack
    bool entered;
    bool shared;  //!< its box is held more than once: its lowering is remembered
};

}  // namespace

// Walks the tree in post-order on a stack of its own, so a deeply nested expression does not use
// up the call stack. For an App of f to x, f is lowered first and then x, leaving (n0, n1) on the
// id stack; the App then replaces both with n2. An expression that is finished leaves exactly one
// id behind, and the parents rely on that.
LoweredRoot lower_node(IrModuleBuilder& builder, const TLocatedExpr& root) {
    OccurrenceBuilder& occ = builder.occurrences();
    std::vector<Work> work;
    std::vector<NodeId> ids;
    ChildList kids;
    // A sub-tree shared in memory is lowered once: interning would give its
    // node and its occurrence the same ids again.
    FlatHashMap<const TLocatedExpr*, LoweredRoot> lowered;
    // The root comes as a plain reference with no box to count, so it is not marked as shared.
    work.push_back(Work{&root, 0, false, false});
    LoweredRoot last;
    while (!work.empty()) {
        // The builder is the caller's own: an interrupted lowering leaves none behind.
        poll_interrupt();
        // A copy, because the pushes below may move the stack's storage and the entry itself is
        // overwritten or popped.
        Work item = work.back();
        if (!item.entered) {
            const TLocatedExpr& e = strip_sig(*item.expr);
            if (item.shared) {
                // Must come before the frame is opened: a repeated sub-tree pushes its id and
                // repeats its occurrence in place of a frame, so its parent still sees one result
                // for this child.
                if (auto it = lowered.find(&e); it != lowered.end()) {
                    work.pop_back();
                    ids.push_back(it->second.node);
                    occ.repeat_occurrence(it->second.occurrence);
                    last = it->second;
                    continue;
                }
            }
            // Opened before the children are lowered and closed by occurrence_frame once they are
            // done, so frames nest as the expressions do.
            occ.open_occurrence_frame();
            // Has to be written before the children are pushed, while this entry is still on top.
            // The current height of the id stack marks where its children's ids will begin.
            work.back() = Work{&e, static_cast<uint32_t>(ids.size()), true, item.shared};
            kids.clear();
            std::visit(CollectChildren{kids}, e.inner.node());
            // Pushed in reverse so that the first child is on top and is lowered first, which
            // leaves the ids in the order CollectChildren listed them.
            for (size_t i = kids.size(); i-- > 0;) work.push_back(Work{kids[i].expr, 0, false, kids[i].shared});
            continue;
        }
        work.pop_back();
        // Everything above ids_base was left by this node's children; for a leaf the span is
        // empty.
        std::span<const NodeId> child_ids(ids.data() + item.ids_base, ids.size() - item.ids_base);
        IrNode node = std::visit(BuildNode{builder, child_ids}, item.expr->inner.node());
        NodeId id = builder.intern_node(node);
        // The children's ids can go only now that the node is built, as child_ids points into this
        // vector. One id then takes their place.
        ids.resize(item.ids_base);
        ids.push_back(id);
        last = LoweredRoot{id, occ.occurrence_frame(id, item.expr->source_span)};
        // Keyed by the expression without signatures, the same address the lookup uses. The map
        // lives for a single call, during which the tree keeps these addresses valid.
        if (item.shared) lowered.emplace(item.expr, last);
    }
    // The root entry lies at the bottom of the stack and is finished last, so this is its result.
    return last;
}

// Wraps one lowering in an occurrence session, which must be finished before the module is frozen.
LoweredRoot lower_root(IrModuleBuilder& builder, const TLocatedExpr& expr) {
    OccurrenceBuilder& occ = builder.occurrences();
    occ.begin_lowering_session();
    LoweredRoot lowered = lower_node(builder, expr);
    OccurrenceId root = occ.finish_lowering_session();
    // The root occurrence is obtained in two ways, from the walk and from the session. A
    // difference means that frames and results got out of step.
    if (root != lowered.occurrence) {
        throw InternalError("internal error: lowered expression root disagrees with occurrence root (" +
                            std::to_string(root) + " != " + std::to_string(lowered.occurrence) + ")");
    }
    return lowered;
}

// Each expression has its own session, but they share the builder, so equal sub-expressions in
// different entries get the same node. Result i belongs to expression i, and an empty list gives
// an empty result.
std::vector<LoweredRoot> lower_expr_list(IrModuleBuilder& builder, std::span<const TExprBox> exprs) {
    std::vector<LoweredRoot> out;
    out.reserve(exprs.size());
    for (const auto& e : exprs) out.push_back(lower_root(builder, *e));
    return out;
}

LoweredModule lower_into_module(const TLocatedExpr& expr) {
    IrModuleBuilder builder;
    LoweredRoot root = lower_root(builder, expr);
    // Freezing moves the node array without renumbering it, so the node id in `root` remains valid
    // in the frozen module.
    return LoweredModule{IrModule::freeze(std::move(builder)), root};
}

}  // namespace tovelin::compiler::ir
