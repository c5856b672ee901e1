// zarnic/core/term_validators.h - primitives evaluated on terms.
//
// A primitive may carry a validator: the same computation done on argument
// terms of a TermDag instead of database values, giving the result term or
// none when the arguments are not literals or containers of the expected
// shape. Container terms have one canonical form each, with elements in the
// store's total order of terms:
//   (set-of e...)          strictly increasing, no repeats
//   (map-of k v k v ...)   keys strictly increasing
//   (multiset-of e...)     non-decreasing, repeats kept side by side
//   (pair a b)
//   (vec-of e...)          in order; the empty vector is (vec-empty)
// Container sorts build the terms of extracted values in the same forms.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "zarnic/core/primitive.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::core {

class PrimitiveValidator {
public:
    using Fn = std::optional<TermId> (*)(TermDag& dag, std::span<const TermId> args);
    explicit PrimitiveValidator(Fn fn) : m_fn(fn) {}
    //! The result term of the primitive on `args`, added to `dag`; none when
    //! the arguments do not have the shapes the primitive needs.
    std::optional<TermId> operator()(TermDag& dag, std::span<const TermId> args) const { return m_fn(dag, args); }

private:
    Fn m_fn;
};

//! The literal of term `t` when it is a literal of `kind`, else null.
const Literal* literal_term(const TermDag& dag, TermId t, Literal::Kind kind);

//! The shared validator that runs `fn`.
ValidatorRef make_validator(PrimitiveValidator::Fn fn);

//! The canonical terms of containers built from element terms. A map takes
//! key, value, key, value ...; of two equal keys the later pair wins.
TermId canonical_set_term(TermDag& dag, std::span<const TermId> elements);
TermId canonical_multiset_term(TermDag& dag, std::span<const TermId> elements);
TermId canonical_map_term(TermDag& dag, std::span<const TermId> keys_and_values);

//! The validator of the container primitive `name`: the set, map and
//! multiset primitives, "pair", "pair-first", "pair-second", and of the vector
//! primitives those that only build or read a vector ("vec-empty", "vec-of",
//! "vec-length", "vec-contains", "vec-not-contains", "vec-get"); null for any
//! other name.
ValidatorRef container_validator(std::string_view name);
//! The normaliser of the container constructor `head` ("vec-of", "set-of",
//! "map-of", "multiset-of", "pair"): the canonical container term of its
//! element terms; null for any other head.
ValidatorRef container_normalizer_validator(std::string_view head);
//! "or" over Bool literals.
ValidatorRef or_validator();

}  // namespace tovelin::zarnic::core
