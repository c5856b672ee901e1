#include "compiler/compile/variable_records.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compiler/compile/dvar_namespace.h"
#include "compiler/compile/family_rows.h"
#include "compiler/compile/instance_bytes.h"
#include "support/interrupt_checks.h"

namespace tovelin::compiler::variable_records_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
using model::DecisionVarKind;

//! Sets how families (and variables) are cut into parts, and puts the settings back.
struct PartsSet {
    explicit PartsSet(FamilyPartSettings s) : was(family_part_settings()) { set_family_part_settings(s); }
    ~PartsSet() { set_family_part_settings(was); }
    FamilyPartSettings was;
};

//! Blocks made ahead (records_ahead) for variables of up to `ids` elements,
//! written ahead where of up to `bytes`, none once `stopped`; without it,
//! made where they are taken.
struct AheadLimits {
    uint64_t ids = std::numeric_limits<uint64_t>::max();
    uint64_t bytes = std::numeric_limits<uint64_t>::max();
    bool stopped = false;
};
using Ahead = std::optional<AheadLimits>;

//! The variables' part of the message, or the first error's text: written
//! element by element, or with shape variables as blocks of records (made
//! ahead with `ahead`, which needs no `used`).
std::string written(const DVarNamespace& ns, const std::vector<bool>* used, bool blocks, Ahead ahead = std::nullopt) {
    InstanceBytesWriter writer;
    auto row = [&](const VariableRow& r) { writer.add_variable(r); };
    std::vector<std::optional<VariableRecords>> made;
    if (ahead) {
        const std::atomic<bool> stop{ahead->stopped};
        made = ns.records_ahead(ahead->ids, ahead->bytes, stop);
    }
    auto done = blocks ? ns.for_each_variable_piece(
                             used, row, [&](VariableRecords r) { writer.add_variable_records(std::move(r)); },
                             ahead ? &made : nullptr)
                       : ns.for_each_variable_row(used, row);
    if (!done.ok()) return "error: " + done.error().message();
    const vesk::v1::Bytes bytes = writer.finish(vesk::v1::Instance());
    return std::string(bytes.begin(), bytes.end());
}

EvalBound scalar(double v) { return EvalBound{EvalBound::Scalar{model::Number::floating(v)}}; }

EvalBound tensor(const std::vector<uint64_t>& dims, std::vector<double> values) {
    return EvalBound{EvalBound::Tensor{dims, std::make_shared<const std::vector<double>>(std::move(values))}};
}

//! A random variable over a shape: its kind, bounds (one pair or one per element,
//! some of them the kind cannot hold), fixed values and description.
struct RandomVariable {
    std::vector<uint64_t> dims;
    DecisionVarKind kind;
    std::optional<std::pair<EvalBound, EvalBound>> bounds;
    std::shared_ptr<const FixedValues> fixed;
    std::optional<std::string> description;
};

