// fuzz/fact_file_fuzz.cpp - the rows of a tab-separated fact file.
//
// The first byte gives the number of columns (1 to 4, from its two low bits),
// the second their kinds (two bits each: String, i64, f64, Unit); the rest is
// the file. What reads is written back as a fact file (fields joined by tabs,
// every row ending in a line feed, numbers in their shortest form) and must
// read again into the same rows.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zarnic/frontend/fact_file.h"

using namespace tovelin::zarnic;

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

struct Rows {
    std::vector<FactField> fields;
    std::optional<size_t> count;
};

Rows read(std::string_view text, const std::vector<FactColumn>& columns) {
    Rows rows;
    size_t expected = 0;
    rows.count = read_fact_rows(text, columns, [&](size_t column, const FactField& field) {
        if (column != expected % columns.size()) fail("fields out of column order", std::string(text), "");
        ++expected;
        rows.fields.push_back(field);
    });
    if (rows.count && rows.fields.size() != *rows.count * columns.size())
        fail("row count does not match the fields", std::string(text), "");
    return rows;
}

void append_number(std::string& out, auto value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) std::abort();
    out.append(buf, end);
}

std::string written(const Rows& rows, const std::vector<FactColumn>& columns) {
    std::string out;
    for (size_t i = 0; i < rows.fields.size(); ++i) {
        const FactField& f = rows.fields[i];
        switch (columns[i % columns.size()]) {
            case FactColumn::String:
            case FactColumn::Unit: out += f.text; break;
            case FactColumn::I64: append_number(out, f.i64); break;
            case FactColumn::F64: append_number(out, f.f64); break;
        }
        out += (i + 1) % columns.size() == 0 ? '\n' : '\t';
    }
    return out;
}

bool same_field(FactColumn column, const FactField& a, const FactField& b) {
    switch (column) {
        case FactColumn::String: return a.text == b.text;
        case FactColumn::Unit: return true;
        case FactColumn::I64: return a.i64 == b.i64;
        case FactColumn::F64:
            if (std::isnan(a.f64) || std::isnan(b.f64)) return std::isnan(a.f64) && std::isnan(b.f64);
            return std::memcmp(&a.f64, &b.f64, sizeof(double)) == 0;  // keeps -0 apart from 0
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::vector<FactColumn> columns((data[0] & 3) + 1);
    for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<FactColumn>((data[1] >> (2 * i)) & 3);
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    Rows first = read(text, columns);
    if (!first.count) return 0;
    std::string text1 = written(first, columns);
    Rows second = read(text1, columns);
    if (!second.count) fail("written rows do not read", std::string(text), text1);
    if (*second.count != *first.count) fail("written rows read into another number of rows", std::string(text), text1);
    for (size_t i = 0; i < first.fields.size(); ++i)
        if (!same_field(columns[i % columns.size()], first.fields[i], second.fields[i]))
            fail("written rows read into other fields", std::string(text), text1);
    return 0;
}
