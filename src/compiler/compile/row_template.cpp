// compiler/compile/row_template.cpp - family bodies flattened into instruction lists and run per element.
#include "compiler/compile/row_template.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "compiler/eval/apply.h"
#include "compiler/eval/container_ops.h"
#include "compiler/eval/eval.h"
#include "compiler/eval/subscripts.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/unary_numeric_ops.h"

namespace tovelin::compiler {

namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;

// Turns a lambda body that is a single comparison into a flat instruction list, then runs the list
// per element instead of walking the IR again. compile flattens the body in post-order, so
// operands come before their users and the comparison comes last; run binds the element, fills one
// register per instruction and returns the last. Both give an empty optional, not an error, when
// they cannot handle their input. Registers and bound slots are reused between runs, so a template
// serves one run at a time.
std::atomic<bool> g_templates_enabled{true};

//! Bodies beyond this many instructions are left to the evaluator.
constexpr size_t kMaxInstructions = 4096;

enum class Step : uint8_t { Constant, Bound, Subscript, Binary, Unary, Compare };

//! One instruction; its result goes to the register of its own position.
struct Instruction {
    Step step;
    uint8_t op = 0;
    uint32_t a = 0;      //!< first operand register; Constant: constant; Bound: slot; Subscript: first argument
    uint32_t b = 0;      //!< second operand register; Subscript: argument count
    // The real type follows from step: SubscriptDict, BinaryNumericDict, UnaryNumericDict or
    // ComparisonDict, and run casts by that rule. For a scalar unary instruction it stays null
    // until flatten ends.
    const void* dict = nullptr;
    const EvalValue* base = nullptr;  //!< Subscript: the cached value subscripted
};

// The static local gives the dictionary one address for the life of the program, so instructions
// can store a pointer to it.
const ast::BinaryNumericDict& scalar_binary_dict() {
    static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
    return scalar;
}

}  // namespace

// The instructions hold raw pointers into the module's side tables, to cached base values and into
// unary_dicts. So lambda must stay held as long as code is used, and unary_dicts must not grow
// once flatten has returned.
struct RowTemplate::Impl {
    LamPayload lambda;  // keeps the module, its cache and the closure's environment alive
    const LambdaClosure* closure = nullptr;
    std::vector<Instruction> code;
    std::vector<EvalValue> constants;
    std::vector<uint32_t> arguments;                 // subscript operand registers
    std::vector<ast::UnaryNumericDict> unary_dicts;  // of scalar unary nodes, which carry no side-table entry
    // A pattern that is a flat tuple of variables: the slot of each component,
    // so that a tuple element is bound without being copied whole.
    std::vector<uint32_t> tuple_slots;
    // Reused from element to element.
    std::vector<EvalValue> bound;
    // Entry k takes the result of code[k]. All entries are empty between runs.
    std::vector<std::optional<EvalValue>> registers;

    //! Flattens the body in the evaluator's order of operands; false for a node it does not take.
    bool flatten(NodeId root);
    //! The operands of a node, in evaluation order; false for a kind without a template.
    bool operands(const IrNode& n, std::vector<NodeId>& out) const;
    // Appends the instruction for one node whose operands are already emitted. pending is the
    // stack of registers not yet consumed: operands are popped from it and the new register is
    // pushed.
    bool emit(NodeId node, std::vector<uint32_t>& pending);
};

bool RowTemplate::Impl::operands(const IrNode& n, std::vector<NodeId>& out) const {
    const ir::IrModule& m = *closure->context()->module;
    out.clear();
    switch (n.kind) {
        case IrNodeKind::Literal:
        case IrNodeKind::BVar:
        case IrNodeKind::FVar:
            return true;
        case IrNodeKind::Subscript: {
            // Only a free variable can be subscripted here. It is not listed as an operand,
            // because emit takes the base by address and gives it no register.
            if (m.node(n.w1()).kind != IrNodeKind::FVar) return false;
            for (NodeId sub : m.children(ir::ChildRange{n.w3(), n.w4()})) out.push_back(sub);
            return true;
        }
        case IrNodeKind::BinaryNumericScalar:
        case IrNodeKind::BinaryNumeric:
        case IrNodeKind::Compare:
            out.push_back(n.w1());
            out.push_back(n.w2());
            return true;
        case IrNodeKind::UnaryNumericScalar:
        case IrNodeKind::UnaryNumeric:
            out.push_back(n.w1());
            return true;
        default:
            return false;
    }
}

