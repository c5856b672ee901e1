// compiler/eval/row_template.cpp - family bodies flattened into instruction lists and run per element.
#include "compiler/eval/row_template.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/interrupt.h"
#include "compiler/eval/apply.h"
#include "compiler/eval/arithmetic.h"
#include "compiler/eval/detail/row_template_impl.h"
#include "compiler/eval/eval.h"
#include "compiler/eval/filter_index.h"
#include "compiler/eval/folds.h"
#include "compiler/eval/part_threads.h"
#include "compiler/eval/subscripts.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/number_ops.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/unary_numeric_ops.h"
#include "compiler/values/value_collection.h"

namespace tovelin::compiler {

// The kinds that no row template takes, in the two switches that place every kind:
// listed once, so that a new kind fails the build in both until it is placed.
#define TOVELIN_KINDS_NO_TEMPLATE_TAKES \
    case IrNodeKind::Tuple: case IrNodeKind::List: case IrNodeKind::Dict: case IrNodeKind::Slice: \
    case IrNodeKind::Lam: case IrNodeKind::App: case IrNodeKind::IterCategoryLabels: \
    case IrNodeKind::CategoryLabelCount: case IrNodeKind::ShapeQuery: case IrNodeKind::UnaryLogical: \
    case IrNodeKind::BinaryLogical: case IrNodeKind::Map: case IrNodeKind::Filter: \
    case IrNodeKind::FlatMap: case IrNodeKind::Roll: case IrNodeKind::Rows: case IrNodeKind::Indices: \
    case IrNodeKind::Enumerate: case IrNodeKind::NDEnumerate: case IrNodeKind::ToStream: \
    case IrNodeKind::Unique: case IrNodeKind::DictOp: case IrNodeKind::GenArray: \
    case IrNodeKind::GenDict: case IrNodeKind::RangeTo: case IrNodeKind::RangeFromTo: \
    case IrNodeKind::RangeFromToStep:

using namespace row_template_detail;

namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;

std::atomic<bool> g_templates_enabled{true};

//! The slot of each component of a pattern that is a flat tuple of
//! variables, so that a tuple element is bound without being copied whole;
//! empty for any other pattern.
std::vector<uint32_t> tuple_slots_of(const BinderPattern& pattern, uint32_t count) {
    std::vector<uint32_t> slots;
    const auto* tuple = std::get_if<BinderPattern::Tuple>(&pattern.dict);
    if (tuple == nullptr) return slots;
    for (const BinderPattern& part : tuple->dicts) {
        const auto* w = std::get_if<BinderPattern::WriteTo>(&part.dict);
        if (w == nullptr || w->slot >= count) return {};
        slots.push_back(static_cast<uint32_t>(w->slot));
    }
    return slots;
}

const ast::BinaryNumericDict& scalar_binary_dict() {
    static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
    return scalar;
}

//! The array of a subscript that reads one element, every axis a single index; nothing for any other subscript.
const ValueTensor* element_subscript(const ast::SubscriptDict& dict, const EvalValue& base, uint32_t count) {
    const auto* tensor = base.get_if<EvalValue::Tensor>();
    const auto* tensor_dict = std::get_if<ast::SubscriptDict::Tensor>(&dict.dict);
    if (tensor == nullptr || tensor_dict == nullptr) return nullptr;
    const auto* into = std::get_if<ast::ArraySubscriptDict::IntoElement>(&tensor_dict->dict.dict);
    if (into == nullptr || into->axes.size() != count || tensor->array.rank() != count) return nullptr;
    const bool single = std::all_of(into->axes.begin(), into->axes.end(), [](const ast::AxisSubscript& a) {
        return std::holds_alternative<ast::AxisSubscript::SingleIndex>(a.axis);
    });
    return single ? &tensor->array : nullptr;
}

//! A value the register form holds: a number or a decision variable.
bool leaf_register(const EvalValue& v, Register& out) {
    if (const auto* c = v.get_if<EvalValue::Constant>()) {
        out = Register{};
        out.number = c->value;
        return true;
    }
    const auto* f = v.get_if<EvalValue::Function>();
    if (f == nullptr) return false;
    if (const auto* c = f->term.get_if<FunctionTerm::Constant>()) {
        out = Register{};
        out.term = true;
        out.number = c->value;
        return true;
    }
    if (const auto* d = f->term.get_if<FunctionTerm::DecVar>()) {
        out = Register{};
        out.held = Held::Variable;
        out.id = d->id;
        return true;
    }
    return false;
}

//! A bound on the magnitudes in `lowered`, the row `x` was lowered into:
//! the register's own for a row that carries one, a constant's value, else infinite.
double largest_of(const Register& x, const LinearRow& lowered) {
    if ((x.held == Held::Row || x.held == Held::Streamed) && std::isfinite(x.largest)) return x.largest;
    switch (lowered.kind()) {
        case LinearRow::Kind::Zero: return 0.0;
        case LinearRow::Kind::Constant: return std::fabs(lowered.constant());
        case LinearRow::Kind::Linear: break;
    }
    return std::numeric_limits<double>::infinity();
}

}  // namespace

bool RowTemplate::Impl::leaf(const EvalValue& v, Register& out) const {
    if (const auto* s = v.get_if<EvalValue::String>()) {
        out = Register{};
        out.held = Held::Label;
        out.id = static_cast<uint64_t>(label_id(*ctx, s->value));
        return true;
    }
    return leaf_register(v, out);
}

bool RowTemplate::Impl::key_part(const Register& r, IndexKey& out) {
    // As a dictionary key reads a value: a label, or an integer.
    if (r.held == Held::Label) {
        out = IndexKey{static_cast<int64_t>(r.id), true};
        return true;
    }
    if (r.held != Held::Number || !r.number.is_integer()) return false;
    out = IndexKey{r.number.as_integer(), false};
    return true;
}

bool RowTemplate::Impl::operands(NodeId node, const Place& at, std::vector<std::pair<NodeId, Place>>& out) {
    const ir::IrModule& m = *ctx->module;
    const IrNode& n = m.node(node);
    out.clear();
    // A child's place: its occurrence, and the enclosing lambdas and loops of its parent.
    auto child = [&](NodeId c, uint32_t k) {
        Place p = at;
        if (!at.elementwise) p.occurrence = child_occurrence(m, at.occurrence, k);
        out.emplace_back(c, p);
    };
    if (at.elementwise) {
        // An operand of a sum over whole arrays: arrays and numbers combined element by element.
        switch (n.kind) {
            case IrNodeKind::Literal:
            case IrNodeKind::FVar: return true;
            case IrNodeKind::BinaryNumeric: {
                const auto& dict = m.side_tables().binary_numeric_dicts.get(n.w3());
                using D = ast::BinaryNumericDict;
                const ast::BinaryNumericDict* element = nullptr;
                bool jagged = false;
                if (const auto* d = std::get_if<D::TensorLikeVsTensorLike>(&dict.dict)) {
                    element = d->element.get();
                } else if (const auto* d = std::get_if<D::TensorLikeVsScalar>(&dict.dict)) {
                    element = d->element.get();
                    jagged = d->spec.is_jagged();
                } else if (const auto* d = std::get_if<D::ScalarVsTensorLike>(&dict.dict)) {
                    element = d->element.get();
                    jagged = d->spec.is_jagged();
                }
                if (element == nullptr || jagged || !std::holds_alternative<D::Scalar>(element->dict)) return false;
                child(n.w1(), 0);
                child(n.w2(), 1);
                return true;
            }
            case IrNodeKind::BVar: case IrNodeKind::Tuple: case IrNodeKind::List: case IrNodeKind::Dict:
            case IrNodeKind::Slice: case IrNodeKind::Subscript: case IrNodeKind::Lam: case IrNodeKind::App:
            case IrNodeKind::IterCategoryLabels: case IrNodeKind::CategoryLabelCount:
            case IrNodeKind::ShapeQuery: case IrNodeKind::UnaryNumericScalar: case IrNodeKind::UnaryNumeric:
            case IrNodeKind::UnaryLogical: case IrNodeKind::BinaryNumericScalar:
            case IrNodeKind::BinaryLogical: case IrNodeKind::Compare: case IrNodeKind::NumericFold:
            case IrNodeKind::FoldTensorLike: case IrNodeKind::Map: case IrNodeKind::Filter:
            case IrNodeKind::FlatMap: case IrNodeKind::Roll: case IrNodeKind::Rows: case IrNodeKind::Indices:
            case IrNodeKind::Enumerate: case IrNodeKind::NDEnumerate: case IrNodeKind::ToStream:
            case IrNodeKind::Unique: case IrNodeKind::DictOp: case IrNodeKind::GenArray:
            case IrNodeKind::GenDict: case IrNodeKind::RangeTo: case IrNodeKind::RangeFromTo:
            case IrNodeKind::RangeFromToStep: return false;
        }
    }
    switch (n.kind) {
        case IrNodeKind::Literal:
        case IrNodeKind::BVar:
        case IrNodeKind::FVar:
            return true;
        case IrNodeKind::Subscript: {
            if (m.node(n.w1()).kind != IrNodeKind::FVar) return false;
            uint32_t k = 1;  // the base is the occurrence's first child
            for (NodeId sub : m.children(ir::ChildRange{n.w3(), n.w4()})) child(sub, k++);
            return true;
        }
        case IrNodeKind::BinaryNumericScalar:
        case IrNodeKind::BinaryNumeric:
        case IrNodeKind::Compare:
            child(n.w1(), 0);
            child(n.w2(), 1);
            return true;
        case IrNodeKind::UnaryNumericScalar:
        case IrNodeKind::UnaryNumeric:
            child(n.w1(), 0);
            return true;
        case IrNodeKind::NumericFold:
        case IrNodeKind::FoldTensorLike:
            return open_loop(node, at, out);
        TOVELIN_KINDS_NO_TEMPLATE_TAKES
            break;
    }
    return false;
}

