// protobuf/expr_reader.cpp - the expression graph reader and its node field decoding.
//
// Each node is rebuilt by a small plan made from its message: a sequence of
// steps, each a failure found in the node's own fields, a child to rebuild
// (or an absent optional child), or a conversion of children already rebuilt
// (axes from literal nodes, a lambda's pattern). Steps run in the order in
// which the node's fields are examined, so that of several faults the first
// one met is reported; a child that is not yet rebuilt suspends its parent's
// plan on an explicit stack until the child is done.
#include "protobuf/expr_reader.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "ast/decoded_nodes.h"
#include "ast/latex_node.h"
#include "ast/print.h"
#include "ast/well_scoped.h"

namespace tovelin::protobuf {
namespace {

using U = ast::UntypedPhase;
using ULit = ast::AstLiteral<U>;
using K = ExprKindIndex;

// The least budget any input gets is 262144 nodes. The per-byte rate overtakes it above 16384
// bytes, since 16384 * 16 = 262144.
constexpr uint64_t kMinNodes = uint64_t{1} << 18;
constexpr uint64_t kNodesPerByte = 16;

// Sums that would wrap stay at the largest value instead. Tree sizes need this: in a table where
// each tuple names the previous node twice, the sizes run 1, 3, 7 and so on, and pass 64 bits
// after some 64 nodes. A wrapped sum would look small and slip under the node budget.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    // Comparing against max - b keeps the test itself from overflowing.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// ---- field decoding -----------------------------------------------------------------------

Result<ast::LaTeXMetadata, DecodeError> decode_metadata(const LatexMetadata& m) {
    ast::LaTeXMetadata out;
    // The text is wrapped as a raw LaTeX node and is not parsed here.
    if (m.custom_latex) out.custom_latex = ast::LatexBox(ast::LatexNode{ast::LatexNode::Raw{*m.custom_latex}});
    if (m.set_style) {
        ast::SetStyle style;
        if (m.set_style->element)
            style.element = ast::LatexBox(ast::LatexNode{ast::LatexNode::Raw{*m.set_style->element}});
        // Wire enums count from 1, so a kind of 0 (a field left out) is refused here along with
        // unknown values. The conditional below may then treat everything that is not 1 as
        // Natural.
        if (m.set_style->kind != 1 && m.set_style->kind != 2)
            return Err(unspecified_variant("SetKind", "LatexMetadata.SetStyle"));
        style.kind = m.set_style->kind == 1 ? ast::SetKind::General : ast::SetKind::Natural;
        out.set_style = std::move(style);
    }
    for (int32_t v : m.subscript_styles) {
        // The range check must come before the cast: wire values 1 to 4 become enumerators 0 to 3,
        // and any other value would yield a style outside that range.
        if (v < 1 || v > 4) return Err(unspecified_variant("SubscriptStyle", "LatexMetadata"));
        out.subscript_styles.push_back(static_cast<ast::SubscriptStyle>(v - 1));
    }
    return out;
}

// The wire holds both number types in one unsigned 64-bit field, and `type` says how to read the
// bits: 1 as a signed integer, 2 as a double. The metadata goes both on the literal and on the
// expression around it.
Result<UExpr, DecodeError> number_literal(const NumberLit& n, const ast::LaTeXMetadata& meta) {
    if (n.type == 1) {
        // The cast keeps the bit pattern, so a field with all 64 bits set reads as -1.
        auto v = static_cast<int64_t>(n.value);
        return UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), meta})), meta});
    }
    if (n.type == 2) {
        // The bits are reinterpreted, not converted: 0x3FF0000000000000 becomes 1.0. Infinities
        // pass the check below, and only NaN is refused.
        double v = std::bit_cast<double>(n.value);
        if (std::isnan(v)) {
            return Err(DecodeError{ast::ConversionError{
                ast::ConversionError::CouldNotConvertValue{"the float `nan`", "a number a model can hold"}}});
        }
        return UExpr(UExpr::Literal{ast::located(ULit(ULit::Float{ast::located(v), meta})), meta});
    }
    return Err(unspecified_variant("type", "Literal.Number"));
}

