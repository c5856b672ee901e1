// zarnic/bridge/table_action.h - the row layout of function tables and the handles
// through which code outside compiled rules reads and writes them.
//
// Every function table stores rows [keys..., output, timestamp(, subsume flag)].
// SchemaMath does that arithmetic and completes rows with their bookkeeping
// columns. A TableAction is a function's copyable handle for work done through
// an ExecutionState during a run: lookups, default rows made on demand, and row
// iteration. The PanicSlot receives the first failure message of a run; panic
// functions (external functions taking no arguments) put their message there
// and ask the run to stop.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>
#include <absl/functional/function_ref.h>

#include "common/internal_error.h"
#include "common/result.h"
#include "zarnic/bridge/ids.h"
#include "zarnic/database/database.h"

namespace tovelin::zarnic::bridge {

//! The values that complete a row: the timestamp, and optionally the subsume
//! flag and the output.
template <typename E>
struct RowTail {
    E timestamp;
    std::optional<E> subsume;
    std::optional<E> output;
};

[[noreturn]] void throw_subsume_not_enabled();
[[noreturn]] void throw_subsume_missing();

struct SchemaMath {
    size_t func_cols = 0;  //!< keys and output
    bool subsume = false;

    //! Columns of a complete row.
    size_t table_columns() const { return func_cols + 1 + (subsume ? 1 : 0); }
    size_t output_col() const { return func_cols - 1; }
    size_t ts_col() const { return func_cols; }
    size_t subsume_col() const { return func_cols + 1; }

    //! Completes `row` in place: resizes it to the layout (new slots get the
    //! timestamp, surplus slots are dropped), then writes the tail's values.
    template <typename Buf, typename E>
    void write_table_row(Buf& row, const RowTail<E>& tail) const {
        row.resize(table_columns(), tail.timestamp);
        row[func_cols] = tail.timestamp;
        if (tail.output) row[func_cols - 1] = *tail.output;
        if (tail.subsume) {
            if (!subsume) throw_subsume_not_enabled();
            row[func_cols + 1] = *tail.subsume;
        } else if (subsume) {
            throw_subsume_missing();
        }
    }

    //! "SchemaMath { subsume: true, func_cols: 3 }".
    std::string debug() const;
    friend bool operator==(const SchemaMath&, const SchemaMath&) = default;
};

//! How the output of a missing row is made: a fresh value of a counter, or a constant.
struct RowDefault {
    enum class Tag : uint8_t { Counter, Constant };
    Tag tag = Tag::Constant;
    CounterId counter;
    Value value;

    static RowDefault of_counter(CounterId c) { return {Tag::Counter, c, Value(0)}; }
    static RowDefault constant(Value v) { return {Tag::Constant, CounterId(0), v}; }
    //! "Counter(CounterId(1))" or "Constant(Value(4))".
    std::string debug() const;
    friend bool operator==(const RowDefault&, const RowDefault&) = default;
};

enum class FunctionSubtype : uint8_t { Function, Constructor };
const char* debug_name(FunctionSubtype s);

//! One row handed to a row visitor: the keys and the output (no timestamp), and
//! whether the row's subsume flag is set.
struct FunctionRow {
    std::span<const Value> values;
    bool subsumed = false;
};
using RowVisitor = absl::FunctionRef<void(const FunctionRow&)>;

//! Visits every live row of `table` in storage order, each where the table
//! holds it: `visit` must not change the table.
void visit_function_rows(const Table& table, SchemaMath math, RowVisitor visit);
//! The same, 32 rows at a time copied out of the table, until `visit`
//! returns false.
using RowVisitorUntil = absl::FunctionRef<bool(const FunctionRow&)>;
void visit_function_rows_until(const Table& table, SchemaMath math, RowVisitorUntil visit);

struct TableAction {
    TableId table;
    SchemaMath table_math;
    std::optional<RowDefault> default_row;  //!< absent: lookups of missing keys fail
    CounterId timestamp;
    FunctionSubtype kind = FunctionSubtype::Function;

    //! The output of the key's row as the state sees the table, or none.
    std::optional<Value> lookup(ExecutionState& state, std::span<const Value> key) const;
    //! The output of the key's row; without a row, a default row is staged (once
    //! per key and state) and its output returned. Without a default: `lookup`.
    std::optional<Value> lookup_or_default(ExecutionState& state, std::span<const Value> key) const;
    //! Visits every row of the table as the state sees it.
    void for_each_row(ExecutionState& state, RowVisitor visit) const;
    //! Stages the row `values` (keys and output) completed with the current
    //! timestamp; the table must have no subsume column.
    void insert(ExecutionState& state, std::span<const Value> values) const;
    //! `insert` of `n` rows that differ in their first values only: row i is
    //! `values` with what `fill(i, row)` writes over its start (the whole row
    //! is handed over; the values after `values` are the tail `insert` adds).
    void insert_each(ExecutionState& state, std::span<const Value> values, size_t n,
                     absl::FunctionRef<void(size_t, std::span<Value>)> fill) const;

