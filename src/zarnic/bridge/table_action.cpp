// zarnic/bridge/table_action.cpp - lookups, default rows, row iteration and panic functions.
#include "zarnic/bridge/table_action.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/error_texts.h"
#include "common/internal_error.h"
#include "zarnic/relations/pool.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::bridge {

// Reads, visits and stages rows of function tables through an ExecutionState, and carries the
// failures of that work out as messages. A write takes a TableAction, lays out keys and output,
// lets SchemaMath append the bookkeeping columns, and hands the finished row to the state for
// staging; the timestamp is read from its counter at that moment. Row visits check the table's
// width against the layout first, so that the code cutting a row into its parts can index without
// further tests. Panic functions share a PanicSlot with their backend: a call asks the run to stop
// and records its message there, to be collected later with `take`.
void throw_subsume_not_enabled() { throw InternalError("assertion failed: self.subsume"); }
void throw_subsume_missing() { throw InternalError("subsume flag must be provided if subsumption is enabled"); }

std::string SchemaMath::debug() const {
    return fmt::format("SchemaMath {{ subsume: {}, func_cols: {} }}", subsume, func_cols);
}

std::string RowDefault::debug() const {
    if (tag == Tag::Counter) return "Counter(" + counter.debug() + ")";
    return "Constant(" + value.debug() + ")";
}

const char* debug_name(FunctionSubtype s) { return s == FunctionSubtype::Function ? "Function" : "Constructor"; }

std::string TableAction::debug() const {
    return fmt::format("TableAction {{ table: {}, table_math: {}, default: {}, timestamp: {}, kind: {} }}",
                       table.debug(), table_math.debug(),
                       default_row ? "Some(" + default_row->debug() + ")" : std::string("None"), timestamp.debug(),
                       debug_name(kind));
}

Value counter_value(ExecutionState& state, CounterId counter) {
    return Value::from_index(state.read_counter(counter));
}

// An absent key is an ordinary result here, not an error: it gives no value and stages nothing.
std::optional<Value> TableAction::lookup(ExecutionState& state, std::span<const Value> key) const {
    std::optional<Row> row = state.get_table(table).get_row(key);
    if (!row) return std::nullopt;
    // Guards the index below: with two keys `func_cols` is 3, the output sits in column 2, and the
    // row must hold at least 3 values.
    TOVELIN_ASSERT(row->vals.size() >= table_math.func_cols, "stored row shorter than its function's columns");
    return row->vals[table_math.output_col()];
}

// The spec lists the columns that follow the keys, in table order, so its order must match
// SchemaMath's layout. With two keys it fills columns 2 (output), 3 (timestamp) and, with
// subsumption, 4 (the flag, 0 for a new row).
std::optional<Value> TableAction::lookup_or_default(ExecutionState& state, std::span<const Value> key) const {
    if (!default_row) return lookup(state, key);
    // The output, the timestamp and, with subsumption, the subsume flag.
    const std::array<DefaultColumn, 3> spec{
        default_row->tag == RowDefault::Tag::Counter ? DefaultColumn::counter(default_row->counter)
                                                     : DefaultColumn::constant(default_row->value),
        DefaultColumn::constant(counter_value(state, timestamp)), DefaultColumn::constant(Value(0))};
    // The flag entry is always prepared but cut off for tables without a subsume column, whose
    // rows end at the timestamp.
    return state.lookup_or_stage_column(table, key, std::span(spec).first(table_math.subsume ? 3 : 2),
                                        table_math.output_col());
}

namespace {

//! The width of the table's rows, checked against the function's layout.
size_t function_row_width(const Table& table, SchemaMath math) {
    const size_t width = table.spec().arity();
    if (width == 0) throw InternalError("chunk size must be non-zero");
    // The extra column is the timestamp. For `func_cols` 3 the width must be at least 4, and the
    // next check raises that to 5 when there is a subsume flag in column 4.
    TOVELIN_ASSERT(width >= math.func_cols + 1, "function row narrower than its layout");
    if (math.subsume) TOVELIN_ASSERT(math.subsume_col() < width, "subsume column past the end of the row");
    return width;
}

// The returned span points into `row`, so it lives no longer than the row's storage. The flag
// column is read only when the layout has one; without that order the index could pass the end of
// the row.
FunctionRow function_row(std::span<const Value> row, SchemaMath math) {
    return FunctionRow{row.first(math.func_cols), math.subsume && row[math.subsume_col()] == Value(1)};
}

}  // namespace

