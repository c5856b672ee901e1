// typing/overload/logical.cpp - the binary logical resolver with its errors.
#include <string>

#include "typing/overload/binary_logical.h"
#include "typing/overload/resolvers.h"

namespace tovelin::typing::overload {

// Takes the instance from binary_logical_instance and, when there is none, works out from the
// operand shapes which error to report.
Resolution<ast::BinaryLogicalDict> resolve_binary_logical(const TType& lhs, const TType& rhs, ast::BinaryLogicalOp op,
                                                          const ast::SourceSpan& loc) {
    if (auto instance = binary_logical_instance(lhs, rhs, op)) return std::move(*instance);
    const auto* sl = lhs.get_if<TType::Stream>();
    const auto* sr = rhs.get_if<TType::Stream>();
    // Two streams can only have failed for want of a meet or join, so the error names their
    // element types and not the streams.
    if (sl && sr) {
        return Err(TypeError(TypeErrorMessage(te::IncompatibleTypes{sl->element->inner, sr->element->inner, loc})));
    }
    return Err(TypeError(TypeErrorMessage(
        te::BinaryInstanceNotFound{"logical operator " + std::string(ast::op_text(op)), lhs, rhs, loc})));
}

}  // namespace tovelin::typing::overload
