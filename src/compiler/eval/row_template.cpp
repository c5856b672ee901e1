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
#include "compiler/eval/eval.h"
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

namespace {

using ir::IrNode;
using ir::IrNodeKind;
using ir::NodeId;

std::atomic<bool> g_templates_enabled{true};

//! Bodies beyond this many instructions are left to the evaluator.
constexpr size_t kMaxInstructions = 4096;

//! Loops nested deeper than this are left to the evaluator.
constexpr size_t kMaxFoldNesting = 16;

enum class Step : uint8_t { Constant, Bound, Subscript, Binary, Unary, Compare, Element, FoldBegin, Fold };

//! One instruction; its result goes to the register of its own position.
//! A loop is a FoldBegin, the instructions of its body, and the Fold that
//! holds its sum: FoldBegin runs the whole loop and execution goes on after
//! the Fold.
struct Instruction {
    Step step;
    uint8_t op = 0;
    //! The evaluator may hand the node's value on behind a shared part (it is
    //! met again within one evaluation): a value that is no leaf leaves the
    //! template.
    bool shared = false;
    uint32_t a = 0;  //!< first operand register; Constant: constant; Bound: slot; Subscript: first argument;
                     //!< Element: array operand; FoldBegin, Fold: loop
    uint32_t b = 0;  //!< second operand register; Subscript: argument count; Element: loop
    const void* dict = nullptr;
    const EvalValue* base = nullptr;  //!< Subscript: the cached value subscripted
};

//! The variables of one lambda: `count` slots of the bound registers from `base`.
struct Level {
    uint32_t base = 0;
    uint32_t count = 0;
    const BinderPattern* pattern = nullptr;
    //! A pattern that is a flat tuple of variables: the slot of each component.
    std::vector<uint32_t> tuple_slots;
};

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

//! An array read element by element in a loop over a whole array.
struct ArrayOperand {
    const ValueTensor* array = nullptr;
    const VariableBlock* block = nullptr;  //!< the ids of an array of decision variables, if it is one
    const model::NumberArray* numbers = nullptr;  //!< the numbers of an array of instance data, if it is one
};

//! One loop: a sum over a collection mapped through a lambda, or over the
//! elements of array operands combined element by element.
struct Loop {
    bool over_arrays = false;
    uint32_t begin = 0;  //!< its FoldBegin
    uint32_t end = 0;    //!< its Fold; the body's value is the register before it
    // A collection: its value (closed, so read once), how it streams, and the lambda's level.
    EvalValue collection = EvalValue(EvalValue::Bool{false});
    const ast::ToStreamDict* how = nullptr;
    uint32_t level = 0;
    // Arrays: the operands read, and the index of the element being summed.
    std::vector<uint32_t> operands;
    model::IndexBuf index;
    uint64_t offset = 0;
    //! The sum is read only as a whole (the value of an expression, a side of
    //! the comparison): it is lowered as the elements come, with no entry list.
    bool streamed = false;
    //! A streamed sum over arrays whose body is an element of an array of
    //! decision variables, alone or times a number (an element of instance
    //! data, or a constant): its row is written in one pass over the
    //! elements, with no instruction run per element.
    enum class Run : uint8_t { None, Ids, Scaled };
    Run run = Run::None;
    uint32_t run_ids = 0;  //!< the array operand of the variables
    //! Scaled: the array operand of the numbers, or kNoOperand for the constant `run_constant`.
    uint32_t run_numbers = 0;
    uint32_t run_constant = 0;
    static constexpr uint32_t kNoOperand = UINT32_MAX;
    //! A streamed sum over ranges nested each directly in the one before
    //! (this loop first), whose innermost body adds up elements of variable
    //! arrays read at the loops' variables in nesting order, each alone or
    //! times a constant: its row is written from the ranges and the arrays'
    //! ids, with no instruction run per element. `nest` holds the loops,
    //! outermost first; empty for any other loop.
    std::vector<uint32_t> nest;
    struct NestTerm {
        uint32_t subscript = 0;         //!< the instruction reading the variable
        uint32_t constant = kNoOperand;  //!< the instruction of its constant factor, if any
    };
    //! The body's terms in the order the sum adds them.
    std::vector<NestTerm> nest_terms;
};

const ast::BinaryNumericDict& scalar_binary_dict() {
    static const ast::BinaryNumericDict scalar{ast::BinaryNumericDict::Scalar{}};
    return scalar;
}

//! Terms deeper than this are left to the evaluator's road (the row
//! lowering takes them only up to a depth of its own).
constexpr uint32_t kMaxRegisterDepth = 48;

//! What a register of the register form holds: the evaluator's value as the
//! term it would be.
enum class Held : uint8_t {
    Number,    //!< a constant
    Variable,  //!< one decision variable
    Product,   //!< constant factors and one variable: a product term
    Sum,       //!< a sum whose terms are all classified entries (the register's entry list)
    Row,       //!< any other linear term, lowered (the register's row)
    Streamed,  //!< a streamed loop's sum of classified entries, already lowered (the register's row)
};

struct Register {
    Held held = Held::Number;
    //! Number: made by an operation, so the evaluator holds it as a function term.
    bool term = false;
    //! Product: a zero factor was met.
    bool zero = false;
    //! Row: lowered from a product, whose factors the evaluator keeps in one flat list.
    bool product_row = false;
    //! Row: a sum lowered term after term, whose terms the evaluator keeps in
    //! one flat list (another sum takes them over one by one, so it cannot
    //! take this row whole).
    bool in_order = false;
    //! Product: how many non-zero constant factors `coefficient` folds.
    uint32_t constants = 0;
    //! Depth of the term.
    uint32_t depth = 0;
    model::Number number = model::Number::integer(0);
    //! Variable, Product: the variable's id; Product: the constants' product.
    uint64_t id = 0;
    double coefficient = 1.0;
};

//! The ids of one array of decision variables (or of one variable) a
//! template reads, [first, end), and the terms of a streamed sum that fall
//! among them, in the order they came.
struct Lane {
    uint64_t first = 0;
    uint64_t end = 0;
    LinearRow::Terms terms;
};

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

//! What the integer start of a fold does with the next value `x`.
enum class FoldStart { Added, First, Failed };

//! The start of a fold's accumulator, which holds a number while nothing else
//! came: a number `x` is added to it (Added, or Failed when the addition
//! fails); any other value makes the number so far the sum's first term,
//! classified into `first` (First, or Failed when it cannot be).
FoldStart fold_start(Register& sum, const Register& x, SumEntry& first) {
    if (x.held == Held::Number) {
        auto n = apply_binary(ast::BinaryNumericOp::Add, sum.number, x.number);
        if (!n) return FoldStart::Failed;
        sum.number = *n;
        return FoldStart::Added;
    }
    first = SumEntry{};
    return LinearRowLowering::constant_entry(sum.number, first) ? FoldStart::First : FoldStart::Failed;
}

}  // namespace

struct RowTemplate::Impl {
    LamPayload lambda;  // keeps the module, its cache and the closure's environment alive
    const LambdaClosure* closure = nullptr;
    // What the body is read in: the context, and the environment of the
    // variables bound outside the template (the closure's; none for an
    // expression outside any lambda).
    EvalContextPtr ctx;
    EvalEnv outer;
    std::vector<Level> levels;
    std::vector<Loop> loops;
    std::vector<ArrayOperand> arrays;
    std::vector<Instruction> code;
    std::vector<EvalValue> constants;
    std::vector<uint32_t> arguments;                 // subscript operand registers
    std::vector<ast::UnaryNumericDict> unary_dicts;  // of scalar unary nodes, which carry no side-table entry
    // A pattern that is a flat tuple of variables: the slot of each component,
    // so that a tuple element is bound without being copied whole.
    std::vector<uint32_t> tuple_slots;
    // Reused from element to element.
    std::vector<EvalValue> bound;
    std::vector<std::optional<EvalValue>> registers;

