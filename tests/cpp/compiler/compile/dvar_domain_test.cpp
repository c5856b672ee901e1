/*
 * Pins how a decision variable's domain turns an ordinal into a key tuple, a tuple back into its
 * ordinal, and either into integer subscripts. Small domains are checked against literal values
 * first: dense shapes, products of axes, and explicit tuple lists. The explicit list built by
 * from_key_tuples then serves as the reference: the flat integer and label-position forms are
 * built from the same tuples and must give the same answers for sizes, lookups, texts, key kinds
 * and subscripts. Those comparisons run one ordinal past the end and probe with absent, overlong
 * and text keys, so failed lookups have to agree too.
 */
#include "compiler/compile/dvar_domain.h"

#include <set>
#include <span>

#include <gtest/gtest.h>

namespace tovelin::compiler::dvar_domain_test {
namespace {

KeyTuple keys(std::initializer_list<SubscriptKey> ks) { return KeyTuple(ks); }
// Makes the key hold a std::string; integer keys are spelled int64_t{...} in the tests for the
// same reason, so that the type of each key part is explicit.
SubscriptKey text(const char* s) { return std::string(s); }

std::shared_ptr<const model::CategoryLabelDef> label(const char* name, std::vector<model::PrimitiveKey> values) {
    model::LabelSet set;
    // Insertion order fixes each label's position. Later expectations count on it: in label "M"
    // below, "a" is at 0, the integer 0 at 1 and the integer 7 at 2.
    for (auto& v : values) set.insert(v);
    return std::make_shared<const model::CategoryLabelDef>(model::CategoryLabelDef{Symbol(name), std::move(set)});
}

TEST(DVarDomain, ShapeOrderMembershipAndText) {
    Domain d = Domain::shape({2, 3});
    EXPECT_EQ(d.size(), 6u);
    // The last axis varies fastest: ordinal 4 in a 2 by 3 shape is 1*3 + 1, hence (1,1), and (1,2)
    // is 1*3 + 2 = 5.
    EXPECT_EQ(d.keys_at(4), keys({int64_t{1}, int64_t{1}}));
    EXPECT_EQ(d.offset_of(keys({int64_t{1}, int64_t{2}})), 5u);
    // One tuple for each way to miss: an index equal to its axis length, a negative index, a text
    // on an integer axis, and too few parts.
    for (const KeyTuple& outside : {keys({int64_t{2}, int64_t{0}}), keys({int64_t{1}, int64_t{-1}}),
                                    keys({text("a"), int64_t{0}}), keys({int64_t{1}})}) {
        EXPECT_FALSE(d.contains(outside));
    }
    // Valid ordinals are 0 to 5, so 6 is the first that must give no tuple.
    EXPECT_FALSE(d.keys_at(6).has_value());
    EXPECT_EQ(d.text(), "(2,3)");
    // With no axes the size is the empty product, 1, and the single element is the empty tuple. A
    // zero-length axis is different: it makes the whole size 0.
    Domain scalar = Domain::shape({});
    EXPECT_EQ(scalar.size(), 1u);
    EXPECT_TRUE(scalar.contains({}));
    EXPECT_FALSE(scalar.contains(keys({int64_t{0}})));
    EXPECT_EQ(Domain::shape({0, 5}).size(), 0u);
}

TEST(DVarDomain, ProductForm) {
    using Axis = DictKeysDomain::Axis;
    Axis::Variants ab;
    ab.texts.insert("a");
    ab.texts.insert("b");
    auto colors = label("L", {model::PrimitiveKey{std::string("red")}, model::PrimitiveKey{std::string("blue")}});
    // Three axes of two keys each give 2*2*2 = 8 elements, ordered like a shape with the last axis
    // fastest.
    DictKeysDomain d = DictKeysDomain::product({Axis{Axis::RangeNat{2}}, Axis{ab}, Axis{Axis::CatLabel{colors}}});
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(d.keys_at(0), keys({int64_t{0}, text("a"), text("red")}));
    // The positions are 1, 0 and 1, and the strides 4, 2 and 1, so the ordinal is 4 + 0 + 1 = 5.
    EXPECT_EQ(d.index_of(keys({int64_t{1}, text("a"), text("blue")})), 5u);
    // A category label's values are members; anything else is not.
    EXPECT_FALSE(d.contains(keys({int64_t{1}, text("a"), text("green")})));
    // The last element is (1, "b", "blue"). Texts have no integer value, so they give their
    // position on the axis, here 1 for both.
    EXPECT_EQ(d.vesk_subscripts(7), (std::vector<int64_t>{1, 1, 1}));
    EXPECT_EQ(d.text(), "(2, {a, b}, `L`)");
}

TEST(DVarDomain, ProductFormNumbersLabelsMixingIntegersAndTextsByPosition) {
    // An integer label gives its value and a text its position, unless the
    // labels mix both: then every label gives its position, so that the
    // integer 0 and the text at position 0 differ.
    using Axis = DictKeysDomain::Axis;
    using model::PrimitiveKey;
    auto mixed = label("M", {PrimitiveKey{std::string("a")}, PrimitiveKey{int64_t{0}}, PrimitiveKey{int64_t{7}}});
    auto integers = label("I", {PrimitiveKey{int64_t{5}}, PrimitiveKey{int64_t{3}}});
    DictKeysDomain d =
        DictKeysDomain::product({Axis{Axis::RangeNat{2}}, Axis{Axis::CatLabel{mixed}}, Axis{Axis::CatLabel{integers}}});
    // Equal subscript vectors collapse in the set, so its size matches the domain's 2*3*2 = 12
    // only if no two elements share subscripts. Were the integer 0 of "M" numbered by value, it
    // would collide with "a" at position 0.
    std::set<std::vector<int64_t>> seen;
    for (uint64_t j = 0; j < d.size(); ++j) seen.insert(*d.vesk_subscripts(j));
    EXPECT_EQ(seen.size(), d.size());
    std::vector<int64_t> out;
    // "a" gives its position 0 in the mixed label, while 3 gives its own value because "I" holds
    // integers alone; its position there would be 1.
    ASSERT_TRUE(d.vesk_subscripts_of(keys({int64_t{1}, text("a"), int64_t{3}}), out));
    EXPECT_EQ(out, (std::vector<int64_t>{1, 0, 3}));
    ASSERT_TRUE(d.vesk_subscripts_of(keys({int64_t{0}, int64_t{0}, int64_t{5}}), out));
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 5}));
    ASSERT_TRUE(d.vesk_subscripts_of(keys({int64_t{0}, int64_t{7}, int64_t{5}}), out));
    EXPECT_EQ(out, (std::vector<int64_t>{0, 2, 5}));
    // No label of its axis: no subscripts.
    EXPECT_FALSE(d.vesk_subscripts_of(keys({int64_t{0}, int64_t{1}, int64_t{5}}), out));
}

