// compiler/compile/compiler.h - the instance compiler: a problem's declarations and data in, VESK instances out.
//
// Construction does everything that depends only on the declarations and the
// instance data: it reads the category labels, checks every placeholder's
// data, orders the parameters after what they refer to, registers every
// decision variable (ids, bounds, fixed values) and prepares every named
// expression to be evaluated on first use. Later calls evaluate objectives,
// constraints and functions against that state; ids handed out stay with the
// compiler, so a second eval_problem gives the same ids.
//
// The state is shared copy-on-write: evaluations hold it while they run, and
// a change made through one Compiler never shows in another that shares it.
//
//   auto c = Compiler::from_problem(problem, std::move(data), {});
//   auto instance = c->eval_problem(problem, loc, /*prune_unused_dec_vars=*/false, nullptr);
//   auto bytes = encode_instance(std::move(*instance));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include <absl/functional/function_ref.h>

#include "ast/phase_aliases.h"
#include "common/result.h"
#include "common/symbol.h"
#include "compiler/compile/constraint_namespace.h"
#include "compiler/compile/instance_data.h"
#include "compiler/compile/named_functions.h"
#include "compiler/values/compiler_error.h"
#include "model/problem/problem.h"
#include "vesk/v1/messages.h"

// The records the compiler hands out are only named here: a file that reads
// them includes their headers (vesk/instance.h, vesk/decision_variable.h,
// vesk/constraint_hints.h, compiler/compile/converted_hints.h), and one that
// only drives a compiler parses none.
namespace tovelin::vesk {
class Function;
class Instance;
struct ConstraintHints;
struct DecisionVariable;
}  // namespace tovelin::vesk

namespace tovelin::compiler {

class DVarNamespace;
struct DVarNamespaceError;
class FreeVariableSource;
class FunctionTerm;
struct FamilyRow;
struct FamilyRowSink;
class LinearRow;

class Compiler;
struct ConvertedHints;
struct NamedExprTable;
struct EvaluationMemo;

//! Everything construction produces. Fields are immutable once built and
//! shared between copies, except the named functions, which assembly fills.
struct CompilerState {
    std::shared_ptr<const model::Namespace> ns;
    std::shared_ptr<const FlatHashMap<Symbol, model::PlaceholderValue>> placeholder_values;
    std::shared_ptr<const model::CategoryLabelValues> category_label_values;
    std::shared_ptr<const DVarNamespace> dvar_namespace;
    //! One value per named expression, computed on first use and kept (errors included).
    std::shared_ptr<NamedExprTable> named_expr_values;
    //! What the evaluations against this state read once and share: the
    //! values of placeholders and decision variables, and the indexes of
    //! keyed filters and dictionaries.
    std::shared_ptr<EvaluationMemo> memo;
    NamedFunctionNamespace named_functions;
};

//! One detection step of problem assembly, begun by
//! ConstraintHintDetector::start. The part of it that reads only the model
//! may go on beside the assembly; dropping the search unfinished stops that
//! part and waits for it, dropping it finished waits for that part's end.
class HintSearch {
public:
    virtual ~HintSearch() = default;
    //! The constraint hints found, with `compiler`'s ids (once the
    //! constraints are defined): waits for the model's part to hand them
    //! over, then converts them (or takes those kept from an earlier compile,
    //! with their encoding). Called once.
    virtual Result<ConvertedHints, CompilerError> finish(Compiler& compiler) = 0;
    //! Whether finish has nothing to wait for (what an earlier search found
    //! is at hand): the assembly then need not write its message ahead.
    virtual bool ready() const { return false; }
};

//! The detection step of problem assembly: the constraint hints found in a
//! problem, with this compiler's ids. Hint detection plugs in here; without a
//! detector no hints are attached.
class ConstraintHintDetector {
public:
    virtual ~ConstraintHintDetector() = default;
    //! Begins the step over `problem`, which outlives the search.
    virtual std::unique_ptr<HintSearch> start(const model::Problem& problem) const = 0;
};

class Compiler {
public:
    //! Builds the compiler of `ns` with `data` (placeholders and category
    //! labels by name) and `fixed` (fixed values of decision variables). The
    //! first fault found is the error; see the construction steps in compiler.cpp.
    static Result<Compiler, CompilerError> create(const model::Namespace& ns, InstanceData data, FixedVariables fixed);
    //! The same over the problem's namespace.
    static Result<Compiler, CompilerError> from_problem(const model::Problem& problem, InstanceData data,
                                                        FixedVariables fixed);

