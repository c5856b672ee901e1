// compiler/eval/detail/row_template_impl.h - a row template's instructions, registers and loops.
//
// Included only by the row template's own sources: row_template.cpp
// (flattening a body, the register form's steps, running a row),
// row_template_folds.cpp (its loops: sums over collections and over whole
// arrays, element by element or in one pass) and row_template_affine.cpp
// (the affine plan that makes a row from its integers alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compiler/eval/apply.h"
#include "compiler/eval/filter_index.h"
#include "compiler/eval/folds.h"
#include "compiler/eval/row_template.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/linear_row.h"
#include "compiler/values/pattern_binding.h"

namespace tovelin::compiler {

namespace row_template_detail {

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
    ir::NodeId base_node = 0;         //!< Subscript: the free variable subscripted
};

//! The variables of one lambda: `count` slots of the bound registers from `base`.
struct Level {
    uint32_t base = 0;
    uint32_t count = 0;
    const BinderPattern* pattern = nullptr;
    //! A pattern that is a flat tuple of variables: the slot of each component.
    std::vector<uint32_t> tuple_slots;
};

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
    //! A keyed filter's collection (`filter(lambda a: key(a) == v, source)`):
    //! the index of its source, whose group of v's key the loop reads, v being
    //! the bound register `wanted` or, bound outside the template, `wanted_key`.
    std::shared_ptr<const FilterIndex> keyed;
    bool wanted_bound = false;
    uint32_t wanted = 0;
    IndexKey wanted_key;
    //! A collection that is a free variable of integers and labels (an edge
    //! list, say): its elements as the compile read them once, which the
    //! loop binds from their parts.
    std::shared_ptr<const SourceElements> elements;
    //! While the loop runs: the source position of the element being summed,
    //! and whether its variables were bound from the element's parts.
    uint32_t position = 0;
    bool from_parts = false;
    //! The element's place in the order the loop reads its source: in the
    //! index's positions for a keyed filter, else its source position.
    uint32_t order = 0;
    //! When the body only reads a dictionary of decision variables at the
    //! whole element (`f[i, j]` over `(i, j)`), bound from its parts: the
    //! variables' ids in the loop's order (RowTemplate::Impl::element_ids),
    //! which are the body's values with no instruction run; null otherwise.
    const std::vector<uint64_t>* element_ids = nullptr;
    //! When the body is a product of two dictionaries read at keys of the
    //! element's parts (`c[j] * x[i, j]` over `(i, j)`), bound from its
    //! parts: the product's instruction, whose register is made from the two
    //! leaves with no instruction run; kNoOperand otherwise.
    uint32_t product = kNoOperand;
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
    Label,     //!< a label, by its id in the context's label table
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
    //! Variable, Product: the variable's id; Label: the label's id; Product: the constants' product.
    uint64_t id = 0;
    double coefficient = 1.0;
    //! Row, Streamed: a bound on the magnitude of every coefficient, the
    //! constant's too, when the steps that made the row know one (a row of
    //! such bounds needs no check that it is finite); infinite otherwise.
    double largest = std::numeric_limits<double>::infinity();
};

//! Makes `r` hold one decision variable, or a number, field by field: a
//! register built whole elsewhere and copied in would be read back in wide
//! loads right after its fields' narrow stores, which stalls every copy.
inline void hold_variable(Register& r, uint64_t id) {
    r.held = Held::Variable;
    r.term = false;
    r.zero = false;
    r.product_row = false;
    r.in_order = false;
    r.constants = 0;
    r.depth = 0;
    r.number = model::Number::integer(0);
    r.id = id;
    r.coefficient = 1.0;
    r.largest = std::numeric_limits<double>::infinity();
}
inline void hold_number(Register& r, const model::Number& number, bool term) {
    hold_variable(r, 0);
    r.held = Held::Number;
    r.term = term;
    r.number = number;
}

//! Copies `from` into `to` field by field, for the same reason.
inline void copy_register(Register& to, const Register& from) {
    to.held = from.held;
    to.term = from.term;
    to.zero = from.zero;
    to.product_row = from.product_row;
    to.in_order = from.in_order;
    to.constants = from.constants;
    to.depth = from.depth;
    to.number = from.number;
    to.id = from.id;
    to.coefficient = from.coefficient;
    to.largest = from.largest;
}