RandomVariable random_variable(std::mt19937& rng, bool may_fail) {
    auto pick = [&](uint32_t n) { return rng() % n; };
    RandomVariable v;
    // Lengths up to 1001 give multi-digit texts and two-byte varints, and
    // index lists that carry over from 99, 199 and 999.
    const uint64_t lengths[] = {1, 2, 3, 9, 11, 21, 130, 150, 201, 1001};
    const size_t rank = pick(4);
    uint64_t count = 1;
    for (size_t a = 0; a < rank; ++a) {
        v.dims.push_back(rank == 1 ? lengths[pick(10)] : lengths[pick(6)]);
        count *= v.dims.back();
    }
    const DecisionVarKind kinds[] = {DecisionVarKind::Continuous, DecisionVarKind::Integer, DecisionVarKind::Binary,
                                     DecisionVarKind::SemiContinuous, DecisionVarKind::SemiInteger};
    v.kind = kinds[pick(5)];
    const double ends[] = {-kInf, -2.5, 0.0, 0.5, 1.0, 3.0, kInf};
    auto end_pair = [&] {
        double a = ends[pick(6)], b = ends[1 + pick(6)];
        if (a > b) std::swap(a, b);
        // Without failures, bounds the binaries and integers hold.
        if (!may_fail && (v.kind == DecisionVarKind::Binary || v.kind == DecisionVarKind::Integer)) return std::pair{0.0, 1.0};
        return std::pair{a, b};
    };
    switch (pick(3)) {
        case 0: break;
        case 1: {
            auto [a, b] = end_pair();
            v.bounds.emplace(scalar(a), scalar(b));
            break;
        }
        default: {
            std::vector<double> lower(count), upper(count);
            for (uint64_t k = 0; k < count; ++k) std::tie(lower[k], upper[k]) = end_pair();
            v.bounds.emplace(tensor(v.dims, std::move(lower)), tensor(v.dims, std::move(upper)));
        }
    }
    switch (pick(4)) {
        case 0: v.fixed = std::make_shared<const FixedValues>(FixedValues{may_fail ? 0.5 : 1.0}); break;
        case 1: {
            FixedValues::Map map;
            for (int k = 0; k < 5; ++k) {
                KeyTuple key;
                for (uint64_t d : v.dims) key.emplace_back(static_cast<int64_t>(pick(static_cast<uint32_t>(d) + 1)));
                map.emplace(std::move(key), may_fail && pick(3) == 0 ? 0.25 : 1.0);
            }
            v.fixed = std::make_shared<const FixedValues>(FixedValues{std::move(map)});
            break;
        }
        default: break;
    }
    if (pick(3) == 0) v.description = pick(2) ? "the " + std::to_string(count) + " elements" : "";
    return v;
}

//! A domain of key tuples of integers held flat (`keys`, in order): up to 300
//! tuples of one to three integers, some listed twice, among them negative
//! ones, the extremes and ones whose texts and varints get longer.
Domain random_integer_tuples(std::mt19937& rng, std::vector<KeyTuple>& keys) {
    const int64_t values[] = {0, 1, -1, 9, 10, -9, -10, 99, 100, 127, 128, -128, 16383, 16384, 1000000000000,
                              999999999999999999, 1000000000000000000, -1000000000000000000,
                              std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    const uint32_t arity = 1 + rng() % 3;
    const size_t count = rng() % 301;
    std::vector<int64_t> parts;
    for (size_t k = 0; k < count * arity; ++k) parts.push_back(values[rng() % std::size(values)]);
    auto domain = std::make_shared<const DictKeysDomain>(DictKeysDomain::from_integer_tuples(arity, parts));
    for (uint64_t k = 0; k < domain->size(); ++k) keys.push_back(*domain->keys_at(k));
    return Domain{domain};
}

TEST(VariableRecords, BlocksGiveTheElementByElementBytesAndErrors) {
    std::mt19937 rng(4607);
    int blocks_ok = 0, failed = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        DVarNamespace ns;
        const int variables = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < variables; ++k) {
            RandomVariable v = random_variable(rng, round % 3 == 2);
            Domain domain = Domain::shape(v.dims);
            if (rng() % 3 == 0) {
                // Over key tuples of integers: one pair of bounds for all, fixed
                // values at one of the keys and at a key that is no element.
                std::vector<KeyTuple> keys;
                domain = random_integer_tuples(rng, keys);
                if (v.bounds && !std::holds_alternative<EvalBound::Scalar>(v.bounds->first.bound)) v.bounds.reset();
                if (v.fixed && !keys.empty()) {
                    FixedValues::Map map;
                    map.emplace(keys[rng() % keys.size()], round % 3 == 2 && rng() % 3 == 0 ? 0.25 : 1.0);
                    map.emplace(KeyTuple{int64_t{5}, int64_t{-5}, int64_t{5}, int64_t{5}}, 1.0);
                    v.fixed = std::make_shared<const FixedValues>(FixedValues{std::move(map)});
                }
            }
            auto registered = ns.register_variable(Symbol("v" + std::to_string(k)), std::move(domain), v.kind,
                                                   std::move(v.bounds), std::move(v.fixed), std::move(v.description));
            ASSERT_TRUE(registered.ok()) << registered.error().message();
        }
        std::vector<bool> used(ns.next_id());
        for (size_t id = 0; id < used.size(); ++id) used[id] = rng() % 3 != 0;
        const std::vector<bool>* none = nullptr;
        for (const std::vector<bool>* kept : {none, const_cast<const std::vector<bool>*>(&used)}) {
            const std::string alone = written(ns, kept, false);
            (alone.rfind("error: ", 0) == 0 ? failed : blocks_ok) += 1;
            for (size_t threads : {1, 2, 4}) {
                SCOPED_TRACE(threads);
                // Parts of 7 elements, from 10 elements on.
                PartsSet parts(FamilyPartSettings{threads, 7, 10});
                EXPECT_EQ(written(ns, kept, true), alone);
                if (kept == nullptr) EXPECT_EQ(written(ns, nullptr, true, AheadLimits{}), alone);
            }
        }
    }
    // Both roads are exercised: variables written and elements that fail their checks.
    EXPECT_GT(blocks_ok, 100);
    EXPECT_GT(failed, 10);
}

