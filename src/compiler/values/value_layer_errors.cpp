// compiler/values/value_layer_errors.cpp - lifted errors, tensor arguments.
#include "compiler/values/value_layer_errors.h"

#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

CompilerError wrap_tensor_error(model::DelayedArrayError error) { return compiler_error(std::move(error)); }

CompilerError wrap_type_error(typing::TypeErrorMessage error) { return compiler_error(std::move(error)); }

CompilerError wrap_constraint_namespace_error(ConstraintNamespaceError error) {
    return compiler_error(std::move(error));
}

Result<model::DelayedArray<TermElement>, CompilerError> expect_tensor_argument(EvalValue evaluated) {
    // The kind name is taken before `evaluated` is moved into the conversion, because the error
    // message needs it afterwards.
    std::string kind = evaluated.kind_name();
    auto tensor = into_tensor(std::move(evaluated));
    if (!tensor) {
        return Err(wrap_type_error(typing::te::Impossible{"Inconsistent types! Expected a tensor, but got " + kind}));
    }
    model::Shape shape = tensor->shape();
    // Success here says only that the value is a tensor. The lambda owns its copy of the producer
    // handle, so it does not depend on the local `tensor`, and it converts an element each time
    // one is produced; a bad element shows up then.
    return model::DelayedArray<TermElement>(
        std::move(shape), model::make_producer<TermElement>([inner = tensor->producer()](model::Index i) {
            return into_function_term(inner->produce(i));
        }));
}

}  // namespace tovelin::compiler
