#include "zarnic/core/term_dag.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include <absl/hash/hash.h>
#include <fmt/format.h>

#include "common/debug_text.h"
#include "zarnic/core/term_debug.h"
#include "common/internal_error.h"

namespace tovelin::zarnic {

namespace {

constexpr uint32_t kNoName = std::numeric_limits<uint32_t>::max();

// Float bits with every NaN made one NaN and -0.0 made 0.0.
uint64_t canonical_float_bits(double v) {
    if (std::isnan(v)) return 0x7ff8000000000000ULL;
    if (v == 0.0) return 0;
    return std::bit_cast<uint64_t>(v);
}

bool same_literal(const Literal& a, const Literal& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Literal::Kind::Int: return a.as_int() == b.as_int();
        case Literal::Kind::Float: return canonical_float_bits(a.as_float()) == canonical_float_bits(b.as_float());
        case Literal::Kind::String: return a.as_string() == b.as_string();
        case Literal::Kind::Bool: return a.as_bool() == b.as_bool();
        case Literal::Kind::Unit: return true;
    }
    return false;
}

size_t literal_hash(const Literal& l) {
    switch (l.kind()) {
        case Literal::Kind::Int: return absl::HashOf(uint8_t{0}, l.as_int());
        case Literal::Kind::Float: return absl::HashOf(uint8_t{1}, canonical_float_bits(l.as_float()));
        case Literal::Kind::String: return absl::HashOf(uint8_t{2}, l.as_string());
        case Literal::Kind::Bool: return absl::HashOf(uint8_t{3}, l.as_bool());
        case Literal::Kind::Unit: return absl::HashOf(uint8_t{4});
    }
    return 0;
}

int literal_kind_rank(Literal::Kind k) {
    switch (k) {
        case Literal::Kind::Int: return 0;
        case Literal::Kind::Float: return 1;
        case Literal::Kind::String: return 2;
        case Literal::Kind::Bool: return 3;
        case Literal::Kind::Unit: return 4;
    }
    return 5;
}

// Floats in total order: numbers by value (-0.0 equal to 0.0), every NaN above
// every number, NaNs equal to one another.
std::strong_ordering compare_floats(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an == bn ? std::strong_ordering::equal : (an ? std::strong_ordering::greater : std::strong_ordering::less);
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::strong_ordering compare_literals(const Literal& a, const Literal& b) {
    if (auto c = literal_kind_rank(a.kind()) <=> literal_kind_rank(b.kind()); c != 0) return c;
    switch (a.kind()) {
        case Literal::Kind::Int: return a.as_int() <=> b.as_int();
        case Literal::Kind::Float: return compare_floats(a.as_float(), b.as_float());
        case Literal::Kind::String: return std::string_view(a.as_string()) <=> std::string_view(b.as_string());
        case Literal::Kind::Bool: return a.as_bool() <=> b.as_bool();
        case Literal::Kind::Unit: return std::strong_ordering::equal;
    }
    return std::strong_ordering::equal;
}

}  // namespace

struct TermDag::Data {
    // One record per node. `payload` is the literal index of a Lit and the name
    // index of a Var or App; an App's children are arena[first, first + count).
    struct Node {
        Kind kind;
        uint32_t payload;
        uint32_t first;
        uint32_t count;
    };
    // A node described by its parts, for probing the index before storing it.
    struct Probe {
        Kind kind;
        const Literal* literal;
        uint32_t name;
        std::span<const TermId> children;
    };

    std::vector<Node> nodes;
    std::vector<TermId> arena;
    std::vector<Literal> literals;
    std::deque<std::string> names;  // stable addresses: the name index keys view them
    FlatHashMap<std::string_view, uint32_t> name_ids;
    //! The name interned last, with its id: a writer storing many
    //! applications of one head by its text (a container's, say) finds it
    //! without hashing the text each time.
    std::string_view last_name;
    uint32_t last_name_id = kNoName;

    static size_t probe_hash(const Probe& p) {
        switch (p.kind) {
            case Kind::Lit: return literal_hash(*p.literal);
            case Kind::Var: return absl::HashOf(uint8_t{1}, p.name);
            case Kind::App:
                return absl::HashOf(uint8_t{2}, p.name, absl::MakeConstSpan(p.children.data(), p.children.size()));
        }
        return 0;
    }
    static bool same(const Probe& a, const Probe& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
            case Kind::Lit: return same_literal(*a.literal, *b.literal);
            case Kind::Var: return a.name == b.name;
            case Kind::App:
                return a.name == b.name && std::equal(a.children.begin(), a.children.end(), b.children.begin(), b.children.end());
        }
        return false;
    }