//! A rebuilt pattern node as a lambda pattern; tuples of any depth without recursion.
Result<UPattern, DecodeError> expr_to_pattern(const UExpr& root) {
    // One pattern node in progress: `done` holds the components converted so far, and its size is
    // also the index of the next component to visit.
    struct Frame {
        const UExpr* expr;
        std::vector<ast::PatternBox<U>> done;
    };
    std::vector<Frame> stack{{&root, {}}};
    std::optional<UPattern> finished;
    while (true) {
        // This reference is valid only until the stack grows or shrinks. That is why the push
        // below is followed at once by `continue`, and the pop further down comes after the last
        // use of `top`.
        Frame& top = stack.back();
        std::optional<UPattern> leaf;
        if (const auto* f = top.expr->get_if<UExpr::FVar>()) {
            leaf = UPattern(UPattern::FVar{f->name, {}});
        } else if (const auto* b = top.expr->get_if<UExpr::BVar>()) {
            // The pattern takes only the variable offset from the node; the binder index is not
            // carried over.
            leaf = UPattern(UPattern::BVar{b->index.var_offset, std::nullopt, {}});
        } else if (const auto* t = top.expr->get_if<UExpr::Tuple>()) {
            // For a tuple (a, (b, c)) the outer frame pushes a, then the inner tuple, which pushes
            // b and c. Each finished component lands in its parent's `done`, and the parent is
            // looked at again until the counts match. An empty tuple matches at once and becomes
            // an empty pattern.
            if (top.done.size() < t->components.size()) {
                stack.push_back(Frame{&t->components[top.done.size()]->inner, {}});
                continue;
            }
            leaf = UPattern(UPattern::Tuple{std::move(top.done), {}});
        } else {
            // Only variables and tuples of them can form a pattern; any other expression fails the
            // whole conversion.
            return Err(invalid_message());
        }
        stack.pop_back();
        if (stack.empty()) {
            finished = std::move(leaf);
            break;
        }
        stack.back().done.emplace_back(ast::located(std::move(*leaf)));
    }
    return std::move(*finished);
}

//! The deprecated axis nodes: non-negative integer literals.
Result<std::vector<ast::Located<uint64_t>>, DecodeError> axes_from_exprs(std::span<const std::optional<UExprBox>> kids) {
    std::vector<ast::Located<uint64_t>> axes;
    for (const auto& k : kids) {
        // The dereference relies on each entry being a rebuilt child. An Absent step's empty entry
        // must not be handed to this function.
        const UExpr& e = (*k)->inner;
        const auto* lit = e.get_if<UExpr::Literal>();
        const auto* i = lit ? lit->literal.inner.get_if<ULit::Integer>() : nullptr;
        // Rejects anything but an integer literal, so a float 1.0 fails as well. Ruling out
        // negative values here is what makes the cast to unsigned below keep the value. The error
        // carries the printed expression.
        if (i == nullptr || i->value.inner < 0)
            return Err(DecodeError{DecodeError::InvalidAxisExpression{ast::to_string(e)}});
        axes.push_back(ast::located(static_cast<uint64_t>(i->value.inner)));
    }
    return axes;
}

// ---- plans --------------------------------------------------------------------------------

struct Step {
    // Fail ends the read with the frame's error. Child and Absent each append one entry to `kids`.
    // Axes and Pattern take entries off its end and store the converted form in the frame.
    enum class Op : uint8_t { Fail, Child, Absent, Axes, Pattern };
    Op op;
    uint64_t id = 0;  //!< Child: the node id; Axes: how many children before it are axes
};

// The state of one node between entering it and building it. Everything needed to resume is kept
// here, because a plan can be suspended at any Child step while that child gets a frame of its
// own.
struct Frame {
    uint64_t id;
    const ExprNode* msg;
    ast::LaTeXMetadata meta;
    std::vector<Step> steps;
    std::optional<DecodeError> failure;  //!< the error of the Fail step
    // Index of the next step. It is not advanced when a Child step suspends, so the same step runs
    // again and finds the child done.
    size_t pc = 0;
    // Results of the Child and Absent steps in plan order. An empty entry stands for an absent
    // optional child and keeps the later positions fixed.
    std::vector<std::optional<UExprBox>> kids;
    // Set only by an Axes step; it stays unset when a fold names its axes as plain numbers or not
    // at all.
    std::optional<std::vector<ast::Located<uint64_t>>> axes;
    std::optional<UPattern> pattern;
    uint64_t size = 1;             //!< nodes of the tree this node stands for, shared children counted per reference
    uint64_t last_child_size = 0;  //!< that count of the child read last
};

// Appends steps to a frame until the first failure, after which every call does nothing. The Fail
// step is therefore always the last one, and children planned before it are still rebuilt first,
// so an error inside them is reported in its place.
class PlanBuilder {
public:
    explicit PlanBuilder(Frame& f) : m_f(f) {}

