// compiler/values/value_collection.cpp - collection operands as stream plans.
#include "compiler/values/value_collection.h"

#include "ast/overload_dict.h"
#include "common/visit.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

using Plan = StreamPlan::Base;

// Chains two conversions, value to number and number to natural, before building the plan. A
// Constant 4 becomes the range 0..4, and so does the float 4.0; 0 gives 0..0. A negative number or
// 2.5 fails in to_usize, whose ConversionError has to be wrapped by conversion_failure, while
// into_operand already reports a CompilerError.
Result<StreamPlan, CompilerError> natural_range(EvalValue operand) {
    auto n = into_operand(std::move(operand));
    if (!n.ok()) return Err(std::move(n).error());
    auto end = to_usize(*n);
    if (!end.ok()) return Err(conversion_failure(std::move(end).error()));
    return StreamPlan(Plan::Range{0, *end});
}

}  // namespace

// The recorded instance picks the branch, not the kind of the value, so an operand that does not
// match it comes back as the conversion error of that branch. The lambdas capture operand by
// reference and move from it, which works because std::visit runs a single one.
Result<StreamPlan, CompilerError> value_to_collection(const ast::ToStreamDict& how, EvalValue operand) {
    using D = ast::ToStreamDict;
    using R = Result<StreamPlan, CompilerError>;
    return std::visit(
        Overloaded{
            [&operand](const D::Stream&) -> R {
                auto plan = into_stream(std::move(operand));
                if (!plan.ok()) return Err(std::move(plan).error());
                // Two dereferences: one opens the Result, the other the shared pointer to a const
                // plan.
                return StreamPlan(**plan);
            },
            [&operand]<typename T>(const T&) -> R requires OneOf<T, D::FromNatural, D::RangeNat> {
                return natural_range(std::move(operand));
            },
            [&operand](const D::TensorLike& d) -> R {
                if (d.spec.is_jagged()) {
                    auto jagged = into_jagged_array(std::move(operand));
                    if (!jagged.ok()) return Err(std::move(jagged).error());
                    return StreamPlan(Plan::Jagged{std::move(jagged).value()});
                }
                auto tensor = into_tensor(std::move(operand));
                if (!tensor.ok()) return Err(std::move(tensor).error());
                return StreamPlan(Plan::Tensor{std::move(tensor).value()});
            },
            [&operand](const D::Product& d) -> R {
                auto items = into_tuple(std::move(operand));
                if (!items.ok()) return Err(std::move(items).error());
                // The loop below pairs items with instances by index, so unequal counts must stop
                // here. This is thrown rather than returned, as a broken internal rule and not a
                // user error.
                if (items->size() != d.component_dicts.size()) {
                    throw InternalError("internal error: a product's components and their stream instances differ in number");
                }
                std::vector<Plan> components;
                components.reserve(items->size());
                for (size_t i = 0; i < items->size(); ++i) {
                    // Recursion lets a component be a product itself. The first component that
                    // fails ends the whole conversion with its error.
                    auto c = value_to_collection(d.component_dicts[i], std::move((*items)[i]));
                    if (!c.ok()) return Err(std::move(c).error());
                    components.push_back(std::move(c).value());
                }
                return StreamPlan(Plan::Product{std::move(components)});
            },
            [&operand](const D::Dict&) -> R {
                auto dict = into_dict(std::move(operand));
                if (!dict.ok()) return Err(std::move(dict).error());
                return StreamPlan(Plan::Tensor{dict_values_view(*dict)});
            },
        },
        how.dict);
}

}  // namespace tovelin::compiler