TEST(VariableRecords, KeyDomainsLargeAndEmptyShapesAreWritten) {
    DVarNamespace ns;
    OrderedSet<KeyTuple, KeyTupleHash> keys;
    keys.insert(KeyTuple{int64_t{3}, int64_t{7}});
    keys.insert(KeyTuple{int64_t{1}, int64_t{2}});
    ASSERT_TRUE(ns.register_variable(Symbol("a"), Domain::shape({300, 300}), DecisionVarKind::Continuous,
                                     std::pair{scalar(0.0), scalar(kInf)}, nullptr, std::nullopt)
                    .ok());
    ASSERT_TRUE(ns.register_variable(Symbol("k"),
                                     Domain{std::make_shared<const DictKeysDomain>(
                                         DictKeysDomain::from_key_tuples(std::move(keys)))},
                                     DecisionVarKind::Integer, std::nullopt, nullptr, "keyed")
                    .ok());
    ASSERT_TRUE(ns.register_variable(Symbol("b"), Domain::shape({70000}), DecisionVarKind::Binary, std::nullopt,
                                     nullptr, std::nullopt)
                    .ok());
    // No elements: no records.
    ASSERT_TRUE(ns.register_variable(Symbol("e"), Domain::shape({4, 0}), DecisionVarKind::Integer, std::nullopt,
                                     nullptr, std::nullopt)
                    .ok());
    const std::string alone = written(ns, nullptr, false);
    ASSERT_EQ(alone.rfind("error: ", 0), std::string::npos) << alone;
    // The default settings: the large blocks run in parts of their own.
    for (size_t threads : {1, 4}) {
        PartsSet parts(FamilyPartSettings{threads});
        EXPECT_EQ(written(ns, nullptr, true), alone);
    }
}

// A large variable's records run the interrupt check as often at one thread
// as the element-by-element road would (once a poll period), while they are
// measured and while they are written: writing 10^8 of them takes seconds.
TEST(VariableRecords, LargeBlocksPollForInterruptsAtOneThread) {
    constexpr uint64_t kPeriod = interrupt_detail::kPollPeriod;
    constexpr uint64_t kElements = 64 * kPeriod;
    DVarNamespace ns;
    ASSERT_TRUE(ns.register_variable(Symbol("b"), Domain::shape({kElements}), DecisionVarKind::Binary, std::nullopt,
                                     nullptr, std::nullopt)
                    .ok());
    for (size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        PartsSet parts(FamilyPartSettings{threads, kPeriod, 2 * kPeriod});
        const test_support::CountedInterruptChecks counted;
        const std::string bytes = written(ns, nullptr, true);
        EXPECT_EQ(bytes.rfind("error: ", 0), std::string::npos) << bytes;
        EXPECT_GT(bytes.size(), kElements);
        // Two walks of 64 periods each; a calling thread that shares its
        // parts with another one polls for the parts it runs.
        EXPECT_GE(counted.checks(), threads == 1 ? 2 * kElements / kPeriod - 2 : 16);
    }
}

std::shared_ptr<const model::CategoryLabelDef> category(const char* name, const std::vector<model::PrimitiveKey>& values) {
    model::LabelSet set;
    for (const model::PrimitiveKey& v : values) set.insert(v);
    return std::make_shared<const model::CategoryLabelDef>(model::CategoryLabelDef{Symbol(name), std::move(set)});
}