    // The register form, when the body has one: the constants as registers,
    // the subscripts read in place, and per instruction its register, entry
    // list and row, reused from element to element.
    bool register_form = false;
    std::vector<Register> constant_registers;
    std::vector<const VariableBlock*> blocks;
    std::vector<const model::NumberArray*> numbers;  // subscripts of instance data read in place
    std::vector<Register> held;
    std::vector<std::vector<SumEntry>> entries;
    std::vector<LinearRow> rows;
    LinearRow other;
    LinearRow piece;
    std::vector<Register> bound_registers;
    std::vector<uint8_t> bound_held;
    //! The id ranges of the variables the template reads, by ascending id and
    //! disjoint (empty when they are not): a streamed sum whose variables come
    //! in ascending order within each range, each once, is sorted by
    //! appending each range's terms after the ones before.
    std::vector<Lane> lanes;
    //! Sets `lanes` from the variable arrays and variables the template reads.
    void collect_lanes();

    //! Flattens the body in the evaluator's order of operands; false for a
    //! node it does not take. `compare`: the body is a comparison.
    bool flatten(NodeId root, ir::OccurrenceId occurrence, bool compare);
    //! Whether every constant and operation of the flat body fits the register form.
    bool fits_registers();
    //! The element's values into `bound`; false when the pattern does not take it.
    bool bind(const EvalValue& element);
    //! The element's values straight into `bound_registers` (unbound slots
    //! and values other than numbers and variables marked as not held);
    //! false when the pattern does not take it.
    bool bind_registers(const EvalValue& element);
    //! The same for the variables of `level`.
    bool bind_level(const Level& level, const EvalValue& element);

    //! Runs the instructions from `begin` up to `end` in register form.
    bool exec(size_t begin, size_t end);
    //! Runs the body on the bound registers and lowers its comparison into `row`.
    bool lower_row(ast::ConstraintSense sense, FamilyRow& row);
    //! Runs a whole loop into the register of its Fold.
    bool run_loop(Loop& loop);
    //! How a streamed loop ended: its sum lowered, a step that left the
    //! register form, or an element the stream does not take (the loop then
    //! runs again with its entry list).
    enum class StreamEnd : uint8_t { Done, Failed, Replay };
    //! Runs a streamed loop, its sum lowered into its Fold's row as the elements come.
    StreamEnd stream_loop(Loop& loop);
    //! The number of elements of a loop over arrays, whose operands must all
    //! have one shape; nothing when they do not.
    std::optional<uint64_t> array_elements(const Loop& loop) const;
    //! Runs the loop's body on each element in turn and then `step`; false
    //! as soon as either answers false.
    template <typename Step>
    bool each_element(Loop& loop, Step&& step);
    //! Marks the loops whose sums are read only as a whole, and those of them
    //! that run as one pass over their arrays.
    void mark_streamed();
    //! Runs a streamed loop marked as such a pass.
    StreamEnd stream_run(Loop& loop);
    //! Notes in `loops[id]` the nest of range loops it heads, when its body is one.
    void mark_nest(uint32_t id);
    //! Runs a loop that heads a nest, its row written from the ranges; false
    //! when the ranges or constants met are not ones the nest's row is known
    //! for (the loop then streams element by element), else the end in `end`.
    bool nest_run(Loop& loop, StreamEnd& end);
    //! Adds the body's value for one element to a loop's running sum.
    bool accumulate(Register& sum, uint32_t body, std::vector<SumEntry>& list, LinearRow& row);
    bool element(size_t k, const Instruction& in);

    // Register form steps; each answers false where the register form leaves off.
    bool subscript(size_t k, const Instruction& in);
    bool binary(size_t k, const Instruction& in);
    bool unary(size_t k, const Instruction& in);
    //! Register `r`'s term lowered into `out` (its row is taken over).
    bool lower(uint32_t r, LinearRow& out);
    //! Register `r`'s term as entries of a sum, appended to `out`.
    bool append_entries(uint32_t r, std::vector<SumEntry>& out);
    //! Register `r`'s term as entries of a sum, each handed to `add` in turn.
    template <typename Add>
    bool each_entry(uint32_t r, Add&& add);
    //! A sum's entries lowered one after another into `out`, each added to
    //! the ones before, as a sum with a term that is no classified entry is lowered.
    bool in_order(std::span<const SumEntry> list, LinearRow& out);
    //! Register `r`'s terms added to `out` one after another (a sum's entries each on its own).
    bool add_in_order(LinearRow& out, uint32_t r);
    //! Register `r` as the factors of a product register.
    bool as_factors(uint32_t r, Register& out);
    //! A node during flattening: where it was written, whether it is read
    //! element by element in a loop over arrays, and how many lambdas and
    //! collection loops enclose it.
    struct Place {
        ir::OccurrenceId occurrence = 0;
        bool elementwise = false;
        uint32_t depth = 0;
        uint32_t loops = 0;
    };
    //! The operands of a node with their places, in evaluation order; false
    //! for a kind without a template. Opens the loop of a fold.
    bool operands(NodeId node, const Place& at, std::vector<std::pair<NodeId, Place>>& out);
    bool emit(NodeId node, const Place& at, std::vector<uint32_t>& pending);
    //! The instruction of an outer bound variable or a free variable, as a constant.
    bool constant_leaf(NodeId node, const Place& at, Instruction& in);
    //! Opens the loop of the fold `node`; false when the fold has no template.
    bool open_loop(NodeId node, const Place& at, std::vector<std::pair<NodeId, Place>>& out);
    //! The loops opened and not yet closed by their Fold.
    std::vector<uint32_t> open_loops;
    //! Per instruction: whether it stands for a whole array (an array operand
    //! or an operation with one), read element by element.
    std::vector<uint8_t> array_valued;
    //! The lambda levels enclosing the node being flattened, innermost last.
    std::vector<uint32_t> level_stack;