    bool ok() const { return !m_f.failure; }
    void fail(DecodeError e) {
        if (!ok()) return;
        m_f.failure = std::move(e);
        m_f.steps.push_back(Step{Step::Op::Fail});
    }
    // A missing id becomes a Fail step naming the field. Whether the id points at a usable node is
    // decided later, when the step runs.
    void required(const std::optional<uint64_t>& id, const char* path) {
        if (!ok()) return;
        if (!id) return fail(missing_field(path, "ExprNode"));
        m_f.steps.push_back(Step{Step::Op::Child, *id});
    }
    // The Absent step matters as a placeholder: a slice with only a stop gives kids {none, stop,
    // none}, so the stop is still found at position 1.
    void optional(const std::optional<uint64_t>& id) {
        if (!ok()) return;
        m_f.steps.push_back(id ? Step{Step::Op::Child, *id} : Step{Step::Op::Absent});
    }
    void list(const std::vector<uint64_t>& ids) {
        if (!ok()) return;
        for (uint64_t id : ids) m_f.steps.push_back(Step{Step::Op::Child, id});
    }
    // Placed before the calls that add children, this reports a bad operator before any fault
    // inside the operands.
    void kind(bool valid, const char* enum_name, const char* message) {
        if (!valid) fail(unspecified_variant(enum_name, message));
    }
    void step(Step::Op op, uint64_t arg = 0) {
        if (ok()) m_f.steps.push_back(Step{op, arg});
    }

private:
    Frame& m_f;
};

