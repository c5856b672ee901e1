// common/shared_name.cpp - names held by reference.
#include "common/shared_name.h"

#include <ostream>

#include "common/internal_error.h"

namespace tovelin {

namespace {
// Default-made names share this one string, so they need no allocation of their own and str() has
// something to dereference.
const std::shared_ptr<const std::string>& empty_name() {
    static const auto empty = std::make_shared<const std::string>();
    return empty;
}
}  // namespace

SharedName::SharedName() : m_text(empty_name()) {}

SharedName::SharedName(std::shared_ptr<const std::string> text) : m_text(std::move(text)) {
    // Tests the member, since the parameter is null once moved from.
    TOVELIN_ASSERT(m_text != nullptr, "a shared name without text");
}

SharedName::SharedName(std::string text) : m_text(std::make_shared<const std::string>(std::move(text))) {}

std::ostream& operator<<(std::ostream& out, const SharedName& name) { return out << name.str(); }

}  // namespace tovelin
