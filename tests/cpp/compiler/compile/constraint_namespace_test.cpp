// Constraint ids of random definition calls against a plain list of definitions
// searched one by one: integer grids filled a few at a time, sparse and huge
// integers, floats equal to integers, booleans and texts, repeated subscripts
// and conflicting origins.
#include "compiler/compile/constraint_namespace.h"

#include <gtest/gtest.h>

#include "compiler/eval/filter_index.h"

#include <functional>
#include <map>
#include <random>

namespace tovelin::compiler::constraint_namespace_test {
namespace {

using model::Number;

//! What the namespace answers, written as a search through every definition.
class Reference {
public:
    //! The ids of a call, or the text of the subscript that conflicts.
    std::variant<std::vector<uint64_t>, std::string> define(const std::string& name,
                                                            const std::vector<ConstraintSubscript>& subscripts,
                                                            const std::string& origin) {
        std::vector<Definition>& list = m_definitions[name];
        std::vector<uint64_t> ids;
        std::vector<Definition> added;
        uint64_t next = m_next;
        // A subscript given again in one call takes the next older equal
        // definition not taken yet, so a call made again takes its ids again.
        std::vector<bool> taken(list.size(), false);
        for (const ConstraintSubscript& s : subscripts) {
            if (const Definition* d = find_in(list, s)) {
                if (d->origin != origin) return subscript_text(s);
                size_t oldest = list.size();
                for (size_t k = 0; k < list.size(); ++k) {
                    if (!taken[k] && list[k].subscript == s) {
                        oldest = k;
                        break;
                    }
                }
                if (oldest < list.size()) {
                    taken[oldest] = true;
                    ids.push_back(list[oldest].id);
                    continue;
                }
            }
            ids.push_back(next);
            added.push_back(Definition{s, next++, origin});
        }
        list.insert(list.end(), added.begin(), added.end());
        m_next = next;
        return ids;
    }
    std::optional<uint64_t> find(const std::string& name, const ConstraintSubscript& s) const {
        auto it = m_definitions.find(name);
        if (it == m_definitions.end()) return std::nullopt;
        const Definition* d = find_in(it->second, s);
        return d ? std::optional<uint64_t>(d->id) : std::nullopt;
    }

private:
    struct Definition {
        ConstraintSubscript subscript;
        uint64_t id;
        std::string origin;
    };
    // Of equal definitions (given twice in one call) the later one answers.
    static const Definition* find_in(const std::vector<Definition>& list, const ConstraintSubscript& s) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->subscript == s) return &*it;
        }
        return nullptr;
    }

    std::map<std::string, std::vector<Definition>> m_definitions;
    uint64_t m_next = 0;
};

class RandomSubscripts {
public:
    explicit RandomSubscripts(uint64_t seed) : m_rng(seed) {}

    uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(m_rng); }

    // "grid": small integers; "sparse": integers far apart, near and past 2^53;
    // "mixed": integers with floats, booleans and texts.
    SubscriptItem item(const std::string& kind) {
        const auto small = [&] { return static_cast<int64_t>(pick(12)) - 3; };
        if (kind == "grid") return SubscriptItem{Number::integer(small())};
        if (kind == "sparse") {
            constexpr int64_t big = int64_t{1} << 53;
            switch (pick(6)) {
                case 0: return SubscriptItem{Number::integer(big + static_cast<int64_t>(pick(3)) - 1)};
                case 1: return SubscriptItem{Number::integer(-big - static_cast<int64_t>(pick(2)))};
                case 2: return SubscriptItem{Number::floating(static_cast<double>(big))};
                case 3: return SubscriptItem{Number::integer(small() * 1'000'000'007)};
                default: return SubscriptItem{Number::integer(small())};
            }
        }
        switch (pick(7)) {
            case 0: return SubscriptItem{Number::floating(static_cast<double>(small()))};
            case 1: return SubscriptItem{Number::floating(pick(2) ? 0.5 : -0.0)};
            case 2: return SubscriptItem{pick(2) == 1};
            case 3: return SubscriptItem{std::string(1, static_cast<char>('a' + pick(3)))};
            default: return SubscriptItem{Number::integer(small())};
        }
    }
    ConstraintSubscript subscript(const std::string& kind, size_t arity) {
        ConstraintSubscript s;
        for (size_t i = 0; i < arity; ++i) s.push_back(item(kind));
        return s;
    }

private:
    std::mt19937_64 m_rng;
};

TEST(ConstraintNamespace, IdsAreThoseOfASearchThroughEveryDefinition) {
    const std::pair<std::string, size_t> names[] = {{"grid", 2}, {"grid", 0}, {"sparse", 2}, {"mixed", 2}, {"grid", 3}};
    std::map<std::string, std::shared_ptr<const ConstraintOrigin>> origins;
    for (const char* o : {"first", "second"}) {
        origins[o] = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{o}});
    }
    size_t conflicts = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        RandomSubscripts random(seed);
        ConstraintNamespace ns;
        Reference reference;
        for (int call = 0; call < 40; ++call) {
            const auto& [kind, arity] = names[random.pick(std::size(names))];
            const std::string name = kind + std::to_string(arity);
            std::vector<ConstraintSubscript> subscripts(random.pick(30));
            for (ConstraintSubscript& s : subscripts) s = random.subscript(kind, arity);
            const std::string origin = random.pick(10) == 0 ? "second" : "first";
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", call " << call << ", " << name);
            auto defined = ns.define(name, subscripts, origins[origin]);
            auto expected = reference.define(name, subscripts, origin);
            if (const auto* text = std::get_if<std::string>(&expected)) {
                ++conflicts;
                ASSERT_FALSE(defined.ok());
                EXPECT_NE(defined.error().message().find("conflicting definition for subscript " + *text + "."),
                          std::string::npos)
                    << defined.error().message();
                continue;
            }
            ASSERT_TRUE(defined.ok()) << defined.error().message();
            std::vector<uint64_t> ids;
            for (const DefinedConstraint& d : *defined) ids.push_back(d.id);
            EXPECT_EQ(ids, std::get<std::vector<uint64_t>>(expected));
            // One finder for all the probes of the name, a probe of another arity among them.
            ConstraintNamespace::Finder finder = ns.finder(name);
            for (int probe = 0; probe < 10; ++probe) {
                const ConstraintSubscript s = random.subscript(kind, probe == 5 ? arity + 1 : arity);
                EXPECT_EQ(ns.find_id(name, s), reference.find(name, s)) << subscript_text(s);
                EXPECT_EQ(finder.find(s), reference.find(name, s)) << subscript_text(s);
            }
        }
    }
    EXPECT_GT(conflicts, 10u);
}

