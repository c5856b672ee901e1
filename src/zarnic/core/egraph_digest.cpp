// zarnic/core/egraph_digest.cpp - table digests that survive a renumbering of ids.
#include "zarnic/core/egraph_digest.h"

#include "common/flat_hash.h"
#include "common/hash.h"
#include "common/internal_error.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::core {

namespace {

//! Mixes two words into one, the same in every process (absl's hash is seeded
//! per process, and these digests are compared across processes and builds).
uint64_t digest_mix(uint64_t a, uint64_t b) {
    uint64_t x = a * 0x9e3779b97f4a7c15ull + b + 0x632be59bd9b4e019ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

//! What a column holds: an e-class id, a container value or a plain value.
enum class ColumnKind : uint8_t { Id, Container, Plain };

ColumnKind kind_of(const Sort& sort) {
    if (sort.is_eq_sort()) return ColumnKind::Id;
    if (sort.is_container_sort()) return ColumnKind::Container;
    return ColumnKind::Plain;
}

//! Every row of every table, copied out once, with the sorts of its columns.
struct Rows {
    struct Table {
        std::string name;
        std::vector<SortRef> sorts;
        std::vector<ColumnKind> kinds;
        size_t first = 0;  //!< first value in `values`
        size_t rows = 0;
        std::vector<uint8_t> subsumed;
    };
    std::vector<Table> tables;
    std::vector<Value> values;
};

Rows copy_rows(const EGraph& egraph) {
    Rows out;
    for (const auto& [name, f] : egraph.functions()) {
        Rows::Table t;
        t.name = name;
        t.sorts = f.schema->input;
        t.sorts.push_back(f.schema->output);
        for (const SortRef& s : t.sorts) t.kinds.push_back(kind_of(*s));
        t.first = out.values.size();
        egraph.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            out.values.insert(out.values.end(), row.values.begin(), row.values.end());
            t.subsumed.push_back(row.subsumed ? 1 : 0);
            ++t.rows;
        });
        out.tables.push_back(std::move(t));
    }
    return out;
}

class Refiner {
public:
    Refiner(const EGraph& egraph, const Rows& rows)
        : m_egraph(egraph), m_containers(egraph.backend().container_values()), m_rows(rows) {
        for (const Rows::Table& t : rows.tables) {
            for (size_t r = 0; r < t.rows; ++r) {
                for (size_t c = 0; c < t.sorts.size(); ++c) note_ids(*t.sorts[c], value(t, r, c));
            }
        }
    }

    //! Refines until the number of colours stops growing.
    void run() {
        size_t colours = count_colours();
        while (true) {
            FlatHashMap<uint64_t, uint64_t> seen;  // id -> order-free sum of its occurrences
            for (size_t ti = 0; ti < m_rows.tables.size(); ++ti) {
                const Rows::Table& t = m_rows.tables[ti];
                for (size_t r = 0; r < t.rows; ++r) {
                    uint64_t sig = row_digest(ti, r);
                    for (size_t c = 0; c < t.sorts.size(); ++c) {
                        add_occurrences(*t.sorts[c], value(t, r, c), digest_mix(sig, c), seen);
                    }
                }
            }
            for (auto& [id, colour] : m_colour) colour = digest_mix(colour, seen[id]);
            size_t now = count_colours();
            if (now <= colours) break;
            colours = now;
        }
    }

    uint64_t row_digest(size_t ti, size_t r) const {
        const Rows::Table& t = m_rows.tables[ti];
        uint64_t h = digest_mix(ti, t.subsumed[r]);
        for (size_t c = 0; c < t.sorts.size(); ++c) h = digest_mix(h, value_digest(*t.sorts[c], t.kinds[c], value(t, r, c)));
        return h;
    }

private:
    Value value(const Rows::Table& t, size_t r, size_t c) const { return m_rows.values[t.first + r * t.sorts.size() + c]; }

    uint64_t value_digest(const Sort& sort, ColumnKind kind, Value v) const {
        switch (kind) {
            case ColumnKind::Id: return digest_mix(1, m_colour.at(v.rep));
            case ColumnKind::Plain: return digest_mix(2, plain_digest(sort, v));
            case ColumnKind::Container: {
                const std::vector<InnerValue> inner = sort.inner_values(m_containers, v);
                const Order order = order_of(sort);
                uint64_t h = digest_mix(3, inner.size());
                uint64_t sum = 0;
                const size_t step = order == Order::Pairs ? 2 : 1;
                for (size_t i = 0; i + step <= inner.size(); i += step) {
                    uint64_t e = value_digest(*inner[i].sort, kind_of(*inner[i].sort), inner[i].value);
                    if (step == 2) e = digest_mix(e, value_digest(*inner[i + 1].sort, kind_of(*inner[i + 1].sort), inner[i + 1].value));
                    if (order == Order::Sequence) {
                        h = digest_mix(h, e);
                    } else {
                        sum += digest_mix(e, 0);
                    }
                }
                return order == Order::Sequence ? h : digest_mix(h, sum);
            }
        }
        return 0;
    }

