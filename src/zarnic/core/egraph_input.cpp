// zarnic/core/egraph_input.cpp - the input command: facts from a tab-separated file.
//
// One line per row, one field per column: the function's inputs, and for a
// custom function its output (the text format is read in
// zarnic/frontend/fact_file.h). A column's sort says how its fields read:
// String, i64, f64 (inputs only) or Unit (outputs only). The file is read
// line by line, and every line is parsed before anything is written, so a file
// with a bad line leaves the table as it was.
#include "common/internal_error.h"
#include "common/logging.h"
#include "common/read_file.h"
#include "common/protobuf_wire.h"
#include "zarnic/core/egraph.h"
#include "zarnic/frontend/fact_file.h"

namespace tovelin::zarnic::core {

namespace {

void log_at(LogLevel level, const std::string& message) {
    if (log_enabled(level)) log_record(level, "zarnic", message);
}

}  // namespace

std::string fact_path(const std::optional<std::string>& dir, const std::string& file) {
    if (!file.empty() && file[0] == '/') return file;
    std::string out = dir.value_or("");
    if (!out.empty() && out.back() != '/') out += '/';
    return out + file;
}

Result<void, EngineError> EGraph::read_input_file(const InputCommand& input) {
    const FuncTypeRef* type = m_type_info.func_type(input.name);
    if (type == nullptr) return Err(EngineError(TypeError(type_errors::UnboundFunction{{input.name, input.span}})));
    auto record = m_functions.find(input.name);
    if (record == m_functions.end()) throw InternalError("input into an undeclared function: " + input.name);
    const FuncType& func = **type;
    const bool custom = record->second.decl.subtype == FunctionSubtype::Custom;
    const std::string path = fact_path(m_fact_directory, input.file);

    // The column sorts are checked before the file is touched.
    std::vector<FactColumn> columns;
    columns.reserve(func.input.size() + 1);
    for (const SortRef& sort : func.input) {
        std::string_view name = sort->name();
        if (name == "String") {
            columns.push_back(FactColumn::String);
        } else if (name == "i64") {
            columns.push_back(FactColumn::I64);
        } else if (name == "f64") {
            columns.push_back(FactColumn::F64);
        } else {
            return Err(EngineError(engine_errors::UnsupportedInputType{{std::string(name), input.span}}));
        }
    }
    if (custom) {
        std::string_view name = func.output->name();
        if (name == "String") {
            columns.push_back(FactColumn::String);
        } else if (name == "Unit") {
            columns.push_back(FactColumn::Unit);
        } else if (name == "i64") {
            columns.push_back(FactColumn::I64);
        } else {
            return Err(EngineError(engine_errors::UnsupportedInputType{{std::string(name), input.span}}));
        }
    }

    log_at(LogLevel::Info, "Opening file '" + path + "'...");
    auto opened = open_regular_file(path, FileAccess::Read);
    if (!opened) return Err(EngineError(engine_errors::Io{path, std::move(opened).error(), input.span}));
    if (log_enabled(LogLevel::Debug)) {
        std::string sorts = "[";
        for (size_t i = 0; i < func.input.size(); ++i) sorts += (i ? ", " : "") + std::string(func.input[i]->name());
        if (custom) sorts += (func.input.empty() ? "" : ", ") + std::string(func.output->name());
        log_record(LogLevel::Debug, "zarnic", "Column sorts: " + sorts + "]");
    }

    // Rows, flat: `width` values per row. The file is read one line at a time;
    // a function without columns reads no rows, whatever the file holds.
    const size_t width = columns.size();
    std::vector<Value> rows;
    size_t n_rows = 0;
    const BaseValues& values = m_backend->base_values();
    const auto on_field = [&](size_t col, const FactField& field) {
        switch (columns[col]) {
            case FactColumn::String: rows.push_back(values.intern<std::string>(std::string(field.text))); break;
            case FactColumn::I64: rows.push_back(values.intern<int64_t>(field.i64)); break;
            case FactColumn::F64: rows.push_back(values.intern<double>(field.f64)); break;
            case FactColumn::Unit: rows.push_back(Value(0)); break;
        }
    };
    LineReader lines(opened.value().get());
    for (size_t line_number = 1;; ++line_number) {
        std::string_view line;
        auto got = lines.next(line);
        if (!got) return Err(EngineError(engine_errors::Io{path, std::move(got).error(), input.span}));
        if (!got.value()) break;
        // A byte-order mark at the start of the file is no part of the first field.
        if (line_number == 1) line = without_utf8_bom(line);
        if (!wire::is_valid_utf8(line)) {
            return Err(EngineError(engine_errors::Io{path, "stream did not contain valid UTF-8", input.span}));
        }
        if (width == 0) continue;
        if (!read_fact_line(line, columns, on_field)) {
            return Err(EngineError(engine_errors::InputFileFormat{input.file, line_number}));
        }
        ++n_rows;
    }
    log_at(LogLevel::Debug, "Successfully loaded file.");

    const bridge::TableAction action = m_backend->table_action(record->second.backend_id);
    {
        ExecutionState state = m_backend->db().new_state();
        if (custom) {
            const Value ts = bridge::counter_value(state, action.timestamp);
            bridge::RowTail<Value> tail{ts, action.table_math.subsume ? std::optional<Value>(Value(0)) : std::nullopt,
                                        std::nullopt};
            std::vector<Value> row;
            row.reserve(action.table_math.table_columns());
            for (size_t r = 0; r < n_rows; ++r) {
                row.assign(rows.begin() + static_cast<ptrdiff_t>(r * width),
                           rows.begin() + static_cast<ptrdiff_t>((r + 1) * width));
                action.table_math.write_table_row(row, tail);
                state.stage_insert(action.table, row);
            }
        } else {
            for (size_t r = 0; r < n_rows; ++r) {
                (void)action.lookup_or_default(state, std::span<const Value>(rows.data() + r * width, width));
            }
        }
    }
    m_backend->flush_updates();
    log_at(LogLevel::Info, "Read " + std::to_string(n_rows) + " facts into " + input.name + " from '" + input.file + "'.");
    return {};
}

}  // namespace tovelin::zarnic::core
