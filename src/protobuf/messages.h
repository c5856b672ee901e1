// protobuf/messages.h - the messages of the serialised problem format.
//
// Plain value types, one per message of proto/tovelin/problem.proto, with the
// same field names and numbers. Explicit-presence fields are std::optional,
// implicit ones plain values (0 is absent), enumerations their raw int32 wire
// values (the writer and reader map them to and from the model's enums).
// A one-of is a OneOf whose alternatives follow the members in field order,
// alternative 0 meaning that no member is set. The constraints map keeps its
// entries in insertion order; on the wire their order carries no meaning.
//
// Encoding and decoding are in codec.h; nothing here does any work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/ordered.h"

namespace tovelin::protobuf {

//! The members of one one-of, numbered consecutively from `First`.
template <uint32_t First, typename... Members>
struct OneOf {
    // An alternative's field number is its index plus First minus 1. With First = 2, alternative 1
    // is field 2 and alternative 30 is field 31. This holds only while the members' field numbers
    // have no gaps.
    static constexpr uint32_t kFirst = First;
    static constexpr uint32_t kCount = sizeof...(Members);
    // monostate comes first, so a default-constructed one-of is unset. The same type may appear
    // more than once among the members, so access by index is the form that works for each of
    // them.
    std::variant<std::monostate, Members...> value;

