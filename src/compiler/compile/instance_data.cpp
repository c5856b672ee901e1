// compiler/compile/instance_data.cpp - converted instance values, fixed values and key-tuple texts.
#include "compiler/compile/instance_data.h"

#include <charconv>
#include <ranges>

#include <fmt/format.h>

#include "common/debug_text.h"
#include "model/containers/parameter_value.h"
#include "model/parameters/instance_check.h"

namespace tovelin::compiler {

// Serves values that are already converted, looks up fixed numbers, and writes key tuples as
// message text or JSON. ConvertedInstanceValue reads its stored value through
// model::ConvertedReader and passes an error up as it comes. The message form joins component
// texts inside parentheses, while the JSON form appends part by part to one string, so a caller
// can build a larger text without temporaries.
Result<model::PlaceholderValue, ast::ConversionError> ConvertedInstanceValue::check(
    const model::PlaceholderValueSpec& spec, const model::CategoryLabelValues& labels) const {
    return model::check_instance_value<model::ConvertedReader>(spec, labels, m_value);
}

Result<model::LabelSet, ast::ConversionError> ConvertedInstanceValue::labels() const {
    auto items = model::ConvertedReader::read_sequence(m_value);
    if (!items.ok()) return Err(std::move(items).error());
    model::LabelSet out;
    out.reserve(items->size());
    for (auto& item : *items) {
        auto label = model::ConvertedReader::read_label(std::move(item));
        if (!label.ok()) return Err(std::move(label).error());
        // A repeated label adds nothing, so the set may end up smaller than the size reserved
        // above.
        out.insert(std::move(label).value());
    }
    return out;
}

std::optional<double> FixedValues::lookup(const KeyTuple& key) const {
    if (const auto* scalar = std::get_if<double>(&values)) {
        // A scalar answers only to the empty tuple: with 2.5 stored, () gives 2.5 and (1) gives
        // nothing, not an error.
        if (key.empty()) return *scalar;
        return std::nullopt;
    }
    const auto& map = std::get<Map>(values);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::string key_component_text(const SubscriptKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) return std::to_string(*i);
    return debug_quote(std::get<std::string>(k));
}

std::string key_tuple_text(const KeyTuple& k) {
    return fmt::format("({})", fmt::join(k | std::views::transform(key_component_text), ","));
}

void append_key_part_json(const SubscriptKey& part, std::string& out) {
    if (const auto* n = std::get_if<int64_t>(&part)) {
        // The longest int64_t text, -9223372036854775808, has 20 characters, so to_chars cannot
        // run out of room. It writes no terminator, hence the append by range.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *n).ptr;
        out.append(digits, end);
        return;
    }
    model::append_json_string(std::get<std::string>(part), out);
}

void append_key_tuple_json(const KeyTuple& k, std::string& out) {
    out.push_back('[');
    for (size_t i = 0; i < k.size(); ++i) {
        if (i) out.push_back(',');
        append_key_part_json(k[i], out);
    }
    out.push_back(']');
}

std::string key_tuple_json(const KeyTuple& k) {
    std::string out;
    append_key_tuple_json(k, out);
    return out;
}

}  // namespace tovelin::compiler
