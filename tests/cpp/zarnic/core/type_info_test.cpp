// Tests of the type information: sorts, presorts, primitives and functions.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/atom_typing.h"
#include "zarnic/core/type_info.h"

#include "named_sort.h"

namespace tovelin::zarnic::core::type_info_test {
namespace {

using testing::sort;

// The span covers the whole text of a nameless file, so errors print it from column 1 with an
// inclusive end: `(sort Expr)` has 11 characters and shows as `In 1:1-11: (sort Expr)`.
RuleSpan span_of(const std::string& text) {
    auto file = std::make_shared<const SourceFile>(SourceFile{std::nullopt, text});
    return RuleSpan::source(file, 0, text.size());
}

// Carries nothing but a name and a signature, with the result sort last in `m_sorts`. Two
// instances may share a name, which is why the overload test tells them apart by pointer.
class TestPrimitive final : public Primitive {
public:
    TestPrimitive(std::string name, std::vector<SortRef> sorts) : m_name(std::move(name)), m_sorts(std::move(sorts)) {}
    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<FixedSignature>(m_name, m_sorts, span);
    }
    // These tests register primitives but do not evaluate them, so there is no result to compute.
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value>) const override {
        return std::nullopt;
    }

private:
    std::string m_name;
    std::vector<SortRef> m_sorts;
};

// Hands out ids in registration order and records the contexts asked for.
struct CountingRegistrar {
    std::vector<PrimitiveContext> asked;
    // The returned function captures `this`, so the registrar must stay alive for as long as the
    // function may be called. Every call appends to `asked`, which makes an id the index of its
    // own entry there.
    PrimitiveRegistrar fn() {
        return [this](const PrimitiveRef&, PrimitiveContext ctx) {
            asked.push_back(ctx);
            // The context is pushed first, so the size is at least 1 here and the first id is 0.
            return ExternalFunctionId(static_cast<uint32_t>(asked.size() - 1));
        };
    }
};

TEST(TypeInfoSorts, ASecondSortOfOneNameIsRefusedAndTheFirstStays) {
    TypeInfo info;
    SortRef first = sort("Expr");
    ASSERT_TRUE(info.add_sort(first, RuleSpan()).ok());
    auto r = info.add_sort(sort("Expr"), span_of("(sort Expr)"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "In 1:1-11: (sort Expr)\nSort Expr already declared.");
    // Compared with the very `SortRef` added first: a refused declaration must not overwrite the
    // existing entry.
    EXPECT_EQ(*info.sort("Expr"), first);
    // An unknown name gives a null result rather than an error, so callers must test it before
    // dereferencing.
    EXPECT_EQ(info.sort("Other"), nullptr);
}

TEST(TypeInfoPresorts, ReservedNamesCountAsPrimitivesBeforeAnySortOfThePresort) {
    TypeInfo info;
    for (const PresortNames& p : builtin_presorts())
        ASSERT_TRUE(info.add_presort(p.name, p.reserved_primitives, nullptr, RuleSpan()).ok());
    EXPECT_EQ(info.presort_count(), 6u);
    size_t reserved = 0;
    for (const PresortNames& p : builtin_presorts()) reserved += p.reserved_primitives.size();
    EXPECT_EQ(reserved, 63u);
    // No primitive has been added at this point, so these names can only be known through the
    // reserved lists handed over with the presorts.
    for (const char* name : {"set-union", "vec-of", "unstable-app", "pair-second", "unstable-multiset-flat-map"})
        EXPECT_TRUE(info.is_primitive(name)) << name;
    // One letter longer than the reserved `set-union`: names are matched whole, not by prefix.
    EXPECT_FALSE(info.is_primitive("set-unions"));

    // The reserved list is empty here, so the name `Vec` alone causes the refusal. The message
    // says `Sort`, although what is taken is a presort name.
    auto again = info.add_presort("Vec", {}, nullptr, span_of("(sort V (Vec i64))"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "In 1:1-18: (sort V (Vec i64))\nSort Vec already declared.");
}

// The registrar runs once for each distinct allowed context of a primitive, in the order Pure,
// Write, Read, Full, whatever order the caller lists. The first overload therefore takes ids 0 to
// 3, and the second, allowed only Read and Full, takes 4 and 5.
TEST(TypeInfoPrimitives, OverloadsKeepRegistrationOrderAndIdsOnlyForAllowedContexts) {
    TypeInfo info;
    CountingRegistrar reg;
    auto add_i64 = std::make_shared<TestPrimitive>("+", std::vector{sort("i64"), sort("i64"), sort("i64")});
    auto add_str = std::make_shared<TestPrimitive>("+", std::vector{sort("String"), sort("String"), sort("String")});
    const std::vector<PrimitiveContext> all = {PrimitiveContext::Full, PrimitiveContext::Pure, PrimitiveContext::Read,
                                               PrimitiveContext::Write};
    // Listed twice and out of order: registered once per context, in context order.
    const std::vector<PrimitiveContext> some = {PrimitiveContext::Full, PrimitiveContext::Read, PrimitiveContext::Full};
    info.add_primitive(add_i64, nullptr, all, reg.fn());
    info.add_primitive(add_str, nullptr, some, reg.fn());

    EXPECT_EQ(reg.asked, (std::vector{PrimitiveContext::Pure, PrimitiveContext::Write, PrimitiveContext::Read,
                                      PrimitiveContext::Full, PrimitiveContext::Read, PrimitiveContext::Full}));
    auto list = info.primitives("+");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].primitive, add_i64);
    EXPECT_EQ(list[1].primitive, add_str);
    // `context_ids` is indexed by context in registration order. Index and id coincide for this
    // overload only because it was registered first, with ids starting at 0.
    for (size_t c = 0; c < 4; ++c) EXPECT_EQ(list[0].context_ids[c], ExternalFunctionId(static_cast<uint32_t>(c)));
    // A context that was not allowed has no id at all, so callers have to handle the empty
    // optional.
    EXPECT_FALSE(list[1].id_for(PrimitiveContext::Pure).has_value());
    EXPECT_FALSE(list[1].id_for(PrimitiveContext::Write).has_value());
    EXPECT_EQ(list[1].id_for(PrimitiveContext::Read), ExternalFunctionId(4));
    EXPECT_EQ(list[1].id_for(PrimitiveContext::Full), ExternalFunctionId(5));
    EXPECT_TRUE(info.is_primitive("+"));
    // A name without primitives gives an empty list, not a failure.
    EXPECT_TRUE(info.primitives("-").empty());
}

