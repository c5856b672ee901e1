// common/boxed_error.h - an error of another family wrapped whole but held on the heap.
//
// A family wraps the errors of the layers it calls whole (common/error_family.h);
// where those are much larger than its own variants and its errors travel in
// every result of a hot path, it holds them boxed, so that its own size stays that
// of its own variants. A boxed error answers for itself like the error it holds.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/box.h"
#include "common/error_code.h"
#include "common/exception_kind.h"

namespace tovelin {

template <typename E>
struct BoxedError {
    Box<E> error;

    BoxedError(E e) : error(std::move(e)) {}

    ErrorCode code() const { return error->code(); }
    std::string message() const { return error->message(); }
    std::string_view title() const { return error->title(); }
    bool is_internal() const { return error->is_internal(); }
    ExceptionKind exception_kind() const { return error->exception_kind(); }
};

}  // namespace tovelin
