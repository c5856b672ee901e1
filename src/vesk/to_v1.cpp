// vesk/to_v1.cpp - the instance model as v1 messages.
#include "vesk/to_v1.h"

namespace tovelin::vesk {
namespace {

// Builds v1 messages from the bottom up, one overload per model type. The Instance overload walks
// the model's maps and passes their entries to the overloads for variables, constraints and named
// functions; those convert their own function and parameters, and a function picks the overload
// for its kind. Arguments are taken by value, so a caller that wants no copy must pass with
// std::move. No state is shared between calls, and the encoder later reads the finished messages.
v1::StringMap to_v1(std::map<std::string, std::string> map) {
    v1::StringMap out;
    out.reserve(map.size());
    while (!map.empty()) {
        // Extracting the node gives a mutable key that can be moved out; iterating the map would
        // expose it as const and force a copy. Taking begin() each time keeps ascending key order.
        auto node = map.extract(map.begin());
        out.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    return out;
}

}  // namespace

// A kind at index 0 yields 3 and one at index 3 yields 5. The lookup has no range check, so a new
// or reordered kind needs the table changed with it.
int32_t kind_to_v1(Kind kind) {
    // Indexed by the model kind's declaration order.
    static constexpr int32_t kTable[] = {3, 2, 1, 5, 4};
    return kTable[static_cast<size_t>(kind)];
}

// Splits the constant from the variable terms: 3*x7 + 5 gives one term {7, 3} and constant 5.
// Without a constant key, the field keeps its default.
v1::Linear to_v1(Linear terms) {
    v1::Linear out;
    out.terms.reserve(terms.size());
    for (const auto& [key, c] : terms) {
        if (key.is_constant()) {
            out.constant = c.value();
        } else {
            out.terms.push_back(v1::LinearTerm{key.id.value, c.value()});
        }
    }
    return out;
}

// Pairs fill three parallel lists, where index i of rows, columns and values describes one term,
// so the three pushes must stay together. For 2*x1*x2 + 4*x3 + 5 the lists are {1}, {2}, {2}, and
// linear holds {3, 4} with constant 5.
v1::Quadratic to_v1(Quadratic terms) {
    v1::Quadratic out;
    out.rows.reserve(terms.size());
    out.columns.reserve(terms.size());
    out.values.reserve(terms.size());
    for (const auto& [key, c] : terms) {
        switch (key.tag) {
            case QuadraticKey::Tag::Pair:
                out.rows.push_back(key.first.value);
                out.columns.push_back(key.second.value);
                out.values.push_back(c.value());
                break;
            case QuadraticKey::Tag::Variable:
                // Created on first need by either lower-degree case, because the encoder writes a
                // linear part whenever one is present, even an empty one.
                if (!out.linear) out.linear.emplace();
                out.linear->terms.push_back(v1::LinearTerm{key.first.value, c.value()});
                break;
            case QuadraticKey::Tag::Constant:
                if (!out.linear) out.linear.emplace();
                out.linear->constant = c.value();
                break;
        }
    }
    return out;
}

v1::Polynomial to_v1(Polynomial terms) {
    v1::Polynomial out;
    out.terms.reserve(terms.size());
    for (const auto& [key, c] : terms) {
        v1::Monomial m;
        m.ids.reserve(key.ids().size());
        for (VariableID id : key.ids()) m.ids.push_back(id.value);
        m.coefficient = c.value();
        out.terms.push_back(std::move(m));
    }
    return out;
}

v1::Function to_v1(Function f) {
    v1::Function out;
    switch (f.kind()) {
        // Set explicitly because the encoder writes a chosen 0.0 but emits nothing for an unset
        // choice.
        case Function::Kind::Zero: out.function = 0.0; break;
        case Function::Kind::Constant: out.function = std::get<Coefficient>(f.variant()).value(); break;
        case Function::Kind::Linear: out.function = to_v1(std::move(std::get<Linear>(f.variant()))); break;
        case Function::Kind::Quadratic: out.function = to_v1(std::move(std::get<Quadratic>(f.variant()))); break;
        case Function::Kind::Polynomial: out.function = to_v1(std::move(std::get<Polynomial>(f.variant()))); break;
    }
    return out;
}

v1::DecisionVariable to_v1(DecisionVariable v) {
    v1::DecisionVariable out;
    out.id = v.id.value;
    out.kind = kind_to_v1(v.kind);
    // Set for any variable; a bound of 0 to 0 still encodes, as an empty nested message.
    out.bound = v1::Bound{v.bound.lower(), v.bound.upper()};
    out.name = std::move(v.name);
    out.subscripts = std::move(v.subscripts);
    out.parameters = to_v1(std::move(v.parameters));
    out.description = std::move(v.description);
    out.substituted_value = v.substituted_value;
    return out;
}

v1::Constraint to_v1(Constraint c) {
    v1::Constraint out;
    out.id = c.id.value;
    // Shifts the enum by one, so model value 0 becomes 1; the encoder leaves out an enum field
    // that is 0.
    out.equality = static_cast<int32_t>(c.equality) + 1;
    out.function = to_v1(std::move(c.function));
    out.parameters = to_v1(std::move(c.parameters));
    out.name = std::move(c.name);
    out.description = std::move(c.description);
    out.subscripts = std::move(c.subscripts);
    return out;
}

v1::NamedFunction to_v1(NamedFunction f) {
    v1::NamedFunction out;
    out.id = f.id.value;
    out.function = to_v1(std::move(f.function));
    out.subscripts = std::move(f.subscripts);
    out.parameters = to_v1(std::move(f.parameters));
    out.name = std::move(f.name);
    out.description = std::move(f.description);
    return out;
}

v1::RemovedConstraint to_v1(RemovedConstraint r) {
    v1::RemovedConstraint out;
    out.constraint = to_v1(std::move(r.constraint));
    out.removed_reason = std::move(r.removed_reason);
    out.removed_reason_parameters = to_v1(std::move(r.removed_reason_parameters));
    return out;
}

v1::Instance to_v1(Instance instance) {
    v1::Instance out;
    out.description = std::move(instance.description);
    out.decision_variables.reserve(instance.decision_variables.size());
    // The message takes its id from the variable itself, not from the map key, so the two must
    // agree.
    for (auto& [id, v] : instance.decision_variables) out.decision_variables.push_back(to_v1(std::move(v)));
    out.objective = to_v1(std::move(instance.objective));
    out.constraints.reserve(instance.constraints.size());
    for (auto& [id, c] : instance.constraints) out.constraints.push_back(to_v1(std::move(c)));
    out.sense = static_cast<int32_t>(instance.sense) + 1;
    out.parameters = std::move(instance.parameters);
    out.constraint_hints = ConstraintHints::to_v1(std::move(instance.constraint_hints));
    out.removed_constraints.reserve(instance.removed_constraints.size());
    for (auto& [id, r] : instance.removed_constraints) out.removed_constraints.push_back(to_v1(std::move(r)));
    out.decision_variable_dependency.reserve(instance.decision_variable_dependency.size());
    // A function carries no id of its own, so here the map key is stored beside it.
    for (auto& [id, f] : instance.decision_variable_dependency)
        out.decision_variable_dependency.emplace_back(id.value, to_v1(std::move(f)));
    out.named_functions.reserve(instance.named_functions.size());
    for (auto& [id, f] : instance.named_functions) out.named_functions.push_back(to_v1(std::move(f)));
    // The encoder omits this field at 0, so it adds no bytes.
    out.format_version = 0;
    return out;
}

}  // namespace tovelin::vesk