TEST(DVarDomain, KeyPositionTexts) {
    using Axis = DictKeysDomain::Axis;
    // Builds an axis from literal names, keeping their order: {"b", "a"} prints as {b, a}, not
    // sorted.
    auto texts = [](std::vector<std::string> names) {
        Axis::Variants v;
        for (auto& n : names) v.texts.insert(std::move(n));
        return Axis{std::move(v)};
    };
    auto many = label("Color", {model::PrimitiveKey{std::string("red")}, model::PrimitiveKey{int64_t{3}}});
    struct Case {
        Axis axis;
        std::string text;
    };
    const Case cases[] = {
        {Axis{Axis::RangeNat{0}}, "(0)"},
        {Axis{Axis::RangeNat{UINT64_MAX}}, "(18446744073709551615)"},
        {texts({}), "({})"},
        {texts({"b", "a"}), "({b, a})"},
        // Names are written as they are, separators and quotes included.
        {texts({"x, y", "{\"q\"}"}), "({x, y, {\"q\"}})"},
        {Axis{Axis::CatLabel{many}}, "(`Color`)"},
    };
    for (const Case& c : cases) EXPECT_EQ(DictKeysDomain::product({c.axis}).text(), c.text);
}

TEST(DVarDomain, ExplicitForm) {
    OrderedSet<KeyTuple, KeyTupleHash> tuples;
    for (auto [s, n] : std::vector<std::pair<const char*, int64_t>>{{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}}) {
        tuples.insert(keys({text(s), n}));
    }
    DictKeysDomain d = DictKeysDomain::from_key_tuples(std::move(tuples));
    // Ordinal 2 is ("a", 3). "a" was first seen at ordinal 0 and keeps number 0 when it comes
    // back, while the second position holds integers alone and so gives the value 3.
    EXPECT_EQ(d.vesk_subscripts(2), (std::vector<int64_t>{0, 3}));
    EXPECT_EQ(d.index_of(keys({text("c"), int64_t{4}})), 3u);
    EXPECT_FALSE(d.contains(keys({text("c")})));
    // Only the first three tuples are spelled out; the fourth is replaced by the ellipsis. Texts
    // are quoted here, unlike the names on a product axis.
    EXPECT_EQ(d.text(), "[(\"a\",1), (\"b\",2), (\"a\",3), ...]");
}