//! Whether binding each of `slots` marks every one of the `count` slots of
//! a level, so that none is left to clear before an element is bound.
inline bool binds_every_slot(std::span<const uint32_t> slots, uint32_t count) {
    if (slots.size() != count) return false;
    std::vector<uint8_t> seen(count, 0);
    for (uint32_t slot : slots) {
        if (slot >= count || seen[slot] != 0) return false;
        seen[slot] = 1;
    }
    return true;
}

//! Makes `r` the register a flat element's integer or label part binds.
inline void hold_part(Register& r, const IndexKey& part) {
    if (part.label) {
        hold_variable(r, static_cast<uint64_t>(part.value));
        r.held = Held::Label;
    } else {
        hold_number(r, model::Number::integer(part.value), false);
    }
}

//! The ids of one array of decision variables (or of one variable) a
//! template reads, [first, end), and the terms of a streamed sum that fall
//! among them, in the order they came.
struct Lane {
    uint64_t first = 0;
    uint64_t end = 0;
    LinearRow::Terms terms;
};

}  // namespace row_template_detail

struct RowTemplate::Impl {
    using Instruction = row_template_detail::Instruction;
    using Level = row_template_detail::Level;
    using ArrayOperand = row_template_detail::ArrayOperand;
    using Loop = row_template_detail::Loop;
    using Held = row_template_detail::Held;
    using Register = row_template_detail::Register;
    using Lane = row_template_detail::Lane;
    using NodeId = ir::NodeId;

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
    std::vector<std::shared_ptr<const DictKeyIndex>> dict_keys;  // subscripts of dictionaries read by key
    //! Per subscript of a dictionary whose key is the whole element of a keyed
    //! loop, bound from its parts: the loop, and the key position of each
    //! element of the loop's source (null for any other instruction).
    std::vector<uint32_t> element_loop;
    std::vector<std::shared_ptr<const std::vector<uint32_t>>> element_keys;
    //! For such a subscript of a dictionary whose every value at the loop's
    //! elements is a decision variable: the variables' ids in the order the
    //! loop reads its source (Loop::order), kNoElementId where the dictionary
    //! lacks the element's key; null for any other instruction.
    std::vector<std::shared_ptr<const std::vector<uint64_t>>> element_ids;
    static constexpr uint64_t kNoElementId = UINT64_MAX;
    //! Sets `element_loop`, `element_keys` and `element_ids` once `dict_keys` are known.
    void mark_element_keys();
    //! Sets Loop::product for the loops whose body is such a product.
    void mark_element_products();
    //! The leaf that subscript `k`, keyed by the element of `loop` being
    //! summed, reads (as subscript() reads it); false when the dictionary
    //! lacks the element's key.
    bool element_leaf(size_t k, const Loop& loop, KeyedLeaf& out) const;
    //! The register of Loop::product for the element being summed, made as
    //! the body's instructions make it when its leaves are a number and a
    //! decision variable; false (the body is then run) for any other.
    bool element_product(const Loop& loop);
    //! The element parts whose variables subscript `in` reads as its key, each
    //! of its arguments being one of them: the first `bound` parts, part p
    //! bound to the slot `slot_of(p)`; false when an argument is anything else.
    template <typename SlotOf>
    bool key_parts_of(const Instruction& in, uint32_t bound, SlotOf&& slot_of, KeyParts& out) const;
    //! The ids of `element_ids` for a subscript of `dict` in `loop`, whose
    //! elements' key positions are `keys`; null when a value is no variable.
    static std::shared_ptr<const std::vector<uint64_t>> element_variable_ids(const Loop& loop,
                                                                           const std::vector<uint32_t>& keys,
                                                                           const DictKeyIndex& dict);
    //! The loop number of `element_loop` that stands for the family's own
    //! element, taken from `family_elements`.
    static constexpr uint32_t kFamilyElement = UINT32_MAX;
    //! The elements the rows come from (take_elements), and while a row runs
    //! from one: its position.
    std::shared_ptr<const SourceElements> family_elements;
    uint32_t family_position = 0;
    bool family_from_parts = false;
    //! Whether binding a taken element's parts binds every binder of the
    //! closure (none is left to clear first).
    bool family_binds_every_slot = false;
    //! Whether the body compares two subscripts whose keys are the family's
    //! element, its other steps only binding its parts (take_elements): a
    //! row of two variables is then made from the two leaves (pair_row).
    bool family_pair = false;
    //! For family_pair, per compared subscript (the compare's first operand,
    //! then its second): the first variable of a dictionary whose values are
    //! variables in its keys' order, a key's id that plus its position;
    //! kNoElementId for another dictionary, whose leaves are read.
    uint64_t pair_first[2] = {kNoElementId, kNoElementId};
    //! take_elements' test for family_pair.
    bool compares_two_element_subscripts() const;
    //! The row lower_row makes at element `position` of the family's
    //! elements when both leaves the compared subscripts read there are
    //! decision variables and they differ; false, with nothing written, for
    //! anything else (the steps are then run).
    bool pair_row(uint32_t position, ast::ConstraintSense sense, FamilyRow& row) const;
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
    //! A value as a register: a number, a decision variable, or a label; false for any other.
    bool leaf(const EvalValue& v, Register& out) const;
    //! The key part register `r` holds: an integer or a label; false for any other.
    static bool key_part(const Register& r, IndexKey& out);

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
    //! The same for a loop over a keyed filter's group in `index`, whose
    //! elements bind the variables of `level`.
    template <typename Step>
    bool each_keyed_element(Loop& loop, const FilterIndex& index, const Level& level, Step&& step);
    //! The same for the elements of `source` at `positions` (all of them when
    //! `all`, in order): each bound from its parts where the pattern takes
    //! them, else as bind_level binds it.
    //! `first` is the place of positions[0] in the loop's order, and
    //! `ordered` (when not null) the parts of the elements in that order.
    template <typename Step>
    bool each_source_element(Loop& loop, const SourceElements& source, std::span<const uint32_t> positions, bool all,
                             uint32_t first, const IndexKey* ordered, const Level& level, Step&& step);
    //! Marks the loops whose sums are read only as a whole, and those of them
    //! that run as one pass over their arrays.
    void mark_streamed();
    //! Runs a streamed loop marked as such a pass.
    StreamEnd stream_run(Loop& loop);
    //! Runs a streamed loop whose body is its element's variable
    //! (Loop::element_ids) when the ids it reads ascend: its row is those ids
    //! in order; false (nothing done) for any other, which then streams
    //! element by element.
    bool stream_element_ids(Loop& loop);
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
    //! Makes `r` the register of a dictionary's leaf; false for a leaf that is no number or variable.
    static bool hold_leaf(Register& r, const KeyedLeaf& leaf);
    //! One side of a product of factors: a number (its constant, classified
    //! as a product's entry is), a variable or a product (its variable and
    //! the constants it folds).
    struct Factor {
        bool number = false;
        bool zero = false;
        uint32_t constants = 0;
        double coefficient = 1.0;
        uint64_t id = 0;
    };
    //! The factor a number is; false when its constant cannot be classified.
    static bool number_factor(const model::Number& n, Factor& out);
    //! The product of `f` and `g` into `r`, a register holding nothing yet
    //! (as hold_variable leaves it): false when it leaves the register form.
    static bool fold_factors(const Factor& f, const Factor& g, Register& r);
    bool binary(size_t k, const Instruction& in);
    //! A streamed sum plus another sum of entries, as the one flat sum the
    //! two make, from the sides' rows; false where the rows do not tell that
    //! sum's row.
    bool sum_of_rows(size_t k, const Instruction& in);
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
    //! Register `x` as a factor of a product register; false for a register that is none.
    static bool as_factor(const Register& x, Factor& out);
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
    //! Sets up `loop` over the keyed filter that `fused`'s collection, written
    //! at `collection_occurrence`, is; false when it is none the index serves.
    bool keyed_loop(const FusedFoldShape& fused, const Place& at, ir::OccurrenceId collection_occurrence, Loop& loop);
    //! The elements of `fused`'s collection, written at
    //! `collection_occurrence`, when it is a free variable (or its stream)
    //! whose elements are integers and labels; null for any other.
    std::shared_ptr<const SourceElements> free_variable_elements(const FusedFoldShape& fused,
                                                                 ir::OccurrenceId collection_occurrence);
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
        case Held::Streamed:
        case Held::Label: break;
    }
    return false;
}

}  // namespace tovelin::compiler