    //! The problem as one VESK instance: objective, constraints in name order,
    //! saved named expressions, and every decision variable (or, with
    //! `prune_unused_dec_vars`, those the objective and constraints use).
    //! Every failure carries the EvalProblem frame (with `loc`) last.
    Result<vesk::Instance, CompilerError> eval_problem(const model::Problem& problem, ast::SourceSpan loc,
                                                       bool prune_unused_dec_vars,
                                                       const ConstraintHintDetector* detector);
    //! The same instance as eval_problem, encoded, with the same errors. The
    //! instance is never held whole in memory: each variable and constraint is
    //! encoded as it is made and the message is joined from those bytes.
    Result<vesk::v1::Bytes, CompilerError> eval_problem_bytes(const model::Problem& problem, ast::SourceSpan loc,
                                                              bool prune_unused_dec_vars,
                                                              const ConstraintHintDetector* detector);
    //! As eval_problem_bytes, written into the room `storage(n)` gives for the
    //! message's n bytes (asked once, on success only): the caller's buffer is
    //! the only copy of the whole message.
    Result<void, CompilerError> eval_problem_into(const model::Problem& problem, ast::SourceSpan loc,
                                                  bool prune_unused_dec_vars, const ConstraintHintDetector* detector,
                                                  absl::FunctionRef<uint8_t*(size_t)> storage);
    //! An expression of the model as a VESK function.
    Result<vesk::Function, CompilerError> eval_function(const TLocatedExpr& expr);
    //! The VESK constraints one model constraint stands for, with ids from this compiler.
    Result<std::vector<vesk::Constraint>, CompilerError> eval_constraints(const ast::Located<model::Constraint>& c);

    //! The VESK record of one element (the empty key tuple for a scalar variable).
    Result<vesk::DecisionVariable, DVarNamespaceError> get_decision_variable_by_name(Symbol name,
                                                                                     const KeyTuple& subscript) const;
    //! The ids of the definitions of a constraint name, by subscript.
    Result<std::vector<ConstraintNamespace::Definition>, ConstraintNamespaceError> get_constraint_id_by_name(
        const std::string& name) const {
        return m_constraints.definitions_of(name);
    }
    //! The ids of a saved named expression's records by key tuple; nothing when it was never saved.
    std::optional<std::vector<std::pair<KeyTuple, uint64_t>>> get_named_function_id_by_name(
        const std::string& name) const {
        return m_state->named_functions.ids_of(name);
    }

    const CompilerState& state() const { return *m_state; }
    //! The state for changing it: copied first when another holder shares it.
    CompilerState& state_mut();
    //! The source of free-variable values for evaluations against this compiler.
    std::shared_ptr<const FreeVariableSource> value_source() const;

    ConstraintNamespace& constraint_namespace() { return m_constraints; }
    const ConstraintNamespace& constraint_namespace() const { return m_constraints; }

private:
    explicit Compiler(std::shared_ptr<CompilerState> state) : m_state(std::move(state)) {}

    //! The elements of one model constraint, each handed to `take` as a row
    //! (normal form and parameters; the row is reused for the next element);
    //! then their subscripts are defined in the constraint namespace and the
    //! ids come back in element order. With `parts`, rows whose ids are
    //! known may instead be written straight to its writer, on several
    //! threads (those come before any row `take` sees with its id unknown).
    Result<DefinedConstraints, CompilerError> eval_constraint_elements(
        const ast::Located<model::Constraint>& c, absl::FunctionRef<void(FamilyRow&)> take,
        FamilyRowSink* parts = nullptr);
    //! The problem's objective lowered into `row` when it runs in register
    //! form (nothing comes back), else as a term of decision variables.
    Result<std::optional<FunctionTerm>, CompilerError> objective_into(const model::Problem& problem, LinearRow& row);
    //! The problem's objective as a VESK function.
    Result<vesk::Function, CompilerError> eval_objective(const model::Problem& problem);
    //! Evaluates every named expression saved in VESK into the named-function namespace.
    Result<void, CompilerError> save_named_expressions(const model::Problem& problem);

    std::shared_ptr<CompilerState> m_state;
    ConstraintNamespace m_constraints;
};

//! The encoded v1 message of an instance.
vesk::v1::Bytes encode_instance(vesk::Instance instance);

}  // namespace tovelin::compiler