TEST(VariableRecords, LabelTupleKeysGiveTheElementByElementBytes) {
    using model::PrimitiveKey;
    // Texts of every length the short copies tell apart (0 to 3, 4 to 8, 9 to
    // 16 and longer), texts that need escapes, and integer labels; 300 labels
    // so that subscripts reach two-byte varints.
    std::vector<PrimitiveKey> node_labels;
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int k = 0; k < 300; ++k) {
        if (k % 7 == 3) {
            node_labels.push_back(PrimitiveKey{int64_t{k * 1000 - 50000}});
            continue;
        }
        std::string text = alphabet.substr(static_cast<size_t>(k % 5), static_cast<size_t>(k % 23));
        text += std::to_string(k);
        if (k % 11 == 5) text += "\"q\\\n\u00e9";
        node_labels.push_back(PrimitiveKey{std::move(text)});
    }
    node_labels.push_back(PrimitiveKey{std::string("")});
    const auto nodes = category("V", node_labels);
    const auto short_texts = category("S", {PrimitiveKey{std::string("x")}, PrimitiveKey{std::string("yz")},
                                            PrimitiveKey{std::string("k")}});
    const auto count = static_cast<int64_t>(node_labels.size());
    std::mt19937 rng(9151);
    struct Case {
        std::vector<std::shared_ptr<const model::CategoryLabelDef>> labels;
        size_t tuples;
        bool repeats;
    };
    const std::vector<Case> cases = {
        {{nodes, nodes}, 2000, false}, {{nodes}, static_cast<size_t>(count), false}, {{nodes, short_texts}, 500, true},
        {{short_texts, nodes, nodes}, 700, true}, {{nodes, nullptr}, 300, false}, {{short_texts}, 3, false},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const Case& k = cases[c];
        const auto arity = static_cast<uint32_t>(k.labels.size());
        std::vector<int64_t> parts;
        for (size_t t = 0; t < k.tuples; ++t) {
            for (uint32_t a = 0; a < arity; ++a) {
                const int64_t size = k.labels[a] == nullptr ? 1000 : static_cast<int64_t>(k.labels[a]->labels.size());
                // One label after another on one part, random ones on the others.
                parts.push_back(a == 0 && !k.repeats ? static_cast<int64_t>(t) % size : static_cast<int64_t>(rng() % size));
            }
        }
        const model::IntegerTuples held(arity, parts, k.labels);
        for (bool described : {false, true}) {
            DVarNamespace ns;
            // A variable before it or none: ids from 0 (a record without its id field) or from 1.
            if (described) {
                ASSERT_TRUE(ns.register_variable(Symbol("first"), Domain::shape({1}), DecisionVarKind::Binary,
                                                 std::nullopt, nullptr, std::nullopt)
                                .ok());
            }
            auto domain = std::make_shared<const DictKeysDomain>(DictKeysDomain::from_label_tuples(held));
            auto registered = ns.register_variable(Symbol("flow"), Domain{domain}, DecisionVarKind::Continuous,
                                                   std::pair{scalar(0.0), scalar(kInf)}, nullptr,
                                                   described ? std::optional<std::string>("arcs") : std::nullopt);
            ASSERT_TRUE(registered.ok()) << registered.error().message();
            const std::string alone = written(ns, nullptr, false);
            ASSERT_EQ(alone.rfind("error: ", 0), std::string::npos) << alone;
            for (size_t threads : {1, 2, 4}) {
                SCOPED_TRACE(threads);
                PartsSet settings(FamilyPartSettings{threads, 7, 10});
                EXPECT_EQ(written(ns, nullptr, true), alone);
                // Made ahead and written then, made ahead and written where
                // taken (no room), too many to be made ahead, or stopped first;
                // with room for the records but not for as many of the
                // longest length, measured first and then written ahead.
                constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
                for (const AheadLimits limits : {AheadLimits{}, AheadLimits{kAll, 0}, AheadLimits{domain->size() - 1, kAll},
                                                 AheadLimits{kAll, kAll, true}, AheadLimits{kAll, alone.size()}}) {
                    EXPECT_EQ(written(ns, nullptr, true, limits), alone);
                }
            }
        }
    }
}

}  // namespace
}  // namespace tovelin::compiler::variable_records_test