    //! The body as an affine plan (see affine_row), found on the first probe.
    struct Affine {
        enum class State : uint8_t { Unknown, None, Shaped, Ready };
        State state = State::Unknown;
        //! The integer registers in code order: a constant, a bound integer
        //! (the element's `a`-th), or an operation on two earlier ones.
        struct IntStep {
            enum class Kind : uint8_t { Constant, Bound, Add, Sub, Mul };
            Kind kind = Kind::Constant;
            uint32_t a = 0;
            uint32_t b = 0;
            int64_t value = 0;
        };
        std::vector<IntStep> ints;
        //! An element of a variable array: its block and the integer registers of its indices.
        struct Leaf {
            const VariableBlock* block = nullptr;
            uint32_t args = 0;
            uint32_t count = 0;
        };
        std::vector<Leaf> leaves;
        std::vector<uint32_t> leaf_args;
        //! The integer register of each side's constant, or kNone.
        static constexpr uint32_t kNone = UINT32_MAX;
        uint32_t side_a = kNone;
        uint32_t side_b = kNone;
        bool negated_a = false;
        bool negated_b = false;
        // The row shown: its terms with, per term, the leaf of its variable
        // (kNone: the constant's key); its leaves' ids; which of the sides'
        // constants and the row's were zero; the sense and the equality.
        bool greater = false;
        vesk::Equality equality = vesk::Equality::EqualToZero;
        std::vector<LinearRow::Term> terms;
        std::vector<uint32_t> term_leaf;
        std::vector<uint64_t> shown_ids;
        uint8_t zeros = 0;
        //! Rows shown in a row that the plan could not follow; at kMaxMisses the plan is given up.
        uint32_t misses = 0;
        static constexpr uint32_t kMaxMisses = 64;
        std::vector<uint32_t> shown_leaf;
        // Reused from row to row: the registers, the leaves' ids and the sides' constants.
        std::vector<int64_t> values;
        std::vector<uint64_t> ids;
        int64_t a = 0;
        int64_t b = 0;
        // A run of elements that differ from the last one in their last
        // integer only, each one more: their rows' ids and constant step by
        // `id_steps` and `constant_step` from the last row's; `run_left` of
        // them were checked, `next` is the first.
        uint64_t run_left = 0;
        std::vector<int64_t> next;
        std::vector<int64_t> id_steps;
        int64_t constant = 0;
        int64_t constant_step = 0;
        std::vector<uint64_t> start_ids;
        //! The element length `steppable` was found for: whether every
        //! register is constant or affine in the element's last integer.
        size_t step_rank = SIZE_MAX;
        bool steppable = false;
    };
    Affine affine;
    //! Sets `affine`'s state to Shaped when the body has the plan's form, else None.
    void shape_affine(bool tuple);
    //! The integers and leaf ids of `element` into `affine.values` and
    //! `affine.ids`, with the constant into `constant` and the zero marks into
    //! `zeros`; false when an integer or index leaves the plan's range.
    bool affine_values(std::span<const int64_t> element, int64_t& constant, uint8_t& zeros);
    //! Whether the ids (`affine.ids`) keep the shown row's order and the zero
    //! marks `zeros` are the shown row's.
    bool affine_shape_holds(uint8_t zeros) const;
    //! After a row of `element` with `constant` made by the plan: the run of
    //! the `run - 1` elements after it, each one more in its last integer,
    //! checked at its last element (what holds at both ends of an affine
    //! run holds all along it); false when the run cannot be stepped.
    bool affine_run(std::span<const int64_t> element, uint64_t run, int64_t constant);
};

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
            default: return false;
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
        default:
            return false;
    }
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
            if (m.free_depth(fused->collection) != 0) return false;
            const ir::OccurrenceId map_occ = child_occurrence(m, at.occurrence, 0);
            const ir::OccurrenceId lam_occ = child_occurrence(m, map_occ, 0);
            auto collection = eval_ir_node(ctx, fused->collection, child_occurrence(m, map_occ, 1), nullptr);
            if (!collection.ok() || collection->get_if<EvalValue::Neutral>() || collection->get_if<EvalValue::Error>()) {
                return false;
            }
            loop.collection = std::move(collection).value();
            loop.how = fused->stream->dict.get();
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
            in = Instruction{Step::Subscript, 0, false, first, count, &tables.subscript_dicts.get(n.w2()), *base};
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
        default:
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
    // The expression's value, or a side of the body's comparison, is only lowered.
    auto mark = [&](uint32_t r) {
        if (code[r].step == Step::Fold) loops[code[r].a].streamed = true;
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
        if (loop.over_arrays) return;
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
        if (!leaf_register(constants[i], constant_registers[i])) return false;
    }
    blocks.assign(code.size(), nullptr);
    numbers.assign(code.size(), nullptr);
    for (size_t k = 0; k < code.size(); ++k) {
        const Instruction& in = code[k];
        switch (in.step) {
            case Step::Constant:
            case Step::Bound: break;
            case Step::Subscript:
                if (const ValueTensor* array = element_subscript(*static_cast<const ast::SubscriptDict*>(in.dict), *in.base, in.b)) {
                    blocks[k] = variable_block(*array);
                    numbers[k] = number_array(*array);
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
    held.assign(code.size(), Register{});
    entries.resize(code.size());
    rows.resize(code.size());
    const size_t slots = levels.empty() ? 0 : levels.back().base + levels.back().count;
    bound_registers.assign(slots, Register{});
    bound_held.assign(slots, 0);
    collect_lanes();
    return true;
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
        Register out;
        out.held = Held::Variable;
        out.id = id;
        held[k] = out;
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
        held[k] = Register{};
        held[k].number = data->at(offset);
        return true;
    }
    SubscriptList subs;
    for (uint32_t i = 0; i < in.b; ++i) {
        const Register& r = held[arguments[in.a + i]];
        if (r.held != Held::Number) return false;
        subs.push_back(r.term ? EvalValue(EvalValue::Function{FunctionTerm::constant(r.number)})
                              : EvalValue(EvalValue::Constant{r.number}));
    }
    auto value = eval_subscript_cached(*static_cast<const ast::SubscriptDict*>(in.dict), *in.base, std::move(subs));
    return value.ok() && leaf_register(*value, held[k]);
}

bool RowTemplate::Impl::as_factors(uint32_t r, Register& out) {
    const Register& x = held[r];
    switch (x.held) {
        case Held::Number: {
            SumEntry e{};
            if (!LinearRowLowering::constant_entry(x.number, e)) return false;
            out = Register{};
            out.zero = e.kind == SumEntry::Kind::Zero;
            if (e.kind == SumEntry::Kind::Constant) {
                out.constants = 1;
                out.coefficient = e.coefficient;
            }
            return true;
        }
        case Held::Variable:
        case Held::Product: out = x; return true;
        case Held::Sum:
        case Held::Row:
        case Held::Streamed: break;
    }
    return false;
}

template <typename Add>
bool RowTemplate::Impl::each_entry(uint32_t r, Add&& add) {
    const Register& x = held[r];
    switch (x.held) {
        case Held::Number: {
            SumEntry e{};
            return LinearRowLowering::constant_entry(x.number, e) && add(e);
        }
        case Held::Variable: return add(SumEntry{SumEntry::Kind::Linear, x.id, 0, 1.0});
        case Held::Product:
            return add(x.zero ? SumEntry{SumEntry::Kind::Zero, 0, 0, 0.0}
                              : SumEntry{SumEntry::Kind::Linear, x.id, 0, x.constants > 0 ? x.coefficient : 1.0});
        case Held::Sum:
            for (const SumEntry& e : entries[r]) {
                if (!add(e)) return false;
            }
            return true;
        case Held::Row:
        case Held::Streamed: break;
    }
    return false;
}

bool RowTemplate::Impl::append_entries(uint32_t r, std::vector<SumEntry>& out) {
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
        case Held::Streamed: out.swap(rows[r]); return true;
    }
    return false;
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
        held[k] = r;
        return true;
    }
    const uint32_t depth = 1 + std::max(x.depth, y.depth);
    switch (op) {
        case Op::Add: {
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
            rows[k].combine(other, true);
            r.held = Held::Row;
            r.depth = depth;
            break;
        case Op::Mul: {
            Register f, g;
            if (as_factors(in.a, f) && as_factors(in.b, g)) {
                // At most one variable; the constants fold from the left, as
                // a product's entry is classified, so a right side with more
                // than one of them is not folded here.
                if (x.held != Held::Number && y.held != Held::Number) return false;
                if (f.constants > 0 && g.constants > 1) return false;
                r.held = Held::Product;
                r.depth = 1;
                r.id = x.held != Held::Number ? x.id : y.id;
                r.zero = f.zero || g.zero;
                r.constants = f.constants + g.constants;
                r.coefficient = f.constants == 0 ? g.coefficient : g.constants == 0 ? f.coefficient : f.coefficient * g.coefficient;
                if (!std::isfinite(r.coefficient)) return false;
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
        default: return false;
    }
    if (r.depth > kMaxRegisterDepth) return false;
    held[k] = r;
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
    held[k] = r;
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
            bound_held[slot] = leaf_register(tuple->items[k], bound_registers[slot]) ? 1 : 0;
        }
        return true;
    }
    if (!bind(element)) return false;
    for (size_t slot = 0; slot < n && slot < bound.size(); ++slot) {
        bound_held[slot] = leaf_register(bound[slot], bound_registers[slot]) ? 1 : 0;
    }
    return true;
}