bool RowTemplate::Impl::emit(NodeId node, std::vector<uint32_t>& pending) {
    const EvalContext& ctx = *closure->context();
    const ir::IrModule& m = *ctx.module;
    const ir::SideTables& tables = m.side_tables();
    const IrNode& n = m.node(node);
    auto pop = [&] {
        const uint32_t r = pending.back();
        pending.pop_back();
        return r;
    };
    auto constant = [&](EvalValue v) {
        constants.push_back(std::move(v));
        return Instruction{Step::Constant, 0, static_cast<uint32_t>(constants.size() - 1)};
    };
    Instruction in{Step::Constant};
    switch (n.kind) {
        case IrNodeKind::Literal:
            in = constant(literal_value(m, n));
            break;
        case IrNodeKind::BVar: {
            // Depth 0 is this lambda's own pattern, which changes per element, so it is read at
            // run time. The slot check keeps that later read of bound in range.
            if (n.w1() == 0) {
                if (n.w2() >= closure->binder_count()) return false;
                in = Instruction{Step::Bound, 0, n.w2()};
                break;
            }
            // An outer variable is the same for every element.
            const EnvFrame* frame = closure->env().get();
            // Depth 1 is the closure's own environment frame, so the walk takes one parent step
            // fewer than the depth: depth 3 takes two.
            for (uint32_t i = 1; frame != nullptr && i < n.w1(); ++i) frame = frame->parent.get();
            if (frame == nullptr || n.w2() >= frame->values.size()) return false;
            in = constant(frame->values[n.w2()]);
            break;
        }
        case IrNodeKind::FVar: {
            // The value is copied into constants once, while flattening; if it cannot be obtained,
            // the whole body is refused.
            auto value = free_variable_ref(ctx, node);
            if (!value.ok()) return false;
            in = constant(**value);
            break;
        }
        case IrNodeKind::Subscript: {
            auto base = free_variable_ref(ctx, n.w1());
            if (!base.ok()) return false;
            const uint32_t count = n.w4();
            const auto first = static_cast<uint32_t>(arguments.size());
            arguments.resize(arguments.size() + count);
            // Operands come off pending last to first, so the slots are filled backwards. With
            // registers 4 and 5 pending for two subscripts, 5 goes to the second slot and 4 to the
            // first.
            for (uint32_t k = count; k-- > 0;) arguments[first + k] = pop();
            in = Instruction{Step::Subscript, 0, first, count, &tables.subscript_dicts.get(n.w2()), *base};
            break;
        }
        case IrNodeKind::BinaryNumericScalar:
        case IrNodeKind::BinaryNumeric:
        case IrNodeKind::Compare: {
            // The right operand was emitted last, so it is popped first.
            const uint32_t rhs = pop();
            const uint32_t lhs = pop();
            const void* dict = n.kind == IrNodeKind::Compare           ? static_cast<const void*>(&tables.compare_dicts.get(n.w3()))
                               : n.kind == IrNodeKind::BinaryNumeric ? &tables.binary_numeric_dicts.get(n.w3())
                                                                     : &scalar_binary_dict();
            in = Instruction{n.kind == IrNodeKind::Compare ? Step::Compare : Step::Binary, n.op, lhs, rhs, dict};
            break;
        }
        case IrNodeKind::UnaryNumericScalar:
        case IrNodeKind::UnaryNumeric: {
            const uint32_t arg = pop();
            uint32_t dict_index = 0;
            if (n.kind == IrNodeKind::UnaryNumericScalar) {
                // Later push_backs may move this vector, so an address taken now could dangle; the
                // position is kept in b instead.
                unary_dicts.push_back(ast::UnaryNumericDict{ast::UnaryNumericDict::Scalar{static_cast<ast::ScalarKind>(n.aux)}});
                dict_index = static_cast<uint32_t>(unary_dicts.size());  // 1-based: resolved once flattening ends
            }
            in = Instruction{Step::Unary, n.op, arg, dict_index,
                             n.kind == IrNodeKind::UnaryNumeric ? &tables.unary_numeric_dicts.get(n.w2()) : nullptr};
            break;
        }
        default:
            return false;
    }
    code.push_back(in);
    pending.push_back(static_cast<uint32_t>(code.size() - 1));
    // Checked after the push, so exactly 4096 instructions are accepted and the next one is
    // refused.
    return code.size() <= kMaxInstructions;
}

