// compiler/eval/row_template.h - a constraint family's body compiled once and run per domain element.
//
// The body of a family lambda (a comparison of sums of data and subscripted
// decision variables, say) is flattened once into a short instruction list
// over value registers: constants (literals, outer bound variables, free
// variables read once into the lambda's cache), the element's own bound
// variables, subscripts of free variables, numeric operators and the
// comparison. Running the template on an element applies, in the
// evaluator's order, the same value operations the evaluator applies, so the
// result is the one a call of the lambda gives; what the evaluator's task
// machinery costs per node (tasks, environment frames, occurrence lookups)
// is not paid. A body with any other kind of node has no template, and an
// element for which a step fails is handed back to the caller, which calls
// the lambda and so reports the failure with its frames.
//
// A body whose values are numbers, decision variables and their sums,
// differences and constant multiples also runs in register form: each
// register holds what the evaluator's value would be as a term, already in
// the shape the row lowering reads (a number; a variable, an element of a
// variable array read as its first id plus the row-major offset; a product
// of constants and one variable as the classified entry of a sum; a sum as
// its list of classified entries; anything else, a difference say, lowered
// into a LinearRow). The comparison then goes to the row's buffers through
// the lowering's own steps, in the order the lowering takes them, so the
// row and its bytes are those of the term, with no term built.
//
// A sum over a collection (`sum(f(i) for i in ...)`, a sum over a range or a
// stream mapped through a lambda) or over a whole array (`x.sum()`,
// `(v * x).sum()`) is a loop of the template: its body's instructions run
// once per element, with the lambda's variables bound to the element or the
// array operands read at the element's index, and each element's value is
// added to the sum as the evaluator's fold adds it (numbers folded while
// nothing else came, then one flat list of classified entries). A sum that
// is read only as a whole (the expression's value, a side of the body's
// comparison) keeps no list: while its variables come in ascending order,
// each once, its entries go straight into the row the list would lower to;
// while they ascend within each variable array the template reads (x and y
// in turn, say), they are kept per array and joined in id order at the end;
// any other sum runs again with its list. A loop over a range binds its
// integers straight into the lambda's variable. A template with loops runs
// only in register form. A streamed sum over whole arrays whose body is an
// element of a variable array, alone or times an element of instance data or
// a constant, has entries known without running the body: its row is written
// in one pass over the arrays. So does a streamed sum over ranges nested one
// directly in another (`sum(N, i: sum(M, j: 2 * x[i, j] + y[i, j]))`) whose
// innermost body adds up elements of distinct variable arrays read at the
// loops' variables in order, each alone or times a constant: its row is
// every array's elements in the ranges' box, the arrays by ascending id,
// written as runs of ids. A family body whose sides add up elements of
// variable arrays read at integer expressions of the bound integers, each
// alone or times a constant, and at most one integer expression each, also
// has an affine plan: once one row lowered in register form has shown the
// order its terms and constant come in, a later row whose ids and constants
// stand alike (ids distinct and in the same order, the same constants zero)
// has the same order, so its terms are that row's with its own ids and
// constant, computed from its integers with no instruction run. An
// expression outside any lambda (an
// objective, a side of a single constraint) has a template of its own that
// lowers its value straight into a LinearRow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ast/constraint_sense.h"
#include "compiler/eval/eval_context.h"
#include "compiler/values/eval_value.h"
#include "compiler/values/linear_row.h"
#include "vesk/instance_parts.h"

namespace tovelin::compiler {

struct FamilyRow;
class LinearRow;
struct SourceElements;
class SharedIndexes;

class RowTemplate {
public:
    ~RowTemplate();
    RowTemplate(RowTemplate&&) noexcept;
    RowTemplate& operator=(RowTemplate&&) noexcept;

    //! The template of the lambda's body; nothing when the lambda is not one
    //! made by the evaluator, its body has a node the templates do not take,
    //! or a free variable it reads has no value.
    static std::optional<RowTemplate> compile(const LamPayload& lambda);

    //! The template of the expression at `root`, written at `occurrence` of
    //! `ctx`'s module and read outside any lambda; register form only, so
    //! nothing when the expression has none.
    static std::optional<RowTemplate> compile_expression(const EvalContextPtr& ctx, ir::NodeId root,
                                                         ir::OccurrenceId occurrence);

    //! The value of an expression's template lowered into `out`, with
    //! `number` telling whether the value is a number; false when a step
    //! leaves the register form (the caller then evaluates the expression).
    bool run_function(LinearRow& out, bool& number);

    //! The body's value for `element`; nothing when a step fails or the value
    //! is not a comparison (the caller then calls the lambda).
    std::optional<EvalValue> run(const EvalValue& element);

    //! The body's comparison for `element`, whose family has `sense`, lowered
    //! into `row`'s function and equality (its parameters are the caller's);
    //! false when the template has no register form, a step leaves it (a
    //! product of variables, an index outside the array, a number that is no
    //! coefficient) or the row is not linear: the caller then runs the
    //! template or calls the lambda.
    bool run_row(const EvalValue& element, ast::ConstraintSense sense, FamilyRow& row);

