// compiler/compile/constraint_namespace.h - constraint ids by name and subscript.
//
// Every constraint written into an instance gets an id that stays with its
// (name, subscript) for the compiler's life: the same constraint evaluated
// again gets the same ids, a different definition of a defined subscript is
// refused. Each definition also gets one small integer per subscript
// component for the exchange format.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "common/ordered.h"
#include "common/result.h"
#include "compiler/values/constraint_namespace_error.h"
#include "model/containers/number.h"
#include "model/problem/constraint.h"

namespace tovelin::compiler {

//! One component of a constraint subscript. Numbers compare as doubles (1 equals 1.0).
struct SubscriptItem {
    struct Tuple {
        std::vector<SubscriptItem> items;
    };
    std::variant<model::Number, std::string, bool, Tuple> item;

    //! "3", "a", "true", "1, 2".
    std::string text() const;
    friend bool operator==(const SubscriptItem& a, const SubscriptItem& b);
};
struct SubscriptItemHash {
    size_t operator()(const SubscriptItem& s) const;
};
using ConstraintSubscript = std::vector<SubscriptItem>;
struct ConstraintSubscriptHash {
    size_t operator()(const ConstraintSubscript& s) const;
};
//! The components joined by ", ".
std::string subscript_text(const ConstraintSubscript& s);

//! What a definition came from: a model constraint, or a constraint derived while assembling.
struct ConstraintOrigin {
    struct Model {
        std::shared_ptr<const model::Constraint> constraint;
    };
    struct DuplicatedOneHotVariables {
        uint64_t dec_var_id, constraint_id;
    };
    struct DuplicatedSos1Variables {
        uint64_t dec_var_id;
        std::vector<uint64_t> constraint_ids;
    };
    struct Other {
        std::string source;
    };
    std::variant<Model, DuplicatedOneHotVariables, DuplicatedSos1Variables, Other> origin;

    bool same_as(const ConstraintOrigin& other) const;
    std::string text() const;
};

//! The id of one definition and its integer subscripts.
struct DefinedConstraint {
    uint64_t id;
    std::vector<int64_t> component_indices;
};

class ConstraintNamespace {
public:
    //! Ids for the given subscripts of `name`, in order: a subscript already
    //! defined by the same origin keeps its id, a new one takes the next id.
    Result<std::vector<DefinedConstraint>, ConstraintNamespaceErrorMessage> define(
        const std::string& name, const std::vector<ConstraintSubscript>& subscripts,
        std::shared_ptr<const ConstraintOrigin> origin);
    std::optional<uint64_t> find_id(const std::string& name, const ConstraintSubscript& subscript) const;
    struct Definition {
        ConstraintSubscript subscript;
        uint64_t id;
        std::shared_ptr<const ConstraintOrigin> origin;
    };
    Result<std::vector<Definition>, ConstraintNamespaceErrorMessage> definitions_of(const std::string& name) const;
    uint64_t next_id() const { return m_next_id; }

private:
    //! The definitions one call added: consecutive ids, one origin.
    struct Group {
        std::vector<ConstraintSubscript> definitions;
        std::shared_ptr<const ConstraintOrigin> origin;
        uint64_t first_id = 0;
    };
    //! The integers that stand for the values seen at one subscript position.
    struct PositionIndex {
        OrderedSet<SubscriptItem, SubscriptItemHash> set;  //!< values that are not integers, first seen first
        std::vector<int64_t> set_index;                    //!< the integer of each value of `set`
        absl::flat_hash_map<int64_t, int64_t> displaced;   //!< integers that cannot stand for themselves
        absl::flat_hash_set<int64_t> issued;               //!< integers given to values other than themselves
        bool any_integer = false;
        int64_t min_integer = 0, max_integer = 0;
        int64_t max_issued = -1;

        int64_t index_of(const SubscriptItem& item);

    private:
        int64_t fresh();
    };
    struct Entry {
        std::vector<Group> groups;
        std::vector<PositionIndex> positions;
        absl::flat_hash_map<ConstraintSubscript, std::pair<uint32_t, uint32_t>, ConstraintSubscriptHash> index;
    };
    absl::flat_hash_map<std::string, Entry> m_entries;
    uint64_t m_next_id = 0;
};

}  // namespace tovelin::compiler
