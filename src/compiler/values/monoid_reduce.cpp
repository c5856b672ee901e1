// compiler/values/monoid_reduce.cpp - reductions over collections.
#include "compiler/values/monoid_reduce.h"

#include "ast/overload_dict.h"
#include "compiler/values/fold_accumulator.h"
#include "compiler/values/value_collection.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {

// Reduces a collection operand to one function value in three steps: value_to_collection turns it
// into a plan, build_value_stream opens that plan, and fold_values pulls the elements through a
// callback. A neutral operand leaves before any of this as a term that records the operator. A
// failure to convert or to open is returned unchanged.
Result<EvalValue, CompilerError> eval_monoid_reduce(const ast::NumericFoldDict& dict, ast::OverloadedFoldOp op,
                                                    EvalValue operand) {
    if (const auto* n = operand.get_if<EvalValue::Neutral>()) {
        return EvalValue(EvalValue::Neutral{
            NeutralTerm{NeutralTerm::NumericFold{std::make_shared<const NeutralTerm>(n->term), op}}});
    }
    auto plan = value_to_collection(dict.set_dict, std::move(operand));
    if (!plan.ok()) return Err(std::move(plan).error());
    if (const auto* nested = std::get_if<ast::MonoidDict::TensorLike>(&dict.monoid_dict.dict)) {
        not_yet_implemented(nested->spec.is_jagged()
                                ? "monoid reducer for nested jagged array not implemented yet"
                                : "monoid reducer for nested tensor not implemented yet");
    }
    auto stream = build_value_stream(*plan);
    if (!stream.ok()) return Err(std::move(stream).error());
    // The lambda hands over one element per call, so no list is gathered here first.
    return fold_values(op, [&] { return (*stream)->next(); });
}

}  // namespace tovelin::compiler