bool RowTemplate::Impl::open_loop(NodeId node, const Place& at, std::vector<std::pair<NodeId, Place>>& out) {
    const ir::IrModule& m = *ctx->module;
    const IrNode& n = m.node(node);
    if (static_cast<ast::OverloadedFoldOp>(n.op) != ast::OverloadedFoldOp::Sum) return false;
    if (open_loops.size() >= kMaxFoldNesting) return false;
    Loop loop;
    loop.begin = static_cast<uint32_t>(code.size());
    Place body = at;
    if (n.kind == IrNodeKind::NumericFold) {
        const ast::NumericFoldDict& dict = m.side_tables().numeric_fold_dicts.get(n.w2());
        if (!std::holds_alternative<ast::MonoidDict::Scalar>(dict.monoid_dict.dict)) return false;
        if (std::optional<FusedFoldShape> fused = fused_fold_shape(m, n)) {
            // A collection mapped through a lambda: the collection must read no
            // bound variable, so that it is evaluated once, as the evaluator
            // would evaluate it before the first element.
            const ir::OccurrenceId map_occ = child_occurrence(m, at.occurrence, 0);
            const ir::OccurrenceId lam_occ = child_occurrence(m, map_occ, 0);
            if (m.free_depth(fused->collection) != 0) {
                if (!keyed_loop(*fused, at, child_occurrence(m, map_occ, 1), loop)) return false;
            } else {
                auto collection = eval_ir_node(ctx, fused->collection, child_occurrence(m, map_occ, 1), nullptr);
                if (!collection.ok() || collection->get_if<EvalValue::Neutral>() || collection->get_if<EvalValue::Error>()) {
                    return false;
                }
                loop.collection = std::move(collection).value();
            }
            loop.how = fused->stream->dict.get();
            if (loop.keyed == nullptr) loop.elements = free_variable_elements(*fused, child_occurrence(m, map_occ, 1));
            const IrNode& lam = m.node(fused->lam);
            Level level;
            level.base = levels.empty() ? 0 : levels.back().base + levels.back().count;
            level.count = lam.w3();
            level.pattern = &m.side_tables().lam_dicts.get(lam.w2());
            level.tuple_slots = tuple_slots_of(*level.pattern, level.count);
            loop.level = static_cast<uint32_t>(levels.size());
            levels.push_back(std::move(level));
            level_stack.push_back(loop.level);
            body.occurrence = child_occurrence(m, lam_occ, 0);
            body.depth = at.depth + 1;
            body.loops = at.loops + 1;
            out.emplace_back(fused->body, body);
        } else {
            // A reduction of an evaluated operand: only a whole array, read element by element.
            const auto* arrays = std::get_if<ast::ToStreamDict::TensorLike>(&dict.set_dict.dict);
            if (arrays == nullptr || arrays->spec.is_jagged()) return false;
            loop.over_arrays = true;
            body.occurrence = child_occurrence(m, at.occurrence, 0);
            body.elementwise = true;
            out.emplace_back(n.w1(), body);
        }
    } else {
        const auto& dict = m.side_tables().fold_tensor_like_dicts.get(n.w2());
        const auto* full = std::get_if<ast::FullTensorFoldDict>(&dict.dict);
        if (full == nullptr || full->tensor_spec.is_jagged() ||
            !std::holds_alternative<ast::MonoidDict::Scalar>(full->monoid_dict.dict)) {
            return false;
        }
        loop.over_arrays = true;
        body.occurrence = child_occurrence(m, at.occurrence, 0);
        body.elementwise = true;
        out.emplace_back(n.w1(), body);
    }
    const auto id = static_cast<uint32_t>(loops.size());
    loops.push_back(std::move(loop));
    open_loops.push_back(id);
    code.push_back(Instruction{Step::FoldBegin, 0, false, id});
    array_valued.push_back(0);
    return code.size() <= kMaxInstructions;
}

std::shared_ptr<const SourceElements> RowTemplate::Impl::free_variable_elements(const FusedFoldShape& fused,
                                                                             ir::OccurrenceId collection_occurrence) {
    const ir::IrModule& m = *ctx->module;
    NodeId node = fused.collection;
    ir::OccurrenceId occurrence = collection_occurrence;
    const ast::ToStreamDict* how = fused.stream->dict.get();
    if (const IrNode& n = m.node(node); n.kind == IrNodeKind::ToStream) {
        // stream(x) read as a stream is x streamed as the ToStream says.
        if (!std::holds_alternative<ast::ToStreamDict::Stream>(how->dict)) return nullptr;
        how = &m.side_tables().stream_dicts.get(n.w2());
        node = n.w1();
        occurrence = child_occurrence(m, occurrence, 0);
    }
    if (m.node(node).kind != IrNodeKind::FVar) return nullptr;
    std::shared_ptr<const SourceElements> elements = closed_source_elements(ctx, node, *how, occurrence, true);
    return elements != nullptr && elements->usable ? elements : nullptr;
}

bool RowTemplate::Impl::keyed_loop(const FusedFoldShape& fused, const Place& at, ir::OccurrenceId collection_occurrence,
                                   Loop& loop) {
    // A collection that reads a bound variable: only a keyed filter of a
    // closed source, whose elements come from its index, the evaluator's as well.
    const ir::IrModule& m = *ctx->module;
    if (!std::holds_alternative<ast::ToStreamDict::Stream>(fused.stream->dict->dict)) return false;
    const std::optional<KeyedFilter> keyed = keyed_filter_shape(m, fused.collection);
    if (!keyed) return false;
    const ir::OccurrenceId filter_occurrence =
        keyed->collection == keyed->filter ? collection_occurrence
                                           : m.first_child_occurrence(collection_occurrence, keyed->filter).first;
    loop.keyed = filter_index(ctx, *keyed, filter_occurrence);
    if (loop.keyed == nullptr) return false;
    const uint32_t depth = keyed->bound_depth;
    if (depth < at.depth) {
        // The compared value is a variable of the template's own lambdas.
        const Level& level = levels[level_stack[at.depth - 1 - depth]];
        if (keyed->bound_slot >= level.count) return false;
        loop.wanted_bound = true;
        loop.wanted = level.base + keyed->bound_slot;
        return true;
    }
    // Bound outside the template: the same group for every element.
    const EnvFrame* frame = outer.get();
    for (uint32_t i = at.depth; frame != nullptr && i < depth; ++i) frame = frame->parent.get();
    if (frame == nullptr || keyed->bound_slot >= frame->values.size()) return false;
    const std::optional<IndexKey> key = index_key_of(*ctx, frame->values[keyed->bound_slot]);
    if (!key || !loop.keyed->serves(*key)) return false;
    loop.wanted_key = *key;
    return true;
}

