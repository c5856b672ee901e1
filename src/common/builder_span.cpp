// common/builder_span.cpp - host spans of the rule builders.
#include "common/builder_span.h"

#include <memory>
#include <utility>

namespace tovelin {

RuleSpan lasting_host_span(std::string file, uint32_t line, uint32_t column) {
    // Never freed: the record is held by no count, and every span that holds
    // it, wherever it lives and whenever it is dropped, reads it.
    const auto* location = new HostLocation{std::move(file), line, column};
    // An alias of no owner: copying or dropping it touches no reference count.
    return RuleSpan(RuleSpan::Host{std::shared_ptr<const HostLocation>(std::shared_ptr<const void>(), location)});
}

}  // namespace tovelin
