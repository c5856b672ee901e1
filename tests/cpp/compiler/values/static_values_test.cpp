/*
 * Checks the conversion of static parameter values into evaluator values. Scalars and lists are
 * compared by debug text, and arrays by counting how often their source elements are read.
 */
#include "compiler/values/static_values.h"

#include <gtest/gtest.h>

#include "compiler/values/value_debug.h"

namespace tovelin::compiler::static_values_test {
namespace {

TEST(StaticValues, ConvertToEvaluatorValues) {
    using PV = model::ParameterValue;
    // Lists become tuples at each depth, so the inner one-element list turns into a tuple and not
    // a bare number.
    const struct {
        PV value;
        const char* debug;
    } cases[] = {
        {PV{model::Number::floating(2.5)}, "Constant(Float(2.5))"},
        {PV{false}, "Bool(false)"},
        {PV{PV::List{PV{std::string("a")}, PV{PV::List{PV{model::Number::integer(1)}}}}},
         "Tuple(Tuple([String(\"a\"), Tuple(Tuple([Constant(Integer(1))]))]))"},
    };
    for (const auto& c : cases) EXPECT_EQ(value_debug(static_to_eval_value(c.value)), c.debug);
}

TEST(StaticValues, ArrayElementsAreConvertedWhenRead) {
    // The counter is shared because the producer holds its own copy of the pointer inside the
    // array.
    auto reads = std::make_shared<int>(0);
    model::DelayedArray<model::ParameterValue> a(model::Shape{3}, model::make_producer<model::ParameterValue>(
                                                                      [reads](model::Index i) {
                                                                          ++*reads;
                                                                          return model::ParameterValue{
                                                                              model::Number::integer(int64_t(i[0]))};
                                                                      }));
    EvalValue v = static_to_eval_value(model::ParameterValue{a});
    // Converting the array must not touch its elements.
    EXPECT_EQ(*reads, 0);
    model::IndexBuf two{2};
    EXPECT_EQ(value_debug(v.get_if<EvalValue::Tensor>()->array.produce(two)), "Constant(Integer(2))");
    v.get_if<EvalValue::Tensor>()->array.produce(two);
    // Reading the same index twice reaches the source twice, so the converted array caches
    // nothing.
    EXPECT_EQ(*reads, 2);
}

}  // namespace
}  // namespace tovelin::compiler::static_values_test