TEST(ConstraintNamespace, ACallMadeAgainTakesItsIdsAgainWithSubscriptsGivenTwice) {
    // A domain listing an element twice has a definition for each; the same
    // call made again (a second compile) takes every one of those ids again,
    // whether the definitions sit in the integer box, in the index, or moved
    // from one to the other (or to a wider box) between the two calls.
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"c"}});
    const auto integer = [](int64_t v) { return SubscriptItem{Number::integer(v)}; };
    const auto text = [](const char* v) { return SubscriptItem{std::string(v)}; };
    struct Case {
        std::vector<ConstraintSubscript> subscripts;
        // Defined between the two calls: moves the first call's definitions.
        std::vector<ConstraintSubscript> between;
    };
    const std::vector<Case> cases = {
        {{{integer(1), integer(2)}, {integer(3), integer(2)}, {integer(1), integer(2)}, {integer(1), integer(2)}}, {}},
        {{{integer(1), integer(2)}, {integer(1), integer(2)}}, {{integer(900), integer(2)}}},
        {{{integer(1), integer(2)}, {integer(1), integer(2)}}, {{text("a"), integer(2)}}},
        {{{text("a"), text("u")}, {text("b"), text("v")}, {text("a"), text("u")}}, {}},
        {{{text("a")}, {integer(4)}, {text("a")}, {SubscriptItem{Number::floating(4.0)}}, {text("a")}}, {{text("b")}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<ConstraintSubscript>& subscripts = cases[c].subscripts;
        ConstraintNamespace ns;
        auto first = ns.define("c", subscripts, origin);
        ASSERT_TRUE(first.ok());
        std::vector<uint64_t> ids;
        for (const DefinedConstraint& d : *first) ids.push_back(d.id);
        std::vector<uint64_t> expected(subscripts.size());
        for (size_t k = 0; k < expected.size(); ++k) expected[k] = k;
        EXPECT_EQ(ids, expected);
        if (!cases[c].between.empty()) {
            ASSERT_TRUE(ns.define("c", cases[c].between, origin).ok());
        }
        const uint64_t next = ns.next_id();
        const ConstraintNamespace copy = ns;
        for (const ConstraintNamespace* a : {static_cast<const ConstraintNamespace*>(&ns), &copy}) {
            ConstraintNamespace again = *a;
            auto second = again.define("c", subscripts, origin);
            ASSERT_TRUE(second.ok());
            std::vector<uint64_t> second_ids;
            for (const DefinedConstraint& d : *second) second_ids.push_back(d.id);
            EXPECT_EQ(second_ids, ids);
            EXPECT_EQ(again.next_id(), next);
            // Looked up, a subscript given twice answers with its later definition.
            EXPECT_EQ(again.find_id("c", subscripts[0]), ids[std::find(subscripts.rbegin(), subscripts.rend(),
                                                                        subscripts[0]).base() - subscripts.begin() - 1]);
            // Given once more than it was defined, it takes a new id.
            std::vector<ConstraintSubscript> more = subscripts;
            more.push_back(subscripts[0]);
            auto third = again.define("c", more, origin);
            ASSERT_TRUE(third.ok());
            EXPECT_EQ((*third)[subscripts.size()].id, next);
            EXPECT_EQ(again.next_id(), next + 1);
        }
    }
}

TEST(ConstraintNamespace, ComponentNumbersTellValuesApartAndStayTheirs) {
    // Texts, floats and booleans numbered in first-seen order beside integers
    // among the numbers they take, over calls that meet them again: at one
    // position, a value keeps its number from call to call and no two
    // values share one.
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"c"}});
    size_t displaced = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        RandomSubscripts random(seed);
        ConstraintNamespace ns;
        const size_t arity = 1 + random.pick(2);
        // Per position: each value's number (numbers by their double), and each number's value.
        std::vector<std::map<std::string, int64_t>> number_of(arity);
        std::vector<std::map<int64_t, std::string>> value_of(arity);
        for (int call = 0; call < 12; ++call) {
            std::vector<ConstraintSubscript> subscripts(1 + random.pick(40));
            for (ConstraintSubscript& s : subscripts) {
                for (size_t i = 0; i < arity; ++i) {
                    switch (random.pick(6)) {
                        case 0: s.push_back(SubscriptItem{Number::integer(static_cast<int64_t>(random.pick(60)) - 2)}); break;
                        case 1: s.push_back(SubscriptItem{Number::floating(static_cast<double>(random.pick(30)) + 0.5)}); break;
                        case 2: s.push_back(SubscriptItem{random.pick(2) == 1}); break;
                        default: s.push_back(SubscriptItem{"t" + std::to_string(random.pick(70))});
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", call " << call);
            auto defined = ns.define("c", subscripts, origin);
            ASSERT_TRUE(defined.ok()) << defined.error().message();
            ASSERT_EQ(defined->size(), subscripts.size());
            for (size_t k = 0; k < subscripts.size(); ++k) {
                for (size_t i = 0; i < arity; ++i) {
                    const SubscriptItem& item = subscripts[k][i];
                    const auto* n = std::get_if<Number>(&item.item);
                    const std::string value = n != nullptr ? "n" + std::to_string(n->to_double())
                                                           : (std::holds_alternative<bool>(item.item) ? "b" : "s") + item.text();
                    const int64_t number = (*defined)[k].component_indices[i];
                    auto [known, fresh] = number_of[i].emplace(value, number);
                    EXPECT_EQ(known->second, number) << value;
                    auto [holder, unused] = value_of[i].emplace(number, value);
                    EXPECT_EQ(holder->second, value) << number;
                    if (n != nullptr && n->is_integer() && number != n->as_integer()) ++displaced;
                }
            }
        }
    }
    // Integers whose own numbers other values had taken were met.
    EXPECT_GT(displaced, 20u);
}

