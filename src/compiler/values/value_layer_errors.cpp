// compiler/values/value_layer_errors.cpp - lifted errors, derived-constraint descriptions, tensor arguments.
#include "compiler/values/value_layer_errors.h"

#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

CompilerError wrap_tensor_error(model::DelayedArrayError error) { return compiler_error(std::move(error)); }

CompilerError wrap_type_error(typing::TypeErrorMessage error) { return compiler_error(std::move(error)); }

CompilerError wrap_constraint_namespace_error(ConstraintNamespaceError error) {
    return compiler_error(std::move(error));
}

std::string derived_constraint_description(const DerivedConstraintSource& source) {
    using S = DerivedConstraintSource;
    if (const auto* h = std::get_if<S::DuplicatedOneHotVariables>(&source.source)) {
        return "derived one-hot constraint for decision variable " + std::to_string(h->dec_var_id) +
               " (from constraint " + std::to_string(h->constraint_id) + ")";
    }
    if (const auto* s = std::get_if<S::DuplicatedSOS1Variables>(&source.source)) {
        std::string ids;
        for (size_t i = 0; i < s->constraint_ids.size(); ++i) {
            if (i) ids += ", ";
            ids += std::to_string(s->constraint_ids[i]);
        }
        return "derived SOS1 constraint for decision variable " + std::to_string(s->dec_var_id) +
               " (from constraints " + ids + ")";
    }
    return "derived constraint from " + std::get<S::Other>(source.source).source;
}

Result<model::DelayedArray<TermElement>, CompilerError> expect_tensor_argument(EvalValue evaluated) {
    std::string kind = evaluated.kind_name();
    auto tensor = into_tensor(std::move(evaluated));
    if (!tensor) {
        return Err(wrap_type_error(typing::te::Impossible{"Inconsistent types! Expected a tensor, but got " + kind}));
    }
    model::Shape shape = tensor->shape();
    return model::DelayedArray<TermElement>(
        std::move(shape), model::make_producer<TermElement>([inner = tensor->producer()](model::Index i) {
            return into_function_term(inner->produce(i));
        }));
}

}  // namespace tovelin::compiler