TEST(DVarDomain, ElementAtGivesEachPositionsKeysAndSubscripts) {
    // A text anywhere at a position numbers that position's parts by first
    // occurrence, integers among them; a position of integers keeps them.
    using Keys = std::vector<KeyTuple>;
    struct Case {
        Keys tuples;
        std::vector<std::vector<int64_t>> subscripts;
    };
    // In the second case the first position meets 5, "y", 6 and numbers them 0, 1, 2, while the
    // second meets "x", 5, "x" and gives 0, 1, 0. In the last case "c" still gets 2: the overlong
    // tuple has no subscripts itself, yet its "b" took number 1.
    const Case cases[] = {
        {{keys({text("a"), int64_t{7}}), keys({text("b"), int64_t{2}}), keys({text("a"), int64_t{3}})},
         {{0, 7}, {1, 2}, {0, 3}}},
        {{keys({int64_t{5}, text("x")}), keys({text("y"), int64_t{5}}), keys({int64_t{6}, text("x")})},
         {{0, 0}, {1, 1}, {2, 0}}},
        {{keys({int64_t{-4}}), keys({int64_t{9}})}, {{-4}, {9}}},
        // Tuples of other lengths than the first: the positions past the first's have no subscripts.
        {{keys({text("a")}), keys({text("b"), int64_t{1}}), keys({text("c")})}, {{0}, {}, {2}}},
    };
    for (const Case& c : cases) {
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        for (const KeyTuple& t : c.tuples) tuples.insert(t);
        const DictKeysDomain d = DictKeysDomain::from_key_tuples(std::move(tuples));
        // Both buffers start with leftover content of another length, and are reused for every
        // ordinal. element_at must therefore replace them entirely; appending to them or
        // overwriting only a prefix would fail the comparisons.
        KeyTuple at = keys({text("stale"), text("buffers")});
        std::vector<int64_t> subscripts{42, 42, 42};
        for (size_t j = 0; j < c.tuples.size(); ++j) {
            const bool has = d.element_at(j, at, subscripts);
            EXPECT_EQ(has, !c.subscripts[j].empty()) << j;
            EXPECT_EQ(d.vesk_subscripts(j).has_value(), has) << j;
            // After a false return the buffers' content is not checked, so callers should not read
            // a tuple from them.
            if (!has) continue;
            EXPECT_EQ(at, c.tuples[j]);
            EXPECT_EQ(subscripts, c.subscripts[j]);
            EXPECT_EQ(d.vesk_subscripts(j), c.subscripts[j]);
        }
        EXPECT_FALSE(d.element_at(c.tuples.size(), at, subscripts));
    }
}

