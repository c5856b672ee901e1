// zarnic/core/primitive.h - primitives as the type checker sees them.
//
// A primitive is a built-in function of values (`+`, `<`, `to-string`, ...).
// One name may have several implementations, one per signature; each
// registration keeps, per call context, the id of the external function through
// which rules call it, and the type checker chooses among the implementations
// by the sorts of a call and its context.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/source_span.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::core {

class AtomTyping;

//! Where a primitive call sits: the query or the actions of a seminaive rule
//! (Pure, Write), of any other rule or one-off query (Read, Full).
enum class PrimitiveContext : uint8_t { Pure = 0, Write = 1, Read = 2, Full = 3 };
inline constexpr size_t primitive_context_count = 4;

//! "Pure", "Write", "Read" or "Full".
std::string_view context_name(PrimitiveContext ctx);

class Primitive {
public:
    virtual ~Primitive() = default;

    //! The primitive's name; implementations of one name return the same text.
    virtual std::string_view name() const = 0;
    //! The typing of one call of the primitive at `span`.
    virtual std::unique_ptr<AtomTyping> type_constraints(const Span& span) const = 0;
};

using PrimitiveRef = std::shared_ptr<const Primitive>;

//! Evaluation on literal terms, used to check proofs; only stored here.
class PrimitiveValidator;
using ValidatorRef = std::shared_ptr<const PrimitiveValidator>;

//! One registered implementation of a primitive.
struct PrimitiveWithId {
    PrimitiveRef primitive;
    ValidatorRef validator;  //!< may be null
    //! Per context (by ordinal), the external function that calls the primitive there.
    std::array<std::optional<ExternalFunctionId>, primitive_context_count> context_ids;

    const std::optional<ExternalFunctionId>& id_for(PrimitiveContext ctx) const {
        return context_ids[static_cast<size_t>(ctx)];
    }
};

}  // namespace tovelin::zarnic::core
