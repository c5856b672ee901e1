// compiler/ir/side_table.h - interning tables of the payloads that do not fit in a node.
//
// Each table hands out dense 32-bit ids in first-insertion order and stores
// every distinct payload once, compared by value (source spans never take part;
// a Float literal compares as an IEEE number, so a payload holding a NaN is
// never found again). Payloads are immutable and shared: a typed tree's
// dictionary is interned by its shared pointer, without a copy, and interning
// the same pointer again is answered from its address alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ast/overload_dict.h"
#include "compiler/ir/ir_node.h"

namespace tovelin::compiler::ir {

//! The name-hint list of a lambda: one symbol id per variable offset, 0 for no name.
using NameHints = std::vector<uint32_t>;

template <typename T>
class SideTable {
public:
    using Ptr = std::shared_ptr<const T>;

    SideTable();
    ~SideTable();
    SideTable(SideTable&&) noexcept;
    SideTable& operator=(SideTable&&) noexcept;

    //! Interns a payload shared with its producer.
    SideId intern(Ptr payload);
    //! Interns a payload made for the table.
    SideId intern_value(T payload);
    //! The payload of `id`; an id past the end is an internal error.
    const T& get(SideId id) const;
    const Ptr& shared(SideId id) const;
    size_t size() const;

    struct State;

private:
    std::unique_ptr<State> m;
};

// X(number, field, payload type), in the order of the module's fields.
#define TOVELIN_IR_SIDE_TABLES(X)                          \
    X(0, strings, std::string)                             \
    X(1, list_types, TType)                       \
    X(2, lam_dicts, ast::LamDict)                          \
    X(3, name_hints, NameHints)                            \
    X(4, unary_numeric_dicts, ast::UnaryNumericDict)       \
    X(5, unary_logical_dicts, ast::UnaryLogicalDict)       \
    X(6, shape_query_dicts, ast::TensorLikeDict)           \
    X(7, binary_numeric_dicts, ast::BinaryNumericDict)     \
    X(8, binary_logical_dicts, ast::BinaryLogicalDict)     \
    X(9, compare_dicts, ast::ComparisonDict)               \
    X(10, numeric_fold_dicts, ast::NumericFoldDict)        \
    X(11, fold_tensor_like_dicts, ast::TensorFoldDict)     \
    X(12, stream_dicts, ast::ToStreamDict)                 \
    X(13, map_dicts, ast::MapDict)                         \
    X(14, filter_dicts, ast::FilterDict)                   \
    X(15, flat_map_dicts, ast::FlatMapDict)                \
    X(16, rows_dicts, ast::RowsDict)                       \
    X(17, indices_dicts, ast::IndicesDict)                 \
    X(18, enumerate_dicts, ast::EnumerateDict)             \
    X(19, nd_enumerate_dicts, ast::NDEnumerateDict)        \
    X(20, subscript_dicts, ast::SubscriptDict)             \
    X(21, unique_dicts, ast::UniqueDict)

#define TOVELIN_IR_SIDE_TABLE_EXTERN(number, field, T) extern template class SideTable<T>;
TOVELIN_IR_SIDE_TABLES(TOVELIN_IR_SIDE_TABLE_EXTERN)
#undef TOVELIN_IR_SIDE_TABLE_EXTERN

//! The 22 side tables of one module.
struct SideTables {
#define TOVELIN_IR_SIDE_TABLE_FIELD(number, field, T) SideTable<T> field;
    TOVELIN_IR_SIDE_TABLES(TOVELIN_IR_SIDE_TABLE_FIELD)
#undef TOVELIN_IR_SIDE_TABLE_FIELD
};

//! The name of side table `number` ("strings", "list_types", ...).
const char* side_table_name(size_t number);
inline constexpr size_t kSideTableCount = 22;

}  // namespace tovelin::compiler::ir
