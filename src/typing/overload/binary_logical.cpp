// typing/overload/binary_logical.cpp - the overloads of the binary logical operators.
#include "typing/overload/binary_logical.h"

#include "typing/subtyping.h"

namespace tovelin::typing::overload {

// Matches the two operand types by shape alone, without normalising them, and leaves the wording
// of a failure to resolve_binary_logical.
std::optional<std::pair<TType, ast::BinaryLogicalDict>> binary_logical_instance(const TType& lhs, const TType& rhs,
                                                                                ast::BinaryLogicalOp op) {
    if (lhs.get_if<TType::Bool>() && rhs.get_if<TType::Bool>()) {
        return std::pair{TType(TType::Bool{}), ast::BinaryLogicalDict{ast::BinaryLogicalDict::Bool{}}};
    }
    const auto* sl = lhs.get_if<TType::Stream>();
    const auto* sr = rhs.get_if<TType::Stream>();
    if (!sl || !sr) return std::nullopt;
    const bool intersect = op == ast::BinaryLogicalOp::And || op == ast::BinaryLogicalOp::Diff;
    std::optional<TTypeBox> element =
        intersect ? meet_boxed(sl->element, sr->element) : join_boxed(sl->element, sr->element);
    // Elements without a meet or join give the same empty answer as operands of the wrong shape;
    // resolve_binary_logical looks at the operands again to tell the two apart.
    if (!element) return std::nullopt;
    return std::pair{TType(TType::Stream{std::move(*element)}), ast::BinaryLogicalDict{ast::BinaryLogicalDict::Stream{}}};
}

}  // namespace tovelin::typing::overload