bool RowTemplate::Impl::bind_level(const Level& level, const EvalValue& element) {
    uint8_t* held_slots = bound_held.data() + level.base;
    Register* slots = bound_registers.data() + level.base;
    std::fill(held_slots, held_slots + level.count, 0);
    if (const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict); w != nullptr && w->slot < level.count) {
        held_slots[w->slot] = leaf_register(element, slots[w->slot]) ? 1 : 0;
        return true;
    }
    const auto* tuple = level.tuple_slots.empty() ? nullptr : element.get_if<EvalValue::Tuple>();
    if (tuple != nullptr && tuple->items.size() >= level.tuple_slots.size()) {
        for (size_t k = 0; k < level.tuple_slots.size(); ++k) {
            const uint32_t slot = level.tuple_slots[k];
            held_slots[slot] = leaf_register(tuple->items[k], slots[slot]) ? 1 : 0;
        }
        return true;
    }
    if (!destructure_value_into(element, level.count, *level.pattern, bound).ok()) return false;
    for (size_t slot = 0; slot < level.count && slot < bound.size(); ++slot) {
        held_slots[slot] = leaf_register(bound[slot], slots[slot]) ? 1 : 0;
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
        held[k] = r;
        return true;
    }
    if (const model::NumberArray* data = operand.numbers) {
        size_t offset = 0;
        for (size_t i = 0; i < loop.index.size(); ++i) offset += loop.index[i] * data->strides()[i];
        held[k] = Register{};
        held[k].number = data->at(offset);
        return true;
    }
    return leaf_register(operand.array->produce(loop.index), held[k]);
}

bool RowTemplate::Impl::accumulate(Register& sum, uint32_t body, std::vector<SumEntry>& list, LinearRow& row) {
    // As the fold's accumulator: from the integer 0, numbers are added while
    // nothing else came; the first other value makes a sum whose first term
    // is the number so far, and every later value's terms are appended. Once
    // a difference (or another lowered term) comes, the sum is lowered term
    // after term from its first.
    const Register& x = held[body];
    if (sum.held == Held::Number) {
        SumEntry first;
        const FoldStart start = fold_start(sum, x, first);
        if (start != FoldStart::First) return start == FoldStart::Added;
        list.push_back(first);
        sum.held = Held::Sum;
        sum.depth = 1;
    }
    if (x.held == Held::Row && x.in_order) return false;
    if (sum.held == Held::Sum) {
        if (x.held != Held::Row) return append_entries(body, list);
        if (!in_order(list, row)) return false;
        sum.held = Held::Row;
        sum.in_order = true;
        sum.depth = 2;
    }
    return add_in_order(row, body);
}

namespace {

//! The row of one classified entry of a sum, as the entry's term is lowered on its own.
bool entry_row(const SumEntry& e, LinearRow& into) {
    switch (e.kind) {
        case SumEntry::Kind::Zero: into.clear(); return true;
        case SumEntry::Kind::Constant: into.set_constant(vesk::Coefficient::unchecked(e.coefficient)); return true;
        case SumEntry::Kind::Linear:
            into.make_linear(1);
            into.append_variable(vesk::VariableID(e.first), vesk::Coefficient::unchecked(e.coefficient));
            return true;
        case SumEntry::Kind::Quadratic: break;
    }
    return false;
}

}  // namespace

bool RowTemplate::Impl::in_order(std::span<const SumEntry> list, LinearRow& out) {
    if (list.empty() || !entry_row(list[0], out)) return false;
    for (size_t i = 1; i < list.size(); ++i) {
        if (!entry_row(list[i], piece)) return false;
        out.combine(piece, false);
    }
    return true;
}

bool RowTemplate::Impl::add_in_order(LinearRow& out, uint32_t r) {
    if (held[r].held != Held::Sum) {
        if (!lower(r, piece)) return false;
        out.combine(piece, false);
        return true;
    }
    for (const SumEntry& e : entries[r]) {
        if (!entry_row(e, piece)) return false;
        out.combine(piece, false);
    }
    return true;
}

std::optional<uint64_t> RowTemplate::Impl::array_elements(const Loop& loop) const {
    // Every array operand has the shape of the first (the evaluator reports
    // arrays of different shapes).
    const model::Shape& shape = arrays[loop.operands.front()].array->shape();
    for (uint32_t a : loop.operands) {
        if (arrays[a].array->shape() != shape) return std::nullopt;
        if (arrays[a].block != nullptr && arrays[a].block->shape != shape) return std::nullopt;
    }
    return model::element_count(shape);
}

template <typename Step>
bool RowTemplate::Impl::each_element(Loop& loop, Step&& step) {
    if (loop.over_arrays) {
        // The elements in row-major order.
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return false;
        const model::Shape& shape = arrays[loop.operands.front()].array->shape();
        loop.index.assign(shape.size(), 0);
        for (uint64_t e = 0; e < *count; ++e) {
            if (!exec(loop.begin + 1, loop.end) || !step()) return false;
            model::next_row_major(loop.index, shape);
        }
        return true;
    }
    auto plan = value_to_collection(*loop.how, loop.collection);
    if (!plan.ok()) return false;
    const Level& level = levels[loop.level];
    const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
    if (w != nullptr && w->slot < level.count) {
        if (const auto* range = std::get_if<StreamPlan::Base::Range>(&plan->node())) {
            // A range's integers bound as bind_level binds the ones its stream gives, with no element value.
            uint8_t* held_slots = bound_held.data() + level.base;
            std::fill(held_slots, held_slots + level.count, 0);
            held_slots[w->slot] = 1;
            Register& slot = bound_registers[level.base + w->slot];
            for (uint64_t v = range->start; v < range->end; ++v) {
                poll_interrupt();
                slot = Register{};
                slot.number = model::Number::integer(static_cast<int64_t>(v));
                if (!exec(loop.begin + 1, loop.end) || !step()) return false;
            }
            return true;
        }
    }
    auto stream = build_value_stream(*plan);
    if (!stream.ok()) return false;
    while (std::optional<EvalValue> e = (*stream)->next()) {
        if (e->get_if<EvalValue::Error>() || !bind_level(level, *e)) return false;
        if (!exec(loop.begin + 1, loop.end) || !step()) return false;
    }
    return true;
}

bool RowTemplate::Impl::run_loop(Loop& loop) {
    if (loop.streamed) {
        const StreamEnd end = stream_loop(loop);
        if (end != StreamEnd::Replay) return end == StreamEnd::Done;
    }
    Register sum;
    sum.term = true;
    std::vector<SumEntry>& list = entries[loop.end];
    list.clear();
    LinearRow& row = rows[loop.end];
    const uint32_t body = loop.end - 1;
    if (loop.over_arrays) {
        // Room for one entry per element and the first: a long sum's list is
        // written once, not copied as it doubles.
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return false;
        if (*count < (uint64_t{1} << 32) && list.capacity() < *count + 1) list.reserve(*count + 1);
    }
    if (!each_element(loop, [&] { return accumulate(sum, body, list, row); })) return false;
    held[loop.end] = sum;
    return true;
}

namespace {

//! The entries of a sum lowered as they come, into the row the sums'
//! accumulator makes of the whole list: while every variable comes once and
//! in ascending order of id, that row is the variables in the order they
//! came with the constant (the entries' constants summed as the accumulator
//! sums them) last, so each is appended as it comes. Once a variable comes
//! out of order, the terms go to the lanes, the id ranges of the arrays the
//! template reads: while within each lane the ids ascend, no id came twice and
//! the accumulator's row is the lanes' terms one lane after another (when
//! every id is one it keeps in its dense, sorted range). A variable that
//! comes again or out of order within its lane, an id in no lane, a pair of
//! variables, or constants whose sum is no number are not taken (`add` or
//! `finish` answers false): the caller then lowers the list.
//! A lane's room is reserved up to this many terms at once.
constexpr uint64_t kLaneRoom = uint64_t{1} << 28;
//! Rows of this many terms or more take the first lane's storage.
constexpr size_t kTakenRow = size_t{1} << 16;

class EntryStream {
public:
    EntryStream(LinearRow& out, size_t expected, std::vector<Lane>& lanes)
        : m_out(out), m_expected(expected), m_lanes(lanes) {}