// Walks the body, opening a frame per occurrence and emitting it once its children are done. For
// x[i] <= 3 with i in slot 0, the code is 0: Bound slot 0, 1: Subscript with argument register 0,
// 2: Constant 3, 3: Compare of registers 1 and 2.
bool RowTemplate::Impl::flatten(NodeId root) {
    const ir::IrModule& m = *closure->context()->module;
    // Post-order over occurrences with a stack of our own: a shared node is
    // flattened once per place it is written, as the evaluator evaluates it.
    struct Frame {
        NodeId node;
        uint32_t next;
        std::vector<NodeId> children;
    };
    std::vector<Frame> stack;
    std::vector<uint32_t> pending;
    std::vector<NodeId> children;
    if (!operands(m.node(root), children)) return false;
    stack.push_back(Frame{root, 0, children});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            // The cursor moves before the push below, which may relocate the frames and leave top
            // dangling.
            const NodeId child = top.children[top.next++];
            if (!operands(m.node(child), children)) return false;
            // Each open frame still owes one instruction, so this sum never exceeds the final
            // length. Shared nodes that expand into a huge body are thus given up early.
            if (stack.size() + code.size() > kMaxInstructions) return false;
            stack.push_back(Frame{child, 0, children});
            continue;
        }
        const NodeId node = top.node;
        stack.pop_back();
        if (!emit(node, pending)) return false;
    }
    // run returns the last register and accepts only a comparison there, so other bodies are
    // refused now.
    if (pending.size() != 1 || code.empty() || code.back().step != Step::Compare) return false;
    // unary_dicts no longer grows, so addresses are stable. The first scalar unary carries 1 in b
    // and gets entry 0.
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

size_t RowTemplate::size() const { return m_impl->code.size(); }

std::optional<RowTemplate> RowTemplate::compile(const LamPayload& lambda) {
    const auto* closure = dynamic_cast<const LambdaClosure*>(lambda.fn.get());
    if (closure == nullptr) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    // closure points into lambda.fn, so this copy has to live as long as the pointer does.
    impl->lambda = lambda;
    impl->closure = closure;
    if (!impl->flatten(closure->body())) return std::nullopt;
    if (const auto* tuple = std::get_if<BinderPattern::Tuple>(&closure->pattern().dict)) {
        for (const BinderPattern& part : tuple->dicts) {
            const auto* w = std::get_if<BinderPattern::WriteTo>(&part.dict);
            // One nested component or out-of-range slot drops the shortcut entirely; with
            // tuple_slots empty, run destructures every element the general way.
            if (w == nullptr || w->slot >= closure->binder_count()) {
                impl->tuple_slots.clear();
                break;
            }
            impl->tuple_slots.push_back(static_cast<uint32_t>(w->slot));
        }
    }
    return RowTemplate(std::move(impl));
}

// Executes the code in order, which is enough because each instruction reads only registers before
// its own.
std::optional<EvalValue> RowTemplate::run(const EvalValue& element) {
    Impl& t = *m_impl;
    const auto* tuple = t.tuple_slots.empty() ? nullptr : element.get_if<EvalValue::Tuple>();
    if (tuple != nullptr) {
        // As destructuring binds it: unbound slots hold false, components beyond the pattern are dropped.
        t.bound.assign(t.closure->binder_count(), EvalValue(EvalValue::Bool{false}));
        // For slots 0 and 1 and the element (4, 7, 9), n is 2: slot 0 gets 4 and slot 1 gets 7.
        const size_t n = std::min(tuple->items.size(), t.tuple_slots.size());
        for (size_t k = 0; k < n; ++k) t.bound[t.tuple_slots[k]] = tuple->items[k];
    } else if (!destructure_value_into(element, t.closure->binder_count(), t.closure->pattern(), t.bound).ok()) {
        return std::nullopt;
    }
    auto& regs = t.registers;
    // Moving out is possible because each register has exactly one consumer: a shared node was
    // emitted once per occurrence. Constants and bound slots may be read many times, so they are
    // copied into registers.
    auto take = [&](uint32_t r) { return std::move(*regs[r]); };
    bool failed = false;
    auto put = [&](size_t k, Result<EvalValue, CompilerError> r) {
        if (!r.ok()) {
            // The error itself is dropped; the flag ends the loop, and the caller sees only an
            // empty result.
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
        }
    }
    std::optional<EvalValue> out;
    // regs is never empty, since flatten refuses empty code. A comparison that evaluates to
    // something other than a Comparison value also yields nothing.
    if (!failed && regs.back() && regs.back()->get_if<EvalValue::Comparison>()) out = std::move(*regs.back());
    // After a failure some registers still hold unconsumed values; clearing them all releases
    // those before the next element.
    for (auto& r : regs) r.reset();
    return out;
}

// Neither compile nor run reads this flag, so a caller that wants it respected must test it.
// Relaxed order suffices, as no other data is published through it.
bool row_templates_enabled() { return g_templates_enabled.load(std::memory_order_relaxed); }
void set_row_templates_enabled(bool on) { g_templates_enabled.store(on, std::memory_order_relaxed); }

}  // namespace tovelin::compiler