// Checks a node's own fields and lists its children without visiting them. The order in which
// children are added here fixes the positions that build() reads, so the two switches must be
// changed together.
void plan(Frame& f) {
    PlanBuilder b(f);
    const ExprNode& n = *f.msg;
    // Metadata is mandatory on every node planned, even when it has nothing in it, and it is
    // examined before the kind.
    if (!n.latex) return b.fail(missing_field("latex", "ExprNode"));
    auto meta = decode_metadata(*n.latex);
    if (!meta.ok()) return b.fail(std::move(meta).error());
    f.meta = std::move(meta).value();
    const auto& v = n.kind.value;
    // The variant's index is used as the kind, so the alternatives of the message must stand in
    // the same order as the values of ExprKindIndex.
    switch (static_cast<K>(v.index())) {
        case K::Unset: return b.fail(missing_field("kind", "ExprNode"));
        case K::Literal: {
            const auto& lit = std::get<size_t(K::Literal)>(v).lit;
            if (!lit.has_value()) return b.fail(missing_field("Literal.lit", "ExprNode"));
            // Alternative 1 of the literal is the number. Its type is checked here, while its
            // value, such as a NaN, is only examined when the node is built.
            if (const auto* num = std::get_if<1>(&lit.value); num && num->type != 1 && num->type != 2)
                return b.fail(unspecified_variant("type", "Literal.Number"));
            return;
        }
        case K::FVar:
            if (!std::get<size_t(K::FVar)>(v).name) b.fail(missing_field("Fvar.name", "ExprNode"));
            return;
        case K::BVar: return;
        case K::Tuple: return b.list(std::get<size_t(K::Tuple)>(v).component_ids);
        case K::List: return b.list(std::get<size_t(K::List)>(v).element_ids);
        case K::Dict: {
            const auto& d = std::get<size_t(K::Dict)>(v);
            // Only paired entries are rebuilt.
            size_t pairs = std::min(d.keys.size(), d.values.size());
            // All keys come first, then all values. With 3 keys and 2 values, `pairs` is 2 and the
            // plan is key 0, key 1, value 0, value 1; the third key is dropped.
            b.list(std::vector<uint64_t>(d.keys.begin(), d.keys.begin() + pairs));
            b.list(std::vector<uint64_t>(d.values.begin(), d.values.begin() + pairs));
            return;
        }
        case K::Slice: {
            const auto& s = std::get<size_t(K::Slice)>(v);
            b.optional(s.start_id), b.optional(s.stop_id), b.optional(s.step_id);
            return;
        }
        case K::Lambda: {
            const auto& l = std::get<size_t(K::Lambda)>(v);
            b.required(l.body_id, "Lambda.body_id");
            // The pattern must be the last child before the Pattern step, which converts the last
            // entry of `kids` and checks the size of the child read last. The body stays behind as
            // child 0.
            b.required(l.pattern_id, "Lambda.pattern_id");
            b.step(Step::Op::Pattern);
            return;
        }
        case K::App: {
            const auto& a = std::get<size_t(K::App)>(v);
            b.required(a.left_id, "App.left_id"), b.required(a.right_id, "App.right_id");
            return;
        }
        case K::IterCategoryLabels:
            if (!std::get<size_t(K::IterCategoryLabels)>(v).label)
                b.fail(missing_field("IterCategoryLabels.name", "ExprNode"));
            return;
        case K::CategoryLabelCount:
            if (!std::get<size_t(K::CategoryLabelCount)>(v).label)
                b.fail(missing_field("CategoryLabelCount.name", "ExprNode"));
            return;
        case K::UnaryNumeric: {
            const auto& u = std::get<size_t(K::UnaryNumeric)>(v);
            b.kind(u.kind >= 1 && u.kind <= 21, "kind", "UnaryNumeric");
            b.required(u.operand_id, "UnaryNumeric.operand_id");
            return;
        }
        case K::UnaryLogical: {
            const auto& u = std::get<size_t(K::UnaryLogical)>(v);
            b.kind(u.kind == 1, "kind", "UnaryLogical");
            b.required(u.operand_id, "UnaryLogical.operand_id");
            return;
        }
        case K::BinaryNumeric: {
            const auto& o = std::get<size_t(K::BinaryNumeric)>(v);
            b.kind(o.kind >= 1 && o.kind <= 8, "kind", "BinaryNumeric");
            b.required(o.left_id, "BinaryNumeric.left_id"), b.required(o.right_id, "BinaryNumeric.right_id");
            return;
        }
        case K::BinaryLogical: {
            const auto& o = std::get<size_t(K::BinaryLogical)>(v);
            b.kind(o.kind >= 1 && o.kind <= 4, "kind", "BinaryLogical");
            b.required(o.left_id, "BinaryLogical.left_id"), b.required(o.right_id, "BinaryLogical.right_id");
            return;
        }
        case K::Comparison: {
            const auto& o = std::get<size_t(K::Comparison)>(v);
            b.kind(o.kind >= 1 && o.kind <= 6, "kind", "Comparison");
            b.required(o.left_id, "Comparison.left_id"), b.required(o.right_id, "Comparison.right_id");
            return;
        }
        case K::NumericFold: {
            const auto& o = std::get<size_t(K::NumericFold)>(v);
            b.kind(o.kind >= 1 && o.kind <= 4, "kind", "FoldKind");
            b.required(o.operand_id, "NumericFold.operand_id");
            return;
        }
        case K::TensorFold: {
            const auto& t = std::get<size_t(K::TensorFold)>(v);
            // Axes may be given as node ids or as plain numbers, but not both. This is checked
            // before any child is planned, so it is reported ahead of faults in the axis nodes.
            if (!t.axis_ids.empty() && !t.axes.empty()) return b.fail(DecodeError{DecodeError::ConflictingAxesFields{}});
            if (!t.axis_ids.empty()) {
                b.list(t.axis_ids);
                // The argument tells the step how many of the entries just added are axes. It
                // removes them again, leaving the operand planned below as the only child.
                b.step(Step::Op::Axes, t.axis_ids.size());
            }
            b.kind(t.kind >= 1 && t.kind <= 4, "kind", "FoldKind");
            b.required(t.operand_id, "TensorFold.operand_id");
            return;
        }
        case K::ArrayApplication: {
            const auto& a = std::get<size_t(K::ArrayApplication)>(v);
            b.kind(a.kind >= 1 && a.kind <= 3, "kind", "ArrayApplication");
            b.required(a.func_id, "ArrayApplication.func_id");
            b.required(a.operand_id, "ArrayApplication.operand_id");
            return;
        }
        case K::ArrayOp: {
            const auto& a = std::get<size_t(K::ArrayOp)>(v);
            b.kind(a.kind >= 1 && a.kind <= 4, "kind", "ArrayOp");
            b.required(a.operand_id, "ArrayOp.operand_id");
            return;
        }
        case K::Roll: {
            const auto& r = std::get<size_t(K::Roll)>(v);
            b.required(r.array_id, "Roll.array_id"), b.required(r.offset_id, "Roll.offset_id");
            return;
        }
        case K::LenAt: {
            const auto& l = std::get<size_t(K::LenAt)>(v);
            b.required(l.operand_id, "LenAt.operand_id");
            // Checked after the operand is planned, so a fault inside the operand is reported
            // before the missing axis.
            if (!l.axis) b.fail(missing_field("LenAt.axis", "ExprNode"));
            return;
        }
        case K::Subscript: {
            const auto& s = std::get<size_t(K::Subscript)>(v);
            b.required(s.body_id, "Subscript.body_id");
            b.list(s.subscript_ids);
            return;
        }
        case K::DictOp: {
            const auto& d = std::get<size_t(K::DictOp)>(v);
            b.kind(d.kind >= 1 && d.kind <= 3, "kind", "DictOp");
            b.required(d.dict_id, "DictOp.dict_id");
            return;
        }
        case K::Enumerate: return b.required(std::get<size_t(K::Enumerate)>(v).operand_id, "Enumerate.operand_id");
        case K::NdEnumerate:
            return b.required(std::get<size_t(K::NdEnumerate)>(v).operand_id, "NdEnumerate.operand_id");
        case K::Unique: return b.required(std::get<size_t(K::Unique)>(v).operand_id, "Unique.operand_id");
        case K::Range: {
            const auto& r = std::get<size_t(K::Range)>(v);
            b.optional(r.start_id);
            b.required(r.stop_id, "Range.stop_id");
            b.optional(r.step_id);
            // A step without a start has no form in the range node: build() would see no start and
            // lose the step.
            if (r.step_id && !r.start_id) b.fail(invalid_message());
            return;
        }
        case K::GenArray: {
            const auto& g = std::get<size_t(K::GenArray)>(v);
            b.required(g.func_id, "GenArray.func_id");
            b.list(g.shape_ids);
            return;
        }
        case K::GenDict: {
            const auto& g = std::get<size_t(K::GenDict)>(v);
            b.required(g.key_id, "GenDict.key_id"), b.required(g.func_id, "GenDict.func_id");
            return;
        }
    }
}