    //! "TableAction { table: TableId(1), table_math: ..., default: ..., timestamp: ..., kind: ... }".
    std::string debug() const;
};

//! A first-class function value as a container sort holds it.
struct FunctionValue {
    std::vector<Value> stored_args;
    uint8_t kind = 0;  //!< 0: lookup with default in odd modes; 1: plain lookup in modes above 1; else by mode
    TableAction action;
    std::vector<std::optional<ExternalFunctionId>> mode_funcs;  //!< by application mode
    ExternalFunctionId fallback;
};

//! Applies the function value to `args` in application mode `mode` (see FunctionValue::kind).
std::optional<Value> apply_function_value(const FunctionValue& fv, ExecutionState& state, uint32_t mode,
                                          std::span<const Value> args);

// The failures of writing a row of a function named by the caller; the same
// failures as the engine's table interface reports (zarnic/core/api_error.h).
// They have no code; the list (common/error_texts.h) generates the kinds and
// their texts.
// X(variant, (field names), message template)
#define TOVELIN_ZARNIC_BRIDGE_ERRORS(X)                                                                      \
    X(MissingTable, ("name"), "no table named `{name}` is registered")                                       \
    X(WrongSubtype, ("name", "expected", "actual"),                                                          \
      "table `{name}` is a {actual}; this method is only valid for {expected} tables")                       \
    X(WrongArity, ("table", "expected", "got"), "table `{table}`: expected {expected} input columns, got {got}") \
    X(SchemasUnavailable, ("name"),                                                                          \
      "declarations are not available in this execution, so the signature of `{name}` cannot be read")

struct BridgeError {
    enum class Kind : uint8_t {
#define TOVELIN_X(name, ...) name,
        TOVELIN_ZARNIC_BRIDGE_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    };
    Kind kind = Kind::MissingTable;
    std::string name;                 //!< the function (the table, for WrongArity)
    std::string expected, actual;     //!< WrongSubtype
    size_t expected_n = 0, got_n = 0; //!< WrongArity

    //! e.g. "no table named `f` is registered".
    std::string message() const;
    //! e.g. "WrongArity { table: \"f\", expected: 1, got: 2 }".
    std::string debug() const;
};

//! The first failure message of a run, behind a mutex.
class PanicSlot {
public:
    //! Keeps `message` unless the slot already holds one; a message of a
    //! merge's place (ExecutionState::merge_place) replaces one of a later
    //! place of the same level's merge.
    void record(const std::string& message, uint64_t place = 0);
    //! The held message, leaving the slot empty.
    std::optional<std::string> take();
    //! Whether the slot holds a message.
    bool holds();

private:
    std::mutex m_lock;
    std::optional<std::string> m_message;
    uint64_t m_place = 0;
};

//! The backend's functions by name, shared with the engine, behind a readers-writer lock.
struct FunctionRegistry {
    mutable std::shared_mutex lock;
    FlatHashMap<std::string, TableAction> functions;
    TableId uf_table;
    CounterId timestamp;
    ExternalFunctionId primitive_panic;

    //! The function's handle, under the read lock.
    std::optional<TableAction> find(const std::string& name) const;
};

//! Stages the row name(args) = output through the state.
Result<void, BridgeError> set_function_row(ExecutionState& state, const FunctionRegistry& registry,
                                           const std::string& name, std::span<const Value> args, Value output);

//! A panic function for a fixed message.
std::unique_ptr<ExternalFunction> make_panic_function(std::string message, std::shared_ptr<PanicSlot> slot);
//! A panic function whose message `producer` makes on the first call.
std::unique_ptr<ExternalFunction> make_lazy_panic_function(std::function<std::string()> producer,
                                                           std::shared_ptr<PanicSlot> slot);
//! The panic function `f` (made by one of the two above) recording into `slot`
//! instead; any other function stops.
std::unique_ptr<ExternalFunction> rebind_panic_function(const ExternalFunction& f, std::shared_ptr<PanicSlot> slot);

//! The counter's value as a Value (2^32 or more stops).
Value counter_value(ExecutionState& state, CounterId counter);

}  // namespace tovelin::zarnic::bridge