TEST(ConstraintNamespace, AGridDefinedInPiecesKeepsItsIds) {
    // Rows added one call at a time in both directions, then a far point that
    // makes the grid sparse, then the whole grid again.
    ConstraintNamespace ns;
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"a"}});
    auto row = [](int64_t i) {
        FlatSubscripts list;
        for (uint64_t j = 0; j < 50; ++j) list.push_integers(std::vector<uint64_t>{static_cast<uint64_t>(i), j});
        return list;
    };
    std::map<int64_t, uint64_t> first_ids;
    for (int64_t k = 0; k < 40; ++k) {
        const int64_t i = k % 2 == 0 ? k : -k;
        auto defined = ns.define("c", row(i), origin);
        ASSERT_TRUE(defined.ok());
        first_ids[i] = defined->ids[0];
        EXPECT_EQ(defined->ids[49], defined->ids[0] + 49);
    }
    FlatSubscripts far;
    far.push_integers(std::vector<uint64_t>{uint64_t{1} << 40, 0});
    ASSERT_TRUE(ns.define("c", far, origin).ok());
    for (const auto& [i, id] : first_ids) {
        auto again = ns.define("c", row(i), origin);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->ids[0], id);
        EXPECT_EQ(again->ids[49], id + 49);
    }
    EXPECT_EQ(ns.next_id(), 40u * 50u + 1u);
}

// The definitions of "c" in a, in their order, are those of the namespace defined one by one.
void expect_definitions_alike(const ConstraintNamespace& a, const ConstraintNamespace& listed) {
    auto a_defs = a.definitions_of("c");
    auto l_defs = listed.definitions_of("c");
    ASSERT_TRUE(a_defs.ok() && l_defs.ok());
    ASSERT_EQ(a_defs->size(), l_defs->size());
    for (size_t k = 0; k < a_defs->size(); ++k) {
        EXPECT_EQ((*a_defs)[k].subscript, (*l_defs)[k].subscript);
        EXPECT_EQ((*a_defs)[k].id, (*l_defs)[k].id);
        EXPECT_EQ((*a_defs)[k].origin, (*l_defs)[k].origin);
    }
}

TEST(ConstraintNamespace, ABoxAnswersAsItsElementsDefinedOneByOne) {
    // Boxes of rank 1 to 3 with negative corners; one namespace keeps each as
    // the box, the other is given its elements; lookups, definitions, copies
    // and later calls (which store the box one by one) answer alike.
    auto first = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"first"}});
    auto second = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"second"}});
    const std::vector<std::pair<std::vector<int64_t>, std::vector<uint64_t>>> boxes = {
        {{0}, {7}}, {{-2, 3}, {4, 5}}, {{1, -1, 0}, {2, 3, 2}}};
    RandomSubscripts random(46);
    for (const auto& [low, extent] : boxes) {
        SCOPED_TRACE(low.size());
        ConstraintNamespace boxed, listed;
        FlatSubscripts lead;
        lead.push_integers(std::vector<uint64_t>{});
        // Another name first, so that the box's ids do not start at 0.
        ASSERT_TRUE(boxed.define("other", lead, first).ok());
        ASSERT_TRUE(listed.define("other", lead, first).ok());
        FlatSubscripts elements;
        std::vector<ConstraintSubscript> items;
        std::vector<int64_t> at(low.size(), 0);
        uint64_t count = 1;
        for (uint64_t e : extent) count *= e;
        for (uint64_t k = 0; k < count; ++k) {
            std::vector<uint64_t> bits;
            ConstraintSubscript s;
            for (size_t i = 0; i < low.size(); ++i) {
                bits.push_back(static_cast<uint64_t>(low[i] + at[i]));
                s.push_back(SubscriptItem{Number::integer(low[i] + at[i])});
            }
            elements.push_integers(bits);
            items.push_back(std::move(s));
            for (size_t i = low.size(); i-- > 0;) {
                if (++at[i] < static_cast<int64_t>(extent[i])) break;
                at[i] = 0;
            }
        }
        ASSERT_TRUE(boxed.is_undefined("c"));
        EXPECT_EQ(boxed.define_box("c", low, extent, first), std::optional<uint64_t>(1));
        EXPECT_FALSE(boxed.is_undefined("c"));
        auto defined = listed.define("c", elements, first);
        ASSERT_TRUE(defined.ok());
        EXPECT_EQ(defined->ids.front(), 1u);
        EXPECT_EQ(boxed.next_id(), listed.next_id());
        // Defined names, empty boxes and integers past 2^53 are refused.
        EXPECT_FALSE(boxed.define_box("c", low, extent, first));
        EXPECT_FALSE(boxed.define_box("e", low, std::vector<uint64_t>(extent.size(), 0), first));
        EXPECT_FALSE(boxed.define_box("e", std::vector<int64_t>(low.size(), int64_t{1} << 53), extent, first));
        EXPECT_TRUE(boxed.is_undefined("e"));
        auto probe = [&](const ConstraintNamespace& a) {
            ConstraintNamespace::Finder finder = a.finder("c");
            for (const ConstraintSubscript& s : items) {
                EXPECT_EQ(a.find_id("c", s), listed.find_id("c", s));
                EXPECT_EQ(finder.find(s), listed.find_id("c", s));
            }
            for (int k = 0; k < 50; ++k) {
                ConstraintSubscript s = random.subscript(k % 2 ? "grid" : "mixed", low.size() + (k % 7 == 0));
                EXPECT_EQ(a.find_id("c", s), listed.find_id("c", s)) << subscript_text(s);
                EXPECT_EQ(finder.find(s), listed.find_id("c", s)) << subscript_text(s);
            }
            expect_definitions_alike(a, listed);
        };
        probe(boxed);
        const ConstraintNamespace copy = boxed;
        probe(copy);
        // A conflicting definition, then the box again with new elements after it.
        auto clash_boxed = boxed.define("c", elements, second);
        auto clash_listed = listed.define("c", elements, second);
        ASSERT_FALSE(clash_boxed.ok());
        ASSERT_FALSE(clash_listed.ok());
        EXPECT_EQ(clash_boxed.error().message(), clash_listed.error().message());
        FlatSubscripts more = elements;
        more.push_integers(std::vector<uint64_t>(low.size(), uint64_t{1000}));
        auto again_boxed = boxed.define("c", more, first);
        auto again_listed = listed.define("c", more, first);
        ASSERT_TRUE(again_boxed.ok() && again_listed.ok());
        EXPECT_EQ(again_boxed->ids, again_listed->ids);
        EXPECT_EQ(again_boxed->component_indices, again_listed->component_indices);
        EXPECT_EQ(boxed.next_id(), listed.next_id());
        probe(boxed);
    }
}

