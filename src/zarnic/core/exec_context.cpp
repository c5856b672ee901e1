// zarnic/core/exec_context.cpp - table operations and direct evaluation by name.
#include "zarnic/core/exec_context.h"

#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "zarnic/core/detail/expr_fold.h"
#include "zarnic/core/literal_value.h"

namespace tovelin::zarnic::core {

namespace {

constexpr std::string_view kind_text(bridge::FunctionSubtype kind) {
    return kind == bridge::FunctionSubtype::Constructor ? "constructor" : "function";
}

// The context is read as a bit set: bit 1 permits reads and bit 0 writes, so 3 permits both and 0
// neither. Renumbering PrimitiveContext would silently change what direct evaluation may do.
bool allows_reads(PrimitiveContext ctx) { return (static_cast<unsigned>(ctx) & 2u) != 0; }
bool allows_writes(PrimitiveContext ctx) { return (static_cast<unsigned>(ctx) & 1u) != 0; }

//! Ends a fold: some part of the expression has no value.
struct NoValue {};

}  // namespace

// The checks run from general to specific, since kind and column count can be read only from an
// entry that was found. The returned pointer leads into the declarations map, so it must not be
// kept across a change to that map.
Result<const bridge::TableAction*, EngineError> ExecContext::checked_table(std::string_view table, Wanted wanted,
                                                                           std::optional<size_t> inputs) const {
    if (m_declarations == nullptr) return Err(EngineError(ApiError::schemas_unavailable(table)));
    auto it = m_declarations->find(absl::string_view(table.data(), table.size()));
    if (it == m_declarations->end()) return Err(EngineError(ApiError::missing_table(table)));
    const bridge::TableAction& action = it->second;
    const bridge::FunctionSubtype needed =
        wanted == Wanted::Constructor ? bridge::FunctionSubtype::Constructor : bridge::FunctionSubtype::Function;
    if (action.kind != needed) {
        return Err(EngineError(ApiError::wrong_subtype(table, kind_text(needed), kind_text(action.kind))));
    }
    // func_cols counts the output column too. A table with two inputs has 3, so a call with three
    // inputs compares 4 with 3 and reports 2 expected, 3 given. Scans pass no count and skip this
    // check.
    if (inputs && *inputs + 1 != action.table_math.func_cols) {
        return Err(EngineError(ApiError::wrong_arity(table, action.table_math.func_cols - 1, *inputs)));
    }
    return &action;
}

Result<std::optional<Value>, EngineError> ExecContext::lookup_function(std::string_view table,
                                                                       std::span<const Value> inputs) {
    TOVELIN_TRY_ASSIGN(const bridge::TableAction* action, checked_table(table, Wanted::Function, inputs.size()));
    // Keys of up to eight values stay in the inline buffer, without a heap allocation.
    absl::InlinedVector<Value, 8> key(inputs.begin(), inputs.end());
    return action->lookup(m_state, std::span<const Value>(key.data(), key.size()));
}

Result<Value, EngineError> ExecContext::lookup_or_insert_constructor(std::string_view table,
                                                                     std::span<const Value> inputs) {
    TOVELIN_TRY_ASSIGN(const bridge::TableAction* action, checked_table(table, Wanted::Constructor, inputs.size()));
    absl::InlinedVector<Value, 8> key(inputs.begin(), inputs.end());
    std::optional<Value> value = action->lookup_or_default(m_state, std::span<const Value>(key.data(), key.size()));
    // The kind and input count have already been checked, so a missing value here is a broken
    // engine invariant and is thrown, not returned as a user's error.
    if (!value) throw InternalError("constructor lookup_or_insert returned None");
    return *value;
}

Result<void, EngineError> ExecContext::for_each_row(std::string_view table, Wanted wanted, std::vector<Value>& scratch,
                                                    TableRowVisitor visit) {
    TOVELIN_TRY_ASSIGN(const bridge::TableAction* action, checked_table(table, wanted, std::nullopt));
    const size_t cols = action->table_math.func_cols;
    // The last column of a row is its output or e-class, so a table without columns cannot give a
    // valid row; this is checked before the scan starts.
    if (cols == 0) {
        throw InternalError(wanted == Wanted::Function ? "function row has at least an output column"
                                                       : "constructor row has at least an eclass column");
    }
    // The visitor's answer is handed to the scan, where false ends it. The span it gets points
    // into scratch, which the next row overwrites, so a visitor must copy what it keeps and must
    // not resize scratch while using the span.
    bridge::visit_function_rows_until(m_state.get_table(action->table), action->table_math,
                                      [&](const bridge::FunctionRow& row) {
                                          scratch.clear();
                                          scratch.insert(scratch.end(), row.values.begin(), row.values.end());
                                          return visit(std::span<const Value>(scratch));
                                      });
    // Success is also the answer for an empty table and for a scan that the visitor ended early.
    return {};
}

Result<void, EngineError> ExecContext::for_each_function_row(std::string_view table, std::vector<Value>& scratch,
                                                             TableRowVisitor visit) {
    return for_each_row(table, Wanted::Function, scratch, visit);
}

Result<void, EngineError> ExecContext::for_each_constructor_row(std::string_view table, std::vector<Value>& scratch,
                                                                TableRowVisitor visit) {
    return for_each_row(table, Wanted::Constructor, scratch, visit);
}

Result<void, EngineError> ExecContext::collect_function_rows(std::string_view table,
                                                             std::vector<std::vector<Value>>& rows) {
    std::vector<Value> scratch;
    // Each row is copied because scratch is reused, and true is returned so that the scan reaches
    // the end. Rows already in the caller's vector stay, and a failed table check adds nothing.
    return for_each_function_row(table, scratch, [&](std::span<const Value> row) {
        rows.emplace_back(row.begin(), row.end());
        return true;
    });
}

Result<void, EngineError> ExecContext::collect_constructor_rows(std::string_view table,
                                                                std::vector<std::vector<Value>>& rows) {
    std::vector<Value> scratch;
    return for_each_constructor_row(table, scratch, [&](std::span<const Value> row) {
        rows.emplace_back(row.begin(), row.end());
        return true;
    });
}

// Folds the expression from the leaves up: leaf turns literals and variables into values, and exit
// applies a call to its finished arguments. NoValue travels as the fold's error and becomes
// nullopt at the end.
std::optional<Value> ExecContext::eval_resolved(const ResolvedExpr& expr,
                                                std::span<const std::pair<std::string, Value>> bindings) {
    // A part without a value leaves its whole expression without one, so the
    // fold ends at the first such part and later arguments are not evaluated.
    auto leaf = [&](const ResolvedExpr& e) -> Result<Value, NoValue> {
        if (e.is_lit()) return literal_value(m_state.base_values(), e.literal());
        const ResolvedVar& var = e.var_name();
        // Tested before the bindings are searched, so a global reference throws even if a binding
        // has the same name. Expressions must have been through remove_globals first.
        if (var.is_global_ref) {
            throw InternalError("global variable " + var.name +
                                " reached direct expression evaluation before remove_globals");
        }
        for (const auto& [name, value] : bindings)
            if (name == var.name) return value;
        return Err(NoValue{});
    };
    // The fold wants a state for each call; none is needed here, so a dummy 0 is passed and exit
    // ignores it.
    auto enter = [](const ResolvedExpr&) { return 0; };
    auto exit = [&](const ResolvedExpr& call, int, std::vector<Value> args) -> Result<Value, NoValue> {
        const ResolvedCall& head = call.head();
        std::optional<Value> out;
        if (!head.is_func()) {
            // A primitive can have a different id in each context; without one for this context it
            // is not callable and the call has no value.
            const std::optional<ExternalFunctionId>& id = head.primitive().prim_with_id.id_for(m_context);
            if (id) out = m_state.call_external_func(*id, args);
        } else if (m_declarations != nullptr) {
            const FuncType& f = *head.func_type();
            auto it = m_declarations->find(f.name);
            // An unknown table just leaves the result empty, where the named table operations
            // would report a missing table.
            if (it != m_declarations->end()) {
                // Constructors need write permission because lookup_or_default may add a row;
                // functions are only looked up, so reading is enough.
                if (f.subtype == FunctionSubtype::Constructor) {
                    if (allows_writes(m_context)) out = it->second.lookup_or_default(m_state, args);
                } else if (allows_reads(m_context)) {
                    out = it->second.lookup(m_state, args);
                }
            }
        }
        // All the ways to fail above meet here: no id, no declarations, an unknown table, a
        // forbidden access or an empty result.
        if (!out) return Err(NoValue{});
        return *out;
    };
    Result<Value, NoValue> r = detail::fold_expr<Value, NoValue>(expr, enter, leaf, exit);
    if (!r.ok()) return std::nullopt;
    return r.value();
}

std::optional<Value> ExecContext::apply_with_parameters(const ResolvedExpr& body, const Bindings& fixed,
                                                        std::span<const std::string> params,
                                                        std::span<const Value> args) {
    Bindings bindings;
    // Surplus parameters or arguments are ignored. With parameters x and y and the single argument
    // 7, only x is bound, and a body that evaluates y yields no value.
    const size_t n = std::min(params.size(), args.size());
    bindings.reserve(fixed.size() + n);
    // The search takes the first pair with a name, so a fixed binding put in front hides a
    // parameter of the same name.
    bindings.insert(bindings.end(), fixed.begin(), fixed.end());
    for (size_t i = 0; i < n; ++i) bindings.emplace_back(params[i], args[i]);
    return eval_resolved(body, bindings);
}

}  // namespace tovelin::zarnic::core
