// compiler/values/stream_plan.cpp - the evaluator's traits of the model's streams.
#include "compiler/values/stream_plan.h"

#include "ast/overload_dict.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_equality.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

// Supplies the evaluator's hooks for the model's generic stream and the single instantiation that
// matches the extern declaration in the header. The generic code calls the traits to hash,
// compare, test and convert values; errors cross between CompilerError and Error elements through
// take_error and from_error. StreamPlan wraps such a stream as a value, and build_value_stream
// opens it for reading.
template class tovelin::model::EvalStream<tovelin::compiler::EvalStreamTraits>;

namespace tovelin::compiler {

// Must agree with Eq: values that compare equal need equal hashes, or hashed lookups miss them.
size_t EvalStreamTraits::Hash::operator()(const EvalValue& v) const { return value_hash(v); }
bool EvalStreamTraits::Eq::operator()(const EvalValue& a, const EvalValue& b) const { return values_equal(a, b); }

CompilerError EvalStreamTraits::take_error(EvalValue&& v) {
    const auto* e = v.get_if<EvalValue::Error>();
    // Callers check is_error first; any other value here is an internal error.
    if (!e) throw InternalError("internal error: expected an error element");
    return carried_error(*e);
}

EvalValue EvalStreamTraits::from_error(CompilerError e) { return error_value(std::move(e)); }

Result<bool, CompilerError> EvalStreamTraits::to_bool(EvalValue v) {
    if (const auto* b = v.get_if<EvalValue::Bool>()) return b->value;
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(carried_error(*e));
    // Only a concrete Bool has a truth value, so a neutral value ends here too.
    return Err(could_not_convert(v.kind_name(), "Bool"));
}

Result<model::EvalStream<EvalStreamTraits>, CompilerError> EvalStreamTraits::to_stream(const ToStream& how,
                                                                                      EvalValue v) {
    auto plan = value_to_collection(*how, std::move(v));
    if (!plan.ok()) return Err(std::move(plan).error());
    // Keeps just the base part of the plan, which loses nothing because StreamPlan adds no data of
    // its own.
    return static_cast<model::EvalStream<EvalStreamTraits>>(std::move(plan).value());
}

EvalValue StreamPlan::into_value() && {
    // The plan is moved into shared constant storage, so the object it was called on is used up.
    return EvalValue::Stream{std::make_shared<const StreamPlan>(std::move(*this))};
}

Result<ValueStreamPtr, CompilerError> build_value_stream(const StreamPlan& plan) { return plan.into_iter(); }

Result<std::vector<FunctionTerm>, CompilerError> collect_function_terms(ValueStream& stream) {
    std::vector<FunctionTerm> terms;
    // An empty result from next marks the end. Error elements are not filtered here;
    // into_function_term turns them into the failure, and the terms gathered so far are dropped.
    while (auto v = stream.next()) {
        auto term = into_function_term(std::move(*v));
        if (!term.ok()) return Err(std::move(term).error());
        terms.push_back(std::move(term).value());
    }
    return terms;
}

}  // namespace tovelin::compiler