    //! How a container's elements are ordered. Sets, multisets and maps keep
    //! them by their bits, which a renumbering of ids reorders, so their
    //! elements (a map's key and value pairs) are taken in no order.
    enum class Order : uint8_t { Sequence, Elements, Pairs };

    Order order_of(const Sort& sort) const {
        if (auto it = m_orders.find(&sort); it != m_orders.end()) return it->second;
        // The sort's record name is the one place that tells the kinds apart.
        const std::string d = sort.debug();
        Order o = Order::Sequence;
        if (d.starts_with("ContainerSortImpl(SetSort") || d.starts_with("ContainerSortImpl(MultiSetSort")) {
            o = Order::Elements;
        } else if (d.starts_with("ContainerSortImpl(MapSort")) {
            o = Order::Pairs;
        }
        m_orders.emplace(&sort, o);
        return o;
    }

    //! A plain value by its literal text: strings, big numbers and floats of
    //! some sorts are stored as indexes into tables the whole process shares,
    //! so their bits depend on what the process interned before. A sort that
    //! has no literal form is read by its bits.
    uint64_t plain_digest(const Sort& sort, Value v) const {
        const std::pair<const Sort*, uint64_t> key(&sort, v.rep);
        if (auto it = m_plain.find(key); it != m_plain.end()) return it->second;
        uint64_t h = 0;
        try {
            h = fx_hash_str(m_dag.to_string(sort.reconstruct_termdag_leaf(m_egraph, v, m_dag)));
        } catch (const InternalError&) {
            h = digest_mix(v.rep, 1);
        }
        m_plain.emplace(key, h);
        return h;
    }

    void note_ids(const Sort& sort, Value v) {
        if (sort.is_eq_sort()) {
            m_colour.emplace(v.rep, 1);
        } else if (sort.is_container_sort()) {
            for (const InnerValue& e : sort.inner_values(m_containers, v)) note_ids(*e.sort, e.value);
        }
    }

    void add_occurrences(const Sort& sort, Value v, uint64_t where,
                         FlatHashMap<uint64_t, uint64_t>& seen) const {
        if (sort.is_eq_sort()) {
            seen[v.rep] += digest_mix(where, 0);
        } else if (sort.is_container_sort()) {
            // A sequence tells its elements apart by position; a set only by
            // membership, a map by whether the id is a key or a value.
            const Order order = order_of(sort);
            uint64_t i = 0;
            for (const InnerValue& e : sort.inner_values(m_containers, v)) {
                const uint64_t role = order == Order::Sequence ? ++i : order == Order::Pairs ? 1 + (i++ & 1) : 0;
                add_occurrences(*e.sort, e.value, digest_mix(where, role), seen);
            }
        }
    }

    size_t count_colours() const {
        FlatHashMap<uint64_t, char> distinct;
        for (const auto& [id, colour] : m_colour) distinct.emplace(colour, 0);
        return distinct.size();
    }

    const EGraph& m_egraph;
    const ContainerValues& m_containers;
    const Rows& m_rows;
    FlatHashMap<uint64_t, uint64_t> m_colour;
    mutable TermDag m_dag;
    mutable FlatHashMap<std::pair<const Sort*, uint64_t>, uint64_t> m_plain;
    mutable FlatHashMap<const Sort*, Order> m_orders;
};

}  // namespace

std::vector<CanonicalTableDigest> canonical_table_digests(const EGraph& egraph) {
    const Rows rows = copy_rows(egraph);
    Refiner refiner(egraph, rows);
    refiner.run();
    std::vector<CanonicalTableDigest> out;
    out.reserve(rows.tables.size());
    for (size_t ti = 0; ti < rows.tables.size(); ++ti) {
        const Rows::Table& t = rows.tables[ti];
        uint64_t sum = 0;  // order-free: the same rows in another order give the same digest
        for (size_t r = 0; r < t.rows; ++r) sum += digest_mix(refiner.row_digest(ti, r), 0);
        out.push_back({t.name, t.rows, digest_mix(t.rows, sum)});
    }
    return out;
}

}  // namespace tovelin::zarnic::core