void visit_function_rows(const Table& table, SchemaMath math, RowVisitor visit) {
    // Called for its checks alone; the width itself is not needed when rows are visited in place.
    function_row_width(table, math);
    // Every row is visited where the table holds it: nothing is copied.
    const Subset all = table.all();
    TableView::of(table).dispatch([&](const auto& t) {
        t.scan_generic(all.as_ref(), [&](RowId, std::span<const Value> row) { visit(function_row(row, math)); });
    });
}

// Rows are visited from `buf`, which is reused for each batch, so a visitor must copy any values
// it wants to keep after its call returns.
void visit_function_rows_until(const Table& table, SchemaMath math, RowVisitorUntil visit) {
    const size_t width = function_row_width(table, math);
    TableView view = TableView::of(table);
    Subset all = table.all();
    TaggedRowBuffer buf(width);
    constexpr size_t kBatch = 32;
    size_t offset = 0;
    for (;;) {
        std::optional<size_t> next = view.scan_bounded(all.as_ref(), offset, kBatch, buf);
        // The batch is visited before `next` is tested: an empty `next` ends the scan, and rows
        // delivered along with it would otherwise be lost.
        for (size_t i = 0; i < buf.size(); ++i) {
            if (!visit(function_row(buf.row(i), math))) return;
        }
        buf.clear();
        if (!next) break;
        offset = *next;
    }
}

void TableAction::for_each_row(ExecutionState& state, RowVisitor visit) const {
    visit_function_rows(state.get_table(table), table_math, visit);
}

// The one-row case of `insert_each`, with a `fill` that changes nothing.
void TableAction::insert(ExecutionState& state, std::span<const Value> values) const {
    insert_each(state, values, 1, [](size_t, std::span<Value>) {});
}

void TableAction::insert_each(ExecutionState& state, std::span<const Value> values, size_t n,
                              absl::FunctionRef<void(size_t, std::span<Value>)> fill) const {
    // Leaves before the counter is read or the table's buffer is requested.
    if (n == 0) return;
    // The tail (the timestamp) is the same for every row: the row is laid out
    // once, and the table's buffer found once.
    absl::InlinedVector<Value, 8> row(values.begin(), values.end());
    // `values` should hold exactly `func_cols` entries: the resize would fill a gap with
    // timestamps and drop a surplus. For `func_cols` 3 the row grows to 4 values with the
    // timestamp at index 3. Since the tail has no subsume flag, a table with that column makes
    // this call throw.
    table_math.write_table_row(row, RowTail<Value>{counter_value(state, timestamp), std::nullopt, std::nullopt});
    MutationBuffer& buffer = state.writes_to(table);
    const size_t width = row.size();
    // A single row is staged straight from the inline buffer, without allocating the vector used
    // for many rows.
    if (n == 1) {
        const std::span<Value> laid(row.data(), width);
        fill(0, laid);
        buffer.stage_insert(laid);
        return;
    }
    // Many rows (a scheduler's decisions) are laid out back to back and
    // staged in one call, which takes room for all of them at once.
    std::vector<Value> rows(n * width);
    // Row i starts at `i * width`: with width 4, row 2 takes slots 8 to 11. The template is copied
    // before `fill` runs, because `fill` may overwrite just the start and the rest must already be
    // in place.
    for (size_t i = 0; i < n; ++i) {
        Value* at = rows.data() + i * width;
        std::copy(row.begin(), row.end(), at);
        fill(i, std::span<Value>(at, width));
    }
    const std::vector<uint8_t> every(n, 1);
    buffer.stage_inserts(rows, width, every);
}

std::optional<Value> apply_function_value(const FunctionValue& fv, ExecutionState& state, uint32_t mode,
                                          std::span<const Value> args) {
    // Stored arguments come first, then those of the call: stored (a) applied to (b, c) gives the
    // key (a, b, c).
    absl::InlinedVector<Value, 8> full(fv.stored_args.begin(), fv.stored_args.end());
    full.insert(full.end(), args.begin(), args.end());
    std::span<const Value> all(full.data(), full.size());
    // Leaving the switch by `break` leads to the fallback: kind 0 in mode 2, kind 1 in mode 1, or
    // another kind whose mode has no entry in `mode_funcs`. A lookup that finds nothing returns
    // its empty result directly and does not reach the fallback.
    switch (fv.kind) {
        case 0:
            if (mode % 2 == 1) return fv.action.lookup_or_default(state, all);
            break;
        case 1:
            if (mode > 1) return fv.action.lookup(state, all);
            break;
        default:
            if (mode < fv.mode_funcs.size() && fv.mode_funcs[mode])
                return state.call_external_func(*fv.mode_funcs[mode], all);
            break;
    }
    // The fallback gets no arguments, which is what a panic function demands: `panic_with` throws
    // on a non-empty list.
    return state.call_external_func(fv.fallback, {});
}