bool RowTemplate::Impl::constant_leaf(NodeId node, const Place& at, Instruction& in) {
    const ir::IrModule& m = *ctx->module;
    const IrNode& n = m.node(node);
    auto constant = [&](EvalValue v) {
        constants.push_back(std::move(v));
        in = Instruction{Step::Constant, 0, false, static_cast<uint32_t>(constants.size() - 1)};
        return true;
    };
    if (n.kind == IrNodeKind::BVar) {
        if (n.w1() < at.depth) {
            const Level& level = levels[level_stack[at.depth - 1 - n.w1()]];
            if (n.w2() >= level.count) return false;
            in = Instruction{Step::Bound, 0, false, level.base + n.w2()};
            return true;
        }
        // A variable bound outside the template is the same for every element.
        const EnvFrame* frame = outer.get();
        for (uint32_t i = at.depth; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
        if (frame == nullptr || n.w2() >= frame->values.size()) return false;
        return constant(frame->values[n.w2()]);
    }
    auto value = free_variable_ref(*ctx, node);
    if (!value.ok()) return false;
    if (at.elementwise && (*value)->get_if<EvalValue::Tensor>() != nullptr) {
        // An array operand of a loop over whole arrays: read at the element's index.
        const ValueTensor& array = (*value)->get_if<EvalValue::Tensor>()->array;
        if (array.rank() == 0 || open_loops.empty()) return false;
        arrays.push_back(ArrayOperand{&array, variable_block(array), number_array(array)});
        const uint32_t loop = open_loops.back();
        loops[loop].operands.push_back(static_cast<uint32_t>(arrays.size() - 1));
        in = Instruction{Step::Element, 0, false, static_cast<uint32_t>(arrays.size() - 1), loop};
        return true;
    }
    return constant(**value);
}

bool RowTemplate::Impl::emit(NodeId node, const Place& at, std::vector<uint32_t>& pending) {
    const ir::IrModule& m = *ctx->module;
    const ir::SideTables& tables = m.side_tables();
    const IrNode& n = m.node(node);
    auto pop = [&] {
        const uint32_t r = pending.back();
        pending.pop_back();
        return r;
    };
    Instruction in{Step::Constant};
    switch (n.kind) {
        case IrNodeKind::Literal:
            constants.push_back(literal_value(m, n));
            in = Instruction{Step::Constant, 0, false, static_cast<uint32_t>(constants.size() - 1)};
            break;
        case IrNodeKind::BVar:
        case IrNodeKind::FVar:
            if (!constant_leaf(node, at, in)) return false;
            break;
        case IrNodeKind::Subscript: {
            auto base = free_variable_ref(*ctx, n.w1());
            if (!base.ok()) return false;
            const uint32_t count = n.w4();
            const auto first = static_cast<uint32_t>(arguments.size());
            arguments.resize(arguments.size() + count);
            for (uint32_t k = count; k-- > 0;) arguments[first + k] = pop();
            in = Instruction{Step::Subscript, 0, false, first, count, &tables.subscript_dicts.get(n.w2()), *base, n.w1()};
            break;
        }
        case IrNodeKind::BinaryNumericScalar:
        case IrNodeKind::BinaryNumeric:
        case IrNodeKind::Compare: {
            const uint32_t rhs = pop();
            const uint32_t lhs = pop();
            if (at.elementwise) {
                // Element by element, arrays combine their elements with the
                // scalar operation; each side must be what the operator's
                // instance says it is.
                using D = ast::BinaryNumericDict;
                const auto& d = tables.binary_numeric_dicts.get(n.w3()).dict;
                const bool left_array = !std::holds_alternative<D::ScalarVsTensorLike>(d);
                const bool right_array = !std::holds_alternative<D::TensorLikeVsScalar>(d);
                if ((array_valued[lhs] != 0) != left_array || (array_valued[rhs] != 0) != right_array) return false;
            }
            const void* dict = n.kind == IrNodeKind::Compare         ? static_cast<const void*>(&tables.compare_dicts.get(n.w3()))
                               : n.kind == IrNodeKind::BinaryNumeric && !at.elementwise ? &tables.binary_numeric_dicts.get(n.w3())
                                                                                          : &scalar_binary_dict();
            in = Instruction{n.kind == IrNodeKind::Compare ? Step::Compare : Step::Binary, n.op, false, lhs, rhs, dict};
            break;
        }
        case IrNodeKind::UnaryNumericScalar:
        case IrNodeKind::UnaryNumeric: {
            const uint32_t arg = pop();
            uint32_t dict_index = 0;
            if (n.kind == IrNodeKind::UnaryNumericScalar) {
                unary_dicts.push_back(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{static_cast<ast::ScalarKind>(n.aux)}});
                dict_index = static_cast<uint32_t>(unary_dicts.size());  // 1-based: resolved once flattening ends
            }
            in = Instruction{Step::Unary, n.op, false, arg, dict_index,
                             n.kind == IrNodeKind::UnaryNumeric ? &tables.unary_numeric_dicts.get(n.w2()) : nullptr};
            break;
        }
        case IrNodeKind::NumericFold:
        case IrNodeKind::FoldTensorLike: {
            // The loop's body ends here; the Fold's register holds its sum.
            const uint32_t body = pop();
            const uint32_t id = open_loops.back();
            open_loops.pop_back();
            Loop& loop = loops[id];
            if (!loop.over_arrays) level_stack.pop_back();
            if (loop.over_arrays && (loop.operands.empty() || array_valued[body] == 0)) return false;
            loop.end = static_cast<uint32_t>(code.size());
            in = Instruction{Step::Fold, 0, false, id};
            break;
        }
        TOVELIN_KINDS_NO_TEMPLATE_TAKES
            return false;
    }
    // The evaluator keeps the value of a node met again within one evaluation
    // (written in several places, or read by no bound variable inside a loop
    // over a collection) and hands it on behind a shared part; read element
    // by element, array operands are evaluated once.
    if (!at.elementwise && n.kind != IrNodeKind::Literal && n.kind != IrNodeKind::BVar) {
        in.shared = m.occurrences().is_repeated(at.occurrence) || (at.loops > 0 && m.free_depth(node) == 0);
    }
    code.push_back(in);
    array_valued.push_back(at.elementwise && (in.step == Step::Element || in.step == Step::Binary) ? 1 : 0);
    pending.push_back(static_cast<uint32_t>(code.size() - 1));
    return code.size() <= kMaxInstructions;
}

bool RowTemplate::Impl::flatten(NodeId root, ir::OccurrenceId occurrence, bool compare) {
    // Post-order over occurrences with a stack of our own: a shared node is
    // flattened once per place it is written, as the evaluator evaluates it.
    struct Frame {
        NodeId node;
        Place at;
        uint32_t next;
        std::vector<std::pair<NodeId, Place>> children;
    };
    std::vector<Frame> stack;
    std::vector<uint32_t> pending;
    std::vector<std::pair<NodeId, Place>> children;
    Place top_place;
    top_place.occurrence = occurrence;
    top_place.depth = static_cast<uint32_t>(level_stack.size());
    if (!operands(root, top_place, children)) return false;
    stack.push_back(Frame{root, top_place, 0, children});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            const auto [child, at] = top.children[top.next++];
            if (!operands(child, at, children)) return false;
            if (stack.size() + code.size() > kMaxInstructions) return false;
            stack.push_back(Frame{child, at, 0, children});
            continue;
        }
        const NodeId node = top.node;
        const Place at = top.at;
        stack.pop_back();
        if (!emit(node, at, pending)) return false;
    }
    if (pending.size() != 1 || code.empty()) return false;
    const bool compared = code.back().step == Step::Compare;
    if (compared != compare) return false;
    for (Instruction& in : code) {
        if (in.step == Step::Unary && in.dict == nullptr) in.dict = &unary_dicts[in.b - 1];
    }
    registers.resize(code.size());
    return true;
}

