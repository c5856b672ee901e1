#include "compiler/compile/instance_bytes.h"

#include <gtest/gtest.h>

#include "vesk/instance.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler::instance_bytes_test {
namespace {

vesk::Function linear(std::vector<std::pair<uint64_t, double>> terms, double constant) {
    vesk::Linear map;
    for (auto [id, c] : terms) map.add_term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::unchecked(c));
    if (constant != 0.0) map.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(constant));
    return vesk::Function(std::move(map));
}

vesk::DecisionVariable variable(uint64_t id) {
    vesk::DecisionVariable v =
        vesk::DecisionVariable::create(vesk::VariableID(id), vesk::Kind::Integer, vesk::Bound::unchecked(-1.5, 7.5),
                                       std::nullopt, vesk::ATol(vesk::ATol::kFallback))
            .value();
    v.name = "x";
    v.subscripts = {static_cast<int64_t>(id), 300};
    if (id % 2) v.description = "odd";
    return v;
}

//! Constraint `k` of a case, without id and subscripts.
vesk::Constraint constraint_body(uint64_t k) {
    vesk::Constraint c;
    c.equality = k % 2 ? vesk::Equality::EqualToZero : vesk::Equality::LessThanOrEqualToZero;
    c.function = linear({{k % 3, 2.0}, {2, -1.0}}, k % 2 ? 0.0 : -3.25);
    c.name = "cap";
    c.parameters = {{"forall.0", std::to_string(k)}, {"forall.1", "\"a\""}};
    if (k == 1) c.description = "the first";
    return c;
}

TEST(InstanceBytesWriter, WritesTheEncodingOfTheSameInstance) {
    struct Case {
        const char* name;
        std::vector<uint64_t> ids;  // constraint ids in the order the constraints come
        size_t chunk_bytes;
    };
    const Case cases[] = {
        {"ascending, one chunk", {0, 1, 2, 3}, size_t{16} << 20},
        {"ascending, a chunk per record", {0, 1, 2, 3}, 1},
        {"ascending, records sharing chunks", {0, 1, 2, 3, 4, 5, 6}, 120},
        {"out of order", {5, 0, 3, 1}, 120},
        {"an id given again keeps its last constraint", {2, 0, 2, 1}, 1},
        {"no constraints", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceBytesWriter writer(c.chunk_bytes);
        vesk::DecisionVariableMap variables;
        vesk::ConstraintMap constraints;
        vesk::v1::InstanceDescription description;
        description.description = "demo";
        writer.set_description(description);
        for (uint64_t id = 0; id < 3; ++id) {
            variables.emplace(vesk::VariableID(id), variable(id));
            writer.add_variable(variable(id));
        }
        writer.set_objective(linear({{0, 1.0}, {1, 0.5}}, 4.0));
        for (size_t k = 0; k < c.ids.size(); ++k) {
            const std::vector<int64_t> subscripts = {static_cast<int64_t>(k), 7};
            writer.define_constraint(writer.add_constraint_body(constraint_body(k)), c.ids[k], subscripts);
            vesk::Constraint full = constraint_body(k);
            full.id = vesk::ConstraintID(c.ids[k]);
            full.subscripts = subscripts;
            constraints.insert_or_assign(full.id, std::move(full));
        }
        vesk::NamedFunction named{vesk::NamedFunctionID(0), linear({{2, 3.0}}, 0.0), "cost", {1}, {}, std::nullopt};
        vesk::NamedFunctionMap named_functions;
        named_functions.emplace(named.id, named);

        vesk::v1::Instance tail;
        tail.sense = static_cast<int32_t>(vesk::Sense::Maximize) + 1;
        tail.constraint_hints = vesk::ConstraintHints::to_v1({});
        tail.named_functions.push_back(vesk::to_v1(named));
        const vesk::v1::Bytes written = writer.finish(tail);

        auto built = vesk::InstanceBuilder()
                         .sense(vesk::Sense::Maximize)
                         .objective(linear({{0, 1.0}, {1, 0.5}}, 4.0))
                         .decision_variables(std::move(variables))
                         .constraints(std::move(constraints))
                         .named_functions(std::move(named_functions))
                         .build();
        ASSERT_TRUE(built.ok());
        vesk::Instance instance = std::move(built).value();
        instance.description = description;
        EXPECT_EQ(written, vesk::to_v1(std::move(instance)).encode_to_vec());
    }
}

TEST(InstanceBytesWriter, RowsAreWrittenAsTheirConstraints) {
    vesk::Quadratic square;
    square.add_term(vesk::QuadraticKey::pair(vesk::VariableID(1), vesk::VariableID(1)), vesk::Coefficient::unchecked(2.0));
    square.add_term(vesk::QuadraticKey::constant(), vesk::Coefficient::unchecked(1.0));
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    Parameters many;
    for (int k : {0, 1, 10, 11, 2}) many.emplace_back("forall." + std::to_string(k), std::to_string(k));
    struct Case {
        const char* name;
        vesk::Function function;
        Parameters parameters;
        std::optional<std::string> description;
    };
    const Case cases[] = {
        {"zero", vesk::Function(), {}, std::nullopt},
        {"a constant", vesk::Function(vesk::Coefficient::unchecked(-2.5)), {{"forall.0", "3"}}, std::nullopt},
        {"linear with variable 0 and a constant", linear({{0, 1.0}, {7, -0.5}}, 4.0), {{"forall.0", "\"a\""}}, "described"},
        {"linear without a constant", linear({{300, 2.0}}, 0.0), many, std::nullopt},
        {"an empty parameter value and description", linear({{1, 1.0}}, 1.0), {{"forall.0", ""}}, ""},
        {"quadratic", vesk::Function(std::move(square)), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (vesk::Equality equality : {vesk::Equality::EqualToZero, vesk::Equality::LessThanOrEqualToZero}) {
            vesk::Constraint k;
            k.equality = equality;
            k.function = c.function;
            k.name = "row";
            for (const auto& [key, value] : c.parameters) k.parameters.emplace(key, value);
            k.description = c.description;
            InstanceBytesWriter by_body, by_row;
            by_body.define_constraint(by_body.add_constraint_body(k), 3, std::vector<int64_t>{1, 2});
            by_row.define_constraint(by_row.add_constraint_row(equality, c.function, c.parameters, "row", c.description), 3,
                                     std::vector<int64_t>{1, 2});
            vesk::v1::Instance tail;
            EXPECT_EQ(by_row.finish(tail), by_body.finish(tail));
        }
    }
}

}  // namespace
}  // namespace tovelin::compiler::instance_bytes_test
