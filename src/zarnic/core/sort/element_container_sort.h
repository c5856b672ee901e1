// zarnic/core/sort/element_container_sort.h - container sorts over one element sort.
//
// The Vec, Set and MultiSet sorts differ in their contents type, their record
// name and the primitive that builds their values; registering the contents
// type and answering for the element sort is shared here. Included only by
// those sorts' sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/debug_text.h"
#include "common/internal_error.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/database/container_values.h"
#include "zarnic/core/sort/container_sorts.h"

namespace tovelin::zarnic::core {

template <typename Contents>
class ElementContainerSort : public ContainerSort {
public:
    ElementContainerSort(std::string name, SortRef element, std::string_view record, std::string_view constructor)
        : ContainerSort(std::move(name)), m_element(std::move(element)), m_record(record), m_constructor(constructor) {}

    void register_type(bridge::BackendEGraph& backend) const override {
        backend.container_values().register_type<Contents>(backend.id_counter(), backend.container_merge());
    }
    std::vector<SortRef> inner_sorts() const override { return {m_element}; }
    std::optional<std::type_index> value_type() const override { return typeid(Contents); }
    std::string name_string(Value) const override { return std::string(m_constructor); }
    //! ContainerSortImpl(VecSort { name: "...", element: ... })
    std::string debug() const override {
        return "ContainerSortImpl(" + std::string(m_record) + " { name: " + debug_quote(name()) +
               ", element: " + std::string(m_element->name()) + " })";
    }

protected:
    const SortRef& element() const { return m_element; }
    //! The elements of the stored container `value` as inner values, read
    //! where the store keeps them rather than copied first; `what` names the
    //! container in the error for a value that is not stored.
    std::vector<InnerValue> stored_elements(const ContainerValues& containers, Value value,
                                            std::string_view what) const {
        const ContainerStore<Contents>* store = containers.store<Contents>();
        std::vector<InnerValue> out;
        const bool stored = store != nullptr && store->read(value, [&](const Contents& c) {
            out.reserve(c.elements.size());
            for (Value v : c.elements) out.push_back(InnerValue{m_element, v});
        });
        if (!stored) throw InternalError("internal error: " + value.debug() + " is not a stored " + std::string(what));
        return out;
    }
    //! The same elements appended to `out`, each with the element sort viewed.
    void append_stored_elements(const ContainerValues& containers, Value value, std::string_view what,
                                std::vector<InnerValueRef>& out) const {
        const ContainerStore<Contents>* store = containers.store<Contents>();
        const bool stored = store != nullptr && store->read(value, [&](const Contents& c) {
            for (Value v : c.elements) out.push_back(InnerValueRef{m_element.get(), v});
        });
        if (!stored) throw InternalError("internal error: " + value.debug() + " is not a stored " + std::string(what));
    }

private:
    SortRef m_element;
    std::string_view m_record;
    std::string_view m_constructor;
};

}  // namespace tovelin::zarnic::core
