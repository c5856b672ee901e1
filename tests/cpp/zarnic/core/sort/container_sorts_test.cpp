// The elements and terms of container values, as extraction reads them.
#include <gtest/gtest.h>

#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/function_sort.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/database/container_contents.h"

namespace tovelin::zarnic::core::container_sorts_test {
namespace {

// One engine with a named sort for each container kind, plus the dag that holds the terms built
// from it. Each test makes its own, so nothing interned in one test is seen by another.
struct Fixture {
    EGraph eg = EGraph::create();
    TermDag dag;

    Fixture() {
        // The constructor can only use EXPECT here, since the ASSERT macros return from the
        // function and a constructor does not allow that.
        auto r = eg.parse_and_run_program(std::nullopt,
                                          "(sort IVec (Vec i64))\n(sort ISet (Set i64))\n(sort IMap (Map i64 String))\n"
                                          "(sort IMS (MultiSet i64))\n(sort P (Pair i64 String))");
        EXPECT_TRUE(r.ok()) << r.error().display();
    }
    // The name must already be declared, because the lookup's result is dereferenced without a
    // check.
    const Sort& sort(std::string_view name) { return **eg.type_info().sort(name); }
    template <typename T>
    Value intern(const T& contents) {
        // Registering contents needs an execution state on the same database. The Value that comes
        // back is the key under which the container store finds the contents again.
        ExecutionState s = eg.backend().db().new_state();
        return eg.backend().container_values().register_val(contents, s);
    }
    //! The container's term from integer literals standing for its elements.
    std::string term(std::string_view sort_name, Value v) {
        const Sort& s = sort(sort_name);
        std::vector<TermId> children;
        // The literal shows the element's raw rep, whatever its sort, so even String elements
        // print as numbers and the tests can use arbitrary Values without interning strings. The
        // children must stay in the order of inner_values, since the term is rebuilt from them by
        // position.
        for (const auto& [elem_sort, elem] : s.inner_values(eg.backend().container_values(), v))
            children.push_back(dag.lit(Literal::integer(elem.rep)));
        return dag.to_string(s.reconstruct_termdag_container(eg, v, dag, children));
    }
};

// Builds element lists from raw reps; the numbers are only labels to be recognised in the printed
// terms.
std::vector<Value> vals(std::initializer_list<uint32_t> xs) {
    std::vector<Value> out;
    for (uint32_t x : xs) out.push_back(Value(x));
    return out;
}

TEST(ContainerSortTerms, EachKindBuildsItsTermFromItsElements) {
    Fixture fx;
    struct Case {
        std::string_view sort;
        Value value;
        std::string term;
    };
    // Vectors and pairs keep their order, and vectors keep duplicates. Sets come out sorted, so 9,
    // 3 prints as 3 9. Maps are sorted by key and flattened to key, value: 7 to 1 and 2 to 5 print
    // as 2 5 7 1. A multiset repeats each element by its count, and its last field is the total,
    // here 1 + 2 = 3. An empty vector has its own form, vec-empty, while an empty set is a plain
    // set-of.
    const Case cases[] = {
        {"IVec", fx.intern(VecContents{false, vals({9, 3, 9})}), "(vec-of 9 3 9)"},
        {"IVec", fx.intern(VecContents{false, {}}), "(vec-empty)"},
        {"ISet", fx.intern(SetContents::of(false, vals({9, 3}))), "(set-of 3 9)"},
        {"ISet", fx.intern(SetContents{false, {}}), "(set-of)"},
        {"IMap", fx.intern(MapContents{false, false, {{Value(7), Value(1)}, {Value(2), Value(5)}}}),
         "(map-of 2 5 7 1)"},
        {"IMS", fx.intern(MultiSetContents{false, {{Value(4), 1}, {Value(2), 2}}, 3}), "(multiset-of 2 2 4)"},
        {"IMS", fx.intern(MultiSetContents{false, {}, 0}), "(multiset-of)"},
        {"P", fx.intern(PairContents{false, false, Value(8), Value(6)}), "(pair 8 6)"},
    };
    for (const Case& c : cases) EXPECT_EQ(fx.term(c.sort, c.value), c.term) << c.sort;

    // Appended in place, the elements are those of the list, in its order,
    // after what the buffer held.
    const ContainerValues& store = fx.eg.backend().container_values();
    for (const Case& c : cases) {
        const Sort& s = fx.sort(c.sort);
        // The buffer starts with a marker entry, so a call that cleared or overwrote earlier
        // contents would show up.
        std::vector<InnerValueRef> appended{InnerValueRef{&s, Value(77)}};
        s.append_inner_values(store, c.value, appended);
        const std::vector<InnerValue> listed = s.inner_values(store, c.value);
        // The size must be right before the loop reads appended at i + 1.
        ASSERT_EQ(appended.size(), listed.size() + 1) << c.term;
        EXPECT_EQ(appended[0].sort, &s);
        EXPECT_EQ(appended[0].value, Value(77));
        for (size_t i = 0; i < listed.size(); ++i) {
            // An appended entry holds a bare pointer to its sort, so it is compared with the
            // address behind the listed entry's reference.
            EXPECT_EQ(appended[i + 1].sort, listed[i].sort.get()) << c.term << " element " << i;
            EXPECT_EQ(appended[i + 1].value, listed[i].value) << c.term << " element " << i;
        }
    }
    std::vector<InnerValueRef> none;
    // An unknown Value throws before anything is appended, so the buffer is still empty
    // afterwards.
    EXPECT_THROW(fx.sort("ISet").append_inner_values(store, Value(123456), none), InternalError);
    EXPECT_TRUE(none.empty());
}

TEST(ContainerSortTerms, EqualTermsOfElementsMergeInSetsAndMaps) {
    Fixture fx;
    TermId a = fx.dag.lit(Literal::integer(1));
    TermId b = fx.dag.lit(Literal::integer(0));
    const EGraph& cv = fx.eg;
    std::vector<TermId> set_children = {a, b, a};
    // No set was interned here; the text follows from the children alone. The terms 1, 0, 1 lose
    // the duplicate and come out as 0 1, although the literal 1 was made first.
    EXPECT_EQ(fx.dag.to_string(fx.sort("ISet").reconstruct_termdag_container(cv, Value(0), fx.dag, set_children)),
              "(set-of 0 1)");
    // Of two pairs with the same key term the later one stays.
    std::vector<TermId> map_children = {a, b, a, a};
    // The children are read in pairs, key then value: (1, 0) and then (1, 1), so the entry left is
    // 1 to 1.
    EXPECT_EQ(fx.dag.to_string(fx.sort("IMap").reconstruct_termdag_container(cv, Value(0), fx.dag, map_children)),
              "(map-of 1 1)");
    std::vector<TermId> odd = {a};
    // A single child cannot form a key and a value, so the map sort throws.
    EXPECT_THROW(fx.sort("IMap").reconstruct_termdag_container(cv, Value(0), fx.dag, odd), InternalError);
    // i64 is not a container sort and has no container term to rebuild.
    EXPECT_THROW(fx.sort("i64").reconstruct_termdag_container(cv, Value(0), fx.dag, odd), InternalError);
    // A Value the store does not hold is a broken invariant.
    EXPECT_THROW(fx.sort("IVec").inner_values(fx.eg.backend().container_values(), Value(123456)), InternalError);
}

TEST(ContainerSortTerms, SortsAnswerAsContainers) {
    Fixture fx;
    auto r = fx.eg.parse_and_run_program(std::nullopt, "(datatype E (A))\n(sort EVec (Vec E))\n(sort EP (Pair i64 EVec))");
    ASSERT_TRUE(r.ok()) << r.error().display();
    struct Case {
        std::string_view sort;
        bool eq_container;
        size_t inner;
    };
    // A container counts as an eq container when an e-class sort lies anywhere inside it: EP holds
    // E only through EVec and still qualifies. The inner count covers direct parameters only, so
    // EP has 2, i64 and EVec.
    const Case cases[] = {{"IVec", false, 1}, {"IMap", false, 2}, {"EVec", true, 1}, {"EP", true, 2}};
    for (const Case& c : cases) {
        const Sort& s = fx.sort(c.sort);
        EXPECT_TRUE(s.is_container_sort()) << c.sort;
        // Holding e-class values does not make a container an e-class sort itself; the two answers
        // stay apart even for EVec.
        EXPECT_FALSE(s.is_eq_sort()) << c.sort;
        EXPECT_EQ(s.is_eq_container_sort(), c.eq_container) << c.sort;
        EXPECT_EQ(s.inner_sorts().size(), c.inner) << c.sort;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::container_sorts_test

namespace tovelin::zarnic::core::container_sorts_test {
namespace {

TEST(FunctionSortLeadingSorts, EachSortIsKeptOnceHoweverManyValuesAreMade) {
    EGraph eg = EGraph::create();
    // Each seed makes a function value that binds x as the first argument of "+", so four values
    // with an i64 argument are built. The final check applies the one for 3 to 4 and expects 7; if
    // it failed, the whole program would return an error.
    auto r = eg.parse_and_run_program(std::nullopt,
                                      "(sort IToI (UnstableFn (i64) i64))\n"
                                      "(relation seed (i64))\n"
                                      "(function made (i64) IToI :no-merge)\n"
                                      "(rule ((seed x)) ((set (made x) (unstable-fn \"+\" x))))\n"
                                      "(seed 1) (seed 2) (seed 3) (seed 4)\n"
                                      "(run 3)\n"
                                      "(check (= (unstable-app (made 3) 4) 7))");
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The sort gathers the sorts of bound arguments from the values made. Four values that each
    // bind an i64 must leave one entry, not four.
    std::vector<SortRef> leading = (*eg.type_info().sort("IToI"))->inner_sorts();
    ASSERT_EQ(leading.size(), 1u);
    EXPECT_EQ(leading[0]->name(), "i64");
}

}  // namespace
}  // namespace tovelin::zarnic::core::container_sorts_test

namespace tovelin::zarnic::core::container_sorts_test {
namespace {

TEST(FunctionSortLeadingSorts, RebuildTouchesOnlyArgumentsOfEClassSorts) {
    EGraph eg = EGraph::create();
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(datatype E (A))").ok());
    FunctionContents f;
    // Both arguments have the same raw Value, so only their sorts can explain why one changes and
    // the other does not.
    f.args = {Value(9), Value(9)};
    f.arg_sorts = {*eg.type_info().sort("E"), *eg.type_info().sort("i64")};
    // Maps 9 to 2 and leaves the rest alone, as if the e-class 9 had been merged into 2.
    std::function<Value(Value)> canon = [](Value v) { return v == Value(9) ? Value(2) : v; };
    ValueMapRebuilder rb(canon);
    // The result says whether anything changed. The E argument becomes 2; the i64 argument stays
    // 9, because there it is a number and not an e-class id.
    EXPECT_TRUE(f.rebuild_contents(rb));
    EXPECT_EQ(f.args, (std::vector<Value>{Value(2), Value(9)}));
    // A second pass finds nothing to do, since 2 maps to itself and the remaining 9 is not an
    // e-class.
    EXPECT_FALSE(f.rebuild_contents(rb));
}

}  // namespace
}  // namespace tovelin::zarnic::core::container_sorts_test

namespace tovelin::zarnic::core::container_sorts_test {
namespace {

TEST(ContainerSortTerms, PrimitivesCarryTheirTermValidators) {
    Fixture fx;
    struct Case {
        std::string_view primitive;
        bool validated;
    };
    // Not every primitive has a validator, even within one container kind: map-get carries one and
    // map-remove does not.
    const Case cases[] = {{"set-of", true}, {"set-get", false}, {"map-get", true}, {"map-remove", false},
                          {"multiset-length", true}, {"multiset-pick", false}, {"pair-first", true}};
    for (const Case& c : cases) {
        std::span<const PrimitiveWithId> entries = fx.eg.type_info().primitives(c.primitive);
        // The fixture declares one sort of each kind, so each name has one entry; a second sort of
        // a kind would break this count.
        ASSERT_EQ(entries.size(), 1u) << c.primitive;
        EXPECT_EQ(entries[0].validator != nullptr, c.validated) << c.primitive;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::container_sorts_test