    //! The index of the stored nodes: open addressing with linear probing over
    //! one word per place, a node's id plus one in the low half (0: an empty
    //! place) and 32 bits of its hash in the high half, which also pick its
    //! first place. A probe thus reads one cache line where a table of ids
    //! beside control bytes reads two, and growing it hashes no node again.
    //! At most three quarters of the places are taken.
    std::vector<uint64_t> index;
    //! Index words of the nodes stored last that are not in `index` yet,
    //! oldest first from `pending_first` (a ring of kPending). A node that
    //! has the node stored last among its children cannot be stored already
    //! (a parent is stored after its children, and nothing was stored since
    //! that child), so it is stored without a probe: its place's line is
    //! fetched ahead and its word goes in some nodes later, once the line is
    //! there, instead of the store waiting for it. Every search looks here
    //! as well; `index` has places for every node, the pending ones included.
    static constexpr size_t kPending = 16;
    uint64_t pending[kPending] = {};
    size_t pending_first = 0;
    size_t pending_count = 0;

    static uint32_t hash_tag(size_t hash) { return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> 32); }

    //! The index word of node `id` of tag `tag`.
    static uint64_t word_of(uint32_t tag, TermId id) {
        return (static_cast<uint64_t>(tag) << 32) | (static_cast<uint64_t>(id) + 1);
    }
    //! Puts a word not in `into` into its first free place.
    static void place_word(std::vector<uint64_t>& into, uint64_t word) {
        const size_t mask = into.size() - 1;
        size_t at = static_cast<uint32_t>(word >> 32) & mask;
        while (into[at] != 0) at = (at + 1) & mask;
        into[at] = word;
    }
    //! Moves the oldest pending word into the index.
    void place_oldest_pending() {
        place_word(index, pending[pending_first]);
        pending_first = (pending_first + 1) % kPending;
        --pending_count;
    }
    //! Moves every pending word into the index.
    void flush_pending() {
        while (pending_count > 0) place_oldest_pending();
    }
    //! The pending node equal to `p` (of tag `tag`), if any.
    std::optional<TermId> find_pending(const Probe& p, uint32_t tag) const {
        for (size_t i = 0; i < pending_count; ++i) {
            const uint64_t word = pending[(pending_first + i) % kPending];
            if (static_cast<uint32_t>(word >> 32) != tag) continue;
            const TermId id = static_cast<TermId>(word) - 1;
            if (same(probe(id), p)) return id;
        }
        return std::nullopt;
    }
    //! Whether `p` names the node stored last among its children.
    bool has_newest_child(const Probe& p) const {
        if (p.kind != Kind::App || nodes.empty()) return false;
        const TermId newest = static_cast<TermId>(nodes.size() - 1);
        for (TermId c : p.children)
            if (c == newest) return true;
        return false;
    }

    //! Where `p` (of tag `tag`) is stored, or the empty place that ends its probe.
    struct Place {
        size_t at;
        bool found;
    };
    Place place_of(const Probe& p, uint32_t tag) const {
        const size_t mask = index.size() - 1;
        for (size_t at = tag & mask;; at = (at + 1) & mask) {
            const uint64_t word = index[at];
            if (word == 0) return Place{at, false};
            if (static_cast<uint32_t>(word >> 32) == tag && same(probe(static_cast<TermId>(word) - 1), p)) {
                return Place{at, true};
            }
        }
    }

    //! Places enough for `count` nodes; the index moves to a larger array, and
    //! is left as it was when that array cannot be had.
    void make_room(size_t count) {
        if (count * 4 <= index.size() * 3) return;
        // The old index has places for every node stored so far.
        if (pending_count > 0) flush_pending();
        size_t places = std::max<size_t>(index.size(), 16);
        while (count * 4 > places * 3) places *= 2;
        // A tag picks places among 2^32 at most.
        if (places > (size_t(1) << 32)) throw InternalError("too many terms in one term store");
        std::vector<uint64_t> grown(places, 0);
        for (uint64_t word : index) {
            if (word != 0) place_word(grown, word);
        }
        index.swap(grown);
    }

    Probe probe(TermId id) const {
        const Node& n = nodes[id];
        switch (n.kind) {
            case Kind::Lit: return Probe{n.kind, &literals[n.payload], kNoName, {}};
            case Kind::Var: return Probe{n.kind, nullptr, n.payload, {}};
            case Kind::App: return Probe{n.kind, nullptr, n.payload, std::span<const TermId>(arena.data() + n.first, n.count)};
        }
        return {};
    }

    const Node& at(TermId id) const {
        TOVELIN_ASSERT(id < nodes.size(), "term id not issued by this term store");
        return nodes[id];
    }

    uint32_t find_name(std::string_view name) const {
        auto it = name_ids.find(name);
        return it == name_ids.end() ? kNoName : it->second;
    }
    uint32_t intern_name(std::string_view name) {
        if (last_name_id != kNoName && name == last_name) return last_name_id;
        uint32_t id = find_name(name);
        if (id == kNoName) {
            TOVELIN_ASSERT(names.size() < kNoName, "too many names in one term store");
            names.emplace_back(name);
            id = static_cast<uint32_t>(names.size() - 1);
            name_ids.emplace(names.back(), id);
        }
        last_name = names[id];
        last_name_id = id;
        return id;
    }

    std::optional<TermId> find(const Probe& p) const {
        if (index.empty()) return std::nullopt;
        const uint32_t tag = hash_tag(probe_hash(p));
        if (p.kind == Kind::App && pending_count > 0) {
            if (std::optional<TermId> id = find_pending(p, tag)) return id;
        }
        const Place place = place_of(p, tag);
        if (!place.found) return std::nullopt;
        return static_cast<TermId>(index[place.at]) - 1;
    }

    //! The id of the node of `p`, stored first (with `literal` moved in for a
    //! Lit) when the store holds no equal node. A new node is hashed and
    //! probed for once; room is made before it is stored, so a failure
    //! leaves the index as it was.
    TermId intern(const Probe& p, Literal* literal) {
        const uint32_t tag = hash_tag(probe_hash(p));
        if (has_newest_child(p)) return store_unprobed(p, tag);
        if (p.kind == Kind::App && pending_count > 0) {
            if (std::optional<TermId> id = find_pending(p, tag)) return *id;
        }
        if (!index.empty()) {
            const Place place = place_of(p, tag);
            if (place.found) return static_cast<TermId>(index[place.at]) - 1;
            if ((nodes.size() + 1) * 4 <= index.size() * 3) return store(p, literal, tag, place.at);
        }
        make_room(nodes.size() + 1);
        return store(p, literal, tag, place_of(p, tag).at);
    }

    //! Stores `p`, an application that cannot be stored yet, its word pending.
    TermId store_unprobed(const Probe& p, uint32_t tag) {
        make_room(nodes.size() + 1);
        const TermId id = add(p, nullptr);
        if (pending_count == kPending) place_oldest_pending();
        pending[(pending_first + pending_count) % kPending] = word_of(tag, id);
        ++pending_count;
        __builtin_prefetch(&index[tag & (index.size() - 1)], 1);
        return id;
    }

    TermId store(const Probe& p, Literal* literal, uint32_t tag, size_t at) {
        const TermId id = add(p, literal);
        index[at] = word_of(tag, id);
        return id;
    }

    // Appends the node of `p` (not yet stored), with `literal` moved in for a
    // Lit; the index takes its id from the caller (intern).
    TermId add(const Probe& p, Literal* literal) {
        TOVELIN_ASSERT(nodes.size() < std::numeric_limits<TermId>::max(), "too many terms in one term store");
        Node n{p.kind, p.name, 0, 0};
        if (p.kind == Kind::Lit) {
            n.payload = static_cast<uint32_t>(literals.size());
            literals.push_back(std::move(*literal));
        } else if (p.kind == Kind::App) {
            TOVELIN_ASSERT(p.children.size() < std::numeric_limits<uint32_t>::max() &&
                               arena.size() + p.children.size() < std::numeric_limits<uint32_t>::max(),
                           "too many children in one term store");
            n.first = static_cast<uint32_t>(arena.size());
            n.count = static_cast<uint32_t>(p.children.size());
            // The children may be a range of the arena itself (another node's
            // children), which growing the arena would move.
            const TermId* from = p.children.data();
            bool inside = !arena.empty() && from >= arena.data() && from < arena.data() + arena.size();
            size_t offset = inside ? static_cast<size_t>(from - arena.data()) : 0;
            if (size_t need = arena.size() + p.children.size(); need > arena.capacity())
                arena.reserve(std::max(need, 2 * arena.capacity()));
            if (inside) {
                for (size_t i = 0; i < p.children.size(); ++i) arena.push_back(arena[offset + i]);
            } else {
                arena.insert(arena.end(), p.children.begin(), p.children.end());
            }
        }
        auto id = static_cast<TermId>(nodes.size());
        nodes.push_back(n);
        return id;
    }
};