namespace {

constexpr auto kBridgeErrorTexts = TOVELIN_ERROR_TEXTS(TOVELIN_ZARNIC_BRIDGE_ERRORS);

//! The fields of the error's kind, in the order its row names them.
ErrorFieldTexts field_texts(const BridgeError& e) {
    using Kind = BridgeError::Kind;
    // The texts are matched to field names by position, so each list must follow the order in
    // TOVELIN_ZARNIC_BRIDGE_ERRORS. Names are quoted, counts are not.
    switch (e.kind) {
        case Kind::MissingTable:
        case Kind::SchemasUnavailable: return {quoted_text(e.name)};
        case Kind::WrongSubtype: return {quoted_text(e.name), quoted_text(e.expected), quoted_text(e.actual)};
        case Kind::WrongArity:
            return {quoted_text(e.name), same_text(std::to_string(e.expected_n)), same_text(std::to_string(e.got_n))};
    }
    throw InternalError("internal error: a bridge error of no known kind");
}

// The kinds and the text rows are generated from the same list, so a kind's number serves as its
// row index.
const ErrorText& row_of(const BridgeError& e) {
    return error_text_row(kBridgeErrorTexts, static_cast<size_t>(e.kind));
}

}  // namespace

std::string BridgeError::message() const { return row_of(*this).render(field_texts(*this)); }

std::string BridgeError::debug() const { return row_of(*this).record(field_texts(*this)); }

void PanicSlot::record(const std::string& message, uint64_t place) {
    std::lock_guard g(m_lock);
    // The upper 32 bits of a place must agree before the lower ones are compared. If the slot
    // holds (2 << 32) + 7, a message from (2 << 32) + 3 replaces it, while one from (1 << 32) + 3
    // does not. Place 0 means no place: such a message neither displaces a held one nor is
    // displaced.
    const bool earlier_place = place != 0 && m_place != 0 && (place >> 32) == (m_place >> 32) && place < m_place;
    if (m_message && !earlier_place) return;
    m_message = message;
    m_place = place;
}

std::optional<std::string> PanicSlot::take() {
    std::lock_guard g(m_lock);
    m_place = 0;
    // The exchange empties the slot, so a second `take` finds nothing and the next `record` is
    // kept whatever its place.
    return std::exchange(m_message, std::nullopt);
}

bool PanicSlot::holds() {
    std::lock_guard g(m_lock);
    return m_message.has_value();
}

// Returns a copy of the handle, so the caller can use it after the read lock is released.
std::optional<TableAction> FunctionRegistry::find(const std::string& name) const {
    std::shared_lock g(lock);
    auto it = functions.find(name);
    if (it == functions.end()) return std::nullopt;
    return it->second;
}

// All checks come before the row is built, so a returned error means nothing was staged.
Result<void, BridgeError> set_function_row(ExecutionState& state, const FunctionRegistry& registry,
                                           const std::string& name, std::span<const Value> args, Value output) {
    std::optional<TableAction> action = registry.find(name);
    if (!action) return Err(BridgeError{BridgeError::Kind::MissingTable, name, {}, {}, 0, 0});
    if (action->kind != FunctionSubtype::Function)
        return Err(BridgeError{BridgeError::Kind::WrongSubtype, name, "function", "constructor", 0, 0});
    // `func_cols` counts the output too: a value of 3 means two arguments are expected.
    size_t n_keys = action->table_math.func_cols - 1;
    if (args.size() != n_keys)
        return Err(BridgeError{BridgeError::Kind::WrongArity, name, {}, {}, n_keys, args.size()});
    absl::InlinedVector<Value, 8> row(args.begin(), args.end());
    row.push_back(output);
    Value ts = counter_value(state, action->timestamp);
    RowTail<Value> tail{ts, std::nullopt, std::nullopt};
    // The flag must be given exactly when the table has the column, since `write_table_row` throws
    // on either mismatch. Arguments (a, b) with output c become [a, b, c, ts, 0], or [a, b, c, ts]
    // without subsumption.
    if (action->table_math.subsume) tail.subsume = Value(0);
    action->table_math.write_table_row(row, tail);
    state.stage_insert(action->table, std::span<const Value>(row.data(), row.size()));
    return {};
}