    //! Whether run_row takes elements made of integers as they come (a tuple
    //! of them when `tuple`, else one), bound straight from the integers.
    bool binds_integers(bool tuple) const;
    //! As run_row for the element whose integers are `element` (the tuple of
    //! them when `tuple`), which the caller has checked with binds_integers;
    //! no element value is built.
    bool run_row(std::span<const int64_t> element, bool tuple, ast::ConstraintSense sense, FamilyRow& row);

    //! Whether run_row takes the elements of `source` (flat: integers and
    //! labels, one or a flat tuple of them) bound from their parts, its labels
    //! numbered in the table the template reads labels by.
    bool binds_parts(const SourceElements& source) const;
    //! Makes `source` the elements the next rows come from: a dictionary read
    //! at a whole element is read at the element's position.
    void take_elements(std::shared_ptr<const SourceElements> source);
    //! As run_row for the element at `position` of the elements taken, bound
    //! from its parts: no element value is built.
    bool run_row_at(uint32_t position, ast::ConstraintSense sense, FamilyRow& row);
    //! Whether the rows of the elements taken are each two variables read at
    //! the element's key positions (pair_row_at): their making reads only
    //! tables that no row changes, so several threads may make them at once.
    bool makes_pair_rows() const;
    //! As run_row_at for a template that makes_pair_rows, changing nothing
    //! but `row`: false when the element's row is no such pair (run_row_at
    //! then takes its other road).
    bool pair_row_at(uint32_t position, ast::ConstraintSense sense, FamilyRow& row) const;
    //! The element at `position` of the elements taken, as its stream gave it.
    EvalValue element_at(uint32_t position) const;
    //! The label table the template reads labels by (the compile's), and the
    //! text of the label numbered `id` in it.
    const SharedIndexes& label_table() const;
    const std::string& label_text(int64_t id) const;

    //! A row's terms computed straight from the element's integers, with no
    //! instruction run: for a body whose sides add up elements of variable
    //! arrays read at integer expressions of the bound integers (each alone or
    //! times a constant) and at most one integer expression each, once a row
    //! lowered by run_row has shown the order of its terms (affine_probe).
    //! `terms` are the row's in map order and `equality` its equality; false
    //! when the body has no such form, no row was shown yet, or this element's
    //! row may differ in shape from the one shown (ids that coincide or come in
    //! another order, a constant that is zero in one and not in the other, an
    //! index outside an array, integers too large to be added exactly as
    //! floats): the caller then runs run_row, whose row is the same. With
    //! `run`, the caller asks next for the `run - 1` elements that follow this
    //! one in its last integer (each one more, the others the same): once the
    //! run is checked at its end, their rows are stepped from this one's ids
    //! and constant.
    bool affine_row(std::span<const int64_t> element, std::span<const LinearRow::Term>& terms,
                    vesk::Equality& equality, uint64_t run = 1);
    //! The most terms a row that affine_row gives has.
    static constexpr size_t kMaxAffineTerms = 64;
    //! After affine_row gave the first row of a checked run: how many rows of
    //! the run follow it (0 when affine_row checked no run), which the caller
    //! then takes upon itself (affine_row is not asked for them). Per term of
    //! the row given, `id_steps` gets the step of its variable's id from one
    //! row to the next (0 for the constant), and `constant` and
    //! `constant_step` the row's constant and its step.
    uint64_t take_affine_run(std::span<int64_t> id_steps, int64_t& constant, int64_t& constant_step);
    //! Shows affine_row the row that run_row lowered for `element` (run with
    //! the same `tuple` and `sense`), whose shape later rows then follow.
    void affine_probe(std::span<const int64_t> element, bool tuple, ast::ConstraintSense sense, const FamilyRow& row);

    //! Whether run_row reads nothing but the template's own state (numbers,
    //! bound integers, elements of variable arrays and their arithmetic), so
    //! that copies of it may run on several threads at once.
    bool runs_on_any_thread() const;
    //! Whether run_row_at, once the elements are taken, reads nothing but the
    //! template's own state and what was read once for every row (the
    //! elements, keyed filters' groups and the elements they bind from their
    //! parts, dictionaries' key indexes, variable arrays, arrays of data), so
    //! that copies of it may run rows at positions on several threads at once.
    bool runs_at_positions_on_any_thread() const;
    //! A template of its own with the same body (for another thread).
    RowTemplate copy() const;

    //! How many instructions the template runs per element.
    size_t size() const;
    //! Whether the template also runs in register form.
    bool has_register_form() const;

private:
    struct Impl;
    explicit RowTemplate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

//! Whether families are compiled through templates (on by default); the
//! switch lets tests and benchmarks compare with the evaluator's own road.
bool row_templates_enabled();
void set_row_templates_enabled(bool on);

}  // namespace tovelin::compiler