TermDag::TermDag() : m_data(std::make_unique<Data>()) {}
TermDag::~TermDag() = default;
TermDag::TermDag(TermDag&&) noexcept = default;
TermDag& TermDag::operator=(TermDag&&) noexcept = default;

TermId TermDag::lit(Literal literal) {
    return m_data->intern(Data::Probe{Kind::Lit, &literal, kNoName, {}}, &literal);
}

TermId TermDag::var(std::string_view name) {
    return m_data->intern(Data::Probe{Kind::Var, nullptr, m_data->intern_name(name), {}}, nullptr);
}

TermId TermDag::app(std::string_view head, std::span<const TermId> children) {
    return app(Head{m_data->intern_name(head)}, children);
}

TermDag::Head TermDag::head(std::string_view name) { return Head{m_data->intern_name(name)}; }

TermId TermDag::app(Head head, std::span<const TermId> children) {
    TOVELIN_ASSERT(head.name < m_data->names.size(), "a head not interned by this term store");
    return m_data->intern(Data::Probe{Kind::App, nullptr, head.name, children}, nullptr);
}

std::optional<TermId> TermDag::find_lit(const Literal& literal) const {
    return m_data->find(Data::Probe{Kind::Lit, &literal, kNoName, {}});
}

std::optional<TermId> TermDag::find_var(std::string_view name) const {
    uint32_t n = m_data->find_name(name);
    if (n == kNoName) return std::nullopt;
    return m_data->find(Data::Probe{Kind::Var, nullptr, n, {}});
}

