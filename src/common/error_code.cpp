// common/error_code.cpp - text form of error codes and rendering of catalogue rows.
#include "common/error_code.h"

#include <cstdio>

#include "common/internal_error.h"
#include "common/message_template.h"

namespace tovelin {

// Formats error codes and fills a catalogue row's message template with field values, matched to
// names by position.
std::string ErrorCode::text() const {
    char buf[48];
    // Severity Error, prefix "IE" and number 3 give E-IE0003; numbers above 9999 simply take more
    // digits.
    std::snprintf(buf, sizeof buf, "%c-%s%04u", severity == Severity::Error ? 'E' : 'W', prefix,
                  static_cast<unsigned>(number));
    return buf;
}

// Names fill the array from the front, so the first null ends them; a full array has none, hence
// the bound check.
size_t ErrorCodeEntry::field_count() const {
    size_t n = 0;
    while (n < fields.size() && fields[n] != nullptr) ++n;
    return n;
}

std::string ErrorCodeEntry::render(std::span<const std::string> values) const {
    TOVELIN_ASSERT(values.size() == field_count(), "wrong number of fields for an error variant");
    return fill_template(message_template, std::span<const char* const>(fields.data(), values.size()), values);
}

}  // namespace tovelin