TEST(ConstraintNamespace, LabelSubscriptsKeptWholeAnswerAsDefinedOneByOne) {
    // Subscripts of labels (by id in a table of texts) kept whole by one
    // namespace and given one by one to another: ids, integers, lookups,
    // definitions, copies and later calls (which store them one by one)
    // answer alike. Two ids of one text are one component; equal subscripts,
    // a part that is no label and a box too sparse are refused.
    auto first = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"first"}});
    auto second = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"second"}});
    std::vector<std::string> table = {"a", "b", "c", "a", "3", "é", "d"};
    for (int k = 0; k < 80; ++k) table.push_back("w" + std::to_string(k));
    const auto text = [&](int64_t id) -> const std::string& { return table[static_cast<size_t>(id)]; };
    auto label = [](int64_t id) { return IndexKey{id, true}; };
    struct Case {
        size_t arity;
        std::vector<IndexKey> parts;
        bool kept;
    };
    const std::vector<Case> cases = {
        {1, {label(2), label(0), label(5), label(1)}, true},
        // "a" at both positions, and by two ids.
        {2, {label(0), label(1), label(1), label(0), label(3), label(2), label(4), label(3), label(2), label(1)}, true},
        {3, {label(5), label(5), label(5), label(6), label(5), label(0), label(0), label(6), label(5)}, true},
        {2, {label(0), label(1), label(2), label(1), label(0), label(1)}, false},
        {2, {label(0), label(1), label(3), label(1)}, false},
        {2, {label(0), label(1), IndexKey{1, false}, label(2)}, false},
    };
    std::vector<Case> all = cases;
    // 80 texts at each of two positions over 80 subscripts: 6 400 slots.
    Case sparse{2, {}, false};
    for (int64_t k = 0; k < 80; ++k) {
        sparse.parts.push_back(label(7 + k));
        sparse.parts.push_back(label(7 + (k * 7) % 80));
    }
    all.push_back(sparse);
    for (size_t c = 0; c < all.size(); ++c) {
        SCOPED_TRACE(c);
        const Case& cs = all[c];
        const size_t count = cs.parts.size() / cs.arity;
        auto texts = TextSubscripts::of_parts(cs.parts.data(), count, cs.arity, text);
        ASSERT_EQ(texts != nullptr, cs.kept);
        if (!texts) continue;
        std::vector<ConstraintSubscript> items;
        FlatSubscripts elements;
        for (size_t k = 0; k < count; ++k) {
            ConstraintSubscript s;
            for (size_t i = 0; i < cs.arity; ++i) s.push_back(SubscriptItem{text(cs.parts[k * cs.arity + i].value)});
            elements.push(s);
            items.push_back(std::move(s));
        }
        ConstraintNamespace kept, listed;
        FlatSubscripts lead;
        lead.push_integers(std::vector<uint64_t>{});
        ASSERT_TRUE(kept.define("other", lead, first).ok());
        ASSERT_TRUE(listed.define("other", lead, first).ok());
        ASSERT_TRUE(kept.is_undefined("c"));
        EXPECT_EQ(kept.define_texts("c", texts, first), std::optional<uint64_t>(1));
        EXPECT_FALSE(kept.is_undefined("c"));
        EXPECT_FALSE(kept.define_texts("c", texts, first));
        auto defined = listed.define("c", elements, first);
        ASSERT_TRUE(defined.ok());
        ASSERT_EQ(defined->ids.size(), count);
        for (size_t k = 0; k < count; ++k) EXPECT_EQ(defined->ids[k], 1 + k);
        EXPECT_EQ(defined->component_indices, texts->indices());
        EXPECT_EQ(kept.next_id(), listed.next_id());
        std::vector<ConstraintSubscript> probes = items;
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{std::string("zz")}));
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{Number::integer(3)}));
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{true}));
        probes.push_back(ConstraintSubscript(cs.arity + 1, SubscriptItem{std::string("a")}));
        auto probe = [&](const ConstraintNamespace& a) {
            ConstraintNamespace::Finder finder = a.finder("c");
            for (const ConstraintSubscript& s : probes) {
                EXPECT_EQ(a.find_id("c", s), listed.find_id("c", s)) << subscript_text(s);
                EXPECT_EQ(finder.find(s), listed.find_id("c", s)) << subscript_text(s);
            }
            expect_definitions_alike(a, listed);
        };
        probe(kept);
        const ConstraintNamespace copy = kept;
        probe(copy);
        // A conflicting definition, then the subscripts again with a new one after them.
        auto clash_kept = kept.define("c", elements, second);
        auto clash_listed = listed.define("c", elements, second);
        ASSERT_FALSE(clash_kept.ok());
        ASSERT_FALSE(clash_listed.ok());
        EXPECT_EQ(clash_kept.error().message(), clash_listed.error().message());
        FlatSubscripts more = elements;
        more.push(ConstraintSubscript(cs.arity, SubscriptItem{std::string("new")}));
        ConstraintNamespace settled = copy;
        auto again_a = settled.define("c", more, first);
        auto again_l = listed.define("c", more, first);
        ASSERT_TRUE(again_a.ok() && again_l.ok());
        EXPECT_EQ(again_a->ids, again_l->ids);
        EXPECT_EQ(again_a->component_indices, again_l->component_indices);
        EXPECT_EQ(settled.next_id(), listed.next_id());
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{std::string("new")}));
        probe(settled);
    }
}

