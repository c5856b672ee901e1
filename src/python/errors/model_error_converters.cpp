// python/errors/model_error_converters.cpp - raising the model's errors.
#include "python/errors/model_error_converters.h"

#include <vector>

#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"

namespace tovelin::python {

// Copies the frames in the order that call_stack() gives them, then raises with the class, code
// and text of the message held inside the error. An empty stack still goes this way, with an empty
// frame list.
void pyerr_from_model_error_with_stack(const model::ModelError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack().size());
    for (const model::ModelFrame& item : error.call_stack()) {
        frames.push_back(TracebackFrame{item.text(), true, to_source_range(item.span())});
    }
    const model::ModelErrorMessage& message = error.error();
    raise_error_with_call_stack(message.exception_kind(), message.code(), message.message(), frames,
                                message.is_internal());
}

void pyerr_from_model_error(const model::ModelErrorMessage& error) {
    raise_plain_error(error.exception_kind(), error.code(), error.message(), std::nullopt, error.is_internal());
}

// Wraps the name error twice, first as a message and then as a model error, so that it takes the
// traceback route and not the plain one.
void pyerr_from_namespace_error(const model::NamespaceError& error) {
    pyerr_from_model_error_with_stack(model::model_error(model::ModelErrorMessage(error)));
}

}  // namespace tovelin::python
