// Lifted errors of inner layers and the tensor argument check.
#include "compiler/values/value_layer_errors.h"

#include <gtest/gtest.h>

namespace tovelin::compiler::value_layer_errors_test {
namespace {

TEST(ValueLayerErrors, LiftedErrorsKeepTheirCodeAndText) {
    // A scalar shape against a vector of length 3: the message prints them as `[]` and `[3]`.
    CompilerError t = wrap_tensor_error(model::DelayedArrayError{model::DelayedArrayError::ShapeMismatch{{}, {3}}});
    EXPECT_EQ(t.error().variant_name(), "TensorError");
    EXPECT_EQ(t.error().message(),
              "Array shape mismatch between `[]` and `[3]`.\n\nBoth operands of an elementwise operation or comparison "
              "must have the same shape.");
    // Wrapping adds no frame of its own, so the stack is still empty for a caller to fill.
    EXPECT_TRUE(t.call_stack().empty());
    CompilerError ty = wrap_type_error(typing::te::Impossible{"x"});
    EXPECT_EQ(ty.error().variant_name(), "TypeError");
    EXPECT_EQ(ty.error().code().text(), "E-TE0022");
    EXPECT_EQ(ty.error().message(), "Internal error: x.");
    // The unwrapped error is kept so that the lifted code and message are compared with its own,
    // not with a fixed text that would have to follow each rewording.
    const ConstraintNamespaceError unknown{ConstraintNamespaceError::UnknownName{"c"}};
    CompilerError cn = wrap_constraint_namespace_error(unknown);
    EXPECT_EQ(cn.error().variant_name(), "ConstraintNamespaceError");
    EXPECT_EQ(cn.error().code().text(), unknown.code().text());
    EXPECT_EQ(cn.error().message(), unknown.message());
    EXPECT_TRUE(cn.call_stack().empty());
}

TEST(ValueLayerErrors, TensorArgument) {
    auto wrong = expect_tensor_argument(EvalValue::integer(1));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().error().message(), "Internal error: Inconsistent types! Expected a tensor, but got integer.");
    EXPECT_EQ(wrong.error().error().variant_name(), "TypeError");

    // One error value serves twice: as an element of a tensor, where its own message comes
    // through, and in place of the tensor, where a type error is reported instead.
    auto boom = EvalValue::Error{std::make_shared<const CompilerError>(compiler_error(ce::Impossible{"boom"}))};
    // The check succeeds although two elements can't be converted, because it looks at the outer
    // value. Elements are converted when produced: index 0 turns into a constant and index 1 stays
    // a variable, while index 2 and index 3 each report their own failure.
    auto tensor = expect_tensor_argument(EvalValue::Tensor{
        ValueTensor::from_vec({EvalValue::integer(2), EvalValue::Function{FunctionTerm::variable(4)}, EvalValue::Bool{true}, boom})});
    ASSERT_TRUE(tensor);
    EXPECT_EQ(tensor->produce(std::vector<uint64_t>{0})->debug(), "Constant(Integer(2))");
    EXPECT_EQ(tensor->produce(std::vector<uint64_t>{1})->debug(), "DecVar(4)");
    EXPECT_EQ(tensor->produce(std::vector<uint64_t>{2}).error().error().message(),
              "Could not convert value from boolean to arithmetic function");
    EXPECT_EQ(tensor->produce(std::vector<uint64_t>{3}).error().error().message(), "Internal error: boom.");
    // An Error value where the tensor should be is the same type error.
    EXPECT_EQ(expect_tensor_argument(boom).error().error().message(),
              "Internal error: Inconsistent types! Expected a tensor, but got error.");
}

}  // namespace
}  // namespace tovelin::compiler::value_layer_errors_test
