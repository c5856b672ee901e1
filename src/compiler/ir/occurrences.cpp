// compiler/ir/occurrences.cpp - the occurrence tree, its span pool and the session protocol.
#include "compiler/ir/occurrences.h"

#include <optional>
#include <span>

#include "common/flat_hash.h"

#include "common/hash.h"
#include "common/internal_error.h"
#include "compiler/ir/detail/child_lists.h"
#include "compiler/ir/detail/id_index.h"

namespace tovelin::compiler::ir {

namespace {

[[noreturn]] void occurrence_fault(const char* message) { throw InternalError(std::string("internal error: ") + message); }

// Hashes content, not address, so equal ranges held in different objects get the same hash. A span
// without a range hashes to 0.
uint64_t span_hash(const ast::SourceSpan& s) {
    const SourceRange* r = s.range();
    if (!r) return 0;
    FxHasher h;
    h.add_str(r->filename);
    h.add_u64(r->start.line);
    h.add_u64(r->start.column);
    h.add_u64(r->end.line);
    h.add_u64(r->end.column);
    return h.finish();
}

// Identity of an occurrence. Child lists are interned, so equal lists have equal ranges, and
// comparing start and length stands in for comparing the children themselves.
struct OccurrenceKey {
    NodeId node;
    SpanId span;
    ChildRange range;
};

uint64_t key_hash(const OccurrenceKey& k) {
    FxHasher h;
    // Packs two ids into one word, the node in the low half and the span in the high half: node 5
    // with span 2 gives 2 * 2^32 + 5 = 8589934597.
    h.add_u64(static_cast<uint64_t>(k.node) | (static_cast<uint64_t>(k.span) << 32));
    h.add_u64(static_cast<uint64_t>(k.range.start) | (static_cast<uint64_t>(k.range.len) << 32));
    return h.finish();
}

}  // namespace

const ast::SourceSpan& Occurrences::span_of(OccurrenceId o) const {
    if (o >= spans.size()) occurrence_fault("occurrence index out of bounds");
    SpanId s = spans[o];
    if (s >= span_list.size()) occurrence_fault("span index out of bounds");
    return span_list[s];
}

std::vector<OccurrenceId> Occurrences::children_of(OccurrenceId o) const {
    if (o >= children.size()) occurrence_fault("occurrence index out of bounds");
    ChildRange r = children[o];
    // Added in 64 bits, because start and length may each fit in 32 bits while their sum does not.
    // Start 3 and length 2 give end 5, so entries 3 and 4 are returned.
    uint64_t end = static_cast<uint64_t>(r.start) + r.len;
    if (end > child_buffer.size()) occurrence_fault("occurrence child range out of bounds");
    return std::vector<OccurrenceId>(child_buffer.begin() + r.start, child_buffer.begin() + end);
}

//! Spans: a pool keyed by content; spans shared by pointer are found by address first.
struct SpanPool {
    // `span_list` and `hashes` run in parallel, with the SpanId as the position in both.
    std::vector<ast::SourceSpan> span_list;
    std::vector<uint64_t> hashes;
    detail::IdIndex<SpanPool> index = detail::make_id_index(this);
    FlatHashMap<const SourceRange*, SpanId> by_address;
    std::optional<SpanId> absent;
    //! The span interned last: the nodes of one written term usually share it.
    const SourceRange* last_real = nullptr;
    SpanId last_id = 0;

    SpanPool() = default;
    // `index` is built from this object's address, so a copied pool would hold an index tied to
    // the original.
    SpanPool(const SpanPool&) = delete;
    SpanPool& operator=(const SpanPool&) = delete;

    uint64_t hash_of_id(uint32_t id) const { return hashes[id]; }
    bool id_matches(uint32_t id, const ast::SourceSpan& s) const { return span_list[id] == s; }

