// python/model_error_converters.cpp - raising the model's errors.
#include "python/model_error_converters.h"

#include <vector>

#include "python/call_site.h"
#include "python/error_converters.h"

namespace tovelin::python {

namespace {

// Internal: a rule-engine failure, and the wrapped type errors that mark a bug.
bool is_internal(const model::ModelErrorMessage& e) {
    // The error is a variant: an alternative other than these two counts as an ordinary,
    // non-internal error.
    if (std::holds_alternative<model::ZarnicFailure>(e.error)) return true;
    if (const auto* t = std::get_if<typing::TypeErrorMessage>(&e.error)) return t->is_internal();
    return false;
}

}  // namespace

// Each model frame becomes one traceback frame, in the order of the call stack; the kind, code and
// message come from the error itself.
void pyerr_from_model_error_with_stack(const model::ModelError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack().size());
    for (const model::ModelFrame& item : error.call_stack()) {
        frames.push_back(TracebackFrame{item.text(), true, to_source_range(item.span())});
    }
    raise_error_with_call_stack(error.error().exception_kind(), error.error().code(), error.error().message(), frames,
                                is_internal(error.error()));
}

// For a bare message, which has no call stack: neither frames nor a source position are passed on.
void pyerr_from_model_error(const model::ModelErrorMessage& error) {
    raise_plain_error(error.exception_kind(), error.code(), error.message(), std::nullopt, is_internal(error));
}

// Wraps the namespace error as a model error first, so it is raised by the same route and
// classified by is_internal too.
void pyerr_from_namespace_error(const model::NamespaceError& error) {
    pyerr_from_model_error_with_stack(model::model_error(model::ModelErrorMessage(error)));
}

}  // namespace tovelin::python
