// Lazy values of declarations, dictionary views, enumerations and subscript tuples.
#include <gtest/gtest.h>

#include "compiler/values/declaration_producers.h"
#include "compiler/values/derived_producers.h"
#include "compiler/values/element_adapters.h"
#include "model/containers/index_producers.h"
#include "value_builders.h"

namespace tovelin::compiler::declaration_producers_test {
namespace {

using namespace testing;

// Renders the elements in row-major order, so the expected lists in these tests fix the order as
// well as the content. For shape {1, 2} that is (0, 0), then (0, 1).
std::vector<std::string> elements(const ValueTensor& t) {
    std::vector<std::string> out;
    // The loop below reads at index zero before it tests anything, so a shape with no elements has
    // to leave here.
    if (model::element_count(t.shape()) == 0) return out;
    model::IndexBuf i(t.rank(), 0);
    // The index is advanced in place, and the result of the advance ends the loop. With rank 0 the
    // index is empty and one element is read, as the "()" case of index_value_adapter expects.
    do out.push_back(brief(t.produce(i)));
    while (model::next_row_major(i, t.shape()));
    return out;
}

model::PrimitiveValue prim_num(model::Number n) { return model::PrimitiveValue{n}; }
// A string is wrapped in a PrimitiveKey first, whereas a number goes into the PrimitiveValue
// directly.
model::PrimitiveValue prim_str(std::string s) { return model::PrimitiveValue{model::PrimitiveKey{std::move(s)}}; }
model::PrimitiveValue prim_list(std::vector<model::PrimitiveValue> xs) {
    return model::PrimitiveValue{model::PrimitiveValue::Tuple{std::move(xs)}};
}

TEST(DeclarationProducers, InstanceDataAndDecisionVariables) {
    // Covers a number, a string, a list inside a list and an empty list. The same value serves
    // again below as an array element.
    auto nested = prim_list({prim_num(model::Number::integer(1)),
                             prim_list({prim_num(model::Number::floating(2.5)), prim_str("a")}), prim_list({})});
    EXPECT_EQ(brief(primitive_to_value(nested)), "(1, (2.5, 'a'), ())");
    // Deep nesting is converted without recursion.
    model::PrimitiveValue deep = prim_num(model::Number::integer(0));
    for (int i = 0; i < 20000; ++i) {
        // Moved in, not copied: a braced list would copy the whole chain on every step.
        std::vector<model::PrimitiveValue> one;
        one.push_back(std::move(deep));
        deep = prim_list(std::move(one));
    }
    // Just the outermost level is looked at; what matters is that the conversion of 20000 levels
    // returns.
    EXPECT_TRUE(primitive_to_value(deep).get_if<EvalValue::Tuple>());
    // Release the fixture's chain one level at a time.
    while (auto* level = std::get_if<model::PrimitiveValue::Tuple>(&deep.value)) {
        // The core of the chain is a number, which ends the loop through get_if. This check guards
        // front(), which is undefined on an empty vector.
        if (level->items.empty()) break;
        // The inner value has to leave the tuple before deep is overwritten, because it lives
        // inside deep. After the move the old level holds a moved-from item, so destroying it does
        // not descend the chain. The pointer level is stale after the assignment and is fetched
        // again by the loop condition.
        model::PrimitiveValue inner = std::move(level->items.front());
        deep = std::move(inner);
    }

    // Each array element is converted on its own: the nested list stays one element and becomes a
    // tuple value, it is not spread over further axes.
    auto data = data_element_values(model::DelayedArray<model::PrimitiveValue>::from_vec({prim_str("x"), nested}));
    EXPECT_EQ(elements(data), (std::vector<std::string>{"'x'", "(1, (2.5, 'a'), ())"}));

    auto ids = model::DelayedArray<uint64_t>::from_vec({10, 11, 12});
    EXPECT_EQ(elements(decision_variable_values(ids)),
              (std::vector<std::string>{"DecVar(10)", "DecVar(11)", "DecVar(12)"}));
    // Fixed values are looked up by position, not by variable id. Position 1 holds id 11, so
    // DecVar(11) gives way to 1, while the positions that answer nullopt keep their variables.
    auto fixed = model::make_producer<std::optional<double>>(
        [](model::Index i) { return i[0] == 1 ? std::optional<double>(1.0) : std::nullopt; });
    EXPECT_EQ(elements(fixed_decision_variable_values(ids, fixed)),
              (std::vector<std::string>{"DecVar(10)", "1", "DecVar(12)"}));
    // The text "1" is also what num(1) prints, so the rendered list cannot tell which kind of
    // number came out. This looks at the alternative that the number holds.
    EXPECT_TRUE(fixed_decision_variable_values(ids, fixed).produce(std::vector<uint64_t>{1}).get_if<EvalValue::Constant>()->value.value.index() == 1);
}

TEST(DeclarationProducers, DictionaryViewsAndGeneratedDictionaries) {
    ValueDict::Map m;
    m.insert_or_assign(DictKey{std::string("a")}, num(1));
    // A key of two parts beside a key of one part: the views show the first as the tuple (1, 2)
    // and the second bare, as 'a'.
    m.insert_or_assign(DictKey{int64_t{1}, int64_t{2}}, num(2));
    ValueDict d = ValueDict::from_map(std::move(m));
    EXPECT_EQ(elements(dict_values_view(d)), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(elements(dict_items_values(d)), (std::vector<std::string>{"('a', 1)", "((1, 2), 2)"}));
    EXPECT_EQ(elements(key_value_adapter(d.keys())), (std::vector<std::string>{"'a'", "(1, 2)"}));
    // A key without parts has no bare form and becomes the empty tuple.
    EXPECT_EQ(brief(key_to_value(DictKey{})), "()");

    auto keys = std::make_shared<DictKeySet>();
    for (int64_t k : {1, 2, 3}) keys->insert(DictKey{k});
    keys->insert(DictKey{int64_t{1}, std::string("a")});
    // The function receives the key as a value, in the form the views use: 2 for a key of one
    // part, (1, 'a') for a key of two. Its result shows both the argument and that the call took
    // place.
    auto twice = std::make_shared<const TestFn>([](EvalValue v) { return tuple({std::move(v), str("!")}); });
    ValueDict g = generated_dict(keys, twice);
    EXPECT_TRUE(g.contains(DictKey{int64_t{2}}));
    // Membership is decided by the key set. The function would accept 4 as readily as 2, so it
    // cannot be what answers here.
    EXPECT_FALSE(g.contains(DictKey{int64_t{4}}));
    EXPECT_EQ(brief(g.get(DictKey{int64_t{2}})), "(2, '!')");
    EXPECT_EQ(brief(g.get(DictKey{int64_t{1}, std::string("a")})), "((1, 'a'), '!')");
    EXPECT_EQ(g.size(), 4u);
}

TEST(DerivedProducers, EnumerationsAndIndexValues) {
    auto enumerated = [](ValueTensor t) { return model::enumerate_array(t, enumerated_element); };
    auto t = enumerated(tensor_of({2, 2}, {num(1), num(2), num(3), num(4)}));
    // Index (1, 0) is the third place in row-major order of a 2 by 2 tensor, hence the element 3.
    EXPECT_EQ(brief(t.produce(std::vector<uint64_t>{1, 0})), "((1, 0), 3)");
    EXPECT_EQ(brief(enumerated(tensor_of({}, {num(7)})).produce({})), "((), 7)");
    // An enumeration keeps the index a tuple even with one axis, giving (1) and not 1.
    // index_value_adapter below differs: it passes a bare integer for one axis.
    EXPECT_EQ(brief(enumerated(tensor_of({2}, {num(7), num(8)})).produce(std::vector<uint64_t>{1})), "((1), 8)");
    // A jagged array's enumeration keeps its levels: [[7], [8, 9]] gives ((1, 1), 9) at (1, 1).
    auto rows = ValueJagged::from_rows({ValueJagged::from_values({num(7)}), ValueJagged::from_values({num(8), num(9)})});
    ASSERT_TRUE(rows.ok());
    auto jagged = model::enumerate_jagged(*rows, enumerated_element);
    EXPECT_EQ(jagged.dim(), 2u);
    EXPECT_EQ(brief(*jagged.elements()->produce(std::vector<uint64_t>{1, 1})), "((1, 1), 9)");

    auto echo = std::make_shared<const TestFn>([](EvalValue v) { return v; });
    EXPECT_EQ(elements(index_value_adapter({2}, echo)), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(elements(index_value_adapter({1, 2}, echo)), (std::vector<std::string>{"(0, 0)", "(0, 1)"}));
    // A shape without axes still has one position, the empty one, so the function is called with
    // the empty tuple and the result has one element.
    EXPECT_EQ(elements(index_value_adapter({}, echo)), std::vector<std::string>{"()"});

    int reads = 0;
    auto mapped = lambda_apply_adapter(lam([](EvalValue v) { return tuple({std::move(v)}); }),
                                       tensor_of({2}, {num(5), num(6)}, &reads));
    EXPECT_EQ(brief(mapped.produce(std::vector<uint64_t>{1})), "(6)");
    mapped.produce(std::vector<uint64_t>{1});
    // Index 1 was read twice and the source counted two reads, as expected of an adapter that
    // neither reads ahead nor keeps results.
    EXPECT_EQ(reads, 2);

    // Both operands hold six elements, so comparing counts would let them through; the shapes {2,
    // 3} and {3, 2} must be compared axis by axis.
    auto zipped = zip_values(tensor_of({2, 3}, std::vector<EvalValue>(6, num(0))), tensor_of({3, 2}, std::vector<EvalValue>(6, num(0))));
    ASSERT_FALSE(zipped.ok());
    EXPECT_EQ(std::get<model::DelayedArrayError::ShapeMismatch>(zipped.error().error).rhs, (std::vector<uint64_t>{3, 2}));
}

// A bad item comes out as an error in its own place and the stream goes on after it, so the fourth
// item is still converted although the second and third fail.
TEST(SubscriptTupleStream, ConvertsTuplesIntoSubscriptLists) {
    StreamPlan plan(StreamPlan::Base::Tensor{tensor_of(
        {4}, {tuple({num(1), str("a")}), num(3), tuple({num(2), flt(0.5)}), tuple({flt(4.0), boolean(true)})})});
    SubscriptTupleStream s(std::move(build_value_stream(plan)).value());
    auto first = s.next();
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(**first, (DictKey{int64_t{1}, std::string("a")}));
    auto second = s.next();
    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(message_of(second->error()), "Could not convert value from integer to Tuple");
    auto third = s.next();
    ASSERT_TRUE(third && !third->ok());
    EXPECT_EQ(message_of(third->error()), "Could not convert value from floating point number 0.5 to i64");
    auto fourth = s.next();
    ASSERT_TRUE(fourth && fourth->ok());
    // A float with an integral value is accepted as an integer and true counts as 1, so (4.0,
    // true) gives the key (4, 1). The 0.5 above has no integer form and is refused.
    EXPECT_EQ(**fourth, (DictKey{int64_t{4}, int64_t{1}}));
    // The end is an empty optional, distinct from an error, which is a present optional holding a
    // failed result.
    EXPECT_FALSE(s.next().has_value());
}

TEST(ElementAdapters, KeysSubscriptsAndKeyedEntries) {
    auto entries = std::make_shared<const std::vector<std::pair<DictKey, EvalValue>>>(
        std::vector<std::pair<DictKey, EvalValue>>{{DictKey{int64_t{3}}, num(0)}, {DictKey{std::string("s")}, num(0)}});
    EXPECT_EQ(elements(key_value_adapter(key_list_adapter(entries))), (std::vector<std::string>{"3", "'s'"}));

    auto subs = model::DelayedArray<DeclarationSubscript>::from_vec(
        {DeclarationSubscript{model::Number::floating(1.5)}, DeclarationSubscript{SubscriptKey{std::string("a")}},
         DeclarationSubscript{DictKey{int64_t{1}, std::string("b")}}, DeclarationSubscript{DictKey{int64_t{4}}}});
    // A DictKey of one part stays a tuple here, (4), while key_value_adapter above unwraps such a
    // key to 3. Plain numbers and string subscripts come out bare.
    EXPECT_EQ(elements(subscript_value_adapter(subs)), (std::vector<std::string>{"1.5", "'a'", "(1, 'b')", "(4)"}));

    // Every visit reads the value again; a repeated key keeps its first place and takes the later value.
    auto visits = std::make_shared<int>(0);
    auto keys = std::make_shared<DictKeySet>();
    keys->insert(DictKey{int64_t{1}});
    keys->insert(DictKey{int64_t{2}});
    // Each value is the running count of calls, so it tells which visit produced it.
    ValueDict counted = generated_dict(keys, std::make_shared<const TestFn>([visits](EvalValue) { return num(++*visits); }));
    auto order = model::DelayedArray<DictKey>::from_vec({DictKey{int64_t{1}}, DictKey{int64_t{2}}, DictKey{int64_t{1}}});
    auto collected = collect_keyed_entries(order, counted);
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected.begin()->first, DictKey{int64_t{1}});
    // The visits give 1 for key 1, 2 for key 2 and 3 for key 1 again. The last overwrites the 1
    // but leaves key 1 in front.
    EXPECT_EQ(brief(collected.begin()->second), "3");
    EXPECT_EQ(brief((collected.begin() + 1)->second), "2");
}

TEST(JaggedLengths, OfAMaterialisedArray) {
    using NV = model::NestedVec<EvalValue>;
    NV data = NV::list({NV::list({NV::leaf(num(1)), NV::leaf(num(2))}), NV::list({NV::leaf(num(3))})});
    auto j = ValueJagged::from_jagged(std::make_shared<const model::JaggedArray<EvalValue>>(model::JaggedArray<EvalValue>{data, 2}));
    using L = model::LengthAnswer;
    struct Case {
        std::vector<uint64_t> prefix;
        L answer;
    };
    // The array is [[1, 2], [3]]. A prefix that stops at a list gives its entry count, and one
    // that reaches an element gives leaf. A prefix is absent when an index is out of range, as in
    // {2} and {1, 1}, or when it goes on past an element, as in {0, 0, 0}.
    std::vector<Case> cases = {{{}, L::entries(2)},   {{0}, L::entries(2)}, {{1}, L::entries(1)}, {{1, 0}, L::leaf()},
                               {{2}, L::absent()},     {{1, 1}, L::absent()}, {{0, 0, 0}, L::absent()}};
    for (const auto& c : cases) EXPECT_EQ(j.length_at(c.prefix), c.answer);
}

}  // namespace
}  // namespace tovelin::compiler::declaration_producers_test