    // Tries the cheapest lookup first: the last range, then the address map, then the content
    // hash. All spans without a range share the one id in `absent`.
    SpanId intern(const ast::SourceSpan& span) {
        const SourceRange* real = span.range();
        if (!real) {
            if (absent) return *absent;
        } else if (real == last_real) {
            return last_id;
        } else if (auto it = by_address.find(real); it != by_address.end()) {
            last_real = real;
            last_id = it->second;
            return last_id;
        }
        uint64_t h = span_hash(span);
        if (real) {
            auto it = index.find(detail::Probe<ast::SourceSpan>{h, &span});
            // The address is not recorded on a content match: the pool stores no copy of this
            // span, so nothing here keeps that range alive for a later address lookup.
            if (it != index.end()) return *it;
        }
        if (span_list.size() > 0xFFFFFFFFull) occurrence_fault("IR span pool overflow");
        auto id = static_cast<SpanId>(span_list.size());
        span_list.push_back(span);
        // Pushed for the absent span too, although it is never put into `index`; otherwise later
        // ids would read the wrong hash.
        hashes.push_back(h);
        if (real) {
            index.insert(id);
            by_address.emplace(real, id);
            last_real = real;
            last_id = id;
        } else {
            absent = id;
        }
        return id;
    }
};

//! The storage of a session; it passes from one session to the next through
//! the builder's scratch, so nesting up to 64 levels allocates nothing per session.
struct LoweringSession {
    // Finished occurrences not yet claimed by a parent. Each entry of `frames` is the length
    // `pending` had when that frame was opened, so a frame's children are everything from there to
    // the end.
    std::vector<OccurrenceId> pending;
    std::vector<uint32_t> frames;
    LoweringSession() { frames.reserve(64); }
};

struct OccurrenceBuilder::State {
    // The first three vectors and `repeated` are indexed by OccurrenceId and must grow together.
    std::vector<NodeId> nodes;
    std::vector<SpanId> spans;
    std::vector<ChildRange> children;
    std::vector<OccurrenceId> child_buffer;
    std::vector<bool> repeated;
    SpanPool span_pool;
    //! Occurrence ids keyed by (node, span, child range).
    detail::IdIndex<State> occurrence_index = detail::make_id_index(this);
    //! Child lists keyed by content: ranges into child_buffer with their hashes.
    detail::ChildLists child_lists{&child_buffer};
    // Engaged exactly while a session is active; `scratch` holds the buffers between sessions.
    std::optional<LoweringSession> session;
    LoweringSession scratch;

    State() = default;
    // The indexes refer to this object and `child_lists` to its `child_buffer`, so a State has to
    // stay at one address. The builder can still be moved, because it owns the State through a
    // pointer.
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    uint64_t hash_of_id(uint32_t id) const { return key_hash({nodes[id], spans[id], children[id]}); }
    bool id_matches(uint32_t id, const OccurrenceKey& k) const {
        return nodes[id] == k.node && spans[id] == k.span && children[id] == k.range;
    }