// Comparing a kept layout in place answers as comparing the layout made anew:
// for every pair of namespaces below (boxes kept whole at other corners,
// extents or first ids, names defined one by one, a box later stored one by
// one, a name more or less) and limits on the definitions written one by one.
TEST(ConstraintNamespace, AKeptLayoutComparedInPlaceAnswersAsTheLayoutMadeAnew) {
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"c"}});
    auto integers = [](std::vector<int64_t> values) {
        ConstraintSubscript s;
        for (int64_t v : values) s.push_back(SubscriptItem{Number::integer(v)});
        return s;
    };
    using Step = std::function<void(ConstraintNamespace&)>;
    auto box = [&](std::string name, std::vector<int64_t> low, std::vector<uint64_t> extent) -> Step {
        return [=](ConstraintNamespace& ns) { ASSERT_TRUE(ns.define_box(name, low, extent, origin)); };
    };
    auto listed = [&](std::string name, std::vector<std::vector<int64_t>> subscripts) -> Step {
        return [=](ConstraintNamespace& ns) {
            std::vector<ConstraintSubscript> items;
            for (const auto& s : subscripts) items.push_back(integers(s));
            ASSERT_TRUE(ns.define(name, items, origin).ok());
        };
    };
    const std::vector<std::vector<Step>> cases = {
        {box("a", {0}, {3}), listed("b", {{1}, {2}})},
        {box("a", {1}, {3}), listed("b", {{1}, {2}})},
        {box("a", {0}, {4}), listed("b", {{1}, {2}})},
        {listed("b", {{1}, {2}}), box("a", {0}, {3})},
        {box("a", {0}, {3}), listed("b", {{1}, {3}})},
        {box("a", {0}, {3}), listed("b", {{2}, {1}})},
        {box("a", {0}, {3})},
        {box("a", {0}, {3}), listed("b", {{1}, {2}}), listed("c", {{0}})},
        // The box stored one by one once another element joins it.
        {box("a", {0}, {3}), listed("b", {{1}, {2}}), listed("a", {{5}})},
        {box("a", {0, 0}, {2, 2}), listed("b", {{1}, {2}})},
        {},
    };
    std::vector<ConstraintNamespace> spaces(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        for (const Step& step : cases[k]) step(spaces[k]);
    }
    for (size_t i = 0; i < spaces.size(); ++i) {
        for (size_t j = 0; j < spaces.size(); ++j) {
            const auto kept = spaces[j].layout(100);
            ASSERT_TRUE(kept);
            for (uint64_t most : {0, 2, 3, 100}) {
                SCOPED_TRACE(testing::Message() << i << " against " << j << ", at most " << most);
                const auto now = spaces[i].layout(most);
                EXPECT_EQ(spaces[i].has_layout(*kept, most), now && *now == *kept);
            }
        }
    }
}

