// common/message_template.h - fills the message templates of the error catalogue.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tovelin {

//! Replaces every "{name}" of `tmpl` by the value of the field of that name, and
//! each bare "{}" by the next field whose name is empty, in order; "{{" and "}}"
//! stand for single braces. `names` and `values` run in parallel. A placeholder
//! without a field, or an unmatched brace, breaks an invariant of the catalogue
//! and throws InternalError.
std::string fill_template(std::string_view tmpl, std::span<const char* const> names,
                          std::span<const std::string> values);

}  // namespace tovelin
