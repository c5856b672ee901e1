// common/builder_span.cpp - host spans of the rule builders.
#include "common/builder_span.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tovelin {

RuleSpan lasting_host_span(std::string file, uint32_t line, uint32_t column) {
    // The records are never released (a deque keeps each where it was made),
    // and stay reachable from here: every span that holds one, wherever it
    // lives and whenever it is dropped, reads it. The builders' spans are
    // made while static data is set up, on any thread.
    static std::mutex mutex;
    static auto* const records = new std::deque<HostLocation>();
    const HostLocation* location = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        location = &records->emplace_back(HostLocation{std::move(file), line, column});
    }
    // An alias of no owner: copying or dropping it touches no reference count.
    return RuleSpan(RuleSpan::Host{std::shared_ptr<const HostLocation>(std::shared_ptr<const void>(), location)});
}

}  // namespace tovelin