// A layout lists every name once, by name, each as its definitions read
// one by one (or its box kept whole): names of one definition without
// subscripts (constraints stated one by one) defined out of name order,
// beside boxes, listed integers, a box later stored one by one and a name
// defined twice.
TEST(ConstraintNamespace, ALayoutListsEachNameByNameAsItsDefinitions) {
    auto origin = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"c"}});
    auto integers = [](std::vector<int64_t> values) {
        ConstraintSubscript s;
        for (int64_t v : values) s.push_back(SubscriptItem{Number::integer(v)});
        return s;
    };
    ConstraintNamespace ns;
    for (int k : {7, 3, 11, 0, 5, 10, 1}) {
        ASSERT_TRUE(ns.define("c" + std::to_string(k), {ConstraintSubscript{}}, origin).ok());
    }
    ASSERT_TRUE(ns.define_box("box", std::vector<int64_t>{2, 0}, std::vector<uint64_t>{2, 3}, origin));
    ASSERT_TRUE(ns.define_box("grown", std::vector<int64_t>{0}, std::vector<uint64_t>{3}, origin));
    ASSERT_TRUE(ns.define("grown", {integers({9})}, origin).ok());
    ASSERT_TRUE(ns.define("listed", {integers({4, 1}), integers({-2, 8}), integers({4, 0})}, origin).ok());
    ASSERT_TRUE(ns.define("twice", {integers({1})}, origin).ok());
    ASSERT_TRUE(ns.define("twice", {integers({2}), integers({0})}, origin).ok());

    const std::vector<ConstraintNamespace::NameLayout> layout = ns.layout();
    std::vector<std::string> names;
    for (const auto& named : layout) names.push_back(named.name);
    EXPECT_EQ(names, (std::vector<std::string>{"box", "c0", "c1", "c10", "c11", "c3", "c5", "c7", "grown", "listed",
                                               "twice"}));
    for (const auto& named : layout) {
        SCOPED_TRACE(named.name);
        auto defined = ns.definitions_of(named.name);
        ASSERT_TRUE(defined.ok());
        if (named.name == "box") {
            EXPECT_EQ(named.low, (std::vector<int64_t>{2, 0}));
            EXPECT_EQ(named.extent, (std::vector<uint64_t>{2, 3}));
            EXPECT_EQ(named.first_id, defined->front().id);
            EXPECT_TRUE(named.subscripts.empty() && named.ids.empty());
            continue;
        }
        EXPECT_TRUE(named.low.empty() && named.extent.empty());
        ASSERT_EQ(named.ids.size(), defined->size());
        ASSERT_EQ(named.subscripts.size(), defined->size());
        for (size_t k = 0; k < defined->size(); ++k) {
            EXPECT_EQ(named.ids[k], (*defined)[k].id);
            EXPECT_EQ(named.subscripts[k], (*defined)[k].subscript);
        }
    }
    size_t loose = 0;
    for (const auto& named : layout) loose += named.ids.size();
    EXPECT_EQ(loose, ns.loose_definitions());
    EXPECT_TRUE(ns.has_layout(layout, ns.loose_definitions()));
}

