// A sort that is only a name, for tests of the typing code.
#pragma once

#include <memory>
#include <string>

#include "zarnic/core/sort.h"

namespace tovelin::zarnic::core::testing {

class NamedSort final : public Sort {
public:
    explicit NamedSort(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }

private:
    std::string m_name;
};

inline SortRef sort(const std::string& name) { return std::make_shared<NamedSort>(name); }

}  // namespace tovelin::zarnic::core::testing