RowTemplate::RowTemplate(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
RowTemplate::~RowTemplate() = default;
RowTemplate::RowTemplate(RowTemplate&&) noexcept = default;
RowTemplate& RowTemplate::operator=(RowTemplate&&) noexcept = default;

bool RowTemplate::runs_on_any_thread() const {
    const Impl& t = *m_impl;
    if (!t.register_form || t.closure == nullptr || !t.loops.empty()) return false;
    for (size_t k = 0; k < t.code.size(); ++k) {
        switch (t.code[k].step) {
            case Step::Constant:
            case Step::Bound:
            case Step::Binary:
            case Step::Unary:
            case Step::Compare: break;
            // A subscript of anything but a variable array reads the evaluator's values.
            case Step::Subscript:
                if (t.blocks[k] == nullptr) return false;
                break;
            case Step::Element:
            case Step::FoldBegin:
            case Step::Fold: return false;
        }
    }
    return true;
}

bool RowTemplate::runs_at_positions_on_any_thread() const {
    const Impl& t = *m_impl;
    if (!t.register_form || t.closure == nullptr || t.family_elements == nullptr) return false;
    for (size_t k = 0; k < t.code.size(); ++k) {
        const Instruction& in = t.code[k];
        switch (in.step) {
            case Step::Constant:
            case Step::Bound:
            case Step::Binary:
            case Step::Unary:
            case Step::Compare:
            case Step::Fold: break;
            // Read in place or through an index; any other subscript reads the evaluator's values.
            case Step::Subscript:
                if (t.blocks[k] == nullptr && t.numbers[k] == nullptr && t.dict_keys[k] == nullptr) return false;
                break;
            case Step::Element: return false;
            case Step::FoldBegin: {
                // A loop over a keyed filter's group or a free variable's
                // elements, each bound from its parts (as each_source_element
                // binds them): any other makes element values.
                const row_template_detail::Loop& loop = t.loops[in.a];
                if (loop.over_arrays) return false;
                const SourceElements* source = loop.keyed != nullptr ? loop.keyed->source.get() : loop.elements.get();
                if (source == nullptr || !source->flat) return false;
                const Level& level = t.levels[loop.level];
                const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
                const bool one = w != nullptr && w->slot < level.count && !source->tuple;
                if (!one && !(source->tuple && !level.tuple_slots.empty() && source->arity >= level.tuple_slots.size())) {
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

RowTemplate RowTemplate::copy() const { return RowTemplate(std::make_unique<Impl>(*m_impl)); }

size_t RowTemplate::size() const { return m_impl->code.size(); }
bool RowTemplate::has_register_form() const { return m_impl->register_form; }

std::optional<RowTemplate> RowTemplate::compile(const LamPayload& lambda) {
    const auto* closure = dynamic_cast<const LambdaClosure*>(lambda.fn.get());
    if (closure == nullptr) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->lambda = lambda;
    impl->closure = closure;
    impl->ctx = closure->context();
    impl->outer = closure->env();
    Level own;
    own.count = closure->binder_count();
    own.pattern = &closure->pattern();
    own.tuple_slots = tuple_slots_of(closure->pattern(), own.count);
    impl->tuple_slots = own.tuple_slots;
    impl->levels.push_back(std::move(own));
    impl->level_stack.push_back(0);
    if (!impl->flatten(closure->body(), closure->body_occurrence(), true)) return std::nullopt;
    impl->register_form = impl->fits_registers();
    // A body with loops runs only in register form.
    if (!impl->loops.empty() && !impl->register_form) return std::nullopt;
    impl->mark_streamed();
    return RowTemplate(std::move(impl));
}

std::optional<RowTemplate> RowTemplate::compile_expression(const EvalContextPtr& ctx, NodeId root,
                                                           ir::OccurrenceId occurrence) {
    if (!row_templates_enabled()) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->ctx = ctx;
    if (!impl->flatten(root, occurrence, false) || !impl->fits_registers()) return std::nullopt;
    impl->register_form = true;
    impl->mark_streamed();
    return RowTemplate(std::move(impl));
}

void RowTemplate::Impl::mark_streamed() {
    // The expression's value, or a side of the body's comparison, is only
    // lowered, and so are both sides of a difference, or of a sum of two sums, there.
    auto mark = [&](uint32_t r) {
        const Instruction& in = code[r];
        if (in.step == Step::Fold) loops[in.a].streamed = true;
        if (in.step != Step::Binary) return;
        const auto op = static_cast<ast::BinaryNumericOp>(in.op);
        const bool folds = code[in.a].step == Step::Fold && code[in.b].step == Step::Fold;
        if (op == ast::BinaryNumericOp::Sub || (op == ast::BinaryNumericOp::Add && folds)) {
            for (uint32_t side : {in.a, in.b}) {
                if (code[side].step == Step::Fold) loops[code[side].a].streamed = true;
            }
        }
    };
    const Instruction& last = code.back();
    if (last.step == Step::Compare) {
        mark(last.a);
        mark(last.b);
    } else {
        mark(static_cast<uint32_t>(code.size() - 1));
    }
    // The bodies that are one element of a variable array, or its product
    // with one number: the register form makes a product term of them,
    // whose entry is the variable with the number as coefficient.
    auto variables = [&](const Instruction& in) { return in.step == Step::Element && arrays[in.a].block != nullptr; };
    auto number = [&](const Instruction& in) {
        if (in.step == Step::Element) return arrays[in.a].block == nullptr && arrays[in.a].numbers != nullptr;
        return in.step == Step::Constant && constant_registers[in.a].held == Held::Number;
    };
    for (Loop& loop : loops) {
        if (!loop.over_arrays || !loop.streamed) continue;
        const uint32_t body = loop.begin + 1;
        if (loop.end == body + 1 && variables(code[body])) {
            loop.run = Loop::Run::Ids;
            loop.run_ids = code[body].a;
            continue;
        }
        if (loop.end != body + 3) continue;
        const Instruction& product = code[body + 2];
        if (product.step != Step::Binary || static_cast<ast::BinaryNumericOp>(product.op) != ast::BinaryNumericOp::Mul ||
            product.a != body || product.b != body + 1) {
            continue;
        }
        const Instruction& left = code[body];
        const Instruction& right = code[body + 1];
        const bool ids_left = variables(left);
        if (ids_left ? !number(right) : !(variables(right) && number(left))) continue;
        const Instruction& factor = ids_left ? right : left;
        loop.run = Loop::Run::Scaled;
        loop.run_ids = (ids_left ? left : right).a;
        loop.run_numbers = factor.step == Step::Element ? factor.a : Loop::kNoOperand;
        loop.run_constant = factor.a;
    }
    for (uint32_t id = 0; id < loops.size(); ++id) {
        if (loops[id].streamed && !loops[id].over_arrays) mark_nest(id);
    }
}

void RowTemplate::Impl::mark_nest(uint32_t id) {
    // The loops: each body is the next loop and nothing else; each binds one
    // variable, which a range binds straight from its integers.
    std::vector<uint32_t> nest{id};
    std::vector<uint32_t> slots;
    for (;;) {
        const Loop& loop = loops[nest.back()];
        if (loop.over_arrays || loop.keyed != nullptr) return;
        const Level& level = levels[loop.level];
        const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
        if (w == nullptr || w->slot >= level.count) return;
        slots.push_back(level.base + static_cast<uint32_t>(w->slot));
        const Instruction& first = code[loop.begin + 1];
        if (first.step != Step::FoldBegin || loops[first.a].end + 1 != loop.end) break;
        nest.push_back(first.a);
    }
    const Loop& inner = loops[nest.back()];
    // Every value inside the nest is a leaf, a product term or a sum, none
    // handed on behind a shared part (which the evaluator's road leaves).
    for (uint32_t k = loops[id].begin + 1; k < loops[id].end; ++k) {
        const Step step = code[k].step;
        if (code[k].shared && step != Step::Constant && step != Step::Bound && step != Step::Subscript) return;
    }
    // The innermost body: sums of terms, each an element of a variable array
    // read at the nest's variables, alone or times a constant number.
    auto at_nest = [&](uint32_t k) {
        const Instruction& in = code[k];
        if (in.step != Step::Subscript || blocks[k] == nullptr || in.b != nest.size()) return false;
        for (uint32_t axis = 0; axis < in.b; ++axis) {
            const Instruction& arg = code[arguments[in.a + axis]];
            if (arg.step != Step::Bound || arg.a != slots[axis]) return false;
        }
        return true;
    };
    auto number = [&](uint32_t k) {
        return code[k].step == Step::Constant && constant_registers[code[k].a].held == Held::Number;
    };
    std::vector<Loop::NestTerm> terms;
    size_t reached = 0;
    std::vector<uint32_t> todo{inner.end - 1};
    while (!todo.empty()) {
        const uint32_t k = todo.back();
        todo.pop_back();
        const Instruction& in = code[k];
        const auto op = static_cast<ast::BinaryNumericOp>(in.op);
        if (in.step == Step::Binary && op == ast::BinaryNumericOp::Add) {
            // The left side's terms come first.
            todo.push_back(in.b);
            todo.push_back(in.a);
            ++reached;
            continue;
        }
        Loop::NestTerm term{k, Loop::kNoOperand};
        if (in.step == Step::Binary && op == ast::BinaryNumericOp::Mul) {
            if (number(in.a) && at_nest(in.b)) {
                term = Loop::NestTerm{in.b, in.a};
            } else if (at_nest(in.a) && number(in.b)) {
                term = Loop::NestTerm{in.a, in.b};
            } else {
                return;
            }
            reached += 2;
        } else if (!at_nest(k)) {
            return;
        }
        reached += 1 + nest.size();
        terms.push_back(term);
    }
    // Nothing else is computed in the body.
    if (reached != inner.end - inner.begin - 1) return;
    loops[id].nest = std::move(nest);
    loops[id].nest_terms = std::move(terms);
}

bool RowTemplate::Impl::bind(const EvalValue& element) {
    const auto* tuple = tuple_slots.empty() ? nullptr : element.get_if<EvalValue::Tuple>();
    if (tuple != nullptr) {
        // As destructuring binds it: unbound slots hold false, components beyond the pattern are dropped.
        bound.assign(closure->binder_count(), EvalValue(EvalValue::Bool{false}));
        const size_t n = std::min(tuple->items.size(), tuple_slots.size());
        for (size_t k = 0; k < n; ++k) bound[tuple_slots[k]] = tuple->items[k];
        return true;
    }
    return destructure_value_into(element, closure->binder_count(), closure->pattern(), bound).ok();
}

std::optional<EvalValue> RowTemplate::run(const EvalValue& element) {
    Impl& t = *m_impl;
    if (!t.loops.empty() || !t.bind(element)) return std::nullopt;
    auto& regs = t.registers;
    auto take = [&](uint32_t r) { return std::move(*regs[r]); };
    bool failed = false;
    auto put = [&](size_t k, Result<EvalValue, CompilerError> r) {
        if (!r.ok()) {
            failed = true;
            return;
        }
        regs[k].emplace(std::move(r).value());
    };
    for (size_t k = 0; k < t.code.size() && !failed; ++k) {
        const Instruction& in = t.code[k];
        switch (in.step) {
            case Step::Constant: regs[k].emplace(t.constants[in.a]); break;
            case Step::Bound: regs[k].emplace(t.bound[in.a]); break;
            case Step::Subscript: {
                SubscriptList subs;
                for (uint32_t i = 0; i < in.b; ++i) subs.push_back(take(t.arguments[in.a + i]));
                put(k, eval_subscript_cached(*static_cast<const ast::SubscriptDict*>(in.dict), *in.base, std::move(subs)));
                break;
            }
            case Step::Binary:
                put(k, eval_binary_op(*static_cast<const ast::BinaryNumericDict*>(in.dict),
                                      static_cast<ast::BinaryNumericOp>(in.op), take(in.a), take(in.b)));
                break;
            case Step::Unary:
                put(k, eval_unary_op(*static_cast<const ast::UnaryNumericDict*>(in.dict),
                                     static_cast<ast::UnaryNumericOp>(in.op), take(in.a)));
                break;
            case Step::Compare:
                put(k, eval_comparison(take(in.a), take(in.b), static_cast<ast::ComparisonOp>(in.op),
                                       *static_cast<const ast::ComparisonDict*>(in.dict)));
                break;
            case Step::Element:
            case Step::FoldBegin:
            case Step::Fold: failed = true; break;
        }
        // A value the evaluator would hand on behind a shared part is left to it.
        if (!failed && in.shared && regs[k]) {
            const auto* f = regs[k]->get_if<EvalValue::Function>();
            if (f != nullptr && f->term.get_if<FunctionTerm::DecVar>() == nullptr &&
                f->term.get_if<FunctionTerm::Constant>() == nullptr) {
                failed = true;
            }
        }
    }
    std::optional<EvalValue> out;
    if (!failed && regs.back() && regs.back()->get_if<EvalValue::Comparison>()) out = std::move(*regs.back());
    for (auto& r : regs) r.reset();
    return out;
}

// ---- register form ------------------------------------------------------------------------

bool RowTemplate::Impl::fits_registers() {
    constant_registers.assign(constants.size(), Register{});
    for (size_t i = 0; i < constants.size(); ++i) {
        if (!leaf(constants[i], constant_registers[i])) return false;
    }
    blocks.assign(code.size(), nullptr);
    numbers.assign(code.size(), nullptr);
    dict_keys.assign(code.size(), nullptr);
    element_loop.assign(code.size(), 0);
    element_keys.assign(code.size(), nullptr);
    element_ids.assign(code.size(), nullptr);
    for (size_t k = 0; k < code.size(); ++k) {
        const Instruction& in = code[k];
        switch (in.step) {
            case Step::Constant:
            case Step::Bound: break;
            case Step::Subscript:
                if (const ValueTensor* array = element_subscript(*static_cast<const ast::SubscriptDict*>(in.dict), *in.base, in.b)) {
                    blocks[k] = variable_block(*array);
                    numbers[k] = number_array(*array);
                } else if (const auto* dict = in.base->get_if<EvalValue::Dict>();
                           dict != nullptr && in.b <= DictKeyIndex::kMaxParts &&
                           std::holds_alternative<ast::SubscriptDict::Dict>(static_cast<const ast::SubscriptDict*>(in.dict)->dict)) {
                    dict_keys[k] = dict_key_index(*ctx, in.base_node, dict->dict);
                }
                break;
            case Step::Binary:
                if (!std::holds_alternative<ast::BinaryNumericDict::Scalar>(static_cast<const ast::BinaryNumericDict*>(in.dict)->dict)) {
                    return false;
                }
                break;
            case Step::Unary:
                if (!std::holds_alternative<ast::UnaryNumericDict::Scalar>(static_cast<const ast::UnaryNumericDict*>(in.dict)->dict)) {
                    return false;
                }
                break;
            case Step::Element:
            case Step::FoldBegin:
            case Step::Fold: break;
            case Step::Compare: {
                // Only the body's own comparison, of two scalars.
                if (k + 1 != code.size()) return false;
                const auto* d = std::get_if<ast::ComparisonDict::Dynamic>(&static_cast<const ast::ComparisonDict*>(in.dict)->dict);
                if (d == nullptr || !std::holds_alternative<ast::DynamicComparisonInstance::Scalar>(d->instance.instance)) {
                    return false;
                }
                break;
            }
        }
    }
    mark_element_keys();
    mark_element_products();
    held.assign(code.size(), Register{});
    entries.resize(code.size());
    rows.resize(code.size());
    const size_t slots = levels.empty() ? 0 : levels.back().base + levels.back().count;
    bound_registers.assign(slots, Register{});
    bound_held.assign(slots, 0);
    collect_lanes();
    return true;
}

template <typename SlotOf>
bool RowTemplate::Impl::key_parts_of(const Instruction& in, uint32_t bound, SlotOf&& slot_of, KeyParts& out) const {
    if (in.b == 0 || in.b > DictKeyIndex::kMaxParts) return false;
    out.count = in.b;
    for (uint32_t i = 0; i < in.b; ++i) {
        const Instruction& arg = code[arguments[in.a + i]];
        if (arg.step != Step::Bound) return false;
        uint32_t part = 0;
        while (part < bound && slot_of(part) != arg.a) ++part;
        if (part == bound) return false;
        out.parts[i] = static_cast<uint8_t>(part);
    }
    return true;
}

void RowTemplate::Impl::mark_element_keys() {
    for (size_t k = 0; k < code.size(); ++k) {
        const Instruction& in = code[k];
        if (dict_keys[k] == nullptr) continue;
        for (uint32_t id = 0; id < loops.size(); ++id) {
            const Loop& loop = loops[id];
            const SourceElements* elements = loop.keyed != nullptr ? loop.keyed->source.get() : loop.elements.get();
            if (elements == nullptr || k <= loop.begin || k >= loop.end) continue;
            const SourceElements& source = *elements;
            const Level& level = levels[loop.level];
            if (!source.flat || (source.tuple && level.tuple_slots.size() != source.arity)) continue;
            const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
            if (!source.tuple && (w == nullptr || w->slot >= level.count)) continue;
            // The key's parts are each one of the loop's variables bound from the element's parts.
            KeyParts take;
            if (!key_parts_of(in, source.tuple ? source.arity : 1, [&](uint32_t part) {
                    return level.base + (source.tuple ? level.tuple_slots[part] : static_cast<uint32_t>(w->slot));
                }, take)) {
                continue;
            }
            element_keys[k] = element_key_positions(*ctx, loop.keyed != nullptr ? loop.keyed->source : loop.elements, dict_keys[k],
                                                    take);
            element_loop[k] = id;
            // The body is this read alone, after the loop's variables it reads.
            bool alone = k + 1 == loop.end;
            for (size_t b = loop.begin + 1; b < k && alone; ++b) alone = code[b].step == Step::Bound;
            // A keyed filter reads its source group after group, out of source
            // order: its variables are laid out in that order once; so are a
            // loop's whose body is the variable alone, its values then.
            if (element_keys[k] != nullptr && (loop.keyed != nullptr || alone)) {
                element_ids[k] = element_variable_ids(loop, *element_keys[k], *dict_keys[k]);
                if (alone) loops[id].element_ids = element_ids[k].get();
            }
            break;
        }
    }
}

void RowTemplate::Impl::mark_element_products() {
    for (uint32_t id = 0; id < loops.size(); ++id) {
        Loop& loop = loops[id];
        if (loop.over_arrays || loop.end < loop.begin + 4) continue;
        const uint32_t m = loop.end - 1;
        const Instruction& product = code[m];
        if (product.step != Step::Binary || static_cast<ast::BinaryNumericOp>(product.op) != ast::BinaryNumericOp::Mul ||
            product.shared || product.a == product.b) {
            continue;
        }
        // Both factors are dictionaries read at the element's parts, and
        // every other instruction of the body is one of their keys' parts.
        auto keyed = [&](uint32_t k) {
            return k > loop.begin && k < m && code[k].step == Step::Subscript && dict_keys[k] != nullptr &&
                   element_loop[k] == id && (element_ids[k] != nullptr || element_keys[k] != nullptr);
        };
        if (!keyed(product.a) || !keyed(product.b)) continue;
        auto argument = [&](uint32_t b) {
            for (const uint32_t k : {product.a, product.b}) {
                for (uint32_t i = 0; i < code[k].b; ++i) {
                    if (arguments[code[k].a + i] == b) return true;
                }
            }
            return false;
        };
        bool only_keys = true;
        for (uint32_t b = loop.begin + 1; b < m && only_keys; ++b) {
            if (b == product.a || b == product.b) continue;
            only_keys = code[b].step == Step::Bound && argument(b);
        }
        if (only_keys) loop.product = m;
    }
}

std::shared_ptr<const std::vector<uint64_t>> RowTemplate::Impl::element_variable_ids(const Loop& loop,
                                                                                   const std::vector<uint32_t>& keys,
                                                                                   const DictKeyIndex& dict) {
    // In the loop's order: a keyed filter's elements group after group, else the source's.
    const std::vector<uint32_t>* order = loop.keyed != nullptr ? &loop.keyed->positions : nullptr;
    const size_t count = order != nullptr ? order->size() : keys.size();
    auto ids = std::make_shared<std::vector<uint64_t>>();
    // Appended in order into the room reserved: written once, never zeroed first.
    std::vector<uint64_t>& out = *ids;
    out.reserve(count);
    // Variables keyed as held: an id is its key's position from the first.
    uint64_t first = 0;
    if (dict.consecutive_variables(first)) {
        // Each id is its key's position from the first: no leaf is read.
        // Made a block at a time on the stack and appended block by block.
        const uint32_t* const position = keys.data();
        const uint32_t* const at = order != nullptr ? order->data() : nullptr;
        constexpr size_t kBlock = 512;
        uint64_t block[kBlock];
        for (size_t i = 0; i < count;) {
            const size_t n = std::min(kBlock, count - i);
            for (size_t j = 0; j < n; ++j, ++i) {
                const uint32_t p = position[at != nullptr ? at[i] : i];
                block[j] = p == DictKeyIndex::kNoKey ? kNoElementId : first + p;
            }
            out.insert(out.end(), block, block + n);
        }
        return ids;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t position = keys[order != nullptr ? (*order)[i] : i];
        if (position == DictKeyIndex::kNoKey) {
            out.push_back(kNoElementId);
            continue;
        }
        KeyedLeaf leaf;
        dict.leaf(position, leaf);
        // Any other value keeps the lookup, which reads it.
        if (leaf.kind != KeyedLeaf::Kind::Variable) return nullptr;
        out.push_back(leaf.id);
    }
    return ids;
}

void RowTemplate::Impl::collect_lanes() {
    lanes.clear();
    auto add = [&](uint64_t first, uint64_t count) {
        if (count > 0) lanes.push_back(Lane{first, first + count, {}});
    };
    for (const VariableBlock* block : blocks) {
        if (block != nullptr) add(block->first, model::element_count(block->shape));
    }
    for (const ArrayOperand& operand : arrays) {
        if (operand.block != nullptr) add(operand.block->first, model::element_count(operand.block->shape));
    }
    for (const Register& r : constant_registers) {
        if (r.held == Held::Variable) add(r.id, 1);
    }
    std::sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
        return a.first != b.first ? a.first < b.first : a.end < b.end;
    });
    size_t kept = 0;
    for (size_t k = 0; k < lanes.size(); ++k) {
        if (kept > 0 && lanes[kept - 1].first == lanes[k].first && lanes[kept - 1].end == lanes[k].end) continue;
        if (kept > 0 && lanes[kept - 1].end > lanes[k].first) {
            // Overlapping ranges tell nothing about which id came before.
            lanes.clear();
            return;
        }
        lanes[kept++] = std::move(lanes[k]);
    }
    lanes.resize(kept);
}

bool RowTemplate::Impl::hold_leaf(Register& r, const KeyedLeaf& leaf) {
    switch (leaf.kind) {
        case KeyedLeaf::Kind::Number: hold_number(r, leaf.number, leaf.term); return true;
        case KeyedLeaf::Kind::Variable: hold_variable(r, leaf.id); return true;
        case KeyedLeaf::Kind::Other: return false;
    }
    return false;
}

bool RowTemplate::Impl::element_leaf(size_t k, const Loop& loop, KeyedLeaf& out) const {
    if (const std::vector<uint64_t>* ids = element_ids[k].get()) {
        // The element's variable, read in the order the loop reads its elements.
        const uint64_t id = (*ids)[loop.order];
        if (id == kNoElementId) return false;
        out.kind = KeyedLeaf::Kind::Variable;
        out.id = id;
        return true;
    }
    // The key is the loop's element: its position was found once for the whole source.
    const uint32_t position = (*element_keys[k])[loop.position];
    if (position == DictKeyIndex::kNoKey) return false;
    dict_keys[k]->leaf(position, out);
    return true;
}

bool RowTemplate::Impl::element_product(const Loop& loop) {
    const Instruction& product = code[loop.product];
    KeyedLeaf a, b;
    if (!element_leaf(product.a, loop, a) || !element_leaf(product.b, loop, b)) return false;
    // As the factors' subscripts hold them and binary() multiplies them (the
    // factors' own registers are read by no other instruction).
    auto factor = [](const KeyedLeaf& leaf, Factor& out) {
        if (leaf.kind == KeyedLeaf::Kind::Number) return number_factor(leaf.number, out);
        if (leaf.kind != KeyedLeaf::Kind::Variable) return false;
        out = Factor{};
        out.id = leaf.id;
        return true;
    };
    Factor f, g;
    // Two numbers (a fixed variable's value, say) fold into one number, as binary() folds them.
    if (!factor(a, f) || !factor(b, g) || f.number == g.number) return false;
    Register& r = held[loop.product];
    hold_variable(r, 0);
    return fold_factors(f, g, r);
}

bool RowTemplate::Impl::subscript(size_t k, const Instruction& in) {
    if (const VariableBlock* block = blocks[k]) {
        // The element's id straight from the block; an index the array lacks
        // is left to the evaluator, which reports it.
        uint64_t id = block->first;
        for (uint32_t i = 0; i < in.b; ++i) {
            const Register& r = held[arguments[in.a + i]];
            if (r.held != Held::Number || !r.number.is_integer() || r.number.as_integer() < 0) return false;
            const auto at = static_cast<uint64_t>(r.number.as_integer());
            if (at >= block->shape[i]) return false;
            id += at * block->strides[i];
        }
        hold_variable(held[k], id);
        return true;
    }
    if (const model::NumberArray* data = numbers[k]) {
        // The same for an element of instance data: the number itself.
        size_t offset = 0;
        for (uint32_t i = 0; i < in.b; ++i) {
            const Register& r = held[arguments[in.a + i]];
            if (r.held != Held::Number || !r.number.is_integer() || r.number.as_integer() < 0) return false;
            const auto at = static_cast<uint64_t>(r.number.as_integer());
            if (at >= data->shape()[i]) return false;
            offset += at * data->strides()[i];
        }
        hold_number(held[k], data->at(offset), false);
        return true;
    }
    if (const DictKeyIndex* index = dict_keys[k].get()) {
        // A dictionary read at a key of integers and labels: its leaf from the
        // index; a key the dictionary lacks is left to the evaluator, which reports it.
        const uint32_t loop = element_loop[k];
        const bool family = loop == kFamilyElement;
        if ((element_ids[k] != nullptr || element_keys[k] != nullptr) && !family && loops[loop].from_parts) {
            KeyedLeaf found;
            return element_leaf(k, loops[loop], found) && hold_leaf(held[k], found);
        }
        if (const std::vector<uint32_t>* at = element_keys[k].get(); at != nullptr && family && family_from_parts) {
            // The key is the family's element: its position was found once for the whole source.
            const uint32_t position = (*at)[family_position];
            if (position == DictKeyIndex::kNoKey) return false;
            KeyedLeaf found;
            index->leaf(position, found);
            return hold_leaf(held[k], found);
        }
        DictKeyIndex::Key key;
        key.count = in.b;
        for (uint32_t i = 0; i < in.b; ++i) {
            if (!key_part(held[arguments[in.a + i]], key.parts[i])) return false;
        }
        const std::optional<KeyedLeaf> found = index->find(key);
        return found && hold_leaf(held[k], *found);
    }
    SubscriptList subs;
    for (uint32_t i = 0; i < in.b; ++i) {
        const Register& r = held[arguments[in.a + i]];
        if (r.held != Held::Number) return false;
        subs.push_back(r.term ? EvalValue(EvalValue::Function{FunctionTerm::constant(r.number)})
                              : EvalValue(EvalValue::Constant{r.number}));
    }
    auto value = eval_subscript_cached(*static_cast<const ast::SubscriptDict*>(in.dict), *in.base, std::move(subs));
    return value.ok() && leaf(*value, held[k]);
}

bool RowTemplate::Impl::sum_of_rows(size_t k, const Instruction& in) {
    // The flat sum of both sides' entries merges each variable's entries, and
    // the constants, in list order from the left side's state, which its row
    // is: a variable the left row lacks takes the right row's coefficient.
    // While every id is in the dense range the sum keeps for that many
    // entries (as many as the rows' terms at least), the row is the ids in
    // ascending order with the constant last. Each side is a sum of entries
    // (a lowered term of another kind is a term of its own there), its ids
    // ascend and no id is in both; a left constant with a right one, or with
    // a right row without one (its constants may have cancelled), is not taken.
    for (const uint32_t side : {in.a, in.b}) {
        if (held[side].held == Held::Row || held[side].held == Held::Label) return false;
    }
    LinearRow& left = rows[k];
    if (!lower(in.a, left) || !lower(in.b, other)) return false;
    struct Side {
        std::span<const LinearRow::Term> terms;
        bool has_constant = false;
        double constant = 0.0;
        size_t variables = 0;
    };
    uint64_t largest = 0;
    auto side_of = [&](const LinearRow& row, Side& s) {
        if (row.kind() == LinearRow::Kind::Constant) {
            s.has_constant = true;
            s.constant = row.constant();
            return true;
        }
        if (row.kind() != LinearRow::Kind::Linear) return true;
        s.terms = row.terms();
        bool first = true;
        uint64_t last = 0;
        for (size_t i = 0; i < s.terms.size(); ++i) {
            const LinearRow::Term& t = s.terms[i];
            if (t.first.is_constant()) {
                if (i + 1 != s.terms.size()) return false;
                s.has_constant = true;
                s.constant = t.second.value();
                s.terms = s.terms.first(i);
                break;
            }
            const uint64_t id = t.first.id.value;
            if (!first && id <= last) return false;
            first = false;
            last = id;
        }
        s.variables = s.terms.size();
        if (s.variables > 0) largest = std::max(largest, last);
        return true;
    };
    Side a, b;
    if (!side_of(left, a) || !side_of(other, b)) return false;
    if (a.has_constant) return false;
    if (largest > 4 * static_cast<uint64_t>(a.variables + b.variables) + 4096) return false;
    const bool linear = left.kind() == LinearRow::Kind::Linear || other.kind() == LinearRow::Kind::Linear;
    if (!linear) {
        if (b.has_constant) {
            piece.set_constant(vesk::Coefficient::unchecked(b.constant));
        } else {
            piece.clear();
        }
    } else {
        piece.make_linear(a.variables + b.variables + 1);
        size_t i = 0, j = 0;
        while (i < a.variables || j < b.variables) {
            const LinearRow::Term* t = nullptr;
            if (j == b.variables || (i < a.variables && a.terms[i].first.id.value < b.terms[j].first.id.value)) {
                t = &a.terms[i++];
            } else if (i == a.variables || b.terms[j].first.id.value < a.terms[i].first.id.value) {
                t = &b.terms[j++];
            } else {
                return false;
            }
            piece.append_variable(t->first.id, t->second);
        }
        if (b.has_constant) piece.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(b.constant));
    }
    left.swap(piece);
    Register r;
    r.held = Held::Streamed;
    r.depth = 1;
    copy_register(held[k], r);
    return true;
}

bool RowTemplate::Impl::number_factor(const model::Number& n, Factor& out) {
    SumEntry e{};
    if (!LinearRowLowering::constant_entry(n, e)) return false;
    out = Factor{};
    out.number = true;
    out.zero = e.kind == SumEntry::Kind::Zero;
    if (e.kind == SumEntry::Kind::Constant) {
        out.constants = 1;
        out.coefficient = e.coefficient;
    }
    return true;
}

bool RowTemplate::Impl::as_factor(const Register& x, Factor& out) {
    switch (x.held) {
        case Held::Number: return number_factor(x.number, out);
        case Held::Variable:
        case Held::Product:
            out = Factor{false, x.zero, x.constants, x.coefficient, x.id};
            return true;
        case Held::Sum:
        case Held::Row:
        case Held::Streamed:
        case Held::Label: break;
    }
    return false;
}

// Flattened: the append's growth is otherwise left out of line together with
// its common case, a call per entry of every sum.
[[gnu::flatten]] bool RowTemplate::Impl::append_entries(uint32_t r, std::vector<SumEntry>& out) {
    if (held[r].held == Held::Sum) {
        out.insert(out.end(), entries[r].begin(), entries[r].end());
        return true;
    }
    return each_entry(r, [&](const SumEntry& e) {
        out.push_back(e);
        return true;
    });
}

bool RowTemplate::Impl::lower(uint32_t r, LinearRow& out) {
    const Register& x = held[r];
    switch (x.held) {
        case Held::Number: return LinearRowLowering::constant_row(x.number, out);
        case Held::Variable: out.set_variable(vesk::VariableID(x.id)); return true;
        case Held::Product:
            // As the product's factors are lowered one after another.
            if (x.zero) {
                out.clear();
                return true;
            }
            out.make_linear(1);
            out.append_variable(vesk::VariableID(x.id), vesk::Coefficient::unchecked(x.constants > 0 ? x.coefficient : 1.0));
            return true;
        case Held::Sum: return LinearRowLowering::sum_of(entries[r], out);
        case Held::Row:
        case Held::Streamed:
            // A sum of rows may have overflowed: the evaluator refuses it.
            out.swap(rows[r]);
            return std::isfinite(x.largest) || LinearRowLowering::finite(out);
        case Held::Label: break;
    }
    return false;
}

bool RowTemplate::Impl::fold_factors(const Factor& f, const Factor& g, Register& r) {
    // At most one variable; the constants fold from the left, as a product's
    // entry is classified, so a right side with more than one of them is not
    // folded here.
    if (!f.number && !g.number) return false;
    if (f.constants > 0 && g.constants > 1) return false;
    r.held = Held::Product;
    r.depth = 1;
    r.id = !f.number ? f.id : g.id;
    r.zero = f.zero || g.zero;
    r.constants = f.constants + g.constants;
    r.coefficient = f.constants == 0 ? g.coefficient : g.constants == 0 ? f.coefficient : f.coefficient * g.coefficient;
    return std::isfinite(r.coefficient);
}

bool RowTemplate::Impl::binary(size_t k, const Instruction& in) {
    using Op = ast::BinaryNumericOp;
    const auto op = static_cast<Op>(in.op);
    const Register& x = held[in.a];
    const Register& y = held[in.b];
    Register r;
    if (x.held == Held::Number && y.held == Held::Number) {
        // Two numbers fold into one, or stay a term the register form does not hold.
        auto n = apply_binary(op, x.number, y.number);
        if (!n) return false;
        r.term = true;
        r.number = *n;
        copy_register(held[k], r);
        return true;
    }
    const uint32_t depth = 1 + std::max(x.depth, y.depth);
    switch (op) {
        case Op::Add: {
            if (x.held == Held::Streamed || y.held == Held::Streamed) return sum_of_rows(k, in);
            if (x.held == Held::Row || y.held == Held::Row) {
                // A sum holding a difference (or another lowered term) is
                // lowered one term after another, each added to the terms before.
                if (y.held == Held::Row && y.in_order) return false;
                LinearRow& out = rows[k];
                if (x.held == Held::Sum ? !in_order(entries[in.a], out) : !lower(in.a, out)) return false;
                if (!add_in_order(out, in.b)) return false;
                r.held = Held::Row;
                r.in_order = true;
                r.depth = depth;
                break;
            }
            // One flat sum, as the terms' own sums flatten: the left sum's
            // entries are taken over, the right side's appended.
            std::vector<SumEntry>& list = entries[k];
            list.clear();
            if (x.held == Held::Sum) list.swap(entries[in.a]);
            if ((x.held != Held::Sum && !append_entries(in.a, list)) || !append_entries(in.b, list)) return false;
            r.held = Held::Sum;
            r.depth = 1;
            break;
        }
        case Op::Sub:
            if (!lower(in.a, rows[k]) || !lower(in.b, other)) return false;
            r.largest = largest_of(x, rows[k]) + largest_of(y, other);
            rows[k].combine(other, true);
            r.held = Held::Row;
            r.depth = depth;
            break;
        case Op::Mul: {
            Factor f, g;
            if (as_factor(x, f) && as_factor(y, g)) {
                if (!fold_factors(f, g, r)) return false;
                break;
            }
            // A product's factors are lowered one after another, so the right
            // side must be a single factor.
            if (y.held == Held::Product || (y.held == Held::Row && y.product_row)) return false;
            if (!lower(in.a, rows[k]) || !lower(in.b, other) || !LinearRowLowering::multiply(rows[k], other)) return false;
            r.held = Held::Row;
            r.product_row = true;
            r.depth = depth;
            break;
        }
        case Op::Div:
            if (!lower(in.a, rows[k]) || !lower(in.b, other) || !LinearRowLowering::divide(rows[k], other)) return false;
            r.held = Held::Row;
            r.depth = depth;
            break;
        case Op::Rem: case Op::Pow: case Op::Min: case Op::Max: return false;
    }
    if (r.depth > kMaxRegisterDepth) return false;
    copy_register(held[k], r);
    return true;
}

bool RowTemplate::Impl::unary(size_t k, const Instruction& in) {
    using Op = ast::UnaryNumericOp;
    const auto op = static_cast<Op>(in.op);
    const Register& x = held[in.a];
    Register r;
    if (x.held == Held::Number) {
        // A rounded float may leave the integers, which the evaluator reports.
        if ((op == Op::Ceil || op == Op::Floor) && !x.number.is_integer()) return false;
        auto n = apply_unary(op, x.number);
        if (!n) return false;
        r.term = true;
        r.number = *n;
    } else {
        if (op != Op::Neg || !lower(in.a, rows[k])) return false;
        rows[k].negate();
        r.held = Held::Row;
        r.depth = x.depth + 1;
        if (r.depth > kMaxRegisterDepth) return false;
    }
    copy_register(held[k], r);
    return true;
}

bool RowTemplate::Impl::bind_registers(const EvalValue& element) {
    const size_t n = closure->binder_count();
    std::fill(bound_held.begin(), bound_held.begin() + static_cast<ptrdiff_t>(n), 0);
    const auto* tuple = tuple_slots.empty() ? nullptr : element.get_if<EvalValue::Tuple>();
    if (tuple != nullptr) {
        // A flat tuple pattern reads the components it names, without copying them.
        const size_t parts = std::min(tuple->items.size(), tuple_slots.size());
        for (size_t k = 0; k < parts; ++k) {
            const uint32_t slot = tuple_slots[k];
            bound_held[slot] = leaf(tuple->items[k], bound_registers[slot]) ? 1 : 0;
        }
        return true;
    }
    if (const auto* w = std::get_if<BinderPattern::WriteTo>(&closure->pattern().dict); w != nullptr && w->slot < n) {
        // One variable takes the element as it is.
        bound_held[w->slot] = leaf(element, bound_registers[w->slot]) ? 1 : 0;
        return true;
    }
    if (!bind(element)) return false;
    for (size_t slot = 0; slot < n && slot < bound.size(); ++slot) {
        bound_held[slot] = leaf(bound[slot], bound_registers[slot]) ? 1 : 0;
    }
    return true;
}

bool RowTemplate::Impl::bind_level(const Level& level, const EvalValue& element) {
    uint8_t* held_slots = bound_held.data() + level.base;
    Register* slots = bound_registers.data() + level.base;
    std::fill(held_slots, held_slots + level.count, 0);
    if (const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict); w != nullptr && w->slot < level.count) {
        held_slots[w->slot] = leaf(element, slots[w->slot]) ? 1 : 0;
        return true;
    }
    const auto* tuple = level.tuple_slots.empty() ? nullptr : element.get_if<EvalValue::Tuple>();
    if (tuple != nullptr && tuple->items.size() >= level.tuple_slots.size()) {
        for (size_t k = 0; k < level.tuple_slots.size(); ++k) {
            const uint32_t slot = level.tuple_slots[k];
            held_slots[slot] = leaf(tuple->items[k], slots[slot]) ? 1 : 0;
        }
        return true;
    }
    if (!destructure_value_into(element, level.count, *level.pattern, bound).ok()) return false;
    for (size_t slot = 0; slot < level.count && slot < bound.size(); ++slot) {
        held_slots[slot] = leaf(bound[slot], slots[slot]) ? 1 : 0;
    }
    return true;
}

bool RowTemplate::Impl::element(size_t k, const Instruction& in) {
    const ArrayOperand& operand = arrays[in.a];
    const Loop& loop = loops[in.b];
    if (const VariableBlock* block = operand.block) {
        uint64_t id = block->first;
        for (size_t i = 0; i < loop.index.size(); ++i) id += loop.index[i] * block->strides[i];
        Register r;
        r.held = Held::Variable;
        r.id = id;
        copy_register(held[k], r);
        return true;
    }
    if (const model::NumberArray* data = operand.numbers) {
        size_t offset = 0;
        for (size_t i = 0; i < loop.index.size(); ++i) offset += loop.index[i] * data->strides()[i];
        held[k] = Register{};
        held[k].number = data->at(offset);
        return true;
    }
    return leaf(operand.array->produce(loop.index), held[k]);
}

bool RowTemplate::Impl::exec(size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
        const Instruction& in = code[k];
        bool ok = false;
        switch (in.step) {
            case Step::Constant: copy_register(held[k], constant_registers[in.a]); ok = true; break;
            case Step::Bound:
                ok = bound_held[in.a] != 0;
                if (ok) copy_register(held[k], bound_registers[in.a]);
                break;
            case Step::Subscript: ok = subscript(k, in); break;
            case Step::Binary: ok = binary(k, in); break;
            case Step::Unary: ok = unary(k, in); break;
            case Step::Element: ok = element(k, in); break;
            case Step::FoldBegin: {
                Loop& loop = loops[in.a];
                ok = run_loop(loop);
                k = loop.end;  // the loop's Fold holds its sum
                break;
            }
            case Step::Fold:
            case Step::Compare: break;
        }
        if (!ok) return false;
        // A value the evaluator would hand on behind a shared part is left to it.
        if (code[k].shared && held[k].held != Held::Number && held[k].held != Held::Variable && held[k].held != Held::Label) {
            return false;
        }
    }
    return true;
}

bool RowTemplate::Impl::lower_row(ast::ConstraintSense sense, FamilyRow& row) {
    const size_t n = code.size();
    if (!exec(0, n - 1)) return false;
    // The normal form's difference: lhs - rhs, or rhs - lhs for >=; two
    // numbers are left to the terms' own folding.
    const Instruction& cmp = code[n - 1];
    const bool greater = sense == ast::ConstraintSense::GreaterThanEq;
    const uint32_t a = greater ? cmp.b : cmp.a;
    const uint32_t b = greater ? cmp.a : cmp.b;
    if (held[a].held == Held::Number && held[b].held == Held::Number) return false;
    if (held[a].held == Held::Variable && held[b].held == Held::Variable && held[a].id != held[b].id) {
        // Two variables: the row their lowered sides combine into, the left
        // one first and the right one negated after it.
        row.linear.make_linear(2);
        row.linear.append_variable(vesk::VariableID(held[a].id), vesk::Coefficient::one());
        row.linear.append_variable(vesk::VariableID(held[b].id), vesk::Coefficient::unchecked(-1.0));
    } else {
        if (!lower(a, row.linear) || !lower(b, other)) return false;
        const double largest = largest_of(held[a], row.linear) + largest_of(held[b], other);
        row.linear.combine(other, true);
        if (!std::isfinite(largest) && !LinearRowLowering::finite(row.linear)) return false;
    }
    row.is_linear = true;
    row.equality = sense == ast::ConstraintSense::Equal ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
    return true;
}

bool RowTemplate::run_row(const EvalValue& element, ast::ConstraintSense sense, FamilyRow& row) {
    Impl& t = *m_impl;
    if (!t.register_form || !t.bind_registers(element)) return false;
    return t.lower_row(sense, row);
}

bool RowTemplate::binds_integers(bool tuple) const {
    const Impl& t = *m_impl;
    if (!t.register_form || t.closure == nullptr) return false;
    if (tuple) return !t.tuple_slots.empty();
    const auto* w = std::get_if<BinderPattern::WriteTo>(&t.closure->pattern().dict);
    return w != nullptr && w->slot < t.closure->binder_count();
}

bool RowTemplate::run_row(std::span<const int64_t> element, bool tuple, ast::ConstraintSense sense, FamilyRow& row) {
    Impl& t = *m_impl;
    // As bind_registers binds an element of integer constants.
    const size_t n = t.closure->binder_count();
    std::fill(t.bound_held.begin(), t.bound_held.begin() + static_cast<ptrdiff_t>(n), 0);
    auto put = [&](uint32_t slot, int64_t v) {
        Register r;
        r.number = model::Number::integer(v);
        t.bound_registers[slot] = r;
        t.bound_held[slot] = 1;
    };
    if (tuple) {
        const size_t parts = std::min(element.size(), t.tuple_slots.size());
        for (size_t k = 0; k < parts; ++k) put(t.tuple_slots[k], element[k]);
    } else {
        put(static_cast<uint32_t>(std::get<BinderPattern::WriteTo>(t.closure->pattern().dict).slot), element[0]);
    }
    return t.lower_row(sense, row);
}

bool RowTemplate::binds_parts(const SourceElements& source) const {
    const Impl& t = *m_impl;
    if (!t.register_form || t.closure == nullptr || !source.usable || !source.flat) return false;
    // As bind_registers binds such an element: a flat tuple pattern takes the
    // components it names, one variable a part alone.
    if (source.tuple) return !t.tuple_slots.empty() && source.arity >= t.tuple_slots.size();
    const auto* w = std::get_if<BinderPattern::WriteTo>(&t.closure->pattern().dict);
    return w != nullptr && w->slot < t.closure->binder_count();
}

void RowTemplate::take_elements(std::shared_ptr<const SourceElements> source) {
    Impl& t = *m_impl;
    t.family_elements = std::move(source);
    const SourceElements& elements = *t.family_elements;
    const auto* w = std::get_if<BinderPattern::WriteTo>(&t.closure->pattern().dict);
    const auto binders = static_cast<uint32_t>(t.closure->binder_count());
    t.family_binds_every_slot = elements.tuple ? binds_every_slot(t.tuple_slots, binders)
                                               : w != nullptr && binders == 1 && w->slot == 0;
    for (size_t k = 0; k < t.code.size(); ++k) {
        const Instruction& in = t.code[k];
        if (t.dict_keys[k] == nullptr || t.element_keys[k] != nullptr) continue;
        // The key's parts are each one of the family's variables, as run_row_at binds them from the element's parts.
        KeyParts take;
        const uint32_t bound = elements.tuple ? std::min(elements.arity, static_cast<uint32_t>(t.tuple_slots.size())) : 1;
        if (!t.key_parts_of(in, bound, [&](uint32_t part) {
                return elements.tuple ? t.tuple_slots[part] : static_cast<uint32_t>(w->slot);
            }, take)) {
            continue;
        }
        t.element_keys[k] = element_key_positions(*t.ctx, t.family_elements, t.dict_keys[k], take);
        t.element_loop[k] = Impl::kFamilyElement;
    }
    t.family_pair = t.family_binds_every_slot && t.compares_two_element_subscripts();
    if (t.family_pair) {
        const Instruction& cmp = t.code.back();
        const uint32_t compared[2] = {cmp.a, cmp.b};
        for (size_t i = 0; i < 2; ++i) {
            uint64_t first = 0;
            t.pair_first[i] = t.dict_keys[compared[i]]->consecutive_variables(first) ? first : Impl::kNoElementId;
        }
    }
}

bool RowTemplate::Impl::compares_two_element_subscripts() const {
    const size_t n = code.size();
    if (n < 3 || code[n - 1].step != Step::Compare) return false;
    const Instruction& cmp = code[n - 1];
    if (cmp.a == cmp.b || cmp.a >= n - 1 || cmp.b >= n - 1) return false;
    const size_t binders = closure->binder_count();
    for (size_t k = 0; k + 1 < n; ++k) {
        const Instruction& in = code[k];
        if (in.step == Step::Bound && in.a < binders) continue;
        // The compared subscripts, each read as subscript() reads a key that is the family's element.
        if (in.step != Step::Subscript || (k != cmp.a && k != cmp.b)) return false;
        if (blocks[k] != nullptr || numbers[k] != nullptr || dict_keys[k] == nullptr || element_keys[k] == nullptr ||
            element_loop[k] != kFamilyElement) {
            return false;
        }
    }
    return true;
}

bool RowTemplate::Impl::pair_row(uint32_t position, ast::ConstraintSense sense, FamilyRow& row) const {
    // As the steps hold the two leaves and lower_row writes two variables.
    const Instruction& cmp = code.back();
    const uint32_t compared[2] = {cmp.a, cmp.b};
    // The row's first side: the left one, or the right one for >=.
    const size_t first_side = sense == ast::ConstraintSense::GreaterThanEq ? 1 : 0;
    uint64_t ids[2];
    for (size_t i = 0; i < 2; ++i) {
        const size_t side = i ^ first_side;
        const uint32_t k = compared[side];
        const uint32_t at = (*element_keys[k])[position];
        if (at == DictKeyIndex::kNoKey) return false;
        if (pair_first[side] != kNoElementId) {
            ids[i] = pair_first[side] + at;
            continue;
        }
        KeyedLeaf leaf;
        dict_keys[k]->leaf(at, leaf);
        if (leaf.kind != KeyedLeaf::Kind::Variable) return false;
        ids[i] = leaf.id;
    }
    if (ids[0] == ids[1]) return false;
    row.linear.make_linear(2);
    row.linear.append_variable(vesk::VariableID(ids[0]), vesk::Coefficient::one());
    row.linear.append_variable(vesk::VariableID(ids[1]), vesk::Coefficient::unchecked(-1.0));
    row.is_linear = true;
    row.equality = sense == ast::ConstraintSense::Equal ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
    return true;
}

bool RowTemplate::run_row_at(uint32_t position, ast::ConstraintSense sense, FamilyRow& row) {
    Impl& t = *m_impl;
    if (t.family_pair && t.pair_row(position, sense, row)) return true;
    const SourceElements& source = *t.family_elements;
    const size_t n = t.closure->binder_count();
    if (!t.family_binds_every_slot) std::fill(t.bound_held.begin(), t.bound_held.begin() + static_cast<ptrdiff_t>(n), 0);
    const IndexKey* part = source.parts.data() + static_cast<size_t>(position) * source.arity;
    // As bind_registers binds the element's integers and labels.
    auto put = [&](uint32_t slot, const IndexKey& p) {
        hold_part(t.bound_registers[slot], p);
        t.bound_held[slot] = 1;
    };
    if (source.tuple) {
        for (size_t k = 0; k < t.tuple_slots.size(); ++k) put(t.tuple_slots[k], part[k]);
    } else {
        put(static_cast<uint32_t>(std::get<BinderPattern::WriteTo>(t.closure->pattern().dict).slot), part[0]);
    }
    t.family_position = position;
    t.family_from_parts = true;
    const bool lowered = t.lower_row(sense, row);
    t.family_from_parts = false;
    return lowered;
}

bool RowTemplate::makes_pair_rows() const { return m_impl->family_pair; }

bool RowTemplate::pair_row_at(uint32_t position, ast::ConstraintSense sense, FamilyRow& row) const {
    return m_impl->family_pair && m_impl->pair_row(position, sense, row);
}

EvalValue RowTemplate::element_at(uint32_t position) const {
    const Impl& t = *m_impl;
    return t.family_elements->element(t.ctx->filter_indices->shared(), position);
}

const SharedIndexes& RowTemplate::label_table() const { return m_impl->ctx->filter_indices->shared(); }
const std::string& RowTemplate::label_text(int64_t id) const { return label_table().label_text(id); }

bool RowTemplate::run_function(LinearRow& out, bool& number) {
    Impl& t = *m_impl;
    const size_t n = t.code.size();
    if (!t.register_form || !t.exec(0, n)) return false;
    number = t.held[n - 1].held == Held::Number;
    return t.lower(static_cast<uint32_t>(n - 1), out);
}

bool row_templates_enabled() { return g_templates_enabled.load(std::memory_order_relaxed); }
void set_row_templates_enabled(bool on) { g_templates_enabled.store(on, std::memory_order_relaxed); }

#undef TOVELIN_KINDS_NO_TEMPLATE_TAKES

}  // namespace tovelin::compiler
