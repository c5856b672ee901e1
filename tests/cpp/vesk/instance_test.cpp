/*
 * Checks how an instance is built and how constraint hints are attached to it, mostly by comparing
 * error texts with expected strings. The builder tests start from the shared helpers, break one or
 * more rules, and pass the result through failure(), so the text shows which check ran first. The
 * hint tests follow two routes: add_constraint_hints on a built instance, which refuses hints on
 * removed constraints, and ConstraintHints::from_v1 with a scope of maps, which drops such hints
 * and logs them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance_builders.h"
#include "vesk/instance.h"
#include "vesk/logging.h"

namespace tovelin::vesk::instance_test {
namespace {

using namespace testing;

// Returns a marker instead of reading the error of a successful result, so an unexpected build
// shows up as a plain text mismatch.
std::string failure(Result<Instance, LibraryError> r) {
    if (r.ok()) return "<built>";
    return r.error().text();
}

TEST(InstanceBuilder, RequiredFieldsComeFirst) {
    EXPECT_EQ(failure(InstanceBuilder().build()), "Required field is missing: sense");
    EXPECT_EQ(failure(InstanceBuilder().sense(Sense::Minimize).build()), "Required field is missing: objective");
    EXPECT_EQ(failure(InstanceBuilder().sense(Sense::Minimize).objective(Function()).build()),
              "Required field is missing: decision_variables");
    // A key mismatch among the variables waits until every required field is checked.
    DecisionVariableMap mismatched;
    mismatched.emplace(VariableID(1), binary(2));
    EXPECT_EQ(failure(InstanceBuilder().sense(Sense::Minimize).objective(Function()).decision_variables(mismatched).build()),
              "Required field is missing: constraints");
    // With the constraints field set, even to an empty map, the same variables now fail on their
    // key.
    EXPECT_EQ(failure(ready_builder(mismatched, {}).build()),
              "Decision variable map key VariableID(1) does not match value's id VariableID(2)");
}

// Some inputs break two rules at once, and the expected text tells which check comes first.
TEST(InstanceBuilder, ChecksRunInOrder) {
    struct Case {
        const char* name;
        InstanceBuilder builder;
        const char* failure;
    };
    ConstraintMap mismatched_constraint;
    // Two faults in one entry: key 1 against id 2, and variable 9, which its case does not
    // declare. The key must be reported, so it is checked before the function is read.
    mismatched_constraint.emplace(ConstraintID(1), constraint(2, var(9)));
    NamedFunctionMap undefined_named;
    undefined_named.emplace(NamedFunctionID(1), NamedFunction{NamedFunctionID(1), var(7), {}, {}, {}, {}});
    NamedFunctionMap mismatched_named;
    mismatched_named.emplace(NamedFunctionID(2), NamedFunction{NamedFunctionID(5), var(7), {}, {}, {}, {}});
    DecisionVariableMap with_fixed = variables({1});
    // Variable 4 is declared but fixed at 1.0, so using it must give the fixed-variable error and
    // not the undefined one.
    with_fixed.emplace(VariableID(4), binary(4, 1.0));
    ConstraintMap uses_fixed;
    uses_fixed.emplace(ConstraintID(1), constraint(1, var(1) + var(4)));

    // The first case adds 9 before 5 and still expects 5, so the report follows id order and not
    // the order of writing. The array is not const because the loop moves each builder out.
    Case cases[] = {
        {"undefined in objective, smallest first", ready_builder(variables({1}), {}, var(9) + var(5)),
         "Undefined variable ID is used: VariableID(5)"},
        {"constraint key before its function", ready_builder(variables({1}), mismatched_constraint),
         "Constraint map key ConstraintID(1) does not match value's id ConstraintID(2)"},
        {"undefined in a constraint", ready_builder(variables({1}), [] {
             ConstraintMap m;
             m.emplace(ConstraintID(3), constraint(3, var(1) + var(6)));
             return m;
         }()),
         "Undefined variable ID is used: VariableID(6)"},
        {"undefined in a named function", ready_builder(variables({1}), {}).named_functions(undefined_named),
         "Undefined variable ID is used: VariableID(7)"},
        {"named function key", ready_builder(variables({7}), {}).named_functions(mismatched_named),
         "Named function map key NamedFunctionID(2) does not match value's id NamedFunctionID(5)"},
        {"fixed variable in the objective", ready_builder(with_fixed, {}, var(4)),
         "Fixed variable VariableID(4) (substituted_value set) cannot be used in objectives or constraints"},
        {"fixed variable in a constraint", ready_builder(with_fixed, uses_fixed),
         "Fixed variable VariableID(4) (substituted_value set) cannot be used in objectives or constraints"},
    };
    for (auto& c : cases) EXPECT_EQ(failure(std::move(c.builder).build()), c.failure) << c.name;
}

TEST(InstanceBuilder, BuildsValidInstances) {
    // No variables and no constraints make a valid instance as long as both maps are set; the
    // constant 3.0 uses no variable.
    auto empty = ready_builder({}, {}, *Function::try_from(3.0)).build();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->decision_variables.empty());
    EXPECT_TRUE(empty->constraint_hints.one_hot_constraints.empty());

    // A fixed variable is fine where it does not count as a use.
    DecisionVariableMap vars = variables({1});
    vars.emplace(VariableID(4), binary(4, 0.0));
    NamedFunctionMap named;
    named.emplace(NamedFunctionID(1), NamedFunction{NamedFunctionID(1), var(4), {}, {}, {}, {}});
    auto built = ready_builder(vars, constraints({2}), var(1))
                     .objective(var(1, 2.0))  // the second objective replaces the first
                     .named_functions(named)
                     .build();
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ(built->objective, var(1, 2.0));
    EXPECT_EQ(built->named_functions.size(), 1u);
}

TEST(ConstraintHints, RegistrationChecksAndReplaces) {
    auto built = ready_builder(variables({1, 2, 4}), constraints({1, 2, 9})).build();
    ASSERT_TRUE(built.ok());
    Instance& inst = *built;

    EXPECT_TRUE(inst.add_constraint_hints({}).ok());
    EXPECT_EQ(inst.constraint_hints, ConstraintHints{});

    struct Case {
        ConstraintHints hints;
        std::string failure;
    };
    // The expected traces name the outer message first, then the inner one, then the cause; the
    // part after this header is what differs by case.
    const std::string trace = "Traceback for VESK Message parse error:\n";
    const Case cases[] = {
        {{{OneHot{ConstraintID(1), {VariableID(1), VariableID(12)}}}, {}},
         trace + "\u2514\u2500vesk.v1.ConstraintHints[one_hot_constraints]\n  \u2514\u2500vesk.v1.OneHot[decision_variables]\n"
                 "Undefined variable ID is used: VariableID(12)\n"},
        {{{OneHot{ConstraintID(5), {}}}, {}},
         trace + "\u2514\u2500vesk.v1.ConstraintHints[one_hot_constraints]\n  \u2514\u2500vesk.v1.OneHot[constraint_id]\n"
                 "Undefined constraint ID is used: ConstraintID(5)\n"},
        // A failing one-hot hint stops the reading before the SOS1 hints.
        {{{OneHot{ConstraintID(5), {}}}, {Sos1{ConstraintID(6), {}, {}}}},
         trace + "\u2514\u2500vesk.v1.ConstraintHints[one_hot_constraints]\n  \u2514\u2500vesk.v1.OneHot[constraint_id]\n"
                 "Undefined constraint ID is used: ConstraintID(5)\n"},
        {{{}, {Sos1{ConstraintID(1), {ConstraintID(2), ConstraintID(8)}, {}}}},
         trace + "\u2514\u2500vesk.v1.ConstraintHints[sos1_constraints]\n  \u2514\u2500vesk.v1.Sos1[big_m_constraint_ids]\n"
                 "Undefined constraint ID is used: ConstraintID(8)\n"},
    };
    for (const auto& c : cases) {
        auto r = inst.add_constraint_hints(c.hints);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.failure);
        EXPECT_EQ(inst.constraint_hints, ConstraintHints{});  // unchanged by a failure
    }

    // One set holds just a one-hot hint and the other just a SOS1 hint. If registration merged
    // them, the final comparison with second would fail on the leftover one-hot hint.
    ConstraintHints first{{OneHot{ConstraintID(1), {VariableID(1), VariableID(2)}}}, {}};
    ConstraintHints second{{}, {Sos1{ConstraintID(1), {ConstraintID(2), ConstraintID(9)}, {VariableID(4)}}}};
    ASSERT_TRUE(inst.add_constraint_hints(first).ok());
    EXPECT_EQ(inst.constraint_hints, first);
    ASSERT_TRUE(inst.add_constraint_hints(second).ok());
    EXPECT_EQ(inst.constraint_hints, second);
}

TEST(ConstraintHints, ReadingV1ListsChecksRepeatsAndDropsRemoved) {
    DecisionVariableMap vars = variables({1, 2, 4});
    ConstraintMap cons = constraints({1, 2});
    // Constraints 3, 4 and 9 count as known to the scope although they are not active, which
    // separates a dropped hint from an undefined-id error.
    RemovedConstraintMap removed;
    removed.emplace(ConstraintID(3), RemovedConstraint{constraint(3), "r", {}});
    removed.emplace(ConstraintID(4), RemovedConstraint{constraint(4), "r", {}});
    removed.emplace(ConstraintID(9), RemovedConstraint{constraint(9), "r", {}});
    HintScope scope{vars, cons, removed};

    struct Case {
        v1::ConstraintHints hints;
        const char* last_line;
    };
    // In {4, 1, 4} the second 4 is the failure; in {7, 1, 1} the unknown 7 comes before the
    // repeated 1 and wins.
    const Case failures[] = {
        {{{v1::OneHot{1, {4, 1, 4}}}, {}}, "Non-unique variable ID is found where uniqueness is required: VariableID(4)"},
        {{{v1::OneHot{1, {7, 1, 1}}}, {}}, "Undefined variable ID is used: VariableID(7)"},
        // The first failing id in list order decides: a repeat before an unknown id, and after one.
        {{{v1::OneHot{1, {2, 2, 7}}}, {}}, "Non-unique variable ID is found where uniqueness is required: VariableID(2)"},
        {{{v1::OneHot{1, {2, 7, 2}}}, {}}, "Undefined variable ID is used: VariableID(7)"},
        {{{}, {v1::Sos1{1, {2, 2}, {}}}}, "Non-unique constraint ID is found where uniqueness is required: ConstraintID(2)"},
        {{{}, {v1::Sos1{8, {}, {}}}}, "Undefined constraint ID is used: ConstraintID(8)"},
    };
    for (const auto& c : failures) {
        auto r = ConstraintHints::from_v1(c.hints, scope);
        ASSERT_FALSE(r.ok());
        std::string text = r.error().text();
        // Cuts out the last line. The text ends in a newline, so the search starts one character
        // before it. For the four characters a, newline, b, newline it finds index 1 and keeps the
        // text from index 2.
        EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), std::string(c.last_line) + "\n");
    }

    std::vector<std::string> records;
    // The lambda captures nothing; the record list reaches it through the user pointer, passed
    // after the lambda.
    set_log_sink(
        [](LogLevel level, std::string_view target, std::string_view message, void* user) {
            if (level == LogLevel::Debug && target == "vesk::constraint_hints")
                static_cast<std::vector<std::string>*>(user)->emplace_back(message);
        },
        &records, LogLevel::Debug);
    // Of five hints two survive. One-hot 3 and SOS1 3 name a removed constraint directly, and SOS1
    // 1 is dropped because its big-M constraints 9 and 4 are removed. The kept one-hot lists
    // variables 2, 1 and is expected as 1, 2.
    v1::ConstraintHints mixed{{v1::OneHot{3, {1}}, v1::OneHot{1, {2, 1}}},
                              {v1::Sos1{3, {1}, {}}, v1::Sos1{1, {9, 4}, {}}, v1::Sos1{2, {1}, {4}}}};
    auto read = ConstraintHints::from_v1(mixed, scope);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->one_hot_constraints, (std::vector<OneHot>{OneHot{ConstraintID(1), {VariableID(1), VariableID(2)}}}));
    EXPECT_EQ(read->sos1_constraints, (std::vector<Sos1>{Sos1{ConstraintID(2), {ConstraintID(1)}, {VariableID(4)}}}));
    // The sink was given a pointer to records, so it is detached while that local is still alive.
    // The messages follow input order, with the big-M ids inside a message sorted: 9, 4 is logged
    // as 4, 9.
    set_log_sink(nullptr, nullptr, LogLevel::Off);
    EXPECT_EQ(records, (std::vector<std::string>{
                           "Discarding OneHot hint referencing removed constraint (id=ConstraintID(3))",
                           "Discarding Sos1 hint referencing removed constraint (binary_constraint_id=ConstraintID(3), "
                           "big_m_constraint_ids={ConstraintID(1)})",
                           "Discarding Sos1 hint referencing removed constraint (binary_constraint_id=ConstraintID(1), "
                           "big_m_constraint_ids={ConstraintID(4), ConstraintID(9)})",
                       }));
}

TEST(ConstraintHints, RegistrationRefusesRemovedConstraints) {
    // Removed constraints cannot be made through the builder's setters, so add
    // them to a built instance directly.
    auto built = ready_builder(variables({1}), constraints({1})).build();
    ASSERT_TRUE(built.ok());
    Instance& inst = *built;
    for (uint64_t id : {3, 4, 9}) inst.removed_constraints.emplace(ConstraintID(id), RemovedConstraint{constraint(id), "", {}});

    struct Case {
        ConstraintHints hints;
        const char* message;
    };
    // The messages carry no traceback header. The second case has removed ids in both places and
    // expects the binary constraint 3, so that is checked before the big-M list. The third gives
    // 9, 4 and expects 4, the smaller id.
    const Case cases[] = {
        {{{OneHot{ConstraintID(3), {}}}, {}},
         "OneHot hint references removed constraint (id=ConstraintID(3)). Constraint hints can only reference active "
         "constraints."},
        {{{}, {Sos1{ConstraintID(3), {ConstraintID(4)}, {}}}},
         "Sos1 hint references removed constraint (binary_constraint_id=ConstraintID(3)). Constraint hints can only "
         "reference active constraints."},
        {{{}, {Sos1{ConstraintID(1), {ConstraintID(9), ConstraintID(4)}, {}}}},
         "Sos1 hint references removed constraint in big_m_constraint_ids (id=ConstraintID(4)). Constraint hints can "
         "only reference active constraints."},
    };
    for (const auto& c : cases) {
        auto r = inst.add_constraint_hints(c.hints);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.message);
    }
}

}  // namespace
}  // namespace tovelin::vesk::instance_test
