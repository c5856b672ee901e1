// engine_rules/detection/detected_hints.cpp - reading the detected hints back.
#include "engine_rules/detection/detected_hints.h"

#include <absl/hash/hash.h>
#include <absl/types/span.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include "common/interrupt.h"
#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/terms/expr_codec.h"
#include "engine_rules/terms/term_heads.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/frontend/command.h"

namespace tovelin::engine {

namespace {

using zarnic::core::CommandOutput;

bool is_hint_listing(const CommandOutput& out) {
    return out.termdag && zarnic::core::listed_function(out) == kHintDetected;
}

//! The sub-expressions held in one field of a term, onto `stack`; a field
//! that holds none (a name, a number, an operator) adds nothing.
template <typename F>
void push_terms(const F&, std::vector<const DetectionExpr*>&) {}
void push_terms(const DetectionExprBox& field, std::vector<const DetectionExpr*>& stack) {
    if (!field.empty()) stack.push_back(&*field);
}
void push_terms(const std::vector<DetectionExprBox>& field, std::vector<const DetectionExpr*>& stack) {
    for (const DetectionExprBox& b : field) push_terms(b, stack);
}
void push_terms(const std::vector<DetectionCondition>& field, std::vector<const DetectionExpr*>& stack) {
    for (const DetectionCondition& c : field) {
        std::visit([&](const auto& v) { std::apply([&](const auto&... f) { (push_terms(f, stack), ...); }, v.fields()); },
                   c.node);
    }
}
void push_terms(const std::vector<TVExprPair<ConstraintDetection>>& field, std::vector<const DetectionExpr*>& stack) {
    for (const auto& p : field) {
        push_terms(p.key, stack);
        push_terms(p.value, stack);
    }
}
//! Whether the term names a variable of detection's own: one that a family or
//! a fold binds, which is no member's subscript value.
bool names_bound_variable(const DetectionExpr& term) {
    std::vector<const DetectionExpr*> stack{&term};
    while (!stack.empty()) {
        const DetectionExpr* t = stack.back();
        stack.pop_back();
        if (t->get_if<DetectionExpr::Var>() != nullptr) return true;
        std::visit([&](const auto& v) { std::apply([&](const auto&... f) { (push_terms(f, stack), ...); }, v.fields()); },
                   t->node());
    }
    return false;
}

bool names_no_member(const ConstraintSource& source) {
    const auto* inst = std::get_if<ConstraintDomain::Instantiated>(&source.domain.node);
    if (inst == nullptr) return false;
    for (const DetectionExprBox& s : inst->subscripts) {
        if (names_bound_variable(*s)) return true;
    }
    return false;
}

//! The sources of a comparison without those that name no member: a family's
//! rule that matched the generic member of a family (its own, or another's of
//! the same comparison) at that family's bound variables. The family's own
//! source stands for those members. A set of such sources alone stays as it is.
void drop_generic_instances(ConstraintSources& sources) {
    const size_t members = static_cast<size_t>(
        std::count_if(sources.begin(), sources.end(), [](const ConstraintSource& s) { return !names_no_member(s); }));
    if (members == 0 || members == sources.size()) return;
    std::vector<ConstraintSource> kept;
    kept.reserve(members);
    for (const ConstraintSource& s : sources) {
        if (!names_no_member(s)) kept.push_back(s);
    }
    sources = ConstraintSources(std::move(kept));
}

}  // namespace

//! What makes a hint the same hint: its term with the union of its
//! variable sets taken apart into their parts, in the order of the listing's
//! store. The rules build one union term per way of adding up the terms of
//! a sum (each order and grouping the algebraic rules give it), and a run
//! may find a constraint's sum in several of them; all of them name the same
//! variables of the same constraint. The term store is hash-consed, so equal
//! subterms are one id.
//! The identities of a listing's hints are kept one after another in one
//! array, the set holding their numbers: a hint adds no allocation of
//! its own.
class HintIdentities {
public:
    //! Whether `hint` is the first of its identity since the last clear.
    bool insert(const zarnic::TermDag& dag, zarnic::TermId hint) {
        const size_t start = m_keys.size();
        append_identity(dag, hint);
        const std::span<const zarnic::TermId> key(m_keys.data() + start, m_keys.size() - start);
        if (m_numbered.find(key) != m_numbered.end()) {
            m_keys.resize(start);
            return false;
        }
        m_ends.push_back(static_cast<uint32_t>(m_keys.size()));
        m_numbered.insert(static_cast<uint32_t>(m_ends.size() - 1));
        return true;
    }

