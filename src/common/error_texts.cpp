// common/error_texts.cpp - messages and debug records of uncoded error families.
#include "common/error_texts.h"

#include "common/debug_text.h"
#include "common/internal_error.h"
#include "common/message_template.h"

namespace tovelin {

// Counts the slots before the first null, the number of values render and record both insist on.
// Fields {"table", "got", nullptr, ...} give 2; an empty name "" still counts, and the size bound
// stops a row that fills every slot.
size_t ErrorText::field_count() const {
    size_t n = 0;
    while (n < fields.size() && fields[n] != nullptr) ++n;
    return n;
}

std::string ErrorText::render(std::span<const std::string> values) const {
    TOVELIN_ASSERT(values.size() == field_count(), "wrong number of fields for an error variant");
    // The name span is cut to the used slots, so no null name reaches fill_template.
    return fill_template(message_template, std::span<const char* const>(fields.data(), values.size()), values);
}

std::string ErrorText::render(std::span<const ErrorFieldText> values) const {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const ErrorFieldText& v : values) texts.push_back(v.text);
    // The debug texts are dropped here; the string overload checks the count.
    return render(std::span<const std::string>(texts));
}

namespace {

//! A field named by its position ("0", "1", ...) rather than by a name.
bool positional(const char* field) {
    // Without this test an empty name, which stands for a bare "{}", would pass the loop and count
    // as positional.
    if (*field == '\0') return false;
    for (; *field; ++field) {
        if (*field < '0' || *field > '9') return false;
    }
    return true;
}

}  // namespace

std::string ErrorText::record(std::span<const ErrorFieldText> values) const {
    TOVELIN_ASSERT(values.size() == field_count(), "wrong number of fields for an error variant");
    std::string out = variant_name;
    if (values.empty()) return out;
    // The first field decides the style for the whole record; the return above guarantees it
    // exists.
    const bool named = !positional(fields[0]);
    out += named ? " { " : "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        if (named) out.append(fields[i]).append(": ");
        out += values[i].debug;
    }
    return out + (named ? " }" : ")");
}

ErrorFieldText quoted_text(std::string text) {
    // The quoted form must be made before text is moved from.
    std::string debug = debug_quote(text);
    return ErrorFieldText{std::move(text), std::move(debug)};
}

}  // namespace tovelin
