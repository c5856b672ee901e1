/*
 * Checks the conversion from the library's own types to their v1 message forms, and the bytes
 * those encode to. Functions, variables and whole instances are built with the shared helpers,
 * converted, and compared field by field or as a whole message. Hints have two routes to bytes,
 * conversion followed by encode_raw and direct encode_v1, and the tests hold the two to the same
 * output. Instances are moved into to_v1, so a test reads what it needs from the message
 * afterwards.
 */
#include <gtest/gtest.h>

#include <limits>

#include "instance_builders.h"
#include "vesk/to_v1.h"

namespace tovelin::vesk::to_v1_test {
namespace {

using namespace testing;

Coefficient coef(double v) { return *Coefficient::try_from(v); }

TEST(ToV1, Functions) {
    // An empty function is written as the constant 0.0, not as a function with nothing set.
    EXPECT_EQ(to_v1(Function()).function, (v1::Function{0.0}).function);
    EXPECT_EQ(to_v1(*Function::try_from(2.5)), v1::Function{2.5});

    v1::Function lin = to_v1(var(3, 2.0));
    // Stops the test before std::get, which throws when another alternative is held.
    ASSERT_EQ(lin.function.index(), 2u);
    EXPECT_EQ(std::get<v1::Linear>(lin.function), (v1::Linear{{v1::LinearTerm{3, 2.0}}, 0.0}));

    Linear only_constant;
    // The form follows the type that was built and not its degree: a constant held in a Linear
    // stays linear, with no terms and 4.0 as its constant.
    only_constant.add_term(LinearKey::constant(), coef(4));
    EXPECT_EQ(to_v1(Function(only_constant)), (v1::Function{v1::Linear{{}, 4.0}}));

    // Pair terms only: no linear part.
    v1::Function pairs = to_v1(var(1) * var(2));
    EXPECT_EQ(std::get<v1::Quadratic>(pairs.function), (v1::Quadratic{{1}, {2}, {1.0}, std::nullopt}));
    // Pair terms and a constant: a linear part holding only the constant.
    v1::Function with_constant = to_v1(var(2) * var(1) + *Function::try_from(-1.0));
    // The product is given as 2 times 1 and expected as row 1, column 2, so the smaller id comes
    // first.
    EXPECT_EQ(std::get<v1::Quadratic>(with_constant.function), (v1::Quadratic{{1}, {2}, {1.0}, v1::Linear{{}, -1.0}}));

    Polynomial poly;
    poly.add_term(PolynomialKey::constant(), coef(2));
    v1::Function p = to_v1(Function(poly));
    EXPECT_EQ(std::get<v1::Polynomial>(p.function), (v1::Polynomial{{v1::Monomial{{}, 2.0}}}));
    v1::Function cubic = to_v1(var(3) * var(1) * var(1));
    // A square has no exponent; the id is repeated instead, so the factors 3, 1, 1 become the
    // sorted list 1, 1, 3.
    EXPECT_EQ(std::get<v1::Polynomial>(cubic.function), (v1::Polynomial{{v1::Monomial{{1, 1, 3}, 1.0}}}));
}

TEST(ToV1, DecisionVariableKindsAndBounds) {
    const std::pair<Kind, int32_t> kinds[] = {{Kind::Continuous, 3}, {Kind::Integer, 2}, {Kind::Binary, 1},
                                              {Kind::SemiContinuous, 5}, {Kind::SemiInteger, 4}};
    for (auto [kind, number] : kinds) {
        auto v = DecisionVariable::create(VariableID(1), kind, Bound::unbounded(), std::nullopt, ATol(1e-6));
        ASSERT_TRUE(v.ok());
        v1::DecisionVariable m = to_v1(*v);
        EXPECT_EQ(m.kind, number) << kind_name(kind);
        ASSERT_TRUE(m.bound.has_value());
        // A binary variable is created from the same unbounded range, but here only the presence
        // of its bound is checked.
        if (kind != Kind::Binary) {
            EXPECT_EQ(m.bound->lower, -std::numeric_limits<double>::infinity());
            EXPECT_EQ(m.bound->upper, std::numeric_limits<double>::infinity());
        }
    }
    DecisionVariable x = binary(7);
    x.name = std::string(1, 'x');
    x.subscripts = {0};
    x.parameters.emplace("k", "v");
    v1::DecisionVariable m = to_v1(x);
    EXPECT_EQ(m.parameters, (v1::StringMap{{"k", "v"}}));
    EXPECT_FALSE(m.description.has_value());
    EXPECT_FALSE(m.substituted_value.has_value());
}

TEST(ToV1, InstancesListByIdAndAlwaysCarryHints) {
    ConstraintMap cons;
    // Ids go in unsorted, so the rising order expected from the message cannot come from
    // insertion.
    for (uint64_t id : {5, 2, 9}) {
        Constraint c = constraint(id, var(1));
        c.equality = id == 2 ? Equality::LessThanOrEqualToZero : Equality::EqualToZero;
        cons.emplace(ConstraintID(id), std::move(c));
    }
    NamedFunctionMap named;
    for (uint64_t id : {4, 1}) named.emplace(NamedFunctionID(id), NamedFunction{NamedFunctionID(id), Function(), {}, {}, {}, {}});
    auto built = InstanceBuilder()
                     .sense(Sense::Maximize)
                     .objective(Function())
                     .decision_variables(variables({5, 2, 9, 1}))
                     .constraints(std::move(cons))
                     .named_functions(std::move(named))
                     .build();
    ASSERT_TRUE(built.ok()) << built.error().text();
    v1::Instance m = to_v1(std::move(*built));
    std::vector<uint64_t> var_ids, con_ids, named_ids;
    for (const auto& v : m.decision_variables) var_ids.push_back(v.id);
    for (const auto& c : m.constraints) con_ids.push_back(c.id);
    for (const auto& f : m.named_functions) named_ids.push_back(f.id);
    EXPECT_EQ(var_ids, (std::vector<uint64_t>{1, 2, 5, 9}));
    EXPECT_EQ(con_ids, (std::vector<uint64_t>{2, 5, 9}));
    EXPECT_EQ(named_ids, (std::vector<uint64_t>{1, 4}));
    // Index 0 is constraint 2, the less-or-equal one, because the list is sorted by id; index 1 is
    // constraint 5, an equality.
    EXPECT_EQ(m.constraints[0].equality, 2);
    EXPECT_EQ(m.constraints[1].equality, 1);
    EXPECT_EQ(m.sense, 2);
    EXPECT_EQ(m.objective, v1::Function{0.0});
    EXPECT_EQ(m.constraint_hints, v1::ConstraintHints{});
    EXPECT_TRUE(m.decision_variable_dependency.empty());
    EXPECT_FALSE(m.parameters.has_value());
    EXPECT_EQ(m.format_version, 0u);
}

TEST(ToV1, SmallInstanceEncodesToKnownBytes) {
    auto built = InstanceBuilder()
                     .sense(Sense::Minimize)
                     .objective(var(0))
                     .decision_variables(variables({0}))
                     .constraints({})
                     .build();
    ASSERT_TRUE(built.ok());
    // The bytes are compared whole, so a change in field order or in what is left out fails here
    // even if the message would still decode.
    v1::Bytes bytes = to_v1(std::move(*built)).encode_to_vec();
    const uint8_t expected[] = {0x12, 0x0d, 0x10, 0x01, 0x1a, 0x09, 0x11, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0x1a, 0x0d,
                                0x12, 0x0b, 0x0a, 0x09, 0x11, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f, 0x28, 0x01, 0x3a, 0x00};
    EXPECT_EQ(bytes, v1::Bytes(std::begin(expected), std::end(expected)));
}

//! The bytes of the hints' v1 form, made from a copy of them.
v1::Bytes v1_bytes(const ConstraintHints& hints) {
    v1::Bytes out;
    ConstraintHints::to_v1(ConstraintHints(hints)).encode_raw(out);
    return out;
}

IdSet<VariableID> variable_run(uint64_t from, uint64_t count) {
    std::vector<uint64_t> ids(count);
    // Steps of two keep the list strictly rising, as from_sorted_unique needs: from 3 with count 4
    // gives 3, 5, 7, 9.
    for (uint64_t k = 0; k < count; ++k) ids[k] = from + 2 * k;
    return IdSet<VariableID>::from_sorted_unique(std::move(ids));
}

TEST(ToV1, HintsEncodeWhereTheyAreAsTheirV1Form) {
    ConstraintHints small;
    small.one_hot_constraints.push_back(OneHot{ConstraintID(7), {VariableID(3), VariableID(1)}});
    small.sos1_constraints.push_back(Sos1{ConstraintID(0), {}, {VariableID(300)}});
    // Long lists (many hints, one long set) are written in parts.
    ConstraintHints many;
    for (uint64_t k = 0; k < 20000; ++k) {
        // Set sizes cycle from 1 to 5: k = 7 gives 1 + 7 % 5 = 3 ids, namely 7, 9, 11.
        many.one_hot_constraints.push_back(OneHot{ConstraintID(k), variable_run(k, 1 + k % 5)});
    }
    many.sos1_constraints.push_back(
        Sos1{ConstraintID(1u << 20), {ConstraintID(2), ConstraintID(1u << 30)}, variable_run(1, 300000)});
    const ConstraintHints* cases[] = {&small, &many};
    for (const ConstraintHints* hints : cases) {
        // Kept to show that encoding in place leaves the hints as they were.
        const ConstraintHints before = *hints;
        // Starts with a byte already present, to show that encode_v1 appends and does not clear
        // the buffer.
        v1::Bytes out = {0xAB};
        hints->encode_v1(out);
        v1::Bytes expected = {0xAB};
        const v1::Bytes copied = v1_bytes(*hints);
        expected.insert(expected.end(), copied.begin(), copied.end());
        EXPECT_EQ(out, expected);
        EXPECT_EQ(*hints, before);
    }
    v1::Bytes none;
    ConstraintHints{}.encode_v1(none);
    EXPECT_TRUE(none.empty());
    // One-hot {7: 1, 3}, then SOS1 {binary 0 (left out), no big-M, 300}.
    v1::Bytes bytes;
    // The loop compares two routes that could change together; this fixed list ties the direct one
    // to known bytes.
    small.encode_v1(bytes);
    const uint8_t expected[] = {0x12, 0x06, 0x08, 0x07, 0x12, 0x02, 0x01, 0x03, 0x1a, 0x04, 0x1a, 0x02, 0xac, 0x02};
    EXPECT_EQ(bytes, v1::Bytes(std::begin(expected), std::end(expected)));
}

}  // namespace
}  // namespace tovelin::vesk::to_v1_test