    void clear() {
        m_numbered.clear();
        m_keys.clear();
        m_ends.clear();
    }

private:
    void append_identity(const zarnic::TermDag& dag, zarnic::TermId hint) {
        const std::span<const zarnic::TermId> children = dag.children(hint);
        m_keys.push_back(static_cast<zarnic::TermId>(children.size()));
        // The variables are the last field of both kinds of hint.
        for (size_t i = 0; i + 1 < children.size(); ++i) m_keys.push_back(children[i]);
        const size_t parts = m_keys.size();
        const std::string& union_head = term_heads(TermHeadsOf::Variables).heads.back();
        m_stack.assign(1, children.back());
        while (!m_stack.empty()) {
            const zarnic::TermId t = m_stack.back();
            m_stack.pop_back();
            if (dag.kind(t) == zarnic::TermDag::Kind::App && dag.name(t) == union_head && dag.children(t).size() == 2) {
                m_stack.push_back(dag.children(t)[1]);
                m_stack.push_back(dag.children(t)[0]);
                continue;
            }
            m_keys.push_back(t);
        }
        std::sort(m_keys.begin() + static_cast<std::ptrdiff_t>(parts), m_keys.end());
    }

    std::span<const zarnic::TermId> key(uint32_t i) const {
        const uint32_t begin = i == 0 ? 0 : m_ends[i - 1];
        return {m_keys.data() + begin, m_ends[i] - begin};
    }

    //! Hashes and compares identities by number or as spans of ids.
    struct KeyHash {
        using is_transparent = void;
        const HintIdentities* ids;
        size_t operator()(std::span<const zarnic::TermId> key) const {
            return absl::HashOf(absl::MakeConstSpan(key.data(), key.size()));
        }
        size_t operator()(uint32_t i) const { return (*this)(ids->key(i)); }
    };
    struct KeyEq {
        using is_transparent = void;
        const HintIdentities* ids;
        std::span<const zarnic::TermId> of(std::span<const zarnic::TermId> key) const { return key; }
        std::span<const zarnic::TermId> of(uint32_t i) const { return ids->key(i); }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            const std::span<const zarnic::TermId> l = of(a);
            const std::span<const zarnic::TermId> r = of(b);
            return std::equal(l.begin(), l.end(), r.begin(), r.end());
        }
    };

    std::vector<zarnic::TermId> m_keys;  //!< the identities, one after another
    std::vector<uint32_t> m_ends;        //!< where each identity ends in m_keys
    std::vector<zarnic::TermId> m_stack;
    FlatHashSet<uint32_t, KeyHash, KeyEq> m_numbered{0, KeyHash{this}, KeyEq{this}};
};

EngineRunResult print_detected_hints(zarnic::core::EGraph& egraph, std::optional<uint64_t> max_hints) {
    zarnic::PrintFunctionCommand print;
    print.span = host_span();
    print.name = std::string(kHintDetected);
    if (max_hints) print.rows = static_cast<size_t>(*max_hints);
    std::vector<zarnic::Command> commands;
    commands.emplace_back(std::move(print));
    return zarnic::core::run_program(egraph, std::move(commands));
}

Result<zarnic::core::OwnedListing, zarnic::core::EngineError> open_detected_hints(zarnic::core::EGraph& egraph,
                                                                                 std::optional<uint64_t> max_hints) {
    std::optional<size_t> rows;
    if (max_hints) rows = static_cast<size_t>(*max_hints);
    return zarnic::core::open_function_listing(egraph, std::string(kHintDetected), rows, host_span());
}

namespace {

std::atomic<size_t> g_rebuild_chunk{256};

}  // namespace

