// typing/overload/binary_logical.cpp - the overloads of the binary logical operators.
#include "typing/overload/binary_logical.h"

#include "typing/subtyping.h"

namespace tovelin::typing::overload {

std::optional<std::pair<Type, ast::BinaryLogicalDict>> binary_logical_instance(const Type& lhs, const Type& rhs,
                                                                                ast::BinaryLogicalOp op) {
    if (lhs.get_if<Type::Bool>() && rhs.get_if<Type::Bool>()) {
        return std::pair{Type(Type::Bool{}), ast::BinaryLogicalDict{ast::BinaryLogicalDict::Bool{}}};
    }
    const auto* sl = lhs.get_if<Type::Stream>();
    const auto* sr = rhs.get_if<Type::Stream>();
    if (!sl || !sr) return std::nullopt;
    const bool intersect = op == ast::BinaryLogicalOp::And || op == ast::BinaryLogicalOp::Diff;
    std::optional<TypeBox> element =
        intersect ? meet_boxed(sl->element, sr->element) : join_boxed(sl->element, sr->element);
    if (!element) return std::nullopt;
    return std::pair{Type(Type::Stream{std::move(*element)}), ast::BinaryLogicalDict{ast::BinaryLogicalDict::Stream{}}};
}

}  // namespace tovelin::typing::overload
