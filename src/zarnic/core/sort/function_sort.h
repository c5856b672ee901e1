// zarnic/core/sort/function_sort.h - first-class function values.
//
// A function sort (UnstableFn (inputs...) output) holds values that name a
// table function or a primitive with some leading arguments fixed.
// `unstable-fn` makes one from the name (resolved when its rule is compiled)
// and the leading arguments; `unstable-app` applies one to the remaining
// arguments, in the context of the call. Values are interned in the container
// store like every container; their leading arguments of e-class sorts are
// rebuilt after unions.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarnic/core/function_value.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/database/container_values.h"

namespace tovelin::zarnic::core {

//! The contents of one function value: what it calls and its leading arguments
//! (each with its sort, which takes no part in equality).
struct FunctionContents {
    ResolvedFunction function;
    std::vector<Value> args;
    std::vector<SortRef> arg_sorts;

    friend bool operator==(const FunctionContents& a, const FunctionContents& b);
    uint64_t hash() const;
    template <typename F>
    void for_each_element(F&& f) const {
        for (Value v : args) f(v);
    }
    //! Leading arguments whose sort holds e-class ids become canonical.
    bool rebuild_contents(const Canonicaliser& c);
};

class FunctionSort final : public Sort, public FunctionSignatureSort {
public:
    FunctionSort(std::string name, std::vector<SortRef> inputs, SortRef output)
        : m_name(std::move(name)), m_inputs(std::move(inputs)), m_output(std::move(output)),
          m_partial(std::make_shared<PartialSorts>()) {}

    std::string_view name() const override { return m_name; }
    void register_type(bridge::BackendEGraph& backend) const override;
    bool is_container_sort() const override { return true; }
    //! Whether an input sort is an eq sort or an eq container sort.
    bool is_eq_container_sort() const override;
    //! Every sort that has been a leading argument of a value of this sort.
    std::vector<SortRef> inner_sorts() const override;
    std::optional<std::type_index> value_type() const override { return typeid(FunctionContents); }
    void register_primitives(const SortRef& self, EGraph& egraph) const override;
    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override;
    TermId reconstruct_termdag_container(const EGraph& egraph, Value value, TermDag& dag,
                                         std::span<const TermId> element_terms) const override;

    std::span<const SortRef> function_inputs() const override { return m_inputs; }
    const SortRef& function_output() const override { return m_output; }

    //! Records the sorts of a value's leading arguments (each sort once).
    void note_partial_sorts(std::span<const SortRef> sorts) const;
    std::string debug() const override;

private:
    struct PartialSorts {
        std::mutex mu;
        std::vector<SortRef> sorts;
    };
    std::string m_name;
    std::vector<SortRef> m_inputs;
    SortRef m_output;
    std::shared_ptr<PartialSorts> m_partial;  //!< shared by every copy of the sort
};

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic {
extern template class ContainerStore<core::FunctionContents>;
}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

Result<SortRef, TypeError> make_function_sort(const TypeInfo& info, const std::string& name,
                                              const std::vector<Expr>& args, const RuleSpan& span);

//! The element sort of a vector or multiset sort.
inline SortRef element_of(const Sort& container) { return container.inner_sorts().at(0); }

//! Registers `unstable-vec-map` over (F, V1 -> V2) when F takes one input named
//! like V1's element and gives V2's element.
void register_vec_map(EGraph& egraph, const SortRef& fn, const SortRef& from, const SortRef& to);
//! The vector maps of `fn` with every ordered pair of declared vector sorts.
void register_vec_maps(EGraph& egraph, const SortRef& fn);
//! Whether `sort` is a vector sort.
bool is_vec_sort(const Sort& sort);
//! The declared multiset sorts, in the sort table's order.
std::vector<SortRef> multiset_sorts(const EGraph& egraph);
//! `unstable-multiset-map` over (F, X -> Y) when F fits the two element sorts.
void register_multiset_map(EGraph& egraph, const SortRef& fn, const SortRef& from, const SortRef& to);
//! The filters, reduce, index primitives and flat-map of F over M, each when F fits.
void register_multiset_function_primitives(EGraph& egraph, const SortRef& fn, const SortRef& m);
//! Both of the above for F and every declared multiset sort.
void register_multiset_higher_order(EGraph& egraph, const SortRef& fn);
//! The declared vector sorts, in the sort table's order.
std::vector<SortRef> vec_sorts(const EGraph& egraph);

}  // namespace tovelin::zarnic::core