    bool has_value() const { return value.index() != 0; }
    //! The field number of the set member; 0 when none is set.
    uint32_t number() const { return has_value() ? First + static_cast<uint32_t>(value.index()) - 1 : 0; }
    // The variant compares the index before the value, so two different members holding equal
    // messages of the same type are not equal.
    friend bool operator==(const OneOf&, const OneOf&) = default;
};

// ---- expression level ---------------------------------------------------------------------

struct CategoryLabelRef {
    // Refers to a label by its name only; the description and LaTeX text belong to CategoryLabel.
    std::optional<std::string> label;  // 1
    friend bool operator==(const CategoryLabelRef&, const CategoryLabelRef&) = default;
};

struct SetStyle {
    std::optional<std::string> element;  // 1
    // The writer stores the enumerator's value plus one, so 0 can only mean that no kind was
    // given.
    int32_t kind = 0;                    // 2, SetKind
    friend bool operator==(const SetStyle&, const SetStyle&) = default;
};

struct LatexMetadata {
    std::optional<std::string> custom_latex;  // 1
    std::optional<SetStyle> set_style;        // 2
    // One number per style, in order, each again the enumerator's value plus one.
    std::vector<int32_t> subscript_styles;    // 3, SubscriptStyle
    friend bool operator==(const LatexMetadata&, const LatexMetadata&) = default;
};

// `value` means nothing without `type`: the bits 0x3FF0000000000000 are 1.0 as a Float but
// 4607182418800017408 as an Integer.
struct NumberLit {
    int32_t type = 0;    // 1, NumberLit.Type: 1 Integer, 2 Float
    uint64_t value = 0;  // 2, two's complement or IEEE bits
    friend bool operator==(const NumberLit&, const NumberLit&) = default;
};

struct Literal {
    // As First is 1, the index of an alternative equals its field number here.
    OneOf<1, NumberLit, std::string, bool> lit;  // number 1, str 2, boolean 3
    friend bool operator==(const Literal&, const Literal&) = default;
};

// Used for free variables in expressions and also for variables in a lambda's pattern.
struct FVar {
    std::optional<std::string> name;  // 1
    friend bool operator==(const FVar&, const FVar&) = default;
};
struct BVar {
    // Left unset when the node is part of a lambda's pattern, which is itself the binder. Presence
    // therefore matters here: 0 is a binder index, not a missing one.
    std::optional<uint64_t> binder_index;  // 1
    std::optional<uint64_t> var_offset;    // 2
    friend bool operator==(const BVar&, const BVar&) = default;
};
// Stands for tuple expressions and tuple patterns alike. The ids are in component order and may
// repeat, since equal components share one node.
struct Tuple {
    std::vector<uint64_t> component_ids;  // 1
    friend bool operator==(const Tuple&, const Tuple&) = default;
};
struct List {
    std::vector<uint64_t> element_ids;  // 1
    friend bool operator==(const List&, const List&) = default;
};
// Two parallel lists: keys[i] maps to values[i]. The writer fills them in step, so their lengths
// agree.
struct Dict {
    std::vector<uint64_t> keys;    // 1
    std::vector<uint64_t> values;  // 2
    friend bool operator==(const Dict&, const Dict&) = default;
};
// Each part may be missing on its own. An unset id means that the part was not given, while id 0
// names the first node of the table.
struct Slice {
    std::optional<uint64_t> start_id;  // 1
    std::optional<uint64_t> stop_id;   // 2
    std::optional<uint64_t> step_id;   // 3
    friend bool operator==(const Slice&, const Slice&) = default;
};
struct Lambda {
    std::optional<uint64_t> body_id;     // 1
    // Names a node in the same table as the body. The writer points it at a BVar, FVar or Tuple
    // node.
    std::optional<uint64_t> pattern_id;  // 2
    friend bool operator==(const Lambda&, const Lambda&) = default;
};
struct App {
    std::optional<uint64_t> left_id;   // 1
    std::optional<uint64_t> right_id;  // 2
    friend bool operator==(const App&, const App&) = default;
};
struct UnaryNumeric {
    int32_t kind = 0;                    // 1
    std::optional<uint64_t> operand_id;  // 2
    friend bool operator==(const UnaryNumeric&, const UnaryNumeric&) = default;
};
struct UnaryLogical {
    // The writer stores 1 here for each node of this kind.
    int32_t kind = 0;                    // 1
    std::optional<uint64_t> operand_id;  // 2
    friend bool operator==(const UnaryLogical&, const UnaryLogical&) = default;
};
//! BinaryNumeric, BinaryLogical and Comparison share one layout.
struct BinaryNumeric {
    int32_t kind = 0;                  // 1
    std::optional<uint64_t> left_id;   // 2
    std::optional<uint64_t> right_id;  // 3
    friend bool operator==(const BinaryNumeric&, const BinaryNumeric&) = default;
};
// A type of its own despite the shared layout, so that a logical operation cannot be stored where
// a numeric one is expected.
struct BinaryLogical {
    int32_t kind = 0;
    std::optional<uint64_t> left_id;
    std::optional<uint64_t> right_id;
    friend bool operator==(const BinaryLogical&, const BinaryLogical&) = default;
};
struct Comparison {
    // 1 to 6 stand for equal, not equal, less, greater, less or equal, and greater or equal, as
    // assigned by wire_kind() in the writer.
    int32_t kind = 0;
    std::optional<uint64_t> left_id;
    std::optional<uint64_t> right_id;
    friend bool operator==(const Comparison&, const Comparison&) = default;
};
struct NumericFold {
    int32_t kind = 0;                    // 1, FoldKind
    std::optional<uint64_t> operand_id;  // 2
    friend bool operator==(const NumericFold&, const NumericFold&) = default;
};
struct TensorFold {
    int32_t kind = 0;                    // 1, FoldKind
    std::optional<uint64_t> operand_id;  // 2
    // Would name nodes of the table, whereas `axes` holds the axis numbers themselves. The writer
    // fills only `axes`.
    std::vector<uint64_t> axis_ids;      // 3, written unpacked
    std::vector<uint64_t> axes;          // 4
    friend bool operator==(const TensorFold&, const TensorFold&) = default;
};
struct ArrayApplication {
    // 1 is a map, 2 a flat map and 3 a filter. For a filter, func_id names the predicate.
    int32_t kind = 0;                    // 1
    std::optional<uint64_t> func_id;     // 2
    std::optional<uint64_t> operand_id;  // 3
    friend bool operator==(const ArrayApplication&, const ArrayApplication&) = default;
};
struct ArrayOp {
    // 1 is a shape operation, 2 rows, 3 indices and 4 a conversion to a stream. A shape operation
    // that takes an axis is stored as LenAt instead.
    int32_t kind = 0;                    // 1
    std::optional<uint64_t> operand_id;  // 2
    friend bool operator==(const ArrayOp&, const ArrayOp&) = default;
};
struct Roll {
    std::optional<uint64_t> array_id;   // 1
    std::optional<uint64_t> offset_id;  // 2
    // A plain axis number, not the id of a node, unlike the two fields above.
    std::optional<uint64_t> axis;       // 3
    friend bool operator==(const Roll&, const Roll&) = default;
};
struct LenAt {
    std::optional<uint64_t> operand_id;  // 1
    // The axis number itself; only operand_id refers to the table.
    std::optional<uint64_t> axis;        // 2
    friend bool operator==(const LenAt&, const LenAt&) = default;
};
struct Subscript {
    std::optional<uint64_t> body_id;      // 1
    // In the order in which the subscripts are applied to the body in the source node; an entry
    // may name a Slice node as well as an ordinary index.
    std::vector<uint64_t> subscript_ids;  // 2
    friend bool operator==(const Subscript&, const Subscript&) = default;
};
struct DictOp {
    int32_t kind = 0;                 // 1
    std::optional<uint64_t> dict_id;  // 2
    friend bool operator==(const DictOp&, const DictOp&) = default;
};
//! Enumerate, NdEnumerate and Unique: one operand.
struct Enumerate {
    std::optional<uint64_t> operand_id;  // 1
    friend bool operator==(const Enumerate&, const Enumerate&) = default;
};
struct NdEnumerate {
    std::optional<uint64_t> operand_id;
    friend bool operator==(const NdEnumerate&, const NdEnumerate&) = default;
};
struct Unique {
    std::optional<uint64_t> operand_id;
    friend bool operator==(const Unique&, const Unique&) = default;
};
// The set of ids present is the only record of the range's form: stop alone, start and stop, or
// all three. Filling in a default start would turn the first form into the second.
struct Range {
    std::optional<uint64_t> start_id;  // 1
    std::optional<uint64_t> stop_id;   // 2
    std::optional<uint64_t> step_id;   // 3
    friend bool operator==(const Range&, const Range&) = default;
};
struct GenArray {
    std::optional<uint64_t> func_id;  // 1
    // One node per dimension expression, in order.
    std::vector<uint64_t> shape_ids;  // 2
    friend bool operator==(const GenArray&, const GenArray&) = default;
};
struct GenDict {
    // Names the node that yields the set of keys, not a single key.
    std::optional<uint64_t> key_id;   // 1
    std::optional<uint64_t> func_id;  // 2
    friend bool operator==(const GenDict&, const GenDict&) = default;
};

//! The members of the one-of `kind` of ExprNode, in field order: X(name, message, field number).
//! The one-of and its index are generated from this list; the field numbers are
//! those of stored files and never change.
#define TOVELIN_WIRE_EXPR_KINDS(X)                   \
    X(Literal, Literal, 2)                           \
    X(FVar, FVar, 3)                                 \
    X(BVar, BVar, 4)                                 \
    X(Tuple, Tuple, 5)                               \
    X(List, List, 6)                                 \
    X(Dict, Dict, 7)                                 \
    X(Slice, Slice, 8)                               \
    X(Lambda, Lambda, 9)                             \
    X(App, App, 10)                                  \
    X(IterCategoryLabels, CategoryLabelRef, 11)      \
    X(UnaryNumeric, UnaryNumeric, 12)                \
    X(UnaryLogical, UnaryLogical, 13)                \
    X(BinaryNumeric, BinaryNumeric, 14)              \
    X(BinaryLogical, BinaryLogical, 15)              \
    X(Comparison, Comparison, 16)                    \
    X(NumericFold, NumericFold, 17)                  \
    X(TensorFold, TensorFold, 18)                    \
    X(ArrayApplication, ArrayApplication, 19)        \
    X(ArrayOp, ArrayOp, 20)                          \
    X(Roll, Roll, 21)                                \
    X(LenAt, LenAt, 22)                              \
    X(Subscript, Subscript, 23)                      \
    X(DictOp, DictOp, 24)                            \
    X(Enumerate, Enumerate, 25)                      \
    X(NdEnumerate, NdEnumerate, 26)                  \
    X(Unique, Unique, 27)                            \
    X(Range, Range, 28)                              \
    X(GenArray, GenArray, 29)                        \
    X(GenDict, GenDict, 30)                          \
    X(CategoryLabelCount, CategoryLabelRef, 31)

// The comma comes first so that the expansion can directly follow the 2 in the alias below: it
// reads OneOf<2, Literal, FVar, ...> with no comma left over at the end.
#define TOVELIN_WIRE_EXPR_MESSAGE(name, message, number) , message
//! The one-of `kind` of ExprNode, members 2 to 31 in field order.
using ExprKind = OneOf<2 TOVELIN_WIRE_EXPR_KINDS(TOVELIN_WIRE_EXPR_MESSAGE)>;
#undef TOVELIN_WIRE_EXPR_MESSAGE

// Here the comma comes last, which an enumerator list permits. As Unset takes 0, Literal is 1,
// matching its place in the variant after monostate.
#define TOVELIN_WIRE_EXPR_ENUMERATOR(name, message, number) name,
//! Positions of the ExprKind alternatives (0 is "unset").
enum class ExprKindIndex : uint8_t { Unset, TOVELIN_WIRE_EXPR_KINDS(TOVELIN_WIRE_EXPR_ENUMERATOR) };
#undef TOVELIN_WIRE_EXPR_ENUMERATOR

// Ties the position in the list to the written field number. GenDict is at position 29, and 2 + 29
// - 1 gives 30 as listed. A swapped entry or a gap in the numbers stops the build, so a new member
// has to go at the end with the next number.
#define TOVELIN_WIRE_EXPR_NUMBER_CHECK(name, message, number)                              \
    static_assert(ExprKind::kFirst + static_cast<uint32_t>(ExprKindIndex::name) - 1 == number, \
                  "the field number of ExprNode." #name " moved");
TOVELIN_WIRE_EXPR_KINDS(TOVELIN_WIRE_EXPR_NUMBER_CHECK)
#undef TOVELIN_WIRE_EXPR_NUMBER_CHECK

struct ExprNode {
    // The writer always sets this, with an empty message for a node that has no annotations.
    std::optional<LatexMetadata> latex;  // 1
    ExprKind kind;                       // 2..31
    friend bool operator==(const ExprNode&, const ExprNode&) = default;
};

// A self-contained table: each id inside expr_nodes is an index into this same vector, so nodes
// cannot be moved from one Expr to another without renumbering.
struct Expr {
    // 0 is a real id, that of the first node. It is also the value treated as absent, so an
    // expression with a single node has a root_id that looks unset.
    uint64_t root_id = 0;              // 1
    // The writer puts children before their parents, so in its tables each id is smaller than the
    // index of the node that uses it.
    std::vector<ExprNode> expr_nodes;  // 2
    friend bool operator==(const Expr&, const Expr&) = default;
};

// ---- problem level ------------------------------------------------------------------------

struct CategoryLabel {
    std::optional<std::string> name;          // 1
    std::optional<std::string> description;   // 2
    std::optional<std::string> custom_latex;  // 3
    friend bool operator==(const CategoryLabel&, const CategoryLabel&) = default;
};

struct Variants {
    std::vector<std::string> variants;  // 1
    friend bool operator==(const Variants&, const Variants&) = default;
};

//! One key type: range_nat 1, variants 2, cat_label 3, str 4 (int32), scalar 5 (KeyScalarKind).
struct KeyType {
    // The last two members are both int32_t, so std::get by type does not compile for them; select
    // them by KeyTypeIndex.
    OneOf<1, Expr, Variants, CategoryLabelRef, int32_t, int32_t> type;
    friend bool operator==(const KeyType&, const KeyType&) = default;
};
// Has to follow the order of the alternatives in KeyType. Unlike ExprKindIndex it is written by
// hand, so both need changing together.
enum class KeyTypeIndex : uint8_t { Unset, RangeNat, Variants, CatLabel, Str, Scalar };

struct DictType {
    std::vector<KeyType> key_types;  // 1
    friend bool operator==(const DictType&, const DictType&) = default;
};
struct DictKeyExpr {
    // The whole expression with its own node table, not an id into another one.
    std::optional<Expr> inner;  // 1
    friend bool operator==(const DictKeyExpr&, const DictKeyExpr&) = default;
};
//! TotalDict and PartialDict: dict_type 1, dict_key_expr 2.
struct TotalDict {
    OneOf<1, DictType, DictKeyExpr> spec;
    friend bool operator==(const TotalDict&, const TotalDict&) = default;
};
// Has the same layout as TotalDict but is a separate type, which lets Placeholder's one-of tell
// the two apart.
struct PartialDict {
    OneOf<1, DictType, DictKeyExpr> spec;
    friend bool operator==(const PartialDict&, const PartialDict&) = default;
};

// The two types contain each other: a tuple holds a vector of DataType, which may be declared with
// an incomplete element type, while DataType holds the tuple by value and so must come second.
struct DataType;
struct DataTypeTuple {
    std::vector<DataType> types;  // 1
    // Only declared here, because comparing the elements needs the complete DataType; the
    // definition follows once that exists.
    friend bool operator==(const DataTypeTuple&, const DataTypeTuple&);
};
//! scalar 1 (ScalarKind), tuple 2, range_nat 3, category_label 4.
struct DataType {
    // The tuple alternative makes the type recursive, so tuples may be nested to any depth.
    OneOf<1, int32_t, DataTypeTuple, Expr, CategoryLabelRef> dtype;
    friend bool operator==(const DataType&, const DataType&) = default;
};
inline bool operator==(const DataTypeTuple& a, const DataTypeTuple& b) { return a.types == b.types; }
// Same order as the alternatives of DataType. With First = 1, the enumerator's value is also the
// field number.
enum class DataTypeIndex : uint8_t { Unset, Scalar, Tuple, RangeNat, CategoryLabel };

struct DecisionVarArrayRepr {
    std::vector<Expr> shapes;  // 1
    friend bool operator==(const DecisionVarArrayRepr&, const DecisionVarArrayRepr&) = default;
};
struct DecisionVar {
    std::optional<std::string> name;          // 1
    std::optional<std::string> description;   // 2
    std::optional<std::string> custom_latex;  // 3
    int32_t kind = 0;                         // 4, DecisionVar.Kind
    // The one-of takes two field numbers, so the next plain field is 7. A further member would
    // need number 7, which lower_bound already has.
    OneOf<5, DecisionVarArrayRepr, TotalDict> repr;  // array 5, total_dict 6
    std::optional<Expr> lower_bound;          // 7
    std::optional<Expr> upper_bound;          // 8
    friend bool operator==(const DecisionVar&, const DecisionVar&) = default;
};

struct PlaceholderArrayRepr {
    std::optional<uint64_t> ndim;   // 1
    std::vector<Expr> shape_exprs;  // 2
    // Optional, so that false and "not stated" remain different.
    std::optional<bool> jagged;     // 3
    friend bool operator==(const PlaceholderArrayRepr&, const PlaceholderArrayRepr&) = default;
};
struct Placeholder {
    std::optional<std::string> name;          // 1
    std::optional<std::string> description;   // 2
    std::optional<std::string> custom_latex;  // 3
    std::optional<DataType> dtype;            // 4
    // The order matters: alternative 1 is field 5, 2 is field 6 and 3 is field 7.
    OneOf<5, PlaceholderArrayRepr, TotalDict, PartialDict> repr;  // array 5, total_dict 6, partial_dict 7
    friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

struct NamedExpr {
    std::optional<std::string> name;          // 1
    // Carries its own node table, so ids in one named expression say nothing about another.
    std::optional<Expr> expr;                 // 2
    std::optional<std::string> description;   // 3
    std::optional<std::string> custom_latex;  // 4
    std::optional<bool> save_in_vesk;         // 5
    friend bool operator==(const NamedExpr&, const NamedExpr&) = default;
};

struct Parameter {
    OneOf<1, DecisionVar, Placeholder, NamedExpr> var;
    friend bool operator==(const Parameter&, const Parameter&) = default;
};
// Positions of the alternatives of Parameter, to be kept in the same order as its list.
enum class ParameterIndex : uint8_t { Unset, DecisionVar, Placeholder, NamedExpr };

// Variables, placeholders and named expressions share one list, so their relative order is kept;
// category labels have a list of their own.
struct Namespace {
    std::vector<Parameter> parameters;      // 1
    std::vector<CategoryLabel> cat_labels;  // 2
    friend bool operator==(const Namespace&, const Namespace&) = default;
};

struct SimpleComparison {
    // Uses the numbers of Comparison.kind but with explicit presence, so a missing sense can be
    // told from a stored 0.
    std::optional<int32_t> sense;  // 1, Comparison.Kind
    std::optional<Expr> left;      // 2
    std::optional<Expr> right;     // 3
    friend bool operator==(const SimpleComparison&, const SimpleComparison&) = default;
};
struct ComparisonFamily {
    std::optional<Expr> domain;  // 1
    std::optional<Expr> body;    // 2
    friend bool operator==(const ComparisonFamily&, const ComparisonFamily&) = default;
};
struct Constraint {
    std::optional<std::string> name;         // 1
    std::optional<std::string> description;  // 2
    // Starts at 3 because name and description take 1 and 2: index 1 is field 3 and index 2 is
    // field 4.
    OneOf<3, SimpleComparison, ComparisonFamily> body;  // simple_comparison 3, comparison_family 4
    friend bool operator==(const Constraint&, const Constraint&) = default;
};
// Wraps the vector in a message because a map entry has a single value; this is how one key can
// hold several constraints.
struct ConstraintList {
    std::vector<Constraint> constraints;  // 1
    friend bool operator==(const ConstraintList&, const ConstraintList&) = default;
};

//! The `constraints` map: a repeated entry message (key 1, value 2) on the wire.
using ConstraintMap = OrderedMap<std::string, ConstraintList>;

struct Problem {
    std::optional<std::string> name;         // 1
    std::optional<std::string> description;  // 2
    std::optional<int32_t> sense;            // 3, Problem.Sense
    // Shortened because `namespace` is a C++ keyword and cannot name a member.
    std::optional<Namespace> ns;             // 4 `namespace`
    std::optional<Expr> objective;           // 5
    ConstraintMap constraints;               // 6
    friend bool operator==(const Problem&, const Problem&) = default;
};

struct Message {
    // An implicit field, so 0 and a missing version cannot be told apart.
    uint64_t version = 0;             // 1
    std::optional<Problem> problem;   // 2
    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace tovelin::protobuf
