// zarnic/core/sort/pair_sort.cpp - ordered pairs of two sorts.
#include <typeindex>

#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/database/container_contents.h"

namespace tovelin::zarnic::core {

namespace pair_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;
using P = ContainerPrimitive;
using enum ContainerPrimitive::Typing;

// The flags are the two computed in register_primitives, in the order first, second, and are
// stored with the values they describe.
Out make_pair(const P& p, ExecutionState& s, PrimitiveContext, Args a) {
    return intern_contents(s, PairContents{p.flag(0), p.flag(1), a[0], a[1]});
}
// The signature {self, m_first} makes a[0] a pair of this sort; the projections build no contents
// and so are registered without flags.
Out pair_first(const P&, ExecutionState& s, PrimitiveContext, Args a) { return contents_of<PairContents>(s, a[0]).first; }
Out pair_second(const P&, ExecutionState& s, PrimitiveContext, Args a) {
    return contents_of<PairContents>(s, a[0]).second;
}

class PairSort final : public ContainerSort {
public:
    PairSort(std::string name, SortRef first, SortRef second)
        : ContainerSort(std::move(name)), m_first(std::move(first)), m_second(std::move(second)) {}

    // Every pair sort registers the same PairContents type, whatever its two element sorts are.
    // The backend's id counter and merge function are passed along with it.
    void register_type(bridge::BackendEGraph& backend) const override {
        backend.container_values().register_type<PairContents>(backend.id_counter(), backend.container_merge());
    }
    std::vector<SortRef> inner_sorts() const override { return {m_first, m_second}; }
    // This is the same for all pair sorts, so the value type alone cannot tell two of them apart.
    std::optional<std::type_index> value_type() const override { return typeid(PairContents); }
    //! A pair is labelled by its sort's name.
    std::string name_string(Value) const override { return std::string(name()); }
    // A sort P over i64 and String prints as ContainerSortImpl(PairSort { name: "P", first: i64,
    // second: String }).
    std::string debug() const override {
        return "ContainerSortImpl(PairSort { name: \"" + std::string(name()) + "\", first: " +
               std::string(m_first->name()) + ", second: " + std::string(m_second->name()) + " })";
    }

    void register_primitives(const SortRef& self, EGraph& egraph) const override {
        // One flag per position, since one side may hold ids while the other does not. The order
        // must match p.flag(0) and p.flag(1) in make_pair.
        const std::array<bool, 2> flags = {holds_ids(*m_first), holds_ids(*m_second)};
        // The last sort of each signature is the result: two elements in and a pair out here, a
        // pair in and one element out for the projections.
        add_container_primitive(egraph, "pair", Fixed, {m_first, m_second, self}, make_pair, flags);
        add_container_primitive(egraph, "pair-first", Fixed, {self, m_first}, pair_first);
        add_container_primitive(egraph, "pair-second", Fixed, {self, m_second}, pair_second);
    }

    std::vector<InnerValue> inner_values(const ContainerValues& containers, Value value) const override {
        std::optional<PairContents> c = containers.get_val<PairContents>(value);
        // A value with no stored pair is an internal error, not an empty list, so a caller gets
        // either two parts or an exception.
        if (!c) throw InternalError("internal error: " + value.debug() + " is not a stored pair");
        // Each part travels with its own sort, in the same order as inner_sorts.
        return {{m_first, c->first}, {m_second, c->second}};
    }
    std::optional<std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>> container_normalizer()
        const override {
        // The name "pair" is also registered in register_primitives and built by
        // reconstruct_termdag_container, so a rename has to touch all of them.
        return std::pair<std::string_view, std::shared_ptr<const PrimitiveValidator>>("pair",
                                                                                       container_normalizer_validator("pair"));
    }
    TermId reconstruct_termdag_container(const EGraph&, Value, TermDag& dag,
                                         std::span<const TermId> elements) const override {
        // The primitive takes exactly two arguments; any other count would build a term that
        // `pair` cannot accept.
        if (elements.size() != 2) {
            throw InternalError("assertion `left == right` failed\n  left: " + std::to_string(elements.size()) +
                                "\n right: 2");
        }
        // The elements keep their order, because position has meaning here: (pair a b) is not
        // (pair b a).
        return dag.app("pair", elements);
    }

private:
    SortRef m_first;
    SortRef m_second;
};

}  // namespace
}  // namespace pair_sort

Result<SortRef, TypeError> make_pair_sort(const TypeInfo& info, const std::string& name,
                                          const std::vector<Expr>& args, const RuleSpan& span) {
    // Asks for exactly 2 element sorts, which the reads of sorts[0] and sorts[1] below rely on.
    TOVELIN_TRY_ASSIGN(std::vector<SortRef> sorts, presort_element_sorts(info, "Pair", args, span, 2));
    return SortRef(std::make_shared<pair_sort::PairSort>(name, sorts[0], sorts[1]));
}

}  // namespace tovelin::zarnic::core
