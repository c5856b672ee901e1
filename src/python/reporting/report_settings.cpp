// python/reporting/report_settings.cpp - build-time addresses shown in error messages.
#include "python/reporting/report_settings.h"

#ifndef TOVELIN_DOC_BASE_URL
#error "TOVELIN_DOC_BASE_URL must be set by the build"
#endif
#ifndef TOVELIN_REPORT_URL
#error "TOVELIN_REPORT_URL must be set by the build"
#endif

namespace tovelin::python {

// Hands out the two addresses fixed at build time and joins the first with a code's text to
// address its page.
std::string_view documentation_base_address() { return TOVELIN_DOC_BASE_URL; }

std::string_view community_chat_link() { return TOVELIN_REPORT_URL; }

std::string documentation_page(const ErrorCode& code) {
    std::string page(documentation_base_address());
    // No separator is added, so the base must already end in a slash; E-SE0002 gives a page ending
    // in E-SE0002.html.
    page += code.text();
    page += ".html";
    return page;
}

}  // namespace tovelin::python
