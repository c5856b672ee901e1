// zarnic/relations/list_display.h - items written with a separator between them.
//
// Printers of forms write their arguments after the head with it:
//   out << ListDisplay(args, " ");
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace tovelin::zarnic {

template <typename T>
struct ListDisplay {
    std::span<const T> items;
    std::string_view separator;

    ListDisplay(std::span<const T> items, std::string_view separator) : items(items), separator(separator) {}

    friend std::ostream& operator<<(std::ostream& out, const ListDisplay& d) {
        bool first = true;
        for (const T& item : d.items) {
            if (!first) out << d.separator;
            out << item;
            first = false;
            if (!out) break;
        }
        return out;
    }
};

template <typename C>
ListDisplay(const C&, std::string_view) -> ListDisplay<typename C::value_type>;

//! Whether a container sort over one element sort holds e-class ids: directly
//! (the element sort is an equality sort) or through further containers.
inline bool container_holds_eq_values(bool element_is_eq_sort, bool element_is_eq_container_sort) {
    return element_is_eq_sort || element_is_eq_container_sort;
}

}  // namespace tovelin::zarnic
