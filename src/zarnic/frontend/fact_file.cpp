// zarnic/frontend/fact_file.cpp - the rows of a tab-separated fact file.
#include "zarnic/frontend/fact_file.h"

#include <charconv>

#include "zarnic/frontend/sexp.h"

namespace tovelin::zarnic {

namespace {

// Splits tab-separated text into rows and typed fields, handing each field to a callback as soon
// as it parses. read_fact_rows cuts the text after each line feed and passes the pieces to
// read_fact_line, which steps through columns and tabs together and converts numbers with the two
// helpers. Nothing is buffered, so after a failure the caller already holds the earlier fields and
// rows.
std::optional<int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
    // only by the end check. 9223372036854775808 fails through ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_f64(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        // With the plus removed, "+-1" would otherwise read as -1.
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

bool read_fact_line(std::string_view line, std::span<const FactColumn> columns,
                    absl::FunctionRef<void(size_t column, const FactField& field)> on_field) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const size_t width = columns.size();
    size_t col = 0;
    for (;;) {
        size_t tab = line.find('\t');
        // Tested before columns[col] is read. With two columns, "a\tb\tc" delivers a and b, then
        // fails here.
        if (col == width) return false;
        FactField field{trim_white_space(line.substr(0, tab))};
        switch (columns[col]) {
            case FactColumn::String:
            case FactColumn::Unit: break;
            case FactColumn::I64: {
                std::optional<int64_t> v = parse_i64(field.text);
                if (!v) return false;
                field.i64 = *v;
                break;
            }
            case FactColumn::F64: {
                std::optional<double> v = parse_f64(field.text);
                if (!v) return false;
                field.f64 = *v;
                break;
            }
        }
        on_field(col, field);
        ++col;
        // Only a missing tab ends the loop, so "a\t" still yields a second, empty field.
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return col == width;
}

std::optional<size_t> read_fact_rows(std::string_view text, std::span<const FactColumn> columns,
                                     absl::FunctionRef<void(size_t column, const FactField& field)> on_field) {
    // read_fact_line would refuse every line at width zero, even a blank one.
    if (columns.empty()) return 0;
    size_t n_rows = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        // The line feed stays in the piece, so each pass consumes at least one character and
        // "a\nb\n" gives two rows, not three.
        const size_t end = nl == std::string_view::npos ? rest.size() : nl + 1;
        if (!read_fact_line(rest.substr(0, end), columns, on_field)) return std::nullopt;
        rest.remove_prefix(end);
        ++n_rows;
    }
    return n_rows;
}

}  // namespace tovelin::zarnic