    bool add(const SumEntry& e) {
        ++m_entries;
        switch (e.kind) {
            case SumEntry::Kind::Zero: return true;
            case SumEntry::Kind::Constant: {
                if (!m_has_constant) {
                    m_constant = e.coefficient;
                    m_has_constant = true;
                    return true;
                }
                const double s = m_constant + e.coefficient;
                if (s != s) return false;
                // A sum of exactly zero drops the constant; a later one brings it back.
                m_has_constant = s != 0.0;
                m_constant = s;
                return true;
            }
            case SumEntry::Kind::Linear: {
                const auto term = LinearRow::Term(vesk::LinearKey::variable(vesk::VariableID(e.first)),
                                                  vesk::Coefficient::unchecked(e.coefficient));
                if (!m_linear) {
                    m_out.make_linear(m_expected);
                    m_linear = true;
                } else if (m_laned) {
                    return to_lane(term);
                } else if (e.first <= m_last) {
                    if (!into_lanes()) return false;
                    return to_lane(term);
                }
                m_out.append_variable(vesk::VariableID(e.first), vesk::Coefficient::unchecked(e.coefficient));
                m_last = e.first;
                return true;
            }
            case SumEntry::Kind::Quadratic: break;
        }
        return false;
    }

    bool finish() {
        if (!m_linear) {
            if (m_has_constant) {
                m_out.set_constant(vesk::Coefficient::unchecked(m_constant));
            } else {
                m_out.clear();
            }
            return true;
        }
        if (m_laned && !from_lanes()) return false;
        if (m_has_constant) m_out.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(m_constant));
        return true;
    }

private:
    //! The terms appended so far (ascending) into their lanes.
    bool into_lanes() {
        if (m_lanes.empty()) return false;
        // Room for every id of a lane, kept from sum to sum: its pages are
        // taken only as terms are written, none copied as the lane grows.
        // The first lane has room for every lane's ids, so that a long sum's
        // terms are joined in it and become the row without a copy.
        uint64_t ids = 1;
        for (const Lane& lane : m_lanes) ids += lane.end - lane.first;
        for (size_t k = 0; k < m_lanes.size(); ++k) {
            Lane& lane = m_lanes[k];
            lane.terms.clear();
            const uint64_t room = std::min<uint64_t>(k == 0 ? ids : lane.end - lane.first, kLaneRoom);
            if (lane.terms.capacity() < room) lane.terms.reserve(static_cast<size_t>(room));
        }
        m_laned = true;
        for (const LinearRow::Term& t : m_out.terms()) {
            if (!to_lane(t)) return false;
        }
        m_out.make_linear(0);
        return true;
    }

    bool to_lane(const LinearRow::Term& t) {
        const uint64_t id = t.first.id.value;
        Lane* lane = &m_lanes[m_lane];
        if (id < lane->first || id >= lane->end) {
            auto it = std::upper_bound(m_lanes.begin(), m_lanes.end(), id,
                                       [](uint64_t v, const Lane& l) { return v < l.first; });
            if (it == m_lanes.begin()) return false;
            lane = &*(it - 1);
            if (id >= lane->end) return false;
            m_lane = static_cast<size_t>(lane - m_lanes.data());
        }
        if (!lane->terms.empty() && id <= lane->terms.back().first.id.value) return false;
        lane->terms.push_back(t);
        return true;
    }

    //! The lanes' terms one after another into the row, when every id is in
    //! the accumulator's dense range for a list of this many entries.
    bool from_lanes() {
        size_t total = 0;
        uint64_t largest = 0;
        for (const Lane& lane : m_lanes) {
            total += lane.terms.size();
            if (!lane.terms.empty()) largest = lane.terms.back().first.id.value;
        }
        if (largest > 4 * static_cast<uint64_t>(m_entries) + 4096) return false;
        LinearRow::Terms& first = m_lanes.front().terms;
        if (total >= kTakenRow && first.capacity() > total) {
            // A long row: the first lane's storage becomes the row's (the
            // next sum that needs the lanes asks for room again).
            for (size_t k = 1; k < m_lanes.size(); ++k) {
                first.insert(first.end(), m_lanes[k].terms.begin(), m_lanes[k].terms.end());
                m_lanes[k].terms.clear();
            }
            m_out.take_terms(first);
            return true;
        }
        m_out.make_linear(total + 1);
        for (Lane& lane : m_lanes) {
            for (const LinearRow::Term& t : lane.terms) m_out.append_variable(t.first.id, t.second);
            lane.terms.clear();
        }
        return true;
    }

    LinearRow& m_out;
    size_t m_expected;
    std::vector<Lane>& m_lanes;
    size_t m_entries = 0;
    size_t m_lane = 0;
    bool m_linear = false;
    bool m_laned = false;
    uint64_t m_last = 0;
    bool m_has_constant = false;
    double m_constant = 0.0;
};

//! A run this long is written in parts on the pool; each part of this many terms.
constexpr uint64_t kPartedRun = uint64_t{1} << 18;
constexpr uint64_t kRunPart = uint64_t{1} << 16;

//! As out.append_run(first, n, c): a long run in parts on up to four
//! threads, each writing (and so first touching) its own part of the row.
void append_run(LinearRow& out, uint64_t first, uint64_t n, double c) {
    const size_t threads = family_part_threads();
    if (n < kPartedRun || threads <= 1) {
        out.append_run(first, n, c);
        return;
    }
    const std::span<LinearRow::Term> room = out.append_unwritten(static_cast<size_t>(n));
    const auto coefficient = vesk::Coefficient::unchecked(c);
    run_parts(
        static_cast<size_t>((n + kRunPart - 1) / kRunPart), threads,
        [&](size_t p) {
            const uint64_t begin = p * kRunPart;
            const uint64_t end = std::min(n, begin + kRunPart);
            for (uint64_t k = begin; k < end; ++k) {
                ::new (static_cast<void*>(&room[k]))
                    LinearRow::Term(vesk::LinearKey::variable(vesk::VariableID(first + k)), coefficient);
            }
        },
        [](size_t) { return uint64_t{0}; });
}

}  // namespace

RowTemplate::Impl::StreamEnd RowTemplate::Impl::stream_run(Loop& loop) {
    // What stream_loop makes of these bodies: the first element turns the
    // sum (the integer 0, a zero entry) into a streamed one, a zero
    // coefficient's entry adds nothing, the ids ascend, and a number that is
    // no coefficient leaves the register form.
    const std::optional<uint64_t> count = array_elements(loop);
    if (!count) return StreamEnd::Failed;
    Register sum;
    sum.term = true;
    if (*count == 0) {
        held[loop.end] = sum;
        return StreamEnd::Done;
    }
    const uint64_t first = arrays[loop.run_ids].block->first;
    LinearRow& out = rows[loop.end];
    const size_t expected = *count < (uint64_t{1} << 32) ? static_cast<size_t>(*count) + 1 : 0;
    bool linear = false;
    auto start = [&] {
        out.make_linear(expected);
        linear = true;
    };
    using Class = LinearRowLowering::ConstantClass;
    if (loop.run == Loop::Run::Ids || loop.run_numbers == Loop::kNoOperand) {
        // One coefficient for every element.
        double c = 1.0;
        const Class kind = loop.run == Loop::Run::Ids
                               ? Class::Coefficient
                               : LinearRowLowering::classify_constant(constant_registers[loop.run_constant].number, c);
        if (kind == Class::Invalid) return StreamEnd::Failed;
        if (kind == Class::Coefficient) {
            start();
            append_run(out, first, *count, c);
        }
    } else {
        // Every operand has the loop's shape: element e is at row-major offset e of each.
        const model::NumberArray& data = *arrays[loop.run_numbers].numbers;
        for (uint64_t e = 0; e < *count; ++e) {
            double c = 0.0;
            const Class kind = LinearRowLowering::classify_constant(data.at(e), c);
            if (kind == Class::Zero) continue;
            if (kind == Class::Invalid) return StreamEnd::Failed;
            if (!linear) start();
            out.append_variable(vesk::VariableID(first + e), vesk::Coefficient::unchecked(c));
        }
    }
    if (!linear) out.clear();
    sum.held = Held::Streamed;
    held[loop.end] = sum;
    return StreamEnd::Done;
}

