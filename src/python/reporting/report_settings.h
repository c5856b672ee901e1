// python/reporting/report_settings.h - build-time addresses shown in error messages.
#pragma once

#include <string>
#include <string_view>

#include "common/error_code.h"

namespace tovelin::python {

//! Base address of the published error-code pages; its path ends in
//! "/en/stable/error_codes/error/".
std::string_view documentation_base_address();

//! Link to the community chat named in the request to report an internal error.
std::string_view community_chat_link();

//! The page of one code: base address, code text, ".html".
std::string documentation_page(const ErrorCode& code);

}  // namespace tovelin::python