    // Returns the one range that stands for this content. With 3 entries in the buffer, the list
    // {7, 9} is appended and gets start 3, length 2; the same list later gets that range again and
    // appends nothing. Empty lists use the default range. `list` must not point into
    // `child_buffer`, which the insert may reallocate.
    ChildRange intern_child_list(std::span<const OccurrenceId> list) {
        if (list.empty()) return ChildRange{};
        const uint64_t h = detail::child_list_hash(list);
        if (const ChildRange* found = child_lists.find(list, h)) return *found;
        if (child_buffer.size() > 0xFFFFFFFFull) occurrence_fault("IR occurrence child buffer overflow");
        if (list.size() > 0xFFFFFFFFull) occurrence_fault("IR occurrence child range overflow");
        ChildRange r{static_cast<uint32_t>(child_buffer.size()), static_cast<uint32_t>(list.size())};
        child_buffer.insert(child_buffer.end(), list.begin(), list.end());
        child_lists.add(r, h);
        return r;
    }
};

OccurrenceBuilder::OccurrenceBuilder() : m(std::make_unique<State>()) {}
OccurrenceBuilder::~OccurrenceBuilder() = default;
OccurrenceBuilder::OccurrenceBuilder(OccurrenceBuilder&&) noexcept = default;
OccurrenceBuilder& OccurrenceBuilder::operator=(OccurrenceBuilder&&) noexcept = default;

void OccurrenceBuilder::begin_lowering_session() {
    if (m->session) occurrence_fault("occurrence lowering started while another lowering session is active");
    // Takes over the scratch buffers with their capacity; `scratch` is then reset to empty vectors
    // until the session hands the buffers back.
    m->session.emplace(std::move(m->scratch));
    m->scratch.pending = {};
    m->scratch.frames = {};
}

// Must be called before the node's children are lowered, since whatever is added to `pending`
// afterwards counts as its child.
void OccurrenceBuilder::open_occurrence_frame() {
    if (!m->session) occurrence_fault("occurrence frame opened outside a lowering session");
    m->session->frames.push_back(static_cast<uint32_t>(m->session->pending.size()));
}

// Closes the innermost frame and replaces its children in `pending` with their parent. For a sum
// opened at length 0 whose operands became occurrences 0 and 1, `pending` goes from [0, 1] to [2],
// provided the sum is new and gets id 2.
OccurrenceId OccurrenceBuilder::occurrence_frame(NodeId node, const ast::SourceSpan& span) {
    State& s = *m;
    SpanId span_id = s.span_pool.intern(span);
    if (!s.session) occurrence_fault("occurrence interning attempted outside a lowering session");
    LoweringSession& session = *s.session;
    if (session.frames.empty()) occurrence_fault("occurrence interning attempted without an open occurrence frame");
    uint32_t start = session.frames.back();
    // A view into `pending`, valid only until that vector changes; interning the list copies from
    // it and leaves `pending` alone.
    std::span<const OccurrenceId> kids(session.pending.data() + start, session.pending.size() - start);
    ChildRange range = s.intern_child_list(kids);

    OccurrenceKey key{node, span_id, range};
    OccurrenceId result;
    auto it = s.occurrence_index.find(detail::Probe<OccurrenceKey>{key_hash(key), &key});
    if (it != s.occurrence_index.end()) {
        result = *it;
        // The same node, span and children were recorded before, so the old id is reused and
        // marked instead of a second entry being added.
        s.repeated[result] = true;
    } else {
        if (s.nodes.size() > 0xFFFFFFFFull) occurrence_fault("IR occurrence tree overflow");
        result = static_cast<OccurrenceId>(s.nodes.size());
        s.nodes.push_back(node);
        s.spans.push_back(span_id);
        s.children.push_back(range);
        s.repeated.push_back(false);
        // Inserted only after the vectors have grown, because `hash_of_id` and `id_matches` read
        // them at this id.
        s.occurrence_index.insert(result);
    }
    session.frames.pop_back();
    if (session.pending.size() > start) session.pending.resize(start);
    session.pending.push_back(result);
    return result;
}

// Adds an existing occurrence, with its whole subtree, as a child of the enclosing frame without
// walking it again. It closes no frame, so none should be opened for it.
void OccurrenceBuilder::repeat_occurrence(OccurrenceId o) {
    if (!m->session) occurrence_fault("occurrence repeated outside a lowering session");
    if (o >= m->nodes.size()) occurrence_fault("occurrence index out of bounds");
    m->repeated[o] = true;
    m->session->pending.push_back(o);
}

OccurrenceId OccurrenceBuilder::finish_lowering_session() {
    if (!m->session) occurrence_fault("occurrence lowering finished outside a lowering session");
    LoweringSession session = std::move(*m->session);
    // The session ends before the checks, so a failure below leaves the builder without an active
    // session, and the next one simply starts with fresh buffers.
    m->session.reset();
    if (!session.frames.empty()) occurrence_fault("occurrence lowering finished with unclosed occurrence frames");
    if (session.pending.size() != 1) occurrence_fault("occurrence lowering must produce exactly one root");
    OccurrenceId root = session.pending.front();
    // Clearing keeps the capacity for the next session; `frames` is already known to be empty.
    session.pending.clear();
    m->scratch = std::move(session);
    return root;
}

bool OccurrenceBuilder::session_active() const { return m->session.has_value(); }

// Consumes the builder. The vectors move out, the lookup indexes are destroyed with the State, and
// afterwards `m` is null, so no other member that reads it may be called.
Occurrences OccurrenceBuilder::freeze_occurrences() && {
    if (m->session) occurrence_fault("cannot freeze occurrences during an active lowering session");
    Occurrences out;
    out.nodes = std::move(m->nodes);
    out.spans = std::move(m->spans);
    out.children = std::move(m->children);
    out.child_buffer = std::move(m->child_buffer);
    out.span_list = std::move(m->span_pool.span_list);
    out.repeated = std::move(m->repeated);
    m.reset();
    return out;
}

// Counts distinct occurrences; repeats do not raise it.
size_t OccurrenceBuilder::occurrence_count() const { return m->nodes.size(); }
size_t OccurrenceBuilder::span_count() const { return m->span_pool.span_list.size(); }
size_t OccurrenceBuilder::child_buffer_size() const { return m->child_buffer.size(); }

}  // namespace tovelin::compiler::ir