size_t set_hint_rebuild_chunk(size_t rows) { return g_rebuild_chunk.exchange(rows); }
size_t hint_rebuild_chunk() { return g_rebuild_chunk.load(std::memory_order_relaxed); }

DetectedHints::DetectedHints(std::vector<CommandOutput> outputs)
    : m_outputs(std::move(outputs)), m_seen(std::make_unique<HintIdentities>()) {}
DetectedHints::DetectedHints(zarnic::core::OwnedListing listing)
    : m_seen(std::make_unique<HintIdentities>()), m_listing(std::move(listing)), m_chunk(hint_rebuild_chunk()) {}
DetectedHints::DetectedHints(DetectedHints&&) noexcept = default;
DetectedHints& DetectedHints::operator=(DetectedHints&&) noexcept = default;
DetectedHints::~DetectedHints() = default;

std::optional<ConstraintHint> DetectedHints::decode_row(const zarnic::TermDag& dag, zarnic::TermId row) {
    if (dag.kind(row) != zarnic::TermDag::Kind::App || dag.name(row) != kHintDetected) return std::nullopt;
    const std::span<const zarnic::TermId> args = dag.children(row);
    if (args.size() != 1) return std::nullopt;
    if (dag.kind(args[0]) != zarnic::TermDag::Kind::App) return std::nullopt;
    if (m_exprs == nullptr || &m_exprs->dag() != &dag) m_exprs = std::make_unique<DetectionExprDecoder>(dag);
    auto hint = TermCodec<ConstraintHint>::from_term(dag, args[0], *m_exprs);
    if (!hint.ok()) return std::nullopt;
    // A hint found again in another shape of its sum comes out once.
    if (!m_seen->insert(dag, args[0])) return std::nullopt;
    ConstraintHint h = std::move(hint).value();
    if (auto* one_hot = std::get_if<ConstraintHint::OneHot>(&h.node)) drop_generic_instances(one_hot->sources);
    if (auto* sos1 = std::get_if<ConstraintHint::Sos1>(&h.node)) drop_generic_instances(sos1->binary_var_source);
    return h;
}

std::optional<ConstraintHint> DetectedHints::next() {
    if (m_listing != nullptr) {
        const size_t rows = zarnic::core::listing_rows(*m_listing);
        while (m_row < rows) {
            if (m_row == zarnic::core::built_listing_rows(*m_listing)) {
                // Building reads the engine, which the thread's owner may be stopping.
                poll_cancellation();
                zarnic::core::build_listing_rows(*m_listing, m_chunk == 0 ? rows : m_chunk);
            }
            const zarnic::TermId row = zarnic::core::listing_row(*m_listing, m_row++);
            if (std::optional<ConstraintHint> h = decode_row(zarnic::core::listing_dag(*m_listing), row)) return h;
        }
        return std::nullopt;
    }
    for (; m_output < m_outputs.size(); ++m_output, m_row = 0, m_seen->clear()) {
        const CommandOutput& out = m_outputs[m_output];
        if (!is_hint_listing(out)) continue;
        const zarnic::TermDag& dag = *out.termdag;
        while (m_row < out.rows.size()) {
            if (std::optional<ConstraintHint> h = decode_row(dag, out.rows[m_row++].first)) return h;
        }
    }
    return std::nullopt;
}

uint64_t DetectedHints::advance_by(uint64_t n) {
    for (; n > 0; --n) {
        if (!next()) return n;
    }
    return 0;
}

std::optional<ConstraintHint> DetectedHints::nth(uint64_t n) {
    if (advance_by(n) != 0) return std::nullopt;
    return next();
}

std::optional<size_t> DetectedHints::upper_bound() const {
    if (m_listing != nullptr) return zarnic::core::listing_rows(*m_listing) - m_row;
    if (m_output + 1 < m_outputs.size()) return std::nullopt;
    if (m_output >= m_outputs.size() || !is_hint_listing(m_outputs[m_output])) return 0;
    return m_outputs[m_output].rows.size() - m_row;
}

}  // namespace tovelin::engine