bool RowTemplate::Impl::nest_run(Loop& loop, StreamEnd& end) {
    // What stream_loop makes of these bodies: every element adds each term's
    // entry (a zero constant's adds nothing), each inner sum first the zero
    // it starts from. With one array, or one element whose ids ascend, the
    // ids ascend as they come; otherwise the terms go to the lanes, one lane
    // per array (so arrays must differ and the lanes must be known), and the
    // row is the lanes' terms by ascending id as long as the largest id is in
    // the accumulator's dense range. Either way the row is each array's
    // elements in the box, ascending, the arrays by ascending id.
    const size_t depth = loop.nest.size();
    absl::InlinedVector<uint64_t, 4> lo(depth), hi(depth);
    uint64_t count = 1;
    for (size_t k = 0; k < depth; ++k) {
        Loop& level = loops[loop.nest[k]];
        auto plan = value_to_collection(*level.how, level.collection);
        if (!plan.ok()) return false;
        const auto* range = std::get_if<StreamPlan::Base::Range>(&plan->node());
        // An empty range leaves a sum of numbers.
        if (range == nullptr || range->start >= range->end) return false;
        lo[k] = range->start;
        hi[k] = range->end;
        if (__builtin_mul_overflow(count, hi[k] - lo[k], &count)) return false;
    }
    struct Part {
        const VariableBlock* block;
        double coefficient;
    };
    absl::InlinedVector<Part, 4> parts;
    bool ascending = true;
    for (const Loop::NestTerm& term : loop.nest_terms) {
        const VariableBlock* block = blocks[term.subscript];
        for (size_t k = 0; k < depth; ++k) {
            // An index outside the array is reported by the evaluator.
            if (hi[k] > block->shape[k]) return false;
        }
        double c = 1.0;
        if (term.constant != Loop::kNoOperand) {
            SumEntry e{};
            if (!LinearRowLowering::constant_entry(constant_registers[code[term.constant].a].number, e)) return false;
            if (e.kind == SumEntry::Kind::Zero) continue;
            c = e.coefficient;
        }
        for (const Part& p : parts) {
            // An array summed twice adds coefficients: the list's road.
            if (p.block->first == block->first) return false;
        }
        if (!parts.empty() && block->first <= parts.back().block->first) ascending = false;
        parts.push_back(Part{block, c});
    }
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.block->first < b.block->first; });
    if (parts.size() > 1 && (count > 1 || !ascending)) {
        if (lanes.empty()) return false;
        // The entries the stream counts: the outer sum's zero, then per
        // element of each loop the entries of its body, an inner sum's list
        // beginning with its zero.
        uint64_t entries = loop.nest_terms.size();
        for (size_t k = depth; k-- > 0;) {
            const uint64_t before = entries;
            if (__builtin_mul_overflow(before, hi[k] - lo[k], &entries) || __builtin_add_overflow(entries, 1, &entries)) {
                entries = UINT64_MAX;
                break;
            }
        }
        uint64_t largest = 0;
        for (const Part& p : parts) {
            uint64_t id = p.block->first;
            for (size_t k = 0; k < depth; ++k) id += (hi[k] - 1) * p.block->strides[k];
            largest = std::max(largest, id);
        }
        if (entries < (UINT64_MAX - 4096) / 4 && largest > 4 * entries + 4096) return false;
    }
    LinearRow& out = rows[loop.end];
    if (parts.empty()) {
        out.clear();
    } else {
        uint64_t total = 0;
        if (__builtin_mul_overflow(count, parts.size(), &total) || total >= (uint64_t{1} << 40)) return false;
        out.make_linear(static_cast<size_t>(total));
        // Runs of the last axis, joined while they follow one another.
        const uint64_t rows_per_part = count / (hi[depth - 1] - lo[depth - 1]);
        const uint64_t run = hi[depth - 1] - lo[depth - 1];
        model::IndexBuf index(depth - 1, 0);
        for (const Part& p : parts) {
            std::fill(index.begin(), index.end(), 0);
            uint64_t start = 0;
            uint64_t length = 0;
            for (uint64_t r = 0; r < rows_per_part; ++r) {
                poll_interrupt();
                uint64_t id = p.block->first + lo[depth - 1];
                for (size_t k = 0; k + 1 < depth; ++k) id += (lo[k] + index[k]) * p.block->strides[k];
                if (length > 0 && start + length == id) {
                    length += run;
                } else {
                    if (length > 0) append_run(out, start, length, p.coefficient);
                    start = id;
                    length = run;
                }
                for (size_t k = depth - 1; k-- > 0;) {
                    if (++index[k] < hi[k] - lo[k]) break;
                    index[k] = 0;
                }
            }
            append_run(out, start, length, p.coefficient);
        }
    }
    Register sum;
    sum.term = true;
    sum.held = Held::Streamed;
    held[loop.end] = sum;
    end = StreamEnd::Done;
    return true;
}

RowTemplate::Impl::StreamEnd RowTemplate::Impl::stream_loop(Loop& loop) {
    if (loop.run != Loop::Run::None) return stream_run(loop);
    if (!loop.nest.empty()) {
        StreamEnd end = StreamEnd::Failed;
        if (nest_run(loop, end)) return end;
    }
    // As run_loop folds the elements: numbers while nothing else came, then
    // the number so far as the first entry and every later value's entries;
    // an element that is a lowered term (a difference, say) makes the list
    // road lower the sum term after term, so the stream leaves it to that road.
    Register sum;
    sum.term = true;
    size_t expected = 0;
    if (loop.over_arrays) {
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return StreamEnd::Failed;
        if (*count < (uint64_t{1} << 32)) expected = static_cast<size_t>(*count) + 1;
    }
    EntryStream stream(rows[loop.end], expected, lanes);
    bool replay = false;
    auto add = [&](const SumEntry& e) {
        if (stream.add(e)) return true;
        replay = true;
        return false;
    };
    const uint32_t body = loop.end - 1;
    const bool done = each_element(loop, [&] {
        const Register& x = held[body];
        if (sum.held == Held::Number) {
            SumEntry first;
            const FoldStart start = fold_start(sum, x, first);
            if (start != FoldStart::First) return start == FoldStart::Added;
            if (!add(first)) return false;
            sum.held = Held::Streamed;
        }
        if (x.held == Held::Row) {
            replay = true;
            return false;
        }
        return each_entry(body, add);
    });
    const bool finished = done && !replay && (sum.held != Held::Streamed || stream.finish());
    if (!finished) {
        rows[loop.end].clear();
        for (Lane& lane : lanes) lane.terms.clear();
        return done || replay ? StreamEnd::Replay : StreamEnd::Failed;
    }
    held[loop.end] = sum;
    return StreamEnd::Done;
}

