// zarnic/core/exec_context.h - reading and writing tables by function name.
//
// An ExecContext is a short-lived view for code outside compiled rules: the
// execution state of the running step or operation, the backend's table
// declarations (function name -> TableAction; absent in a view used only for
// direct evaluation) and the call context of the code. Table operations check
// the named table's kind and input count first and report misuse as an
// ApiError (wrapped in an EngineError) without reading or writing anything.
// Direct evaluation runs a resolved expression without compiling a rule; it
// never fails, it yields no value instead.
//
// Rows are handed out as their value columns only: the inputs, then the output
// (a function's value, a constructor's e-class); no timestamp, no subsume flag.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include <absl/functional/function_ref.h>

#include "common/result.h"
#include "zarnic/bridge/table_action.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

//! The backend's table declarations by function name.
using TableDeclarations = FlatHashMap<std::string, bridge::TableAction>;

//! Variable values for direct evaluation; the first pair with a name wins.
using Bindings = std::vector<std::pair<std::string, Value>>;

//! A row visitor: receives the row's value columns and returns whether to go on.
using TableRowVisitor = absl::FunctionRef<bool(std::span<const Value>)>;

class ExecContext {
public:
    //! A view with the declarations (which the caller keeps readable for the
    //! view's lifetime) or without them (null: direct evaluation only).
    ExecContext(ExecutionState& state, const TableDeclarations* declarations, PrimitiveContext context)
        : m_state(state), m_declarations(declarations), m_context(context) {}

    ExecutionState& state() { return m_state; }
    PrimitiveContext context() const { return m_context; }
    bool has_declarations() const { return m_declarations != nullptr; }

    //! The output of the function's row for `inputs`, or none; inserts nothing.
    Result<std::optional<Value>, EngineError> lookup_function(std::string_view table, std::span<const Value> inputs);
    //! The e-class of the constructor application, staging a new one when absent.
    Result<Value, EngineError> lookup_or_insert_constructor(std::string_view table, std::span<const Value> inputs);

    //! Visits every row of a function table; `scratch` is cleared and refilled
    //! for each row and `visit` sees it. Subsumed rows are visited too.
    Result<void, EngineError> for_each_function_row(std::string_view table, std::vector<Value>& scratch,
                                                    TableRowVisitor visit);
    //! The same for a constructor table; the last value of a row is its e-class.
    Result<void, EngineError> for_each_constructor_row(std::string_view table, std::vector<Value>& scratch,
                                                       TableRowVisitor visit);
    //! Appends a copy of every row of a function (constructor) table to `rows`.
    Result<void, EngineError> collect_function_rows(std::string_view table, std::vector<std::vector<Value>>& rows);
    Result<void, EngineError> collect_constructor_rows(std::string_view table, std::vector<std::vector<Value>>& rows);

    //! Evaluates `expr` under `bindings`: none when a variable is unbound, a
    //! primitive yields nothing or is not callable in this context, or a table
    //! is missing or may not be read (functions: Read, Full) or written
    //! (constructors: Write, Full) here.
    std::optional<Value> eval_resolved(const ResolvedExpr& expr, std::span<const std::pair<std::string, Value>> bindings);
    //! The body of a primitive defined in the rule language applied to `args`:
    //! the fixed bindings first, then the i-th parameter bound to the i-th argument.
    std::optional<Value> apply_with_parameters(const ResolvedExpr& body, const Bindings& fixed,
                                               std::span<const std::string> params, std::span<const Value> args);

private:
    enum class Wanted : unsigned char { Function, Constructor };
    Result<const bridge::TableAction*, EngineError> checked_table(std::string_view table, Wanted wanted,
                                                                  std::optional<size_t> inputs) const;
    Result<void, EngineError> for_each_row(std::string_view table, Wanted wanted, std::vector<Value>& scratch,
                                           TableRowVisitor visit);

    ExecutionState& m_state;
    const TableDeclarations* m_declarations;
    PrimitiveContext m_context;
};

}  // namespace tovelin::zarnic::core
