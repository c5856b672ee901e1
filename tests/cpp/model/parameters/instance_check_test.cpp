/*
 * Checks how user data is matched against placeholder specs and converted to stored values. Data
 * stands for raw input, and DataReader tells the generic check how to open it, so check and
 * failure drive the conversion without a Python runtime. Element, tensor, jagged and dictionary
 * specs are each tried with good and bad input, and refusals are compared by their full message.
 * Separate tests read converted values back through ConvertedReader, check single dictionary keys,
 * measure how label hashes spread, and test the position limits of IntegerTuples.
 */
#include "model/parameters/instance_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>

#include "common/internal_error.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::instance_check_test {
namespace {

using namespace ::tovelin::trees;
using Spec = PlaceholderValueSpec;
using ast::ScalarKind;

//! Test data as it could come from a user: numbers, strings, lists and dicts.
struct Data {
    // The order of the alternatives matters: type_of uses the index to pick a type name, and the
    // readers select alternatives by number.
    std::variant<int64_t, double, std::string, std::vector<Data>, std::vector<std::pair<DictKey, Data>>> v;
};
Data L(std::vector<Data> xs) { return Data{std::move(xs)}; }

// The adapter given to check_instance_value as a template argument. Each read function takes its
// data by value and returns either the content or an error, so a refusal is an ordinary result and
// not an exception.
struct DataReader {
    using Source = Data;
    static std::string type_of(const Data& d) {
        // Listed in the order of the variant's alternatives, since the active index selects the
        // name.
        static const char* names[] = {"<class 'int'>", "<class 'float'>", "<class 'str'>", "<class 'list'>", "<class 'dict'>"};
        return std::string("Python object of type ") + names[d.v.index()];
    }
    static ConversionError refuse(const Data& d, const char* to) {
        return ConversionError{ConversionError::CouldNotConvertValue{type_of(d), to}};
    }
    static Result<std::vector<std::pair<DictKey, Data>>, ConversionError> read_dict(Data d) {
        if (auto* m = std::get_if<4>(&d.v)) return std::move(*m);
        return Err(refuse(d, "dict"));
    }
    // This source has no jagged arrays of its own, so the answer is always a refusal that hands
    // the data back. Nested lists still pass the jagged tests below, so the check goes on from the
    // returned data.
    static Result<JaggedArray<Data>, Refused<Data>> read_jagged(Data d) {
        return Err(Refused<Data>{ConversionError{ConversionError::CouldNotConvertValue{"python value", "jagged array"}}, std::move(d)});
    }
    static Result<NdArray<Data>, Refused<Data>> read_array(Data d) {
        // The error text is taken from d, so it is built before the next line moves d into the
        // result.
        ConversionError e = refuse(d, "scalar");
        return Err(Refused<Data>{std::move(e), std::move(d)});
    }
    // Integers and floats stay distinct here. Whether 3.0 may serve as a natural number is left to
    // the element check, not to the reader.
    static Result<Number, ConversionError> read_number(Data d) {
        if (auto* i = std::get_if<0>(&d.v)) return Number::integer(*i);
        if (auto* f = std::get_if<1>(&d.v)) return Number::floating(*f);
        return Err(refuse(d, "scalar"));
    }
    // Only a list counts as a sequence. A string is refused, so "ab" does not turn into two
    // one-letter items.
    static Result<std::vector<Data>, ConversionError> read_sequence(Data d) {
        if (auto* l = std::get_if<3>(&d.v)) return std::move(*l);
        return Err(refuse(d, "vector"));
    }
    // A label may be a string or an integer. A float is refused even when it is whole.
    static Result<PrimitiveKey, ConversionError> read_label(Data d) {
        if (auto* s = std::get_if<2>(&d.v)) return PrimitiveKey{*s};
        if (auto* i = std::get_if<0>(&d.v)) return PrimitiveKey{*i};
        return Err(refuse(d, "category label value"));
    }
};

ResolvedDType scalar(ScalarKind k) { return ResolvedDType{ResolvedDType::Scalar{k}}; }
ResolvedDType labels_ab() {
    auto def = std::make_shared<CategoryLabelDef>();
    def->name = Symbol("I");
    def->labels.insert(PrimitiveKey{std::string("a")});
    def->labels.insert(PrimitiveKey{std::string("b")});
    return ResolvedDType{ResolvedDType::CategoryLabel{def}};
}

Result<PlaceholderValue, ConversionError> check(const Spec& s, Data d, const CategoryLabelValues& labels = {}) {
    return check_instance_value<DataReader>(s, labels, std::move(d));
}
// Folds both outcomes into one string, so a table row can expect either "ok" or an exact message.
// The error is read only when the check failed.
std::string failure(const Spec& s, Data d, const CategoryLabelValues& labels = {}) {
    auto r = check(s, std::move(d), labels);
    return r.ok() ? "ok" : r.error().message();
}

TEST(InstanceCheck, Elements) {
    struct Case {
        ResolvedDType type;
        Data value;
        const char* outcome;  // "ok" or the message
    };
    // Whole floats pass where an integer is needed, so 3.0 is a natural and 1.0 a binary, while
    // 2.5 is refused. A negative integer is reported as out of range, not as a failed conversion.
    // NaN fails for integers but is a valid float. The bound of RangeNat is exclusive: with 3, the
    // value 2 passes and 3 does not.
    const Case cases[] = {
        {scalar(ScalarKind::Natural), {int64_t{-5}}, "Value `-5` is out of the valid range: non-negative integers"},
        {scalar(ScalarKind::Natural), {2.5}, "Could not convert value from floating point number 2.5 to u64"},
        {scalar(ScalarKind::Natural), {3.0}, "ok"},
        {scalar(ScalarKind::Binary), {int64_t{2}}, "Could not convert value from unsigned integer 2 to binary value"},
        {scalar(ScalarKind::Binary), {1.0}, "ok"},
        {scalar(ScalarKind::Integer), {std::nan("")}, "Could not convert value from floating point number NaN to i64"},
        {scalar(ScalarKind::Float), {std::nan("")}, "ok"},
        {scalar(ScalarKind::Float), {std::string("x")},
         "Could not convert value from Python object of type <class 'str'> to scalar"},
        {ResolvedDType{ResolvedDType::RangeNat{3}}, {int64_t{2}}, "ok"},
        {ResolvedDType{ResolvedDType::RangeNat{3}}, {int64_t{3}}, "Value `3` is out of the valid range: natural number less than 3"},
        {labels_ab(), {std::string("c")},
         "Value `String(\"c\")` is out of the valid range: one of {String(\"a\"), String(\"b\")}"},
        {ResolvedDType{ResolvedDType::Tuple{{scalar(ScalarKind::Integer), labels_ab()}}},
         L({{int64_t{1}}, {std::string("a")}, {int64_t{2}}}),
         "Could not convert value from tuple of length 3 to tuple of length 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(Spec{Spec::Element{c.type}}, c.value), c.outcome);

    // A float element keeps an integer an integer.
    auto three = check(Spec{Spec::Element{scalar(ScalarKind::Float)}}, {int64_t{3}});
    EXPECT_EQ(std::get<PrimitiveValue>(three->value), PrimitiveValue{Number::integer(3)});
}

TEST(InstanceCheck, Tensors) {
    // Each entry is one axis: a number fixes its length, and nullopt leaves the length to the
    // data.
    auto tensor = [](std::vector<std::optional<uint64_t>> shape) {
        return Spec{Spec::Tensor{scalar(ScalarKind::Integer), std::move(shape)}};
    };
    struct Case {
        Spec spec;
        Data value;
        const char* outcome;
    };
    // An empty list fits one open axis, but with two open axes the inner length cannot be known,
    // so it is refused. Rows of 2 and 1 items clash only when stacked if the inner axis is open.
    // With a declared inner length of 2 the short row itself is refused, and the message shows
    // only the remaining shape, [Some(2)].
    const Case cases[] = {
        {tensor({std::nullopt}), L({}), "ok"},
        {tensor({3}), L({}), "Could not convert value from list of length 0 to array of shape [Some(3)]"},
        {tensor({std::nullopt, std::nullopt}), L({}),
         "Invalid array shape while constructing an array: unsupported operation.\n\nPossible fix: ensure the data "
         "matches the declared shape."},
        {tensor({std::nullopt, std::nullopt}), L({L({{int64_t{1}}, {int64_t{2}}}), L({{int64_t{3}}})}),
         "Invalid array shape while constructing an array: incompatible shapes.\n\nPossible fix: ensure the data "
         "matches the declared shape."},
        {tensor({std::nullopt, 2}), L({L({{int64_t{1}}, {int64_t{2}}}), L({{int64_t{3}}})}),
         "Could not convert value from list of length 1 to array of shape [Some(2)]"},
        {tensor({std::nullopt}), {std::string("ab")},
         "Could not convert value from Python object of type <class 'str'> to vector"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.spec, c.value), c.outcome);

    // The open second axis takes its length, 2, from the rows. The 4.0 is stored as the integer 4
    // because the element kind is Integer.
    auto ok = check(tensor({2, std::nullopt}), L({L({{int64_t{1}}, {int64_t{2}}}), L({{int64_t{3}}, {4.0}})}));
    ASSERT_TRUE(ok.ok());
    const auto& a = *std::get<std::shared_ptr<const NdArray<PrimitiveValue>>>(ok->value);
    EXPECT_EQ(a.shape(), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(a.at({1, 1}), PrimitiveValue{Number::integer(4)});
    // A tensor spec without axes yields a bare value, not an array that holds one item.
    auto none = check(tensor({}), {int64_t{7}});
    EXPECT_TRUE(std::holds_alternative<PrimitiveValue>(none->value));

    // No items where every later length is declared: the empty array of those
    // lengths, also as a part stacked with others.
    struct Empty {
        Spec spec;
        Data value;
        std::vector<size_t> dims;
    };
    // In the last case the outer list has two items, both empty. Each becomes a 0 by 2 by 5 part,
    // and stacking the two gives {2, 0, 2, 5}.
    const Empty empties[] = {
        {tensor({std::nullopt, 3}), L({}), {0, 3}},
        {tensor({0, 0}), L({}), {0, 0}},
        {tensor({std::nullopt, std::nullopt, 2, 5}), L({L({}), L({})}), {2, 0, 2, 5}},
    };
    for (const Empty& e : empties) {
        auto read = check(e.spec, e.value);
        ASSERT_TRUE(read.ok()) << read.error().message();
        EXPECT_EQ(std::get<std::shared_ptr<const NdArray<PrimitiveValue>>>(read->value)->shape(), e.dims);
    }
}

TEST(InstanceCheck, JaggedArraysRecordTheirDepth) {
    auto jagged = [](std::vector<std::optional<uint64_t>> shape) {
        return Spec{Spec::Jagged{scalar(ScalarKind::Integer), std::move(shape)}};
    };
    // The rows hold 1 and 2 items although 3 is declared for that axis, and they pass: row lengths
    // are not held to the declared number here. The recorded depth is 2, the number of axes.
    auto j = check(jagged({2, 3}), L({L({{int64_t{1}}}), L({{int64_t{2}}, {int64_t{3}}})}));
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(std::get<std::shared_ptr<const JaggedArray<PrimitiveValue>>>(j->value)->dim, 2u);

    // An empty first row does not lower the depth of deeper data.
    auto three = jagged({std::nullopt, std::nullopt, std::nullopt});
    auto deep = check(three, L({L({}), L({L({{int64_t{1}}, {int64_t{2}}}), L({{int64_t{3}}})})}));
    ASSERT_TRUE(deep.ok());
    const auto& record = *std::get<std::shared_ptr<const JaggedArray<PrimitiveValue>>>(deep->value);
    EXPECT_EQ(record.dim, 3u);
    // The path leads to the second row, its second list and the first item there, which is 3. The
    // empty first row keeps its place, so the later positions do not shift.
    EXPECT_EQ(record.data.children()[1].children()[1].children()[0].value(), PrimitiveValue{Number::integer(3)});

    // Depth must match exactly. Data that is too shallow fails where a list is expected, and data
    // that is too deep fails where a scalar is expected.
    EXPECT_EQ(failure(jagged({std::nullopt, std::nullopt}), L({{int64_t{1}}})),
              "Could not convert value from Python object of type <class 'int'> to vector");
    EXPECT_EQ(failure(jagged({std::nullopt}), L({L({{int64_t{1}}})})),
              "Could not convert value from Python object of type <class 'list'> to scalar");
}

TEST(InstanceCheck, ConvertedValuesReadBack) {
    // A checked array read again against a jagged spec is a jagged array of the same depth.
    auto tensor = check(Spec{Spec::Tensor{scalar(ScalarKind::Integer), {2, 3}}},
                        L({L({{int64_t{1}}, {int64_t{2}}, {int64_t{3}}}), L({{int64_t{4}}, {int64_t{5}}, {int64_t{6}}})}));
    ASSERT_TRUE(tensor.ok());
    auto as_jagged = check_instance_value<ConvertedReader>(
        Spec{Spec::Jagged{scalar(ScalarKind::Integer), {std::nullopt, std::nullopt}}}, {}, *tensor);
    ASSERT_TRUE(as_jagged.ok());
    EXPECT_EQ(std::get<std::shared_ptr<const JaggedArray<PrimitiveValue>>>(as_jagged->value)->dim, 2u);
    // The same two-dimensional array cannot fill three axes. The message names both depths, since
    // the reader already knows the array's dimension and need not descend into it.
    auto wrong = check_instance_value<ConvertedReader>(
        Spec{Spec::Jagged{scalar(ScalarKind::Integer), {std::nullopt, std::nullopt, std::nullopt}}}, {}, *tensor);
    EXPECT_EQ(wrong.error().message(), "Could not convert value from tensor of dimension 2 to jagged array of dimension 3");
}

PrimitiveKey S(const char* s) { return PrimitiveKey{std::string(s)}; }
PrimitiveKey I(int64_t i) { return PrimitiveKey{i}; }

TEST(InstanceCheck, DictionaryKeys) {
    auto literal = [](std::vector<const char*> names) {
        std::vector<Symbol> syms;
        for (auto n : names) syms.push_back(Symbol(n));
        return TotalKeyType{TotalKeyType::Literal{ast::Variants(syms)}};
    };
    auto prim = [](TotalKeyType k) { return TotalKeySpec{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{KeyTypeSpec<TotalKeyType>::Prim{std::move(k)}}}}; };
    auto N = typed_var("N", t_nat());
    // The names are given as b, a, yet the message below lists them as `a`, `b`, so the text does
    // not follow the order of declaration.
    TotalKeySpec ba = prim(literal({"b", "a"}));
    TotalKeySpec range = prim(TotalKeyType{TotalKeyType::RangeNat{N}});
    TotalKeySpec pair{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{KeyTypeSpec<TotalKeyType>::Tuple{
        {TotalKeyType{TotalKeyType::RangeNat{N}}, TotalKeyType{TotalKeyType::RangeNat{N}}}}}}};
    TotalKeySpec labels = prim(TotalKeyType{TotalKeyType::CategoryLabel{Symbol("I")}});
    auto binary = PartialKeySpec{PartialKeySpec::Type{KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Prim{
        PartialKeyType{PartialKeyType::Scalar{ScalarKind::Binary}}}}}};
    auto string = PartialKeySpec{PartialKeySpec::Type{KeyTypeSpec<PartialKeyType>{KeyTypeSpec<PartialKeyType>::Prim{
        PartialKeyType{PartialKeyType::String{}}}}}};

    CategoryLabelValues values;
    auto def = std::make_shared<CategoryLabelDef>();
    def->name = Symbol("I");
    // Integer and string labels share one set. The expected message puts `10` before `2`, so
    // labels are not listed in numeric order.
    for (auto k : {I(10), I(2), S("a")}) def->labels.insert(k);
    values[Symbol("I")] = def;

    struct Case {
        // Total and partial key specs are different types. The variant lets one table hold both,
        // and std::visit below passes the right one to check_dict_key.
        std::variant<TotalKeySpec, PartialKeySpec> spec;
        DictKey key;
        const CategoryLabelValues* labels;
        const char* outcome;
    };
    const CategoryLabelValues none;
    // A key must first have the right form, tuple or primitive, and then a fitting type and value.
    // N has no value here, so -1 can be refused but 1000000 must pass. A label key fails
    // differently when its label is undefined than when the label exists but lacks the value.
    const Case cases[] = {
        {ba, DictKey::prim(S("c")), &none, "Value `c` is out of the valid range: one of `a`, `b`"},
        {ba, DictKey::prim(I(1)), &none, "Could not convert value from integer key `1` to string key in [`a`, `b`]"},
        {range, DictKey::tuple({I(1), I(2)}), &none, "Could not convert value from tuple key `(1, 2)` to primitive key of type N"},
        {pair, DictKey::prim(I(3)), &none, "Could not convert value from key Prim(Integer(3)) to tuple key with 2 components"},
        {range, DictKey::prim(I(-1)), &none, "Value `-1` is out of the valid range: Natural number less than N"},
        {range, DictKey::prim(I(1000000)), &none, "ok"},
        {labels, DictKey::prim(I(1)), &none, "Could not convert value from key `1` to category label key for undefined label `I`"},
        {labels, DictKey::prim(S("z")), &values, "Value `z` is out of the valid range: one of `10`, `2`, `a`"},
        {binary, DictKey::prim(I(2)), &none, "Value `2` is out of the valid range: binary number key"},
        {binary, DictKey::prim(S("x")), &none, "Could not convert value from key `x` to binary key"},
        {string, DictKey::prim(I(5)), &none, "Could not convert value from integer key `5` to string key"},
        {string, DictKey::prim(S("any")), &none, "ok"},
    };
    for (const Case& c : cases) {
        auto r = std::visit([&](const auto& s) { return check_dict_key(s, *c.labels, c.key); }, c.spec);
        EXPECT_EQ(r.ok() ? "ok" : r.error().message(), c.outcome);
    }
}

Data dict(std::vector<std::pair<DictKey, Data>> entries) { return Data{std::move(entries)}; }

TEST(InstanceCheck, Dictionaries) {
    auto labels_key = TotalKeySpec{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{
        KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::CategoryLabel{Symbol("I")}}}}}};
    CategoryLabelValues values;
    auto def = std::make_shared<CategoryLabelDef>();
    def->name = Symbol("I");
    def->labels.insert(S("a"));
    def->labels.insert(S("b"));
    values[Symbol("I")] = def;
    // No list of required keys is given. For label keys the needed keys can be taken from the
    // label's own values, which is how the missing `b` is noticed below.
    Spec total{Spec::TotalDict{labels_key, scalar(ScalarKind::Float), std::nullopt}};

    // Equal keys keep the first position and the last value.
    auto r = check(total, dict({{DictKey::prim(S("b")), {1.0}}, {DictKey::prim(S("a")), {2.0}}, {DictKey::prim(S("b")), {3.0}}}), values);
    ASSERT_TRUE(r.ok());
    const auto& map = *std::get<std::shared_ptr<const ValueMap>>(r->value);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->first, DictKey::prim(S("b")));
    EXPECT_EQ(map.begin()->second, PrimitiveValue{Number::floating(3.0)});

    // A total dictionary must have every key.
    EXPECT_EQ(failure(total, dict({{DictKey::prim(S("a")), {2.0}}}), values),
              "Could not convert value from dict without key `b` to total dict with a value for every key");
    // The range ends at N, which has no value here, so the keys that must be present, 0 and 1, are
    // listed in the spec itself.
    Spec required{Spec::TotalDict{
        TotalKeySpec{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::RangeNat{typed_var("N", t_nat())}}}}}},
        scalar(ScalarKind::Float), std::vector<DictKey>{DictKey::prim(I(0)), DictKey::prim(I(1))}}};
    EXPECT_EQ(failure(required, dict({{DictKey::prim(I(0)), {2.0}}})),
              "Could not convert value from dict without key `1` to total dict with a value for every key");
    EXPECT_EQ(failure(required, L({})), "Could not convert value from Python object of type <class 'list'> to dict");
}

