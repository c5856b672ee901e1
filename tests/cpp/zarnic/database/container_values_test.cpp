// Interning container values and rebuilding them after unions.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "database_builders.h"
#include "zarnic/database/container_contents.h"
#include "zarnic/relations/displaced_table.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::container_values_test {
namespace {

using testing::rows_of;
using testing::vals;
using Rows = std::set<std::vector<uint32_t>>;

struct Fixture {
    Database db;
    TableId uf = db.add_table(WrappedTable(std::make_unique<DisplacedTable>()), "uf");
    CounterId ids = db.add_counter();
    CounterId ts = db.add_counter();

    Fixture() {
        db.set_container_values(std::make_unique<ContainerValues>());
        values().register_type<VecContents>(ids, UnionMerge{ts, uf});
        values().register_type<SetContents>(ids, UnionMerge{ts, uf});
    }
    ContainerValues& values() { return *dynamic_cast<ContainerValues*>(db.container_values_mut()); }
    //! Moves the id counter so that the next fresh Value is `next`.
    void skip_to(uint32_t next) {
        while (db.read_counter(ids) < next) db.inc_counter(ids);
    }
    Value vec(std::vector<Value> elements, bool ids_flag = true) {
        ExecutionState s = db.new_state();
        return values().register_val(VecContents{ids_flag, std::move(elements)}, s);
    }
    std::vector<Value> elements_of(Value v) { return values().get_val<VecContents>(v).value().elements; }
    //! Unites `from` into `to` (to stays canonical) and rebuilds the containers.
    ContainerRebuildReport unite_and_rebuild(std::vector<std::vector<uint32_t>> rows) {
        testing::fill(db, uf, rows);
        ContainerRebuildReport r = db.rebuild_containers(uf);
        db.merge_all();
        return r;
    }
};

TEST(ContainerValues, EqualContentsShareOneValue) {
    Fixture fx;
    Value a = fx.vec(vals({7, 7}));
    uint64_t after_first = fx.db.read_counter(fx.ids);
    EXPECT_EQ(fx.vec(vals({7, 7})), a);
    EXPECT_EQ(fx.db.read_counter(fx.ids), after_first);  // the counter moved once
    Value b = fx.vec(vals({7, 7}), false);
    EXPECT_NE(b, a);  // another flag is another container
    EXPECT_EQ(fx.elements_of(a), vals({7, 7}));
    EXPECT_FALSE(fx.values().get_val<VecContents>(Value(999)).has_value());
    EXPECT_FALSE(fx.values().get_val<PairContents>(a).has_value());  // never registered

    // The element 7 lists each vector once; an empty container lists nothing.
    fx.vec({});
    ValueSet holders, of7{Value(7)};
    fx.values().store<VecContents>()->collect_containing(of7, holders);
    EXPECT_EQ(std::vector<Value>(holders.begin(), holders.end()), (std::vector<Value>{a, b}));

    // Registering again keeps position and store.
    EXPECT_EQ(fx.values().register_type<VecContents>(fx.ids, UnionMerge{fx.ts, fx.uf}), ContainerValueId(0));
    EXPECT_EQ(fx.values().register_type<SetContents>(fx.ids, UnionMerge{fx.ts, fx.uf}), ContainerValueId(1));
    ExecutionState s = fx.db.new_state();
    testing::expect_stop([&] { fx.values().register_val(PairContents{}, s); },
                         "must register container type before registering a value");
}

TEST(ContainerValues, UnionMergeKeepsTheSmallerValueAndStagesAUnion) {
    Fixture fx;
    fx.skip_to(5);
    Value five = fx.vec(vals({1}));
    ASSERT_EQ(five, Value(5));
    auto* store = const_cast<ContainerStore<VecContents>*>(fx.values().store<VecContents>());
    {
        ExecutionState s = fx.db.new_state();
        EXPECT_EQ(store->insert_or_merge(VecContents{true, vals({1})}, Value(9), s), Value(5));
        EXPECT_EQ(store->insert_or_merge(VecContents{true, vals({1})}, Value(3), s), Value(3));
    }
    fx.db.merge_all();
    // 5, 9 and 3 are one class now, with 3 its canonical member.
    EXPECT_EQ(rows_of(fx.db, fx.uf), (Rows{{5, 3, 0}, {9, 3, 0}}));
    EXPECT_FALSE(fx.values().get_val<VecContents>(Value(5)).has_value());
    EXPECT_EQ(fx.elements_of(Value(3)), vals({1}));
    ValueSet holders, of1{Value(1)};
    store->collect_containing(of1, holders);
    EXPECT_EQ(std::vector<Value>(holders.begin(), holders.end()), std::vector<Value>{Value(3)});
    ExecutionState s = fx.db.new_state();
    UnionMerge merge{fx.ts, fx.uf};
    EXPECT_EQ(merge(s, Value(4), Value(4)), Value(4));
}

TEST(ContainerValues, ContainersThatBecomeEqualAreUnited) {
    Fixture fx;
    fx.skip_to(10);
    Value x = fx.vec(vals({1}));  // [a]
    fx.skip_to(12);
    Value y = fx.vec(vals({3}));  // [b]
    ASSERT_EQ(x, Value(10));
    ASSERT_EQ(y, Value(12));
    ContainerRebuildReport r = fx.unite_and_rebuild({{3, 1, 0}});
    EXPECT_TRUE(r.any_change);
    EXPECT_TRUE(r.changed.empty());
    EXPECT_EQ(rows_of(fx.db, fx.uf), (Rows{{3, 1, 0}, {12, 10, 0}}));
    EXPECT_FALSE(fx.values().get_val<VecContents>(y).has_value());
    EXPECT_EQ(fx.vec(vals({1})), x);
}

TEST(ContainerValues, ChangedContentsReachEveryContainerHoldingThem) {
    Fixture fx;
    fx.skip_to(12);
    Value y = fx.vec(vals({3}));           // [b]
    Value p = fx.vec(vals({12}));          // [y]
    Value q = fx.vec(vals({p.rep, 40}));   // [p, 40]
    Value ints = fx.vec(vals({3}), false); // integers: never rewritten
    ContainerRebuildReport r = fx.unite_and_rebuild({{3, 1, 0}});
    EXPECT_TRUE(r.any_change);
    EXPECT_EQ(r.changed, (std::vector<Value>{y, p, q}));
    EXPECT_EQ(fx.elements_of(y), vals({1}));
    EXPECT_EQ(fx.elements_of(ints), vals({3}));
    // Nothing happened since: the second rebuild changes nothing.
    ContainerRebuildReport again = fx.db.rebuild_containers(fx.uf);
    EXPECT_FALSE(again.any_change);
    EXPECT_TRUE(again.changed.empty());
}

TEST(ContainerValues, AContainerWhoseOwnClassMergedIsReKeyed) {
    Fixture fx;
    fx.skip_to(20);
    Value v = fx.vec(vals({1}));
    ContainerRebuildReport r = fx.unite_and_rebuild({{20, 2, 0}});
    EXPECT_TRUE(r.any_change);
    EXPECT_TRUE(r.changed.empty());
    EXPECT_FALSE(fx.values().get_val<VecContents>(v).has_value());
    EXPECT_EQ(fx.elements_of(Value(2)), vals({1}));
    EXPECT_EQ(fx.vec(vals({1})), Value(2));
}

TEST(ContainerValues, ManyContainersFewChangesGiveTheSameResult) {
    // Over 1000 containers and few changed ids, only the containers of the
    // changed ids are examined; the outcome is that of a full pass.
    Fixture fx;
    fx.skip_to(100000);
    std::vector<Value> held;
    for (uint32_t i = 0; i < 1500; ++i) held.push_back(fx.vec(vals({2 * i + 1, 2 * i + 2})));
    {
        Value set;
        {
            ExecutionState s = fx.db.new_state();
            set = fx.values().register_val(SetContents::of(true, vals({3, 5})), s);
        }
        ContainerRebuildReport r = fx.unite_and_rebuild({{5, 3, 0}});
        EXPECT_TRUE(r.any_change);
        EXPECT_EQ(fx.values().get_val<SetContents>(set)->elements, vals({3}));
        EXPECT_EQ(fx.elements_of(held[1]), vals({3, 4}));
        EXPECT_EQ(fx.elements_of(held[2]), vals({3, 6}));  // [5, 6] became [3, 6]
        EXPECT_EQ(r.changed, (std::vector<Value>{held[2], set}));
    }
    // A mapping of the caller's own: the stored contents stay.
    ExecutionState s = fx.db.new_state();
    std::function<Value(Value)> plus_two = [](Value v) { return Value(v.rep + 2); };
    std::optional<Value> mapped = fx.values().rebuild_val(typeid(VecContents), held[0], s, plus_two);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, held[1]);  // [3, 4] is stored already
    std::function<Value(Value)> same = [](Value v) { return v; };
    EXPECT_EQ(fx.values().rebuild_val(typeid(VecContents), held[0], s, same), held[0]);
    EXPECT_FALSE(fx.values().rebuild_val(typeid(MapContents), held[0], s, same).has_value());
}

}  // namespace
}  // namespace tovelin::zarnic::container_values_test

