// common/message_template.cpp - fills the message templates of the error catalogue.
#include "common/message_template.h"

#include "common/internal_error.h"

namespace tovelin {

// Scans the template once from left to right, copying plain text and resolving each placeholder by
// a linear search of `names`. Values are appended without being scanned, so braces inside them
// stay as they are.
std::string fill_template(std::string_view tmpl, std::span<const char* const> names,
                          std::span<const std::string> values) {
    TOVELIN_ASSERT(names.size() == values.size(), "template fields and values differ in number");
    std::string out;
    out.reserve(tmpl.size() + 32);
    size_t next_positional = 0;  // where the search for the next unnamed field starts
    size_t i = 0;
    while (i < tmpl.size()) {
        char c = tmpl[i];
        if (c == '}') {
            TOVELIN_ASSERT(i + 1 < tmpl.size() && tmpl[i + 1] == '}', "unmatched '}' in a message template");
            out.push_back('}');
            i += 2;
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        size_t close = tmpl.find('}', i + 1);
        TOVELIN_ASSERT(close != std::string_view::npos, "unclosed '{' in a message template");
        std::string_view name = tmpl.substr(i + 1, close - i - 1);
        // A named field is searched from the start, so it may appear repeatedly; a bare one
        // continues after the last bare match. With names "", "x", "", the template "{} {x} {}"
        // takes values 0, 1 and 2.
        size_t f = name.empty() ? next_positional : 0;
        while (f < names.size() && name != names[f]) ++f;
        TOVELIN_ASSERT(f < names.size(), "message template names a field that the error does not have");
        out += values[f];
        // Named fields leave the position alone, so they never use up an unnamed one.
        if (name.empty()) next_positional = f + 1;
        i = close + 1;
    }
    return out;
}

}  // namespace tovelin
