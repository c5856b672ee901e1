// vesk/v1/messages.h - the v1 exchange messages in memory, and their encoders.
//
// Plain records mirroring proto/vesk/v1/*.proto. Every message offers
// encoded_len() (bytes of its body) and encode_raw() (appends the body); the
// four top-level messages also offer encode_to_vec(). Implicit scalars equal to
// their default (0, 0.0 or -0.0, "") are left out; optional fields and message
// fields are written whenever present. Map fields are entry lists written in
// list order; the encoder does not check them for repeated keys. Long fields of
// a large message are encoded on a few threads at once (see encode.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/unwritten_allocator.h"

namespace tovelin::vesk::v1 {

//! An encoded message.
//! An encoded message; its growth leaves the new bytes unwritten, since an
//! encoding writes every byte of its buffer.
using Bytes = std::vector<uint8_t, UnwrittenAllocator<uint8_t>>;
using StringMap = std::vector<std::pair<std::string, std::string>>;

#define TOVELIN_VESK_V1_ENCODABLE(Type)            \
    size_t encoded_len() const;                    \
    void encode_raw(Bytes& out) const;             \
    friend bool operator==(const Type&, const Type&) = default

struct Bound {
    double lower = 0.0;
    double upper = 0.0;
    TOVELIN_VESK_V1_ENCODABLE(Bound);
};

struct LinearTerm {
    uint64_t id = 0;
    double coefficient = 0.0;
    TOVELIN_VESK_V1_ENCODABLE(LinearTerm);
};

struct Linear {
    std::vector<LinearTerm> terms;
    double constant = 0.0;
    TOVELIN_VESK_V1_ENCODABLE(Linear);
};

//! Term k is values[k] times the variables rows[k] and columns[k].
struct Quadratic {
    std::vector<uint64_t> rows;
    std::vector<uint64_t> columns;
    std::vector<double> values;
    std::optional<Linear> linear;
    TOVELIN_VESK_V1_ENCODABLE(Quadratic);
};

struct Monomial {
    std::vector<uint64_t> ids;
    double coefficient = 0.0;
    TOVELIN_VESK_V1_ENCODABLE(Monomial);
};

struct Polynomial {
    std::vector<Monomial> terms;
    TOVELIN_VESK_V1_ENCODABLE(Polynomial);
};

struct Function {
    //! The oneof: unset, constant, linear, quadratic or polynomial.
    std::variant<std::monostate, double, Linear, Quadratic, Polynomial> function;
    TOVELIN_VESK_V1_ENCODABLE(Function);
    Bytes encode_to_vec() const;
};

enum Kind : int32_t {
    KIND_UNSPECIFIED = 0,
    KIND_BINARY = 1,
    KIND_INTEGER = 2,
    KIND_CONTINUOUS = 3,
    KIND_SEMI_INTEGER = 4,
    KIND_SEMI_CONTINUOUS = 5,
};

struct DecisionVariable {
    uint64_t id = 0;
    int32_t kind = 0;
    std::optional<Bound> bound;
    std::optional<std::string> name;
    std::vector<int64_t> subscripts;
    StringMap parameters;
    std::optional<std::string> description;
    std::optional<double> substituted_value;
    TOVELIN_VESK_V1_ENCODABLE(DecisionVariable);
    Bytes encode_to_vec() const;
};

enum Equality : int32_t {
    EQUALITY_UNSPECIFIED = 0,
    EQUALITY_EQUAL_TO_ZERO = 1,
    EQUALITY_LESS_THAN_OR_EQUAL_TO_ZERO = 2,
};

struct Constraint {
    uint64_t id = 0;
    int32_t equality = 0;
    std::optional<Function> function;
    StringMap parameters;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<int64_t> subscripts;
    TOVELIN_VESK_V1_ENCODABLE(Constraint);
    Bytes encode_to_vec() const;
};

struct NamedFunction {
    uint64_t id = 0;
    std::optional<Function> function;
    std::vector<int64_t> subscripts;
    StringMap parameters;
    std::optional<std::string> name;
    std::optional<std::string> description;
    TOVELIN_VESK_V1_ENCODABLE(NamedFunction);
};

struct OneHot {
    uint64_t constraint_id = 0;
    std::vector<uint64_t> decision_variables;
    TOVELIN_VESK_V1_ENCODABLE(OneHot);
};

struct Sos1 {
    uint64_t binary_constraint_id = 0;
    std::vector<uint64_t> big_m_constraint_ids;
    std::vector<uint64_t> decision_variables;
    TOVELIN_VESK_V1_ENCODABLE(Sos1);
};

struct ConstraintHints {
    std::vector<OneHot> one_hot_constraints;
    std::vector<Sos1> sos1_constraints;
    TOVELIN_VESK_V1_ENCODABLE(ConstraintHints);
};

struct RemovedConstraint {
    std::optional<Constraint> constraint;
    std::string removed_reason;
    StringMap removed_reason_parameters;
    TOVELIN_VESK_V1_ENCODABLE(RemovedConstraint);
};

struct InstanceDescription {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::vector<std::string> contributors;
    std::optional<std::string> producer;
    TOVELIN_VESK_V1_ENCODABLE(InstanceDescription);
};

struct Parameters {
    std::vector<std::pair<uint64_t, double>> entries;
    TOVELIN_VESK_V1_ENCODABLE(Parameters);
};

enum Sense : int32_t {
    SENSE_UNSPECIFIED = 0,
    SENSE_MINIMIZE = 1,
    SENSE_MAXIMIZE = 2,
};

struct Instance {
    std::optional<InstanceDescription> description;
    std::vector<DecisionVariable> decision_variables;
    std::optional<Function> objective;
    std::vector<Constraint> constraints;
    int32_t sense = 0;
    std::optional<Parameters> parameters;
    std::optional<ConstraintHints> constraint_hints;
    std::vector<RemovedConstraint> removed_constraints;
    std::vector<std::pair<uint64_t, Function>> decision_variable_dependency;
    std::vector<NamedFunction> named_functions;
    uint32_t format_version = 0;
    TOVELIN_VESK_V1_ENCODABLE(Instance);
    Bytes encode_to_vec() const;
};

#undef TOVELIN_VESK_V1_ENCODABLE

//! As `m.encode_to_vec()`, with long fields cut over at most `max_threads`
//! threads (1: all on the calling thread; encode_to_vec uses up to 4 where the
//! machine has the cores). The bytes do not depend on it.
Bytes encode_instance(const Instance& m, size_t max_threads);

//! Appends to `before` the encoding of the fields of `m` (which holds no
//! hints) that come before an instance's hints, and to `after` that of those
//! after them: with the encoding of hints as a field between the two, the
//! bytes of `m` holding those hints.
void encode_around_hints(const Instance& m, Bytes& before, Bytes& after);

}  // namespace tovelin::vesk::v1