bool RowTemplate::Impl::exec(size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
        const Instruction& in = code[k];
        bool ok = false;
        switch (in.step) {
            case Step::Constant: held[k] = constant_registers[in.a]; ok = true; break;
            case Step::Bound:
                ok = bound_held[in.a] != 0;
                if (ok) held[k] = bound_registers[in.a];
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
        if (code[k].shared && held[k].held != Held::Number && held[k].held != Held::Variable) return false;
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
    if (!lower(a, row.linear) || !lower(b, other)) return false;
    row.linear.combine(other, true);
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

namespace {

//! Integers the plan computes stay below this size, so that every sum of
//! two of them is exact as a float as well as an integer.
constexpr int64_t kAffineLimit = int64_t{1} << 52;

//! Rows of the plan read at most this many elements of variable arrays.
constexpr size_t kMaxAffineLeaves = 16;

//! Where an id stands against the sums' dense buffers (a sum of n entries
//! keeps the ids up to 4096 + 4n in one, read back in ascending order, and
//! the others in the order they came): the ids up to 4096 are in every such
//! buffer and the ids from the bound on in none, so each of these two ranges
//! is one class (the rows' orders of ids are compared apart); the ids between
//! are told apart.
uint64_t id_class(uint64_t id, size_t leaves) {
    const uint64_t bound = 4096 + 4 * (static_cast<uint64_t>(leaves) + 2) + 1;
    if (id <= 4096) return 0;
    return id < bound ? id : bound;
}

}  // namespace

void RowTemplate::Impl::shape_affine(bool tuple) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    p.state = Affine::State::None;
    if (!register_form || closure == nullptr || !loops.empty() || code.empty() || code.back().step != Step::Compare) {
        return;
    }
    // Per register: an integer register (its index in `ints`), whether it
    // reads a bound integer, and for a register holding variables the
    // integer register of its constant.
    enum class Form : uint8_t { Int, Float, Var };
    struct Reg {
        Form form = Form::Int;
        bool bound = false;
        uint32_t at = Affine::kNone;
        //! Var: the constant is subtracted.
        bool negated = false;
    };
    std::vector<Reg> regs(code.size());
    std::vector<Affine::IntStep> ints;
    std::vector<Affine::Leaf> leaves;
    std::vector<uint32_t> leaf_args;
    auto position = [&](uint32_t slot) -> uint32_t {
        if (tuple) {
            for (size_t k = 0; k < tuple_slots.size(); ++k) {
                if (tuple_slots[k] == slot) return static_cast<uint32_t>(k);
            }
            return Affine::kNone;
        }
        const auto* w = std::get_if<BinderPattern::WriteTo>(&closure->pattern().dict);
        return w != nullptr && w->slot == slot ? 0 : Affine::kNone;
    };
    for (size_t k = 0; k + 1 < code.size(); ++k) {
        const Instruction& in = code[k];
        Reg& r = regs[k];
        switch (in.step) {
            case Step::Constant: {
                const Register& c = constant_registers[in.a];
                if (c.held != Held::Number) return;
                if (!c.number.is_integer()) {
                    r.form = Form::Float;
                    break;
                }
                const int64_t v = c.number.as_integer();
                if (v <= -kAffineLimit || v >= kAffineLimit) return;
                r.at = static_cast<uint32_t>(ints.size());
                ints.push_back(Affine::IntStep{Kind::Constant, 0, 0, v});
                break;
            }
            case Step::Bound: {
                const uint32_t at = position(in.a);
                if (at == Affine::kNone) return;
                r.bound = true;
                r.at = static_cast<uint32_t>(ints.size());
                ints.push_back(Affine::IntStep{Kind::Bound, at});
                break;
            }
            case Step::Subscript: {
                if (blocks[k] == nullptr || leaves.size() == kMaxAffineLeaves) return;
                Affine::Leaf leaf{blocks[k], static_cast<uint32_t>(leaf_args.size()), in.b};
                for (uint32_t i = 0; i < in.b; ++i) {
                    const Reg& arg = regs[arguments[in.a + i]];
                    if (arg.form != Form::Int) return;
                    leaf_args.push_back(arg.at);
                }
                r.form = Form::Var;
                r.at = Affine::kNone;
                leaves.push_back(leaf);
                break;
            }
            case Step::Binary: {
                const auto op = static_cast<ast::BinaryNumericOp>(in.op);
                const Reg& x = regs[in.a];
                const Reg& y = regs[in.b];
                using Op = ast::BinaryNumericOp;
                if (op != Op::Add && op != Op::Sub && op != Op::Mul) return;
                if (x.form == Form::Int && y.form == Form::Int) {
                    r.bound = x.bound || y.bound;
                    r.at = static_cast<uint32_t>(ints.size());
                    const Kind kind = op == Op::Add ? Kind::Add : op == Op::Sub ? Kind::Sub : Kind::Mul;
                    ints.push_back(Affine::IntStep{kind, x.at, y.at});
                    break;
                }
                r.form = Form::Var;
                if (op == Op::Mul) {
                    // A variable term times a constant: its coefficient is the
                    // same in every row, so long as it holds no constant.
                    const Reg& v = x.form == Form::Var ? x : y;
                    const Reg& c = x.form == Form::Var ? y : x;
                    if (v.form != Form::Var || c.form == Form::Var || c.bound || v.at != Affine::kNone) return;
                    r.at = Affine::kNone;
                    break;
                }
                // A sum or difference: at most one integer constant among the terms.
                if (x.form == Form::Float || y.form == Form::Float) return;
                if (x.at != Affine::kNone && y.at != Affine::kNone) return;
                if (x.at != Affine::kNone) {
                    r.at = x.at;
                    r.negated = x.negated;
                } else {
                    r.at = y.at;
                    r.negated = y.negated != (op == Op::Sub);
                }
                break;
            }
            default: return;
        }
    }
    const Instruction& cmp = code.back();
    const Reg& a = regs[cmp.a];
    const Reg& b = regs[cmp.b];
    if (a.form == Form::Float || b.form == Form::Float || (a.form != Form::Var && b.form != Form::Var)) return;
    affine.side_a = a.at;
    affine.side_b = b.at;
    affine.negated_a = a.negated;
    affine.negated_b = b.negated;
    affine.ints = std::move(ints);
    affine.leaves = std::move(leaves);
    affine.leaf_args = std::move(leaf_args);
    affine.values.resize(affine.ints.size());
    affine.ids.resize(affine.leaves.size());
    affine.state = Affine::State::Shaped;
}

bool RowTemplate::Impl::affine_values(std::span<const int64_t> element, int64_t& constant, uint8_t& zeros) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    for (size_t k = 0; k < p.ints.size(); ++k) {
        const Affine::IntStep& s = p.ints[k];
        int64_t v = 0;
        switch (s.kind) {
            case Kind::Constant: v = s.value; break;
            case Kind::Bound:
                if (s.a >= element.size()) return false;
                v = element[s.a];
                break;
            case Kind::Add: v = p.values[s.a] + p.values[s.b]; break;
            case Kind::Sub: v = p.values[s.a] - p.values[s.b]; break;
            case Kind::Mul:
                if (__builtin_mul_overflow(p.values[s.a], p.values[s.b], &v)) return false;
                break;
        }
        if (v <= -kAffineLimit || v >= kAffineLimit) return false;
        p.values[k] = v;
    }
    for (size_t l = 0; l < p.leaves.size(); ++l) {
        const Affine::Leaf& leaf = p.leaves[l];
        uint64_t id = leaf.block->first;
        for (uint32_t i = 0; i < leaf.count; ++i) {
            const int64_t at = p.values[p.leaf_args[leaf.args + i]];
            if (at < 0 || static_cast<uint64_t>(at) >= leaf.block->shape[i]) return false;
            id += static_cast<uint64_t>(at) * leaf.block->strides[i];
        }
        p.ids[l] = id;
    }
    // The normal form's difference: lhs - rhs, or rhs - lhs for >=.
    int64_t a = p.side_a == Affine::kNone ? 0 : p.values[p.side_a];
    int64_t b = p.side_b == Affine::kNone ? 0 : p.values[p.side_b];
    if (p.negated_a) a = -a;
    if (p.negated_b) b = -b;
    p.a = a;
    p.b = b;
    constant = p.greater ? b - a : a - b;
    zeros = static_cast<uint8_t>((a == 0 ? 1 : 0) | (b == 0 ? 2 : 0) | (constant == 0 ? 4 : 0));
    return true;
}

