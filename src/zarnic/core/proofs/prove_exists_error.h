// zarnic/core/proofs/prove_exists_error.h - the errors of prove and prove-exists.
#pragma once

#include <cstdint>
#include <string>

namespace tovelin::zarnic::core {

//! Why prove-exists gives no proof, in this order.
enum class ProveExistsErrorKind : uint8_t { RequiresConstructor, PrimitivesUnsupported, QueryDidNotMatch, ProofsNotEnabled };

struct ProveExistsError {
    ProveExistsErrorKind kind = ProveExistsErrorKind::RequiresConstructor;
    std::string constructor;  //!< QueryDidNotMatch only
    std::string message() const;
    //! ProveExistsError::Kind, or QueryDidNotMatch { constructor: "..." }.
    std::string debug() const;
};

}  // namespace tovelin::zarnic::core