TEST(DVarDomain, IntegerTuplesHeldFlatAnswerAsTheirKeyTuples) {
    // Repeated tuples keep their first place; lookups of texts, other lengths
    // and absent tuples find nothing. Distinct tuples in short ranges are
    // told distinct without a hash set (its lookups then make it), and a
    // repeat among them, first in a group or last, is still found.
    struct Case {
        uint32_t arity;
        std::vector<int64_t> parts;
    };
    // The first case lists (0,1) twice, leaving four distinct tuples. The parts 2^62 and -2^62 are
    // 2^63 apart, one more than int64_t can hold, so a range computed by plain signed subtraction
    // would overflow. A new case needs a part count divisible by its arity, or the slicing below
    // runs past the end.
    const Case cases[] = {
        {2, {0, 1, 1, 2, 0, 1, 2, 0, -3, 5}},
        {1, {4, 4, 9, -1}},
        {3, {1, 2, 3, 3, 2, 1, 1, 2, 3}},
        {2, {int64_t{1} << 62, -(int64_t{1} << 62), 7, 7}},
        {2, {0, 1, 1, 2, 2, 0, 0, 2, 5, 5, -1, 2}},
        {2, {3, -1, 4, -1, 3, 0, 4, 0, 4, -1}},
        {2, {9, 9, 1, 4, 9, 9}},
        {1, {7, 3, 5, -2}},
        {1, {7, 3, 5, 3}},
        {2, {int64_t{1} << 62, 0, -5, 0}},
    };
    for (const Case& c : cases) {
        const DictKeysDomain flat = DictKeysDomain::from_integer_tuples(c.arity, c.parts);
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        for (size_t i = 0; i < c.parts.size(); i += c.arity) {
            tuples.insert(KeyTuple(c.parts.begin() + static_cast<ptrdiff_t>(i),
                                   c.parts.begin() + static_cast<ptrdiff_t>(i + c.arity)));
        }
        // Copied before the set is moved into the reference domain, since the set's content can't
        // be relied on afterwards. These probes are the keys that must be found.
        std::vector<KeyTuple> probes(tuples.begin(), tuples.end());
        const DictKeysDomain general = DictKeysDomain::from_key_tuples(std::move(tuples));
        ASSERT_EQ(flat.size(), general.size());
        EXPECT_EQ(flat.arity(), general.arity());
        EXPECT_EQ(flat.text(), general.text());
        ASSERT_EQ(flat.derive_key_kinds().size(), general.derive_key_kinds().size());
        for (const KeyKind& k : flat.derive_key_kinds()) EXPECT_EQ(k.kind, KeyKind::Kind::Integer);
        // Three keys that must miss: an integer absent from the cases, a tuple one part too long,
        // and texts, which must not be taken for the integers they spell.
        probes.push_back(KeyTuple(c.arity, int64_t{123456}));
        probes.push_back(KeyTuple(c.arity + 1, int64_t{1}));
        probes.push_back(KeyTuple(c.arity, text("1")));
        for (const KeyTuple& k : probes) EXPECT_EQ(flat.index_of(k), general.index_of(k));
        KeyTuple at_flat, at_general;
        std::vector<int64_t> subscripts_flat, subscripts_general;
        // The bound is inclusive so that the ordinal equal to the size is compared as well, where
        // both forms must report no element.
        for (uint64_t j = 0; j <= general.size(); ++j) {
            EXPECT_EQ(flat.keys_at(j), general.keys_at(j)) << j;
            EXPECT_EQ(flat.vesk_subscripts(j), general.vesk_subscripts(j)) << j;
            EXPECT_EQ(flat.element_at(j, at_flat, subscripts_flat), general.element_at(j, at_general, subscripts_general));
            if (j < general.size()) {
                EXPECT_EQ(at_flat, at_general);
                EXPECT_EQ(subscripts_flat, subscripts_general);
            }
        }
    }
}