// Tables place keys by the low bits of their hashes: labels that differ only
// after a shared first letter ("v0" ... "v38399", as data names nodes) spread
// over those bits about as random hashes would (some 29,000 of 65,536 buckets
// taken), not onto a few thousand of them.
TEST(InstanceCheck, LabelsSharingAPrefixSpreadOverTheLowHashBits) {
    constexpr int kLabels = 38400;
    std::set<uint64_t> buckets;
    for (int k = 0; k < kLabels; ++k) {
        // The mask keeps the low 16 bits, which gives 65,536 possible buckets. The set counts each
        // bucket once, however many labels land in it.
        buckets.insert(PrimitiveKeyHash{}(PrimitiveKey{"v" + std::to_string(k)}) & 0xFFFF);
    }
    // The limit lies somewhat below the figure expected of random hashes, so ordinary variation
    // passes while heavy clustering fails.
    EXPECT_GT(buckets.size(), 25000u);
}

// The parts are one flat list in which each run of arity numbers is one tuple. Each component has
// a label entry, and a null entry marks a plain integer without a limit.
TEST(IntegerTuples, LabelPositionsOutsideTheirLabelsAreRefused) {
    auto labels_of = [](std::vector<PrimitiveKey> values) {
        LabelSet set;
        for (auto& v : values) set.insert(v);
        return std::make_shared<const CategoryLabelDef>(CategoryLabelDef{Symbol("V"), std::move(set)});
    };
    // Three labels make 0, 1 and 2 the valid positions. The integer label 7 is reached through its
    // position 2, not through its value.
    const auto three = labels_of({PrimitiveKey{std::string("a")}, PrimitiveKey{std::string("b")}, PrimitiveKey{int64_t{7}}});
    const auto none = labels_of({});
    using Labels = std::vector<std::shared_ptr<const CategoryLabelDef>>;
    struct Case {
        uint32_t arity;
        std::vector<int64_t> parts;
        Labels labels;
        bool kept;
    };
    // In the second case the tuples are (0, 2) and (3, 0), and the 3 equals the label count, so
    // the whole list is refused. In the last case, (0, 5, 2) and (2, -9, 3), the plain integers 5
    // and -9 are ignored and the final 3 is the cause.
    const Case cases[] = {
        // Pairs: every position below the count at both components; one at the count, or
        // negative, at either component.
        {2, {0, 2, 2, 0, 1, 1}, {three, three}, true},
        {2, {0, 2, 3, 0}, {three, three}, false},
        {2, {0, 2, 1, 3}, {three, three}, false},
        {2, {0, -1}, {three, three}, false},
        // An integer component takes any value, a label one beside it is still checked.
        {2, {-1, 2, INT64_MIN, 0, INT64_MAX, 1}, {nullptr, three}, true},
        {2, {-1, 3}, {nullptr, three}, false},
        // No labels: no position is one, and no parts pass.
        {2, {0, 0}, {three, none}, false},
        {2, {}, {three, none}, true},
        // Other arities, the outside position last.
        {1, {0, 1, 2, 2, 1}, {three}, true},
        {1, {0, 1, 2, 2, 3}, {three}, false},
        {3, {0, 5, 2, 2, -9, 1}, {three, nullptr, three}, true},
        {3, {0, 5, 2, 2, -9, 3}, {three, nullptr, three}, false},
    };
    for (const Case& c : cases) {
        // Names the parts in a failure report, since the loop gives no other hint of which case
        // went wrong.
        SCOPED_TRACE(testing::PrintToString(c.parts));
        if (c.kept) {
            const IntegerTuples tuples(c.arity, c.parts, c.labels);
            EXPECT_EQ(tuples.parts(), c.parts);
            // Holds for each kept case, as each has at least one component with a label
            // definition, even when that definition has no labels.
            EXPECT_TRUE(tuples.has_labels());
        } else {
            EXPECT_THROW(IntegerTuples(c.arity, c.parts, c.labels), InternalError);
        }
    }
}

}  // namespace
}  // namespace tovelin::model::instance_check_test
