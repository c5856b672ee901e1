// compiler/values/subscript_keys.cpp - dictionary keys from evaluated values.
#include "compiler/values/subscript_keys.h"

#include <ranges>

#include <fmt/format.h>

#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

// Turns evaluated values into dictionary keys and keys into text. to_subscript_key splits a tuple
// one level deep and reads each component through to_subscript_item; collect_subscript_key_set
// drains a stream through it and stops at the first value that fails.
Result<SubscriptKey, ast::ConversionError> to_subscript_item(EvalValue v) {
    // Read first, because v is moved into the integer conversion before the error needs its kind.
    std::string kind = v.kind_name();
    // Strings are tested before numbers, so "1" stays a label and does not become the integer 1.
    if (const auto* s = v.get_if<EvalValue::String>()) return SubscriptKey(s->value);
    auto i = into_i64(std::move(v));
    if (i.ok()) return SubscriptKey(*i);
    // Whatever made the reading fail, the key names the value's kind.
    return Err(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{std::move(kind), "subscript item"}});
}

Result<DictKey, ast::ConversionError> to_subscript_key(EvalValue v) {
    DictKey key;
    // An empty tuple gives a key with no parts.
    if (const auto* t = v.get_if<EvalValue::Tuple>()) {
        key.reserve(t->items.size());
        for (const auto& item : t->items) {
            auto part = to_subscript_item(item);
            if (!part.ok()) return Err(std::move(part).error());
            key.push_back(std::move(part).value());
        }
        return key;
    }
    auto part = to_subscript_item(std::move(v));
    if (!part.ok()) return Err(std::move(part).error());
    key.push_back(std::move(part).value());
    return key;
}

Result<SubscriptKeySet, CompilerError> collect_subscript_key_set(ValueStream& stream) {
    SubscriptKeySet keys;
    while (auto v = stream.next()) {
        auto key = to_subscript_key(std::move(*v));
        if (!key.ok()) return Err(conversion_failure(std::move(key).error()));
        keys.insert(std::move(key).value());
    }
    return keys;
}

std::string subscript_key_text(const DictKey& key) {
    // Labels are not quoted, so the integer 1 and the label "1" both print as (1); the text cannot
    // stand in for key equality.
    auto parts = key | std::views::transform([](const SubscriptKey& k) {
                     if (const auto* n = std::get_if<int64_t>(&k)) return std::to_string(*n);
                     return std::get<std::string>(k);
                 });
    return fmt::format("({})", fmt::join(parts, ","));
}

}  // namespace tovelin::compiler