// ---- building nodes -----------------------------------------------------------------------

template <typename Op>
ast::Located<Op> op_at(int32_t wire) {
    // Relies on each operator enum counting from 0 in wire order, and on plan() having checked the
    // range: wire kind 1 becomes enumerator 0.
    return ast::located(static_cast<Op>(wire - 1));
}

ast::ComparisonOp comparison_op(int32_t wire) {
    // Indexed by wire kind minus 1, so kind 3 gives Lt. The table makes the mapping independent of
    // the order in which ComparisonOp declares its values.
    static constexpr ast::ComparisonOp kOps[] = {ast::ComparisonOp::Eql, ast::ComparisonOp::Neq,
                                                 ast::ComparisonOp::Lt,  ast::ComparisonOp::Gt,
                                                 ast::ComparisonOp::Leq, ast::ComparisonOp::Geq};
    return kOps[wire - 1];
}

//! The node of a finished plan; the children are in `f.kids` in plan order.
Result<UExpr, DecodeError> build(Frame& f) {
    const auto& v = f.msg->kind.value;
    ast::LaTeXMetadata& m = f.meta;
    // For children that the plan made required or listed; an optional one goes through `opt_kid`,
    // which passes the empty entry on.
    auto kid = [&f](size_t i) -> UExprBox { return *f.kids[i]; };
    auto kid_list = [&f](size_t from, size_t to) {
        std::vector<UExprBox> out;
        out.reserve(to - from);
        for (size_t i = from; i < to; ++i) out.push_back(*f.kids[i]);
        return out;
    };
    auto opt_kid = [&f](size_t i) { return f.kids[i]; };
    size_t n = f.kids.size();
    switch (static_cast<K>(v.index())) {
        case K::Unset: break;
        case K::Literal: {
            const auto& lit = std::get<size_t(K::Literal)>(v).lit.value;
            // This is the one field fault left to the building stage: a NaN comes back as an error
            // from here.
            if (const auto* num = std::get_if<1>(&lit)) return number_literal(*num, m);
            if (const auto* s = std::get_if<2>(&lit))
                return UExpr(UExpr::Literal{ast::located(ULit(ULit::String{ast::located(*s), m})), m});
            bool b = std::get<3>(lit);
            return UExpr(UExpr::Literal{ast::located(ULit(ULit::Bool{ast::located(b), m})), m});
        }
        case K::FVar: return UExpr(UExpr::FVar{Symbol(*std::get<size_t(K::FVar)>(v).name), m});
        case K::BVar: {
            const auto& b = std::get<size_t(K::BVar)>(v);
            // Either index may be left out of the message and then counts as 0.
            return UExpr(UExpr::BVar{ast::BoundVar{b.binder_index.value_or(0), b.var_offset.value_or(0)}, m});
        }
        case K::Tuple: return UExpr(UExpr::Tuple{kid_list(0, n), m});
        case K::List: return UExpr(UExpr::List{kid_list(0, n), m});
        case K::Dict: {
            ast::DictMap<U> entries(n / 2);
            // The keys fill the first half of the children and the values the second. With n = 4,
            // entry 1 pairs child 1 with child 3.
            for (size_t i = 0; i < n / 2; ++i) entries.insert(kid(i), kid(n / 2 + i));
            return UExpr(UExpr::Dict{std::move(entries), m});
        }
        case K::Slice:
            return UExpr(UExpr::Slice{ast::located(ast::SliceSpec<U>{opt_kid(0), opt_kid(1), opt_kid(2)}), m});
        // The Pattern step has already taken the pattern off `kids`, so child 0 is the body and
        // the pattern comes from the frame.
        case K::Lambda: return UExpr(UExpr::Lam{ast::located(std::move(*f.pattern)), std::nullopt, kid(0), m});
        case K::App: return UExpr(UExpr::App{kid(0), kid(1), m});
        case K::IterCategoryLabels:
            return UExpr(UExpr::IterCategoryLabels{Symbol(*std::get<size_t(K::IterCategoryLabels)>(v).label), m});
        case K::CategoryLabelCount:
            return UExpr(UExpr::CategoryLabelCount{Symbol(*std::get<size_t(K::CategoryLabelCount)>(v).label), m});
        case K::UnaryNumeric:
            return UExpr(UExpr::OverloadedUnaryNumeric{
                op_at<ast::UnaryNumericOp>(std::get<size_t(K::UnaryNumeric)>(v).kind), kid(0), m});
        case K::UnaryLogical:
            return UExpr(UExpr::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), kid(0), m});
        case K::BinaryNumeric:
            return UExpr(UExpr::OverloadedBinaryNumeric{
                op_at<ast::BinaryNumericOp>(std::get<size_t(K::BinaryNumeric)>(v).kind), kid(0), kid(1), m});
        case K::BinaryLogical:
            return UExpr(UExpr::OverloadedBinaryLogical{
                op_at<ast::BinaryLogicalOp>(std::get<size_t(K::BinaryLogical)>(v).kind), kid(0), kid(1), m});
        case K::Comparison: {
            ast::Comparison<U> c =
                ast::new_comparison(comparison_op(std::get<size_t(K::Comparison)>(v).kind), kid(0), kid(1));
            // new_comparison takes no metadata, so it is set afterwards.
            c.ext = std::move(m);
            return UExpr(UExpr::OverloadedComparison{std::move(c)});
        }
        case K::NumericFold:
            return UExpr(UExpr::OverloadedNumericFold{
                op_at<ast::OverloadedFoldOp>(std::get<size_t(K::NumericFold)>(v).kind), kid(0), m});
        case K::TensorFold: {
            const auto& t = std::get<size_t(K::TensorFold)>(v);
            std::optional<std::vector<ast::Located<uint64_t>>> axes = std::move(f.axes);
            // Plain axis numbers are used only when no Axes step ran. With neither form present
            // `axes` stays unset, which is distinct from an empty list.
            if (!axes && !t.axes.empty()) {
                axes.emplace();
                for (uint64_t a : t.axes) axes->push_back(ast::located(a));
            }
            return UExpr(UExpr::FoldTensorLike{op_at<ast::OverloadedFoldOp>(t.kind), kid(n - 1), std::move(axes), m});
        }
        case K::ArrayApplication: {
            int32_t k = std::get<size_t(K::ArrayApplication)>(v).kind;
            // Wire kinds 1, 2 and 3 are map, flat map and filter. The last branch needs no test
            // because plan() admits only 1 to 3.
            UExpr e = k == 1 ? ast::new_map(kid(0), kid(1)) : k == 2 ? ast::new_flat_map(kid(0), kid(1))
                                                                      : ast::new_filter(kid(0), kid(1));
            return ast::with_metadata(std::move(e), std::move(m));
        }
        case K::ArrayOp: {
            int32_t k = std::get<size_t(K::ArrayOp)>(v).kind;
            UExpr e = k == 1   ? ast::new_shape(kid(0))
                      : k == 2 ? ast::new_rows(kid(0))
                      : k == 3 ? ast::new_indices(kid(0))
                               : ast::new_to_stream(kid(0));
            return ast::with_metadata(std::move(e), std::move(m));
        }
        case K::Roll: return UExpr(UExpr::Roll{kid(0), kid(1), std::get<size_t(K::Roll)>(v).axis, m});
        case K::LenAt:
            return UExpr(UExpr::OverloadedShapeOp{
                ast::located(ast::ShapeOp::len_at(*std::get<size_t(K::LenAt)>(v).axis)), kid(0), m});
        // Child 0 is the subscripted expression and the rest are the subscripts in wire order.
        case K::Subscript: return UExpr(UExpr::Subscript{kid(0), ast::located(kid_list(1, n)), m});
        case K::DictOp:
            return UExpr(UExpr::DictOp{op_at<ast::DictOpKind>(std::get<size_t(K::DictOp)>(v).kind), kid(0), m});
        case K::Enumerate: return UExpr(UExpr::Enumerate{kid(0), m});
        case K::NdEnumerate: return UExpr(UExpr::NDEnumerate{kid(0), m});
        case K::Unique: return UExpr(UExpr::Unique{kid(0), m});
        case K::Range: {
            using RS = ast::RangeSpec<U>;
            // The positions hold even with parts missing: start is 0, stop is 1 and step is 2. No
            // start means an upper bound alone, and plan() has already refused a step in that
            // case.
            auto start = opt_kid(0), step = opt_kid(2);
            if (!start) return UExpr(UExpr::Range{RS{typename RS::To{kid(1)}}, m});
            if (!step) return UExpr(UExpr::Range{RS{typename RS::FromTo{*start, kid(1)}}, m});
            return UExpr(UExpr::Range{RS{typename RS::FromToStep{*start, kid(1), *step}}, m});
        }
        case K::GenArray: return UExpr(UExpr::GenArray{kid(0), kid_list(1, n), m});
        case K::GenDict: return UExpr(UExpr::GenDict{kid(0), kid(1), m});
    }
    // Reached only for an unset kind, which plan() turns into a Fail step, so a frame of that kind
    // ends the read before it is built.
    throw InternalError("internal error: entered unreachable code: invalid Kind tag: 0");
}