namespace {

//! What every panic function does once it has its message.
std::optional<Value> panic_with(ExecutionState& state, std::span<const Value> args, const std::string& message,
                                PanicSlot& slot) {
    if (!args.empty()) throw InternalError("assertion failed: args.is_empty()");
    state.request_stop();
    // The merge place lets the slot prefer the earlier of two failures in the same level's merge,
    // whichever was recorded first.
    slot.record(message, state.merge_place());
    return std::nullopt;
}

// Held through a shared pointer, so a panic function and its rebound copies use one message and
// one flag.
struct LazyMessage {
    std::function<std::string()> producer;
    std::once_flag once;
    std::string text;

    const std::string& get() {
        // Concurrent first callers wait until the text is made. Afterwards it no longer changes,
        // so the returned reference can be read without a lock. If the producer throws, the flag
        // stays unset and the next call tries again.
        std::call_once(once, [&] { text = producer(); });
        return text;
    }
};

//! A panic function: a fixed message or one made on the first call, recorded
//! into the slot of the backend whose database holds the function.
class PanicFunction final : public ExternalFunction {
public:
    PanicFunction(std::shared_ptr<const std::string> fixed, std::shared_ptr<LazyMessage> lazy,
                  std::shared_ptr<PanicSlot> slot)
        : m_fixed(std::move(fixed)), m_lazy(std::move(lazy)), m_slot(std::move(slot)) {}

    std::unique_ptr<ExternalFunction> dyn_clone() const override { return rebound(m_slot); }
    //! A database copy holds this very function: the backend's copy rebinds
    //! it to its own slot at once, and a clone would be made only to be
    //! replaced.
    bool shared_by_copies() const override { return true; }
    //! The run stops at the first panic whichever comes first.
    bool needs_serial_order() const override { return false; }
    //! It gives no value at all.
    bool gives_an_argument_or_stored() const override { return true; }
    std::optional<Value> invoke(ExecutionState& state, std::span<const Value> args) const override {
        // One of the two message sources is set and the other null; the lazy one is consulted only
        // when there is no fixed text.
        return panic_with(state, args, m_fixed ? *m_fixed : m_lazy->get(), *m_slot);
    }
    //! The same message (a lazy one is made once for both) into `slot`.
    std::unique_ptr<ExternalFunction> rebound(std::shared_ptr<PanicSlot> slot) const {
        return std::make_unique<PanicFunction>(m_fixed, m_lazy, std::move(slot));
    }

private:
    std::shared_ptr<const std::string> m_fixed;
    std::shared_ptr<LazyMessage> m_lazy;
    // Dereferenced on each call without a test, so it must not be null.
    std::shared_ptr<PanicSlot> m_slot;
};

}  // namespace

std::unique_ptr<ExternalFunction> make_panic_function(std::string message, std::shared_ptr<PanicSlot> slot) {
    return std::make_unique<PanicFunction>(std::make_shared<const std::string>(std::move(message)), nullptr,
                                           std::move(slot));
}

std::unique_ptr<ExternalFunction> make_lazy_panic_function(std::function<std::string()> producer,
                                                           std::shared_ptr<PanicSlot> slot) {
    // The producer runs at the first panic, not here, so whatever it captures must stay valid as
    // long as a function sharing this message can be called.
    auto lazy = std::make_shared<LazyMessage>();
    lazy->producer = std::move(producer);
    return std::make_unique<PanicFunction>(nullptr, std::move(lazy), std::move(slot));
}

std::unique_ptr<ExternalFunction> rebind_panic_function(const ExternalFunction& f, std::shared_ptr<PanicSlot> slot) {
    const auto* panic = dynamic_cast<const PanicFunction*>(&f);
    if (panic == nullptr)
        throw InternalError("internal error: rebinding an external function that is not a panic function");
    // `f` keeps its own slot; the result is a new function that shares its message.
    return panic->rebound(std::move(slot));
}

}  // namespace tovelin::zarnic::bridge