TEST(ConstraintNamespace, LabelSubscriptsOfIdsThatNameTextsAnswerAsTextsCompared) {
    // Ids of a table that gives each text one id: taken as their texts
    // without comparing them, the subscripts are numbered, refused, found
    // and defined as when the texts are compared.
    auto first = std::make_shared<const ConstraintOrigin>(ConstraintOrigin{ConstraintOrigin::Other{"first"}});
    std::vector<std::string> table = {"a", "b", "c", "3", "é", "d", ""};
    for (int k = 0; k < 80; ++k) table.push_back("w" + std::to_string(k));
    const auto text = [&](int64_t id) -> const std::string& { return table[static_cast<size_t>(id)]; };
    auto label = [](int64_t id) { return IndexKey{id, true}; };
    struct Case {
        size_t arity;
        std::vector<IndexKey> parts;
    };
    std::vector<Case> cases = {
        {1, {label(2), label(0), label(6), label(5), label(1)}},
        {2, {label(0), label(1), label(1), label(0), label(3), label(2), label(4), label(3), label(2), label(1)}},
        {3, {label(5), label(5), label(5), label(6), label(5), label(0), label(0), label(6), label(5)}},
        // Equal subscripts, a part that is no label, an unknown label.
        {2, {label(0), label(1), label(2), label(1), label(0), label(1)}},
        {2, {label(0), label(1), IndexKey{1, false}, label(2)}},
        {1, {label(3), IndexKey{-1, true}}},
    };
    Case sparse{2, {}};
    for (int64_t k = 0; k < 80; ++k) {
        sparse.parts.push_back(label(7 + k));
        sparse.parts.push_back(label(7 + (k * 7) % 80));
    }
    cases.push_back(sparse);
    Case single{1, {}};
    for (int64_t k = 79; k >= 0; --k) single.parts.push_back(label(7 + k));
    cases.push_back(single);
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const Case& cs = cases[c];
        const size_t count = cs.parts.size() / cs.arity;
        auto compared = TextSubscripts::of_parts(cs.parts.data(), count, cs.arity, text);
        auto named = TextSubscripts::of_parts(cs.parts.data(), count, cs.arity, text, true);
        ASSERT_EQ(named != nullptr, compared != nullptr);
        if (!compared) continue;
        EXPECT_EQ(named->indices(), compared->indices());
        for (size_t i = 0; i < cs.arity; ++i) EXPECT_EQ(named->texts(i), compared->texts(i));
        std::vector<ConstraintSubscript> probes;
        for (size_t k = 0; k < count; ++k) {
            ConstraintSubscript s;
            for (size_t i = 0; i < cs.arity; ++i) s.push_back(SubscriptItem{text(cs.parts[k * cs.arity + i].value)});
            probes.push_back(std::move(s));
        }
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{std::string("zz")}));
        probes.push_back(ConstraintSubscript(cs.arity, SubscriptItem{Number::integer(3)}));
        probes.push_back(ConstraintSubscript(cs.arity + 1, SubscriptItem{std::string("a")}));
        for (const ConstraintSubscript& s : probes) EXPECT_EQ(named->find(s), compared->find(s)) << subscript_text(s);
        ConstraintNamespace by_named, by_compared;
        ASSERT_EQ(by_named.define_texts("c", named, first), std::optional<uint64_t>(0));
        ASSERT_EQ(by_compared.define_texts("c", compared, first), std::optional<uint64_t>(0));
        for (const ConstraintSubscript& s : probes) EXPECT_EQ(by_named.find_id("c", s), by_compared.find_id("c", s));
        expect_definitions_alike(by_named, by_compared);
    }
}

}  // namespace
}  // namespace tovelin::compiler::constraint_namespace_test