// ---- the walk -----------------------------------------------------------------------------

class GraphReader {
public:
    // The reader keeps references to the node table and the budget, so both must outlive it. The
    // per-node vectors are sized once and indexed by node id.
    GraphReader(const Expr& e, const NodeBudget& budget)
        : m_budget(budget),
          m_nodes(e.expr_nodes), m_state(e.expr_nodes.size(), State::Fresh), m_built(e.expr_nodes.size()),
          m_size(e.expr_nodes.size(), 0) {}

    Result<UExprBox, DecodeError> run(uint64_t root) {
        // The root id comes from the message, and enter() indexes the table without a check of its
        // own.
        if (root >= m_nodes.size()) return Err(invalid_reference(root));
        enter(root);
        while (!m_stack.empty()) {
            // Stays valid for the whole inner loop, since running steps never changes m_stack.
            Frame& f = m_stack.back();
            bool suspended = false;
            while (f.pc < f.steps.size() && !suspended) {
                const Step& s = f.steps[f.pc];
                switch (s.op) {
                    case Step::Op::Fail: return Err(std::move(*f.failure));
                    case Step::Op::Absent:
                        f.kids.emplace_back(std::nullopt);
                        ++f.pc;
                        break;
                    case Step::Op::Child: {
                        if (s.id >= m_nodes.size()) return Err(invalid_reference(s.id));
                        // Nodes are written children first: a reference to the node
                        // itself or to a later one (which is how a cycle starts) is refused.
                        if (s.id >= f.id) return Err(invalid_reference(s.id));
                        // A child that is not Fresh is always Done here. Ids strictly decrease
                        // going up the stack, so a child, whose id is lower than its parent's,
                        // cannot be one of the open frames.
                        if (m_state[s.id] == State::Fresh) {
                            suspended = true;
                            break;
                        }
                        f.kids.emplace_back(m_built[s.id]);
                        // A child named twice is rebuilt once but adds its size twice: a tuple
                        // naming a literal two times has size 1 + 1 + 1 = 3.
                        f.size = saturating_add(f.size, m_size[s.id]);
                        f.last_child_size = m_size[s.id];
                        ++f.pc;
                        break;
                    }
                    case Step::Op::Axes: {
                        // Takes the last `s.id` children, which plan() placed directly before this
                        // step.
                        auto axes = axes_from_exprs(std::span(f.kids).last(s.id));
                        if (!axes.ok()) return Err(std::move(axes).error());
                        f.axes = std::move(axes).value();
                        f.kids.resize(f.kids.size() - s.id);
                        ++f.pc;
                        break;
                    }
                    case Step::Op::Pattern: {
                        // A pattern is converted as a tree: one standing for more nodes than
                        // the read may rebuild (a table doubling a tuple) is refused first.
                        if (!m_budget.allows(f.last_child_size)) return Err(invalid_message());
                        auto p = expr_to_pattern((*f.kids.back())->inner);
                        if (!p.ok()) return Err(std::move(p).error());
                        f.pattern = std::move(p).value();
                        f.kids.pop_back();
                        ++f.pc;
                        break;
                    }
                }
            }
            if (suspended) {
                // `f` may move when the stack grows: take the id first.
                uint64_t child = f.steps[f.pc].id;
                // The new frame must run to its end before this one continues, with the same Child
                // step then finding the child Done.
                enter(child);
                continue;
            }
            // Counts each table node once, before it is built, against what is left of the budget.
            // The budget itself is not reduced here.
            if (!m_budget.allows(++m_rebuilt)) return Err(invalid_message());
            auto node = build(f);
            if (!node.ok()) return Err(std::move(node).error());
            // Copied out because popping the stack destroys the frame behind `f`.
            uint64_t id = f.id;
            m_built[id] = ast::box(std::move(node).value());
            m_size[id] = f.size;
            m_state[id] = State::Done;
            m_stack.pop_back();
        }
        // The nodes that the root does not reach are never rebuilt, but they too must
        // name only earlier nodes.
        for (uint64_t id = 0; id < m_nodes.size(); ++id) {
            // Nodes marked Done had their references checked as their steps ran.
            if (m_state[id] == State::Done) continue;
            Frame unused;
            unused.id = id;
            unused.msg = &m_nodes[id];
            plan(unused);
            for (const Step& s : unused.steps) {
                // Only references are examined: a faulty field in an unreached node is not
                // reported, and it cuts the plan short so that references after it are not looked
                // at. As `id` is below the table size, this test also covers ids beyond the table.
                if (s.op == Step::Op::Child && s.id >= id) return Err(invalid_reference(s.id));
            }
        }
        return m_built[root];
    }