std::optional<TermId> TermDag::find_app(std::string_view head, std::span<const TermId> children) const {
    uint32_t n = m_data->find_name(head);
    if (n == kNoName) return std::nullopt;
    return m_data->find(Data::Probe{Kind::App, nullptr, n, children});
}

size_t TermDag::size() const { return m_data->nodes.size(); }

void TermDag::reserve(size_t nodes) {
    m_data->nodes.reserve(nodes);
    m_data->make_room(nodes);
}

TermDag::Kind TermDag::kind(TermId id) const { return m_data->at(id).kind; }

const Literal& TermDag::literal(TermId id) const {
    const Data::Node& n = m_data->at(id);
    TOVELIN_ASSERT(n.kind == Kind::Lit, "literal of a term that is not a literal");
    return m_data->literals[n.payload];
}

std::string_view TermDag::name(TermId id) const {
    const Data::Node& n = m_data->at(id);
    TOVELIN_ASSERT(n.kind != Kind::Lit, "name of a literal term");
    return m_data->names[n.payload];
}

std::span<const TermId> TermDag::children(TermId id) const {
    const Data::Node& n = m_data->at(id);
    if (n.kind != Kind::App) return {};
    return std::span<const TermId>(m_data->arena.data() + n.first, n.count);
}

TermView<TermId> TermDag::view(TermId id) const {
    const Data::Node& n = m_data->at(id);
    using V = TermView<TermId>;
    switch (n.kind) {
        case Kind::Lit: return V{V::Kind::Lit, &m_data->literals[n.payload], {}, {}};
        case Kind::Var: return V{V::Kind::Var, nullptr, m_data->names[n.payload], {}};
        case Kind::App: return V{V::Kind::App, nullptr, m_data->names[n.payload], children(id)};
    }
    return V{V::Kind::Lit, nullptr, {}, {}};
}

std::strong_ordering TermDag::compare_terms(TermId a, TermId b) const {
    std::vector<std::pair<TermId, TermId>> stack{{a, b}};
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if (x == y) continue;
        const Data::Node& nx = m_data->at(x);
        const Data::Node& ny = m_data->at(y);
        if (auto c = static_cast<int>(nx.kind) <=> static_cast<int>(ny.kind); c != 0) return c;
        switch (nx.kind) {
            case Kind::Lit:
                if (auto c = compare_literals(m_data->literals[nx.payload], m_data->literals[ny.payload]); c != 0) return c;
                break;
            case Kind::Var:
            case Kind::App:
                if (auto c = std::string_view(m_data->names[nx.payload]) <=> std::string_view(m_data->names[ny.payload]); c != 0)
                    return c;
                if (nx.kind == Kind::Var) break;
                if (auto c = nx.count <=> ny.count; c != 0) return c;
                // Last pair pushed first, so the first children are compared first.
                for (uint32_t i = nx.count; i-- > 0;)
                    stack.emplace_back(m_data->arena[nx.first + i], m_data->arena[ny.first + i]);
                break;
        }
    }
    return std::strong_ordering::equal;
}