TEST(DVarDomain, LabelTuplesHeldByPositionsMatchTheGeneralForm) {
    using model::PrimitiveKey;
    // Texts and integers mixed, one category label at two positions or two of them, an integer
    // position beside labels, repeated tuples, and a position whose labels are all integers.
    const auto nodes = label("V", {PrimitiveKey{std::string("a")}, PrimitiveKey{int64_t{0}},
                                   PrimitiveKey{std::string("b")}, PrimitiveKey{int64_t{1}}});
    const auto numbers = label("N", {PrimitiveKey{int64_t{5}}, PrimitiveKey{int64_t{3}}});
    struct Case {
        std::vector<std::shared_ptr<const model::CategoryLabelDef>> labels;
        std::vector<int64_t> parts;
    };
    // A part is a position in its label, or the integer itself where the label is null. In the
    // third case (1, 2, 7) stands for (3, "b", 7).
    const std::vector<Case> cases = {
        {{nodes, nodes}, {0, 2, 2, 0, 0, 2, 1, 3, 3, 1, 2, 2}},
        {{nodes, numbers}, {3, 1, 0, 0, 3, 1, 2, 1}},
        {{numbers, nodes, nullptr}, {1, 2, 7, 0, 0, -4, 1, 2, 7, 1, 3, 7}},
        {{numbers, numbers}, {1, 0, 0, 1, 1, 0}},
        {{nodes}, {2, 1, 2, 0}},
        {{nodes, nodes}, {0, 2, 2, 0, 1, 3, 3, 1, 2, 2}},
        {{nodes, numbers}, {3, 1, 0, 0, 3, 0, 2, 1}},
        {{nodes}, {3, 0, 2}},
    };
    // Each case twice: the tuples copied, then read where they are held, the
    // domain alone keeping them once the list is let go.
    for (size_t round = 0; round < 2 * cases.size(); ++round) {
        const Case& c = cases[round % cases.size()];
        const bool shared = round >= cases.size();
        const auto arity = static_cast<uint32_t>(c.labels.size());
        auto held = std::make_shared<const model::IntegerTuples>(arity, c.parts, c.labels);
        const DictKeysDomain flat =
            shared ? DictKeysDomain::from_label_tuples(*held, held) : DictKeysDomain::from_label_tuples(*held);
        // Drops the test's own reference before anything is read. In the shared rounds the
        // domain's owner argument must keep the tuples alive; in the others the domain must not
        // depend on them.
        held.reset();
        OrderedSet<KeyTuple, KeyTupleHash> tuples;
        for (size_t i = 0; i < c.parts.size(); i += arity) {
            KeyTuple t;
            for (uint32_t k = 0; k < arity; ++k) {
                const int64_t part = c.parts[i + k];
                if (c.labels[k] == nullptr) {
                    t.push_back(part);
                    continue;
                }
                // There is no bounds check, so each labelled part in a case must be a valid
                // position of its label.
                const PrimitiveKey& l = *(c.labels[k]->labels.begin() + static_cast<ptrdiff_t>(part));
                if (const auto* n = std::get_if<int64_t>(&l.value)) {
                    t.push_back(*n);
                } else {
                    t.push_back(std::get<std::string>(l.value));
                }
            }
            tuples.insert(std::move(t));
        }
        std::vector<KeyTuple> probes(tuples.begin(), tuples.end());
        // The reference numbers texts by first occurrence, not by label position. In the first
        // case "b" sits at label position 2 but is the second key met, so its subscript is 1, and
        // the flat form must translate accordingly.
        const DictKeysDomain general = DictKeysDomain::from_key_tuples(std::move(tuples));
        ASSERT_EQ(flat.size(), general.size());
        EXPECT_EQ(flat.arity(), general.arity());
        EXPECT_EQ(flat.text(), general.text());
        ASSERT_EQ(flat.derive_key_kinds().size(), general.derive_key_kinds().size());
        for (size_t k = 0; k < arity; ++k) EXPECT_EQ(flat.derive_key_kinds()[k].kind, general.derive_key_kinds()[k].kind);
        probes.push_back(KeyTuple(arity, text("zz")));
        probes.push_back(KeyTuple(arity + 1, int64_t{0}));
        for (const KeyTuple& k : probes) EXPECT_EQ(flat.index_of(k), general.index_of(k));
        KeyTuple at_flat, at_general;
        std::vector<int64_t> subscripts_flat, subscripts_general;
        for (uint64_t j = 0; j <= general.size(); ++j) {
            EXPECT_EQ(flat.keys_at(j), general.keys_at(j)) << j;
            EXPECT_EQ(flat.vesk_subscripts(j), general.vesk_subscripts(j)) << j;
            EXPECT_EQ(flat.element_at(j, at_flat, subscripts_flat), general.element_at(j, at_general, subscripts_general));
            if (j < general.size()) {
                EXPECT_EQ(at_flat, at_general);
                EXPECT_EQ(subscripts_flat, subscripts_general);
            }
        }
        // The distinct tuples' parts as held, for the key indexes that read them.
        std::span<const int64_t> parts;
        std::span<const std::shared_ptr<const model::CategoryLabelDef>> labels;
        // Fills two non-owning views, which are read below while the domain is still alive.
        ASSERT_TRUE(flat.label_parts(parts, labels));
        ASSERT_EQ(parts.size(), flat.size() * arity);
        EXPECT_EQ(labels.size(), arity);
        // Each distinct tuple's parts at its first place.
        std::vector<int64_t> expected;
        // Comparing raw parts finds the same repeats as comparing keys, because the labels in each
        // set are distinct and so a position names one key.
        std::set<std::vector<int64_t>> seen;
        for (size_t i = 0; i < c.parts.size(); i += arity) {
            std::vector<int64_t> t(c.parts.begin() + static_cast<ptrdiff_t>(i),
                                   c.parts.begin() + static_cast<ptrdiff_t>(i + arity));
            // The first case shrinks to 0,2, 2,0, 1,3, 3,1, 2,2: the second (0,2) is dropped and
            // the rest keep their order.
            if (seen.insert(t).second) expected.insert(expected.end(), t.begin(), t.end());
        }
        EXPECT_EQ(std::vector<int64_t>(parts.begin(), parts.end()), expected);
        // A domain built from key tuples holds no label positions, so it must refuse instead of
        // filling the views.
        EXPECT_FALSE(general.label_parts(parts, labels));
    }
}

}  // namespace
}  // namespace tovelin::compiler::dvar_domain_test