namespace tovelin::zarnic::container_values_test {
namespace {

//! Vectors [i, i + 1] for i < 40 and sets {i, 7}; unions 2 -> 1 and 5 -> 4; a
//! rebuild; the outcome as (contents of each container, uf rows, changed Values).
struct Outcome {
    std::vector<std::vector<Value>> vectors;
    std::vector<std::vector<Value>> sets;
    Rows uf;
    std::set<uint32_t> changed;
    bool any = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome rebuild_many(bool with_pool) {
    Fixture fx;
    fx.skip_to(1000);
    std::vector<Value> vecs, sets;
    for (uint32_t i = 0; i < 40; ++i) {
        vecs.push_back(fx.vec(vals({i, i + 1})));
        ExecutionState s = fx.db.new_state();
        sets.push_back(fx.values().register_val(SetContents::of(true, vals({i, 7})), s));
    }
    testing::fill(fx.db, fx.uf, {{2, 1, 0}, {5, 4, 0}});
    ContainerRebuildReport r;
    if (with_pool) {
        ThreadPool pool(2);
        InstalledPool installed(pool);
        r = fx.db.rebuild_containers(fx.uf);
    } else {
        r = fx.db.rebuild_containers(fx.uf);
    }
    fx.db.merge_all();
    Outcome out;
    for (Value v : vecs) {
        auto c = fx.values().get_val<VecContents>(v);
        out.vectors.push_back(c ? c->elements : std::vector<Value>{});
    }
    for (Value v : sets) {
        auto c = fx.values().get_val<SetContents>(v);
        out.sets.push_back(c ? c->elements : std::vector<Value>{});
    }
    out.uf = rows_of(fx.db, fx.uf);
    for (Value v : r.changed) out.changed.insert(v.rep);
    out.any = r.any_change;
    return out;
}

TEST(ContainerValues, ThePooledRebuildGivesTheSerialOutcome) {
    Outcome serial = rebuild_many(false);
    Outcome pooled = rebuild_many(true);
    EXPECT_TRUE(serial.any);
    EXPECT_FALSE(serial.changed.empty());
    EXPECT_EQ(pooled, serial);
    // {1, 7} and {2, 7} became one set: the larger Value lost it.
    size_t gone = 0;
    for (const auto& s : serial.sets) gone += s.empty();
    EXPECT_EQ(gone, 2u);  // {2, 7} and {5, 7}
}

// The list of containers holding an element keeps a short list in a vector
// and a long one in a hashed set; whichever form it is in, it must list its
// members in the order a ValueSet given the same inserts and erases does
// (rebuilds visit containers in that order). Lengths go past the switch to
// the hashed form and back down below it.
TEST(ContainerList, ListsItsMembersInTheOrderOfAValueSet) {
    std::mt19937 gen(82);
    for (uint32_t universe : {3u, 9u, 12u, 40u}) {
        ContainerList list;
        ValueSet set;
        for (int step = 0; step < 4000; ++step) {
            const Value v(gen() % universe);
            // Grow for the first half, shrink for the second.
            const bool grow = (gen() % 4) != 0;
            if (grow == (step < 2000)) {
                list.insert(v);
                set.insert(v);
            } else {
                list.unordered_erase(v);
                set.unordered_erase(v);
            }
            std::vector<Value> listed;
            list.for_each([&](Value c) { listed.push_back(c); });
            ASSERT_EQ(listed, std::vector<Value>(set.begin(), set.end())) << "universe " << universe << " step " << step;
            if (step % 97 == 0) {
                ContainerList copy(list);
                std::vector<Value> copied;
                copy.for_each([&](Value c) { copied.push_back(c); });
                ASSERT_EQ(copied, listed);
            }
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::container_values_test