std::string TermDag::to_string(TermId root) const {
    struct Entry {
        TermId id;
        bool space;
        bool closing;
        size_t start;
    };
    std::string out;
    FlatHashMap<TermId, std::pair<size_t, size_t>> printed;
    std::vector<Entry> stack{{root, false, false, 0}};
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        if (e.closing) {
            out += ')';
            printed.emplace(e.id, std::make_pair(e.start, out.size()));
            continue;
        }
        if (e.space) out += ' ';
        if (auto it = printed.find(e.id); it != printed.end()) {
            auto [start, end] = it->second;
            out.append(out, start, end - start);  // the earlier text of the same node
            continue;
        }
        const Data::Node& n = m_data->at(e.id);
        size_t start = out.size();
        switch (n.kind) {
            case Kind::Lit:
                print_literal(out, m_data->literals[n.payload]);
                printed.emplace(e.id, std::make_pair(start, out.size()));
                break;
            case Kind::Var:
                out += m_data->names[n.payload];
                printed.emplace(e.id, std::make_pair(start, out.size()));
                break;
            case Kind::App:
                stack.push_back(Entry{e.id, false, true, start});
                out += '(';
                out += m_data->names[n.payload];
                for (uint32_t i = n.count; i-- > 0;) stack.push_back(Entry{m_data->arena[n.first + i], true, false, 0});
                break;
        }
    }
    return out;
}

Expr TermDag::term_to_expr(TermId root, const RuleSpan& span) const {
    // Post order: an application is built once its children's expressions sit
    // on top of `built`.
    std::vector<std::pair<TermId, bool>> stack{{root, false}};
    std::vector<Expr> built;
    while (!stack.empty()) {
        auto [id, expanded] = stack.back();
        stack.pop_back();
        const Data::Node& n = m_data->at(id);
        switch (n.kind) {
            case Kind::Lit: built.push_back(Expr::lit(span, m_data->literals[n.payload])); break;
            case Kind::Var: built.push_back(Expr::var(span, m_data->names[n.payload])); break;
            case Kind::App:
                if (!expanded) {
                    stack.emplace_back(id, true);
                    for (uint32_t i = n.count; i-- > 0;) stack.emplace_back(m_data->arena[n.first + i], false);
                    break;
                }
                Expr::Args args(std::make_move_iterator(built.end() - n.count), std::make_move_iterator(built.end()));
                built.erase(built.end() - n.count, built.end());
                built.push_back(Expr::call(span, m_data->names[n.payload], std::move(args)));
                break;
        }
    }
    return std::move(built.back());
}

TermId TermDag::expr_to_term(const Expr& e) {
    std::vector<TermId> built;
    visit_expr_post_order(e, [&](const Expr& node) {
        switch (node.kind()) {
            case Expr::Kind::Var: built.push_back(var(node.var_name())); break;
            case Expr::Kind::Lit: built.push_back(lit(node.literal())); break;
            case Expr::Kind::Call: {
                size_t n = node.args().size();
                TermId id = app(node.head(), std::span<const TermId>(built.data() + built.size() - n, n));
                built.resize(built.size() - n);
                built.push_back(id);
                break;
            }
        }
    });
    return built.back();
}

std::string term_text_with_lets(const TermDag& dag, SymbolGen& symbols, TermId root) {
    return term_text_with_lets(dag, symbols, root, std::string("t"));
}

std::string proof_name_prefix(std::string_view head) {
    if (head == "=") return "prop";
    constexpr std::string_view proof_steps[] = {"Sym",  "Fiat",  "Rule",  "Eval",
                                                "Merge", "Trans", "Congr", "ContainerNormalize"};
    for (std::string_view step : proof_steps)
        if (head == step) return "prf";
    return "t";
}

std::string term_lists_text(const TermDag& dag, std::span<const std::vector<TermId>> lists) {
    std::string out = "(\n";
    for (const std::vector<TermId>& list : lists) {
        out += "   (\n";
        for (TermId t : list) out += "      " + dag.to_string(t) + "\n";
        out += "   )\n";
    }
    return out + ")\n";
}

std::string debug_text(const TermDag& dag, TermId id) {
    switch (dag.kind(id)) {
        case TermDag::Kind::Lit: return "Lit(" + debug_text(dag.literal(id)) + ")";
        case TermDag::Kind::Var: return "Var(" + debug_quote(dag.name(id)) + ")";
        case TermDag::Kind::App:
            return fmt::format("App({}, [{}])", debug_quote(dag.name(id)), fmt::join(dag.children(id), ", "));
    }
    return {};
}

std::string debug_text(const TermDag& dag) {
    auto node = [&](TermId id) { return debug_text(dag, id); };
    auto nodes = std::views::iota(TermId{0}, TermId(dag.size())) | std::views::transform(node);
    return fmt::format("TermDag {{ nodes: [{}] }}", fmt::join(nodes, ", "));
}

}  // namespace tovelin::zarnic
