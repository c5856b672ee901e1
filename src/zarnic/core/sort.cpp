// zarnic/core/sort.cpp - names and defaults of shared sorts.
#include "zarnic/core/sort.h"

#include "common/debug_text.h"
#include "common/internal_error.h"

namespace tovelin::zarnic::core {

// Supplies the behaviour of a sort that overrides nothing: its values sit in id columns, it
// registers no type or primitives, and it has no inner values. Requests that only some sorts can
// serve, namely the inner sorts and the two term builders, throw an InternalError naming the sort.
bridge::ColumnTy Sort::column_ty(const bridge::BackendEGraph&) const { return bridge::ColumnTy::id(); }

void Sort::register_type(bridge::BackendEGraph&) const {}

// Throws where inner_values returns an empty list, so a caller that does not know the kind of sort
// must ask is_container_sort() first.
std::vector<SortRef> Sort::inner_sorts() const {
    throw InternalError("inner_sort called on non-container sort: " + std::string(name()));
}

std::string Sort::name_string(Value) const { return std::string(name()); }

void Sort::register_primitives(const SortRef&, EGraph&) const {}

std::vector<InnerValue> Sort::inner_values(const ContainerValues&, Value) const { return {}; }

// The temporary list drops its sort references when the loop ends, so an inner_values override
// that created new sort objects would leave dangling pointers in `out`.
void Sort::append_inner_values(const ContainerValues& containers, Value value, std::vector<InnerValueRef>& out) const {
    // The element sorts are held by this sort, so their addresses outlive the list.
    for (const InnerValue& e : inner_values(containers, value)) out.push_back(InnerValueRef{e.sort.get(), e.value});
}

TermId Sort::reconstruct_termdag_container(const EGraph&, Value, TermDag&, std::span<const TermId>) const {
    throw InternalError("not yet implemented: reconstruct_termdag_container: " + std::string(name()));
}

TermId Sort::reconstruct_termdag_leaf(const EGraph&, Value, TermDag&) const {
    throw InternalError("not yet implemented: reconstruct_termdag_leaf: " + std::string(name()));
}

std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> Sort::container_normalizer()
    const {
    return std::nullopt;
}

std::string Sort::debug() const { return debug_quote(name()); }

std::string EqSort::debug() const { return "EqSort { name: " + debug_quote(m_name) + " }"; }

// The result is a view, for an EqSort into its own m_name, so it must not outlive the sort.
std::string_view sort_key(const SortRef& sort) { return sort->name(); }

std::string debug_text(const SortRef& sort) { return std::string(sort->name()); }

}  // namespace tovelin::zarnic::core