    //! The table nodes rebuilt: each once, however often it is named.
    uint64_t rebuilt() const { return m_rebuilt; }

private:
    enum class State : uint8_t { Fresh, Open, Done };

    // Starts a node: plans it and pushes its frame. The caller must have checked the id against
    // the table, and any reference into m_stack is invalid afterwards.
    void enter(uint64_t id) {
        m_state[id] = State::Open;
        Frame f;
        f.id = id;
        f.msg = &m_nodes[id];
        plan(f);
        m_stack.push_back(std::move(f));
    }

    const NodeBudget& m_budget;
    const std::vector<ExprNode>& m_nodes;
    std::vector<State> m_state;
    // Entries hold a rebuilt node only once their state is Done.
    std::vector<UExprBox> m_built;
    uint64_t m_rebuilt = 0;
    //! Per node, the nodes of the tree it stands for (shared children counted per reference).
    std::vector<uint64_t> m_size;
    // Holds the path from the root to the node in progress, so a deeply nested expression uses
    // heap memory here and not the call stack.
    std::vector<Frame> m_stack;
};

}  // namespace

// The budget grows with the input: 20000 bytes allow 320000 nodes, while 100 bytes still get the
// minimum of 262144. The division before the product keeps the multiplication from wrapping.
NodeBudget NodeBudget::for_input(size_t input_bytes) {
    uint64_t per_byte = input_bytes > std::numeric_limits<uint64_t>::max() / kNodesPerByte
                            ? std::numeric_limits<uint64_t>::max()
                            : input_bytes * kNodesPerByte;
    return NodeBudget(std::max(kMinNodes, per_byte));
}

// Either subtracts the full amount or, when too little is left, changes nothing and returns false.
bool NodeBudget::take(uint64_t nodes) {
    if (nodes > m_left) return false;
    m_left -= nodes;
    return true;
}

// Decodes one expression against a budget that the caller may pass on to further calls, each of
// which finds it reduced by the nodes rebuilt before. A read that fails inside the reader takes
// nothing from it.
Result<ast::ExprBox<ast::UntypedPhase>, DecodeError> decode_root_expr(const Expr& e, NodeBudget& budget) {
    GraphReader reader(e, budget);
    auto root = reader.run(e.root_id);
    if (!root.ok()) return root;
    if (!budget.take(reader.rebuilt())) return Err(invalid_message());
    // Scoping is checked on the finished expression, as whether a bound variable has its binder
    // depends on the nodes above it, which are built later than the variable itself.
    if (!ast::is_well_scoped((*root)->inner)) return Err(DecodeError{DecodeError::IllScopedExpression{}});
    return root;
}

}  // namespace tovelin::protobuf
