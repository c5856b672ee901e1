// compiler/values/family_constraints.cpp - instance constraints of a constraint family, one per element.
#include "compiler/values/family_constraints.h"

#include "ast/conversion_error.h"
#include "vesk/function.h"

namespace tovelin::compiler {

Result<vesk::Constraint, CompilerError> build_family_constraint(const std::string& name, FamilyElementId id,
                                                                FamilyElement element) {
    auto [inequality, term] = comparison_normal_form(element.sense, std::move(element.lhs), std::move(element.rhs));
    auto function = term.to_vesk_function();
    if (!function) return Err(compiler_error(std::move(function).error()));
    vesk::Constraint c;
    c.id = id.id;
    c.equality = inequality ? vesk::Equality::LessThanOrEqualToZero : vesk::Equality::EqualToZero;
    c.function = std::move(function).value();
    c.name = name;
    c.subscripts = std::move(id.subscripts);
    for (size_t i = 0; i < element.bound_values.size(); ++i) {
        std::string json;
        model::serialize_value_json(element.bound_values[i], json);
        c.parameters.emplace("forall." + std::to_string(i), std::move(json));
    }
    c.description = std::move(element.description);
    return c;
}

Result<std::vector<vesk::Constraint>, CompilerError> build_family_constraints(const std::string& name,
                                                                             std::vector<FamilyElementId> ids,
                                                                             std::vector<FamilyElement> elements) {
    std::vector<vesk::Constraint> out;
    size_t n = std::min(ids.size(), elements.size());
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        TOVELIN_TRY_ASSIGN(vesk::Constraint c, build_family_constraint(name, std::move(ids[i]), std::move(elements[i])));
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace tovelin::compiler