// Reports a C++ value type, which is what `get_sort_by_type` searches by. It derives directly from
// `Sort`, so the search for `EqSort` does not count it.
class ValueTypedSort final : public Sort {
public:
    ValueTypedSort(std::string name, std::type_index type) : m_name(std::move(name)), m_type(type) {}
    std::string_view name() const override { return m_name; }
    std::optional<std::type_index> value_type() const override { return m_type; }

private:
    std::string m_name;
    std::type_index m_type;
};

TEST(TypeInfoSorts, FoundByValueTypeOnlyWhenExactlyOneMatches) {
    TypeInfo info;
    ASSERT_TRUE(info.add_sort(std::make_shared<ValueTypedSort>("i64", typeid(int64_t)), RuleSpan()).ok());
    // A second sort that does not hold `int64_t`; the lookup by type has to pass over it and still
    // find exactly one match.
    ASSERT_TRUE(info.add_sort(std::make_shared<EqSort>("Expr"), RuleSpan()).ok());
    EXPECT_EQ(info.get_sort_by_type(typeid(int64_t), "i64")->name(), "i64");
    EXPECT_EQ(info.get_sorts<EqSort>().size(), 1u);
    try {
        (void)info.get_sort_by_type(typeid(double), "f64");
        // Reached only if the lookup returns instead of throwing. An exception of another type is
        // not caught below and fails the test as well.
        FAIL() << "no sort stores doubles";
    } catch (const InternalError& e) {
        // The text uses the name passed as the second argument, since a `std::type_index` has no
        // portable readable name.
        EXPECT_STREQ(e.what(), "Expected exactly one sort for type `f64`");
    }
}

// The return value tells whether the name was new. False does not mean refused: the second
// signature is stored, as the changed subtype shows. Code that must reject duplicates has to check
// before inserting.
TEST(TypeInfoFunctions, ASignatureReplacesOneOfTheSameNameAndSaysSo) {
    TypeInfo info;
    EXPECT_TRUE(info.insert_func_type(std::make_shared<FuncType>(FuncType{"f", FunctionSubtype::Custom, {}, sort("i64")})));
    EXPECT_FALSE(info.insert_func_type(std::make_shared<FuncType>(FuncType{"f", FunctionSubtype::Constructor, {}, sort("E")})));
    EXPECT_EQ((*info.func_type("f"))->subtype, FunctionSubtype::Constructor);
    // The mark is kept by name alone; no sort called `R` was ever added to this `TypeInfo`.
    EXPECT_FALSE(info.is_non_unionable("R"));
    info.add_non_unionable("R");
    EXPECT_TRUE(info.is_non_unionable("R"));
}

}  // namespace
}  // namespace tovelin::zarnic::core::type_info_test