void RowTemplate::affine_probe(std::span<const int64_t> element, bool tuple, ast::ConstraintSense sense,
                               const FamilyRow& row) {
    Impl& t = *m_impl;
    Impl::Affine& p = t.affine;
    if (p.state == Impl::Affine::State::Unknown) t.shape_affine(tuple);
    if (p.state == Impl::Affine::State::None) return;
    // A body whose rows keep showing shapes the plan cannot follow (a
    // variable read twice in every row, say) is left to run_row alone.
    const bool was = p.greater;
    auto miss = [&] {
        p.greater = was;
        if (++p.misses == Impl::Affine::kMaxMisses) p.state = Impl::Affine::State::None;
    };
    if (!row.is_linear || row.linear.kind() != LinearRow::Kind::Linear || row.linear.terms().size() > kMaxAffineTerms) return miss();
    p.greater = sense == ast::ConstraintSense::GreaterThanEq;
    int64_t constant = 0;
    uint8_t zeros = 0;
    if (!t.affine_values(element, constant, zeros)) return miss();
    // The leaves' ids all differ; each variable of the row is one of them,
    // and the constant is the plan's.
    const size_t n = p.ids.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (p.ids[i] == p.ids[j]) return miss();
        }
    }
    p.shown_leaf.clear();
    bool has_constant = false;
    for (const auto& [key, c] : row.linear.terms()) {
        uint32_t leaf = Impl::Affine::kNone;
        if (key.is_constant()) {
            if (c.value() != static_cast<double>(constant)) return miss();
            has_constant = true;
        } else {
            for (size_t i = 0; i < n; ++i) {
                if (p.ids[i] == key.id.value) leaf = static_cast<uint32_t>(i);
            }
            if (leaf == Impl::Affine::kNone) return miss();
        }
        p.shown_leaf.push_back(leaf);
    }
    if (has_constant != (constant != 0)) return miss();
    p.terms.assign(row.linear.terms().begin(), row.linear.terms().end());
    p.term_leaf.swap(p.shown_leaf);
    p.shown_ids = p.ids;
    p.zeros = zeros;
    p.equality = row.equality;
    p.misses = 0;
    p.run_left = 0;
    p.state = Impl::Affine::State::Ready;
}

bool RowTemplate::Impl::affine_shape_holds(uint8_t zeros) const {
    const Affine& p = affine;
    if (zeros != p.zeros) return false;
    // The lowering sees ids only as equal or not, in order or not, and as
    // kept in a sum's dense buffer or not: all as in the row shown.
    const size_t n = p.ids.size();
    for (size_t i = 0; i < n; ++i) {
        if (id_class(p.ids[i], n) != id_class(p.shown_ids[i], n)) return false;
        for (size_t j = i + 1; j < n; ++j) {
            if ((p.ids[i] < p.ids[j]) != (p.shown_ids[i] < p.shown_ids[j]) || p.ids[i] == p.ids[j]) return false;
        }
    }
    return true;
}

namespace {

bool same_sign(int64_t x, int64_t y) { return (x > 0 && y > 0) || (x < 0 && y < 0) || (x == 0 && y == 0); }

}  // namespace

bool RowTemplate::Impl::affine_run(std::span<const int64_t> element, uint64_t run, int64_t constant) {
    using Kind = Affine::IntStep::Kind;
    Affine& p = affine;
    const size_t rank = element.size();
    if (rank == 0 || run < 2 || run - 1 > static_cast<uint64_t>(kAffineLimit)) return false;
    if (p.step_rank != rank) {
        // Each register's degree in the last integer: a product of two
        // registers that both move along the run is not affine in it.
        std::vector<uint8_t> degree(p.ints.size(), 0);
        p.steppable = true;
        for (size_t k = 0; k < p.ints.size() && p.steppable; ++k) {
            const Affine::IntStep& st = p.ints[k];
            switch (st.kind) {
                case Kind::Constant: break;
                case Kind::Bound: degree[k] = st.a == rank - 1 ? 1 : 0; break;
                case Kind::Add:
                case Kind::Sub: degree[k] = std::max(degree[st.a], degree[st.b]); break;
                case Kind::Mul: degree[k] = static_cast<uint8_t>(degree[st.a] + degree[st.b]); break;
            }
            p.steppable = degree[k] <= 1;
        }
        p.step_rank = rank;
    }
    if (!p.steppable) return false;
    const auto span = static_cast<int64_t>(run - 1);
    int64_t last = 0;
    if (__builtin_add_overflow(element[rank - 1], span, &last)) return false;
    // The run's last element: the plan's ranges, the shown row's order and
    // zeros, and the sides' constants of the signs they have at its first.
    p.start_ids = p.ids;
    const int64_t a = p.a;
    const int64_t b = p.b;
    p.next.assign(element.begin(), element.end());
    p.next[rank - 1] = last;
    int64_t end_constant = 0;
    uint8_t zeros = 0;
    bool holds = affine_values(p.next, end_constant, zeros) && affine_shape_holds(zeros) &&
                 same_sign(a, p.a) && same_sign(b, p.b) && same_sign(constant, end_constant);
    p.id_steps.resize(p.ids.size());
    for (size_t l = 0; l < p.ids.size() && holds; ++l) {
        const auto d = static_cast<int64_t>(p.ids[l] - p.start_ids[l]);
        p.id_steps[l] = d / span;
        holds = d % span == 0;
    }
    const int64_t dc = end_constant - constant;
    holds = holds && dc % span == 0;
    p.ids.swap(p.start_ids);
    p.a = a;
    p.b = b;
    if (!holds) return false;
    p.constant = constant;
    p.constant_step = dc / span;
    p.next[rank - 1] = element[rank - 1] + 1;
    p.run_left = run - 1;
    return true;
}

bool RowTemplate::affine_row(std::span<const int64_t> element, std::span<const LinearRow::Term>& terms,
                             vesk::Equality& equality, uint64_t run) {
    Impl& t = *m_impl;
    Impl::Affine& p = t.affine;
    if (p.state != Impl::Affine::State::Ready) return false;
    const size_t rank = element.size();
    const size_t n = p.ids.size();
    int64_t constant = 0;
    if (p.run_left > 0 && rank == p.next.size() && std::equal(element.begin(), element.end(), p.next.begin())) {
        // The next element of a checked run: one step from the last row.
        --p.run_left;
        ++p.next[rank - 1];
        p.constant += p.constant_step;
        constant = p.constant;
        for (size_t l = 0; l < n; ++l) p.ids[l] += static_cast<uint64_t>(p.id_steps[l]);
    } else {
        p.run_left = 0;
        uint8_t zeros = 0;
        if (!t.affine_values(element, constant, zeros) || !t.affine_shape_holds(zeros)) return false;
        if (run > 1) t.affine_run(element, run, constant);
    }
    for (size_t k = 0; k < p.terms.size(); ++k) {
        const uint32_t leaf = p.term_leaf[k];
        if (leaf == Impl::Affine::kNone) {
            p.terms[k].second = vesk::Coefficient::unchecked(static_cast<double>(constant));
        } else {
            p.terms[k].first = vesk::LinearKey::variable(vesk::VariableID{p.ids[leaf]});
        }
    }
    terms = p.terms;
    equality = p.equality;
    return true;
}

uint64_t RowTemplate::take_affine_run(std::span<int64_t> id_steps, int64_t& constant, int64_t& constant_step) {
    Impl::Affine& p = m_impl->affine;
    if (p.state != Impl::Affine::State::Ready || p.run_left == 0 || id_steps.size() != p.terms.size()) return 0;
    for (size_t k = 0; k < p.terms.size(); ++k) {
        const uint32_t leaf = p.term_leaf[k];
        id_steps[k] = leaf == Impl::Affine::kNone ? 0 : p.id_steps[leaf];
    }
    constant = p.constant;
    constant_step = p.constant_step;
    const uint64_t left = p.run_left;
    p.run_left = 0;
    return left;
}

bool RowTemplate::run_function(LinearRow& out, bool& number) {
    Impl& t = *m_impl;
    const size_t n = t.code.size();
    if (!t.register_form || !t.exec(0, n)) return false;
    number = t.held[n - 1].held == Held::Number;
    return t.lower(static_cast<uint32_t>(n - 1), out);
}

bool row_templates_enabled() { return g_templates_enabled.load(std::memory_order_relaxed); }
void set_row_templates_enabled(bool on) { g_templates_enabled.store(on, std::memory_order_relaxed); }

}  // namespace tovelin::compiler
