// zarnic/core/sort.h - the handle through which the engine refers to a sort.
//
// Sort objects are shared: the sort table, signatures, declarations and the
// values of sort inference all hold counted references to the same object. Only
// the sort's name is needed to type rules: two references denote the same sort
// when their names are byte-equal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tovelin::zarnic::core {

class Sort {
public:
    virtual ~Sort() = default;

    //! The sort's name in the rule language; the key of the sort table.
    virtual std::string_view name() const = 0;
};

using SortRef = std::shared_ptr<Sort>;

//! The value key of sort inference: the sort's name.
std::string_view sort_key(const SortRef& sort);

//! The form a sort takes inside constraint texts: its name.
std::string debug_text(const SortRef& sort);

}  // namespace tovelin::zarnic::core
