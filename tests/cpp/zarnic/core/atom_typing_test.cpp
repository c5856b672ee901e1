// Tests of the general signature constraints of primitives.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/internal_error.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/type_info.h"

#include "named_sort.h"

namespace tovelin::zarnic::core::atom_typing_test {
namespace {

using testing::sort;

// One store for all tests. Being a function-local static, it is built on first use and outlives
// the terms that the case tables keep.
SortTerms& terms() {
    static SortTerms numbered;
    return numbered;
}
SortTerm var(const char* name) { return terms().own(AtomArg::var(RuleSpan(), name)); }
// Keeps the given order, which matters because the last term stands for the call's result.
std::vector<SortTerm> vars(std::initializer_list<const char*> names) {
    std::vector<SortTerm> out;
    for (const char* n : names) out.push_back(var(n));
    return out;
}

// Joins the descriptions in list order, so the expected strings check the order of constraints as
// well as their content.
std::string texts(const SortConstraints& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) out += (out.empty() ? "" : "; ") + list.describe(i);
    return out;
}

// atom_constraints appends to a list it is given. Starting from an empty one leaves just this
// call's constraints.
SortConstraints of(const AtomTyping& typing, const std::vector<SortTerm>& args, const TypeInfo& info) {
    SortConstraints out;
    typing.atom_constraints(args, terms(), info, out);
    return out;
}

TEST(FixedSignatureConstraints, OneSortPerPositionOrAnArityMismatch) {
    const TypeInfo info;
    // Two inputs and the result. The expected arity therefore reads 3, counting the result, and a
    // wrong count yields the mismatch in place of any sort constraints.
    FixedSignature sig("+", {sort("i64"), sort("i64"), sort("i64")}, RuleSpan());
    struct Case {
        std::vector<SortTerm> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {vars({"a", "b", "r"}), "a = i64; b = i64; r = i64"},
        {vars({"a", "r"}), "ArityMismatch { atom: (+ a r), expected: 3 }"},
        {vars({"a", "b", "c", "r"}), "ArityMismatch { atom: (+ a b c r), expected: 3 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(of(sig, c.args, info)), c.expected);
}

TEST(UniformSignatureConstraints, ResultFirstThenInputs) {
    const TypeInfo info;
    struct Case {
        const char* name;
        // Arguments in order: exact number of terms including the result, span, name, sort of all
        // inputs, sort of the result. Each nullopt drops that requirement.
        UniformSignature sig;
        std::vector<SortTerm> args;
        const char* expected;
    };
    // A result sort fixes the last term and takes it out of the neighbour chain: a, b, c gives "a
    // = b; b = c" without one, but "c = s; a = b" with one. With a single input the chain is then
    // empty, leaving only "r = s".
    const std::vector<Case> cases = {
        {"neighbours alike", {std::nullopt, RuleSpan(), "f", std::nullopt, std::nullopt}, vars({"a", "b", "c"}),
         "a = b; b = c"},
        {"result sort, then neighbours", {std::nullopt, RuleSpan(), "f", std::nullopt, sort("s")}, vars({"a", "b", "c"}),
         "c = s; a = b"},
        {"one input and a result sort", {std::nullopt, RuleSpan(), "f", std::nullopt, sort("s")}, vars({"a", "r"}),
         "r = s"},
        {"every input of one sort", {std::nullopt, RuleSpan(), "or", sort("bool"), sort("bool")},
         vars({"a", "b", "c", "r"}), "r = bool; a = bool; b = bool; c = bool"},
        {"all sort without result sort covers the last term too", {std::nullopt, RuleSpan(), "g", sort("i64"), std::nullopt},
         vars({"a", "r"}), "a = i64; r = i64"},
        {"exact arity met", {3, RuleSpan(), "value-eq", std::nullopt, sort("Unit")}, vars({"a", "b", "r"}),
         "r = Unit; a = b"},
        {"exact arity missed gives only the mismatch", {3, RuleSpan(), "value-eq", std::nullopt, sort("Unit")},
         vars({"a", "b", "c", "r"}), "ArityMismatch { atom: (value-eq a b c r), expected: 3 }"},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(of(c.sig, c.args, info)), c.expected) << c.name;
}

TEST(UniformSignatureConstraints, NoArgumentsIsAnInternalError) {
    const TypeInfo info;
    // No exact arity is set, so the empty list cannot be reported as a mismatch. Even a call
    // without inputs has a result term.
    UniformSignature sig(std::nullopt, RuleSpan(), "f", std::nullopt, std::nullopt);
    EXPECT_THROW((void)of(sig, {}, info), InternalError);
}

TEST(UniformSignatureConstraints, SolvedEqualityInfersTheOtherSide) {
    const TypeInfo info;
    UniformSignature sig(3, RuleSpan(), "value-eq", std::nullopt, sort("Unit"));
    SortProblem problem;
    // Only b gets a sort directly. The name must lead to the same variable as the b in the
    // signature's terms below, or the two constraints would not meet.
    problem.add(SortConstraint::fixed_value(var("b"), sort("f64")));
    // Adds "r = Unit; a = b".
    problem.add_all(of(sig, vars({"a", "b", "r"}), info));
    problem.required_vars = {var("a"), var("r")};
    auto values = problem.solve(sort_key);
    ASSERT_TRUE(values.ok());
    // The sort travels from b to a through the equality, although b stands on its right-hand side.
    EXPECT_EQ((*values->get(var("a")))->name(), "f64");
    EXPECT_EQ((*values->get(var("r")))->name(), "Unit");
}

// A primitive of a plain signature appends a call's constraints from its own
// sorts, as the signature it hands out would, and accepts exactly the sorts
// for which the call's problem has a solution.
TEST(SpecPrimitiveTyping, ConstraintsAndAcceptedSortsAreThoseOfItsSignature) {
    const TypeInfo info;
    // The 2 counts inputs only, while the sort list below has three entries because it ends with
    // the result.
    static const PrimitiveSpec add{"+", 2, nullptr};
    // No fixed input count. The two sorts given to uniform below are the one shared by all inputs
    // and the result's.
    static const PrimitiveSpec any_or{"or", std::nullopt, nullptr};
    const SpecPrimitive fixed(add, {sort("i64"), sort("i64"), sort("i64")});
    const SpecPrimitive uniform(any_or, {sort("bool"), sort("bool")});
    for (const SpecPrimitive* prim : {&fixed, &uniform}) {
        // One to four terms. Only three fit the fixed signature, so the other lengths compare the
        // mismatch texts of both paths.
        for (const auto& args : {vars({"r"}), vars({"a", "r"}), vars({"a", "b", "r"}), vars({"a", "b", "c", "r"})}) {
            SortConstraints direct;
            prim->call_constraints(RuleSpan(), args, terms(), info, direct);
            EXPECT_EQ(texts(direct), texts(of(*prim->type_constraints(RuleSpan()), args, info))) << prim->name();
        }
    }
    struct Case {
        const SpecPrimitive* prim;
        std::vector<const char*> sorts;  // the arguments', then the result's
        bool accepted;
    };
    // A lone "bool" is a call of the uniform primitive with no inputs, which is accepted. For the
    // fixed one, a wrong sort in any place or a wrong count is enough for refusal.
    const std::vector<Case> cases = {
        {&fixed, {"i64", "i64", "i64"}, true},      {&fixed, {"i64", "f64", "i64"}, false},
        {&fixed, {"i64", "i64", "bool"}, false},    {&fixed, {"i64", "i64"}, false},
        {&fixed, {"i64", "i64", "i64", "i64"}, false}, {&uniform, {"bool"}, true},
        {&uniform, {"bool", "bool", "bool", "bool"}, true}, {&uniform, {"bool", "i64", "bool"}, false},
        {&uniform, {"bool", "bool", "i64"}, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        std::vector<SortRef> sorts;
        SortProblem problem;
        std::vector<SortTerm> args;
        for (size_t i = 0; i < c.sorts.size(); ++i) {
            sorts.push_back(sort(c.sorts[i]));
            // Case and position are part of the name, so no two positions share a variable. Equal
            // names would tie their sorts together.
            args.push_back(terms().own(AtomArg::var(RuleSpan(), "case" + std::to_string(n) + "_" + std::to_string(i))));
        }
        problem.add_all(of(*c.prim->type_constraints(RuleSpan()), args, info));
        // Pins each variable to the case's sort on top of what the signature demands. For bool,
        // i64, bool the second variable needs both bool and i64, so no solution exists.
        for (size_t i = 0; i < args.size(); ++i) problem.add(SortConstraint::fixed_value(args[i], sorts[i]));
        EXPECT_EQ(problem.solve(sort_key).ok(), c.accepted) << "case " << n;
        // Both checks use the same expected answer, so the direct test on sorts cannot drift from
        // what the solver decides.
        EXPECT_EQ(c.prim->accepts_sorts(sorts), c.accepted) << "case " << n;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::atom_typing_test
