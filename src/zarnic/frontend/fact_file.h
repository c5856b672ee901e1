// zarnic/frontend/fact_file.h - the rows of a tab-separated fact file.
//
// The input command reads facts from such a file: one line per row, one field
// per column, fields separated by tabs. A line ends with "\n" or "\r\n"; the
// last line needs no line feed, and a blank line is a row of one empty field.
// Fields are trimmed of white space and parsed by their column: String (any
// text), I64 (an optional sign and decimal digits, within 64 bits), F64
// (decimal float syntax with an optional sign; also "inf" and "nan") and Unit
// (any text, ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <absl/functional/function_ref.h>

namespace tovelin::zarnic {

enum class FactColumn : uint8_t { String, I64, F64, Unit };

//! One parsed field: `text` is the trimmed field (any column); `i64` and `f64`
//! hold the number of an I64 or F64 column.
struct FactField {
    std::string_view text;
    int64_t i64 = 0;
    double f64 = 0;
};

//! Calls `on_field(column, field)` for every field of one line, given with
//! its "\n" or "\r\n" ending when it has one; false when the line has too few
//! or too many fields or a number that does not parse (the fields before it
//! have been handed out). `columns` is not empty.
bool read_fact_line(std::string_view line, std::span<const FactColumn> columns,
                    absl::FunctionRef<void(size_t column, const FactField& field)> on_field);

//! Calls `on_field(column, field)` for every field of `text`, row by row, and
//! returns the number of rows; nothing when a line does not read (see
//! `read_fact_line`). With no columns the text is not read and there are no rows.
std::optional<size_t> read_fact_rows(std::string_view text, std::span<const FactColumn> columns,
                                     absl::FunctionRef<void(size_t column, const FactField& field)> on_field);

}  // namespace tovelin::zarnic
