// zarnic/core/proofs/proof_format.cpp - parsing and writing proof terms.
#include "zarnic/core/proofs/proof_format.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "zarnic/core/proofs/post_order.h"
#include "zarnic/core/term_validators.h"

namespace tovelin::zarnic::core {

namespace {

// Converts proofs between three forms: encoded terms, an interned table of raw proofs, and the
// checked proofs of a store. Parsing walks an encoded term in post-order, first checking the shape
// of each node and queuing its sub-proofs, then building the raw proof from the ids of sub-proofs
// already parsed. Writing walks a stored proof the same way and builds a readable term for each
// node. Simplification goes bottom-up and rewrites proofs in the store under their existing ids,
// so readers of the same store see the result. The walks keep memo tables, so a shared sub-proof
// is handled once and depth costs no call stack. A malformed proof ends in an InternalError, since
// the input is assumed to be valid.
[[noreturn]] void proof_format_broken(const std::string& message) { throw InternalError(message); }

//! Nesting of symmetric transitivities that `simplify_step` pushes inwards
//! before it gives up: its recursion follows that nesting.
constexpr int kMaxSimplifyDepth = 10000;

}  // namespace

// The index stores only ids; its hash and equality look the proofs up through the address of
// m_raw, so an id must already have its entry there when it is inserted.
RawProofTable::RawProofTable(const TermDag& dag, Names names)
    : m_dag(&dag), m_names(std::move(names)), m_index(0, Hash{&m_raw}, Eq{&m_raw}) {}

const RawProof& RawProofTable::get(RawProofId id) const {
    if (id.index() >= m_raw.size())
        proof_format_broken(fmt::format("raw proof {} is outside the table of {} raw proofs", id.index(), m_raw.size()));
    return m_raw[id.index()];
}

// The get call is made for its range check alone. An entry is 0 until finish records the term it
// was parsed from.
TermId RawProofTable::term_of(RawProofId id) const {
    get(id);
    return m_term_of[id.index()];
}

// Returns the id of an equal raw proof if there is one, else a new id. With 5 proofs stored, a new
// one gets id 5; if the index already holds an equal proof, say id 2, the entry at 5 is removed
// and 2 is returned.
RawProofId RawProofTable::intern(RawProof proof) {
    const RawProofId id = RawProofId::from_index(m_raw.size());
    // The candidate has to be in the table before the insert, because the index hashes it through
    // its id.
    m_raw.push_back(std::move(proof));
    m_term_of.push_back(0);
    auto [it, inserted] = m_index.insert(id);
    if (!inserted) {
        // Both vectors shrink together, so they keep one entry per id.
        m_raw.pop_back();
        m_term_of.pop_back();
    }
    return *it;
}

// Walks the spine in a loop, so a long list costs no recursion. A cons of p onto a cons of q onto
// nil gives p, q in that order, and nil alone gives an empty vector.
std::vector<TermId> RawProofTable::list_elements(TermId term) const {
    const TermDag& dag = *m_dag;
    std::vector<TermId> out;
    for (;;) {
        if (dag.kind(term) != TermDag::Kind::App)
            proof_format_broken(fmt::format("expected proof list, got {}. Proof parsing assumes valid proofs.", debug_text(dag, term)));
        const std::string_view h = dag.name(term);
        const auto children = dag.children(term);
        if (h == head(EncodingName::PNil)) {
            if (!children.empty()) proof_format_broken("pnil should not have arguments");
            return out;
        }
        if (h != head(EncodingName::PCons))
            proof_format_broken(fmt::format("expected proof list constructor, got {}. Proof parsing assumes valid proofs.", h));
        if (children.size() != 2) proof_format_broken("pcons should have 2 arguments");
        out.push_back(children[0]);
        term = children[1];
    }
}

namespace {

// One row ties an encoded head to its step and argument count; arity_message is thrown as it
// stands when the count differs.
struct StepShape {
    EncodingName head;
    ProofStep step;
    size_t arity;
    const char* arity_message;
};

// Both expand and finish search this table. A new step needs a row here and a case in each of
// their switches.
constexpr StepShape kShapes[] = {
    {EncodingName::Fiat, ProofStep::Fiat, 2, "fiat constructor should have 2 args"},
    {EncodingName::Rule, ProofStep::Rule, 4, "rule constructor should have 4 args"},
    {EncodingName::Merge, ProofStep::Merge, 4, "merge constructor should have 4 args"},
    {EncodingName::Trans, ProofStep::Trans, 2, "trans constructor should have 2 args"},
    {EncodingName::Sym, ProofStep::Sym, 1, "sym constructor should have 1 arg"},
    {EncodingName::Congr, ProofStep::Congr, 3, "congr constructor should have 3 args"},
    {EncodingName::ContainerNormalize, ProofStep::ContainerNormalize, 1,
     "container-normalize constructor should have 1 arg"},
    {EncodingName::Eval, ProofStep::Eval, 0, "eval constructor should have no args"},
};

}  // namespace

// Checks one node and queues the sub-proofs it needs, without building anything. The checks on
// literals and argument counts made here are what let finish read the children without testing
// them again.
void RawProofTable::expand(TermId term, std::vector<TermId>& todo) {
    const TermDag& dag = *m_dag;
    if (dag.kind(term) != TermDag::Kind::App)
        proof_format_broken(fmt::format("Expected proof term to be an app, got {}. Proof parsing assumes valid proofs.",
                           debug_text(dag, term)));
    const std::string_view h = dag.name(term);
    const StepShape* shape = nullptr;
    for (const StepShape& s : kShapes)
        if (h == head(s.head)) shape = &s;
    if (shape == nullptr) proof_format_broken(fmt::format("Unrecognized proof term head: {}. Proof parsing assumes valid proofs.", h));
    const auto c = dag.children(term);
    if (c.size() != shape->arity) proof_format_broken(shape->arity_message);
    switch (shape->step) {
        case ProofStep::Fiat:
        case ProofStep::Eval: break;
        case ProofStep::Rule:
        case ProofStep::Merge:
            // The name is read as a string in finish, so its kind is settled before any sub-proof
            // is queued.
            if (dag.kind(c[0]) != TermDag::Kind::Lit || dag.literal(c[0]).kind() != Literal::Kind::String)
                proof_format_broken(fmt::format("expected string literal in proof term, got {}. Proof parsing expects valid proofs.",
                                   debug_text(dag, c[0])));
            if (shape->step == ProofStep::Rule) {
                std::vector<TermId> premises = list_elements(c[1]);
                // The premises are queued, not the list cells around them: a cell is not a proof
                // term and would be rejected as an unknown head.
                todo.insert(todo.end(), premises.begin(), premises.end());
            } else {
                todo.push_back(c[1]);
                todo.push_back(c[2]);
            }
            break;
        case ProofStep::Congr:
            // The index is later cast to unsigned, where -1 would turn into a huge value, so
            // negatives are refused here.
            if (dag.kind(c[1]) != TermDag::Kind::Lit || dag.literal(c[1]).kind() != Literal::Kind::Int ||
                dag.literal(c[1]).as_int() < 0)
                proof_format_broken(fmt::format("expected non-negative integer literal for congruence index, got {}",
                                   debug_text(dag, c[1])));
            todo.push_back(c[0]);
            todo.push_back(c[2]);
            break;
        case ProofStep::Trans:
            todo.push_back(c[0]);
            todo.push_back(c[1]);
            break;
        case ProofStep::Sym:
        case ProofStep::ContainerNormalize: todo.push_back(c[0]); break;
    }
}

// Builds the raw proof of a term whose sub-proofs are all in m_by_term; a missing one makes the
// lookup throw. It must run after expand has accepted the term.
RawProofId RawProofTable::finish(TermId term) {
    const TermDag& dag = *m_dag;
    const auto c = dag.children(term);
    const std::string_view h = dag.name(term);
    RawProof raw;
    for (const StepShape& s : kShapes)
        if (h == head(s.head)) raw.step = s.step;
    auto parsed = [&](TermId t) { return m_by_term.at(t); };
    switch (raw.step) {
        case ProofStep::Fiat:
            raw.lhs = c[0];
            raw.rhs = c[1];
            break;
        case ProofStep::Rule:
            raw.name = dag.literal(c[0]).as_string();
            for (TermId p : list_elements(c[1])) raw.premises.push_back(parsed(p));
            raw.lhs = c[2];
            raw.rhs = c[3];
            break;
        case ProofStep::Merge:
            raw.name = dag.literal(c[0]).as_string();
            raw.first = parsed(c[1]);
            raw.second = parsed(c[2]);
            raw.lhs = c[3];
            break;
        case ProofStep::Trans:
            raw.first = parsed(c[0]);
            raw.second = parsed(c[1]);
            break;
        case ProofStep::Sym:
        case ProofStep::ContainerNormalize: raw.first = parsed(c[0]); break;
        case ProofStep::Congr:
            raw.first = parsed(c[0]);
            // The index sits between the two sub-proofs in the encoded term, hence children 0 and
            // 2 for the proofs and 1 for the number.
            raw.index = static_cast<uint64_t>(dag.literal(c[1]).as_int());
            raw.second = parsed(c[2]);
            break;
        case ProofStep::Eval: break;
    }
    const RawProofId id = intern(std::move(raw));
    m_by_term[term] = id;
    // When several terms intern to one raw proof they share its id, and term_of gives the term
    // finished last.
    m_term_of[id.index()] = term;
    return id;
}

// A term parsed earlier is found in m_by_term and returned without another walk.
RawProofId RawProofTable::parse_proof_term(TermId root) {
    memo_post_order(
        root, [this](TermId t) { return m_by_term.contains(t); },
        [this](TermId t, std::vector<TermId>& todo) { expand(t, todo); }, [this](TermId t) { finish(t); });
    return m_by_term.at(root);
}

// The elements are parsed one after another into the same memo, so sub-proofs shared between them
// are parsed once.
std::vector<RawProofId> RawProofTable::parse_proof_list(TermId term) {
    std::vector<RawProofId> out;
    for (TermId t : list_elements(term)) out.push_back(parse_proof_term(t));
    return out;
}

// Only the shape is tested: any head with exactly one child is accepted as a wrapper.
TermId unwrap_ast(const TermDag& dag, TermId term) {
    if (dag.kind(term) != TermDag::Kind::App) proof_format_broken("expected ast wrapper application");
    const auto c = dag.children(term);
    if (c.size() != 1) proof_format_broken(fmt::format("ast wrapper should have exactly one child, got {}", c.size()));
    return c[0];
}

const Proof& ProofStore::get(ProofId id) const {
    const Proof* p = proofs.get(id);
    if (p == nullptr) proof_format_broken(fmt::format("the proof store has no proof {}", id.index()));
    return *p;
}

// Gives back the term itself when it is not an application, when its head has no normaliser, or
// when the normaliser returns no value. Only the top node is treated; children are not visited.
TermId normalize_term(TermDag& dag, const FlatHashMap<std::string, ValidatorRef>& normalizers, TermId term) {
    if (normalizers.empty() || dag.kind(term) != TermDag::Kind::App) return term;
    auto it = normalizers.find(std::string(dag.name(term)));
    if (it == normalizers.end() || it->second == nullptr) return term;
    // The normaliser interns into `dag`, which may move its child arena.
    const auto span = dag.children(term);
    const std::vector<TermId> children(span.begin(), span.end());
    return (*it->second)(dag, children).value_or(term);
}

// Builds a new term and leaves the old one as it was. For f(a, b) with index 1 and child c the
// result is f(a, c); index 2 would be out of bounds.
TermId replace_child(ProofStore& store, TermId term, uint64_t index, TermId child) {
    TermDag& dag = store.termdag;
    if (dag.kind(term) != TermDag::Kind::App) proof_format_broken("congruence requires an application term");
    std::vector<TermId> children(dag.children(term).begin(), dag.children(term).end());
    if (index >= children.size())
        proof_format_broken(fmt::format("congruence child index {} out of bounds for term with {} children", index,
                           children.size()));
    children[index] = child;
    // The head is copied, like the children, so that interning the new term does not read from the
    // dag's own storage while it may grow.
    const std::string head(dag.name(term));
    return dag.app(head, children);
}

// The sides keep their order, so the equation of a and b is a different term from that of b and a.
TermId equation_term(TermDag& dag, TermId lhs, TermId rhs) { return dag.app("=", {lhs, rhs}); }

// Appends without clearing, so callers reusing a vector must empty it first. The order is that of
// the proof's fields, and a proof used twice is listed twice.
void sub_proofs(const Proof& p, std::vector<ProofId>& out) {
    switch (p.kind.step) {
        case ProofStep::Rule: out.insert(out.end(), p.kind.premises.begin(), p.kind.premises.end()); break;
        case ProofStep::Merge:
        case ProofStep::Trans:
        case ProofStep::Congr:
            out.push_back(p.kind.first);
            out.push_back(p.kind.second);
            break;
        case ProofStep::Sym:
        case ProofStep::ContainerNormalize: out.push_back(p.kind.first); break;
        case ProofStep::Fiat:
        case ProofStep::Eval: break;
    }
}

namespace {

// Every sub-proof must already have its term in the memo. The term ids of the proof are used in
// `out` as they are, without translation.
TermId proof_node_term(TermDag& out, const Proof& p, const FlatHashMap<ProofId, TermId>& memo) {
    const ProofKind& k = p.kind;
    // Eval is written without an equation, so it leaves before one is built.
    if (k.step == ProofStep::Eval) return out.app("Eval", {});
    const TermId eq = equation_term(out, p.lhs, p.rhs);
    auto q = [&](ProofId id) { return memo.at(id); };
    switch (k.step) {
        case ProofStep::Fiat: return out.app("Fiat", {eq});
        case ProofStep::Rule: {
            const TermId name = out.app("name", {out.lit(Literal::string(k.name))});
            std::vector<TermId> items;
            // One buffer serves the premises and then the bindings, so it is sized for the larger
            // of the two.
            items.reserve(std::max(k.premises.size(), k.substitution.size()));
            for (ProofId pr : k.premises) items.push_back(q(pr));
            const TermId premises = out.app("premises", items);
            // Bindings by variable name, so the output does not depend on hashing.
            std::vector<std::pair<std::string_view, TermId>> bindings(k.substitution.begin(), k.substitution.end());
            std::sort(bindings.begin(), bindings.end());
            items.clear();
            // A binding of variable x to term t is written as x applied to t.
            for (const auto& [var, t] : bindings) items.push_back(out.app(var, {t}));
            const TermId substitution = out.app("substitution", items);
            return out.app("Rule", {eq, name, premises, substitution});
        }
        case ProofStep::Merge: return out.app("Merge", {eq, out.var(k.name), q(k.first), q(k.second)});
        case ProofStep::Trans: return out.app("Trans", {eq, q(k.first), q(k.second)});
        case ProofStep::Sym: return out.app("Sym", {eq, q(k.first)});
        case ProofStep::Congr:
            // The index comes last here, unlike in the encoded form that expand reads, where it is
            // the middle argument.
            return out.app("Congr", {eq, q(k.first), q(k.second), out.lit(Literal::integer(static_cast<int64_t>(k.index)))});
        case ProofStep::ContainerNormalize: return out.app("ContainerNormalize", {eq, q(k.first)});
        case ProofStep::Eval: break;
    }
    return 0;
}

}  // namespace

// `out` must give the store's term ids the same meaning as the store's own dag does. The memo
// belongs to the caller and can serve several roots, but simplification changes proofs under their
// old ids, so a memo filled before it no longer matches.
TermId proof_to_term(const ProofStore& store, TermDag& out, ProofId root, FlatHashMap<ProofId, TermId>& memo) {
    memo_post_order(
        root, [&memo](ProofId id) { return memo.contains(id); },
        [&store](ProofId id, std::vector<ProofId>& children) { sub_proofs(store.get(id), children); },
        [&](ProofId id) { memo.emplace(id, proof_node_term(out, store.get(id), memo)); });
    return memo.at(root);
}

namespace {

ProofId simplify_at(ProofStore& store, ProofId id, int depth);

//! `simplify_step` repeated until it returns the id it was given.
ProofId simplify_fixpoint(ProofStore& store, ProofId id, int depth) {
    for (;;) {
        const ProofId next = simplify_at(store, id, depth);
        if (next == id) return id;
        id = next;
    }
}

// Applies one rewrite at the top of a proof and returns the id to use instead, or the same id.
// Each rewrite keeps the equation that is proved.
ProofId simplify_at(ProofStore& store, ProofId id, int depth) {
    const Proof& p = store.get(id);
    switch (p.kind.step) {
        case ProofStep::Trans:
            // With a = a and then a = b, the second proof alone already gives a = b.
            if (store.reflexive(p.kind.first)) return p.kind.second;
            if (store.reflexive(p.kind.second)) return p.kind.first;
            return id;
        case ProofStep::Sym: {
            const ProofId inner_id = p.kind.first;
            const Proof& inner = store.get(inner_id);
            // Flipping t = t changes nothing, so the inner proof stands in for the flip.
            if (inner.lhs == inner.rhs) return inner_id;
            if (inner.kind.step == ProofStep::Sym) return inner.kind.first;
            if (inner.kind.step != ProofStep::Trans) return id;
            // Only this case recurses, one level for each symmetric transitivity nested in
            // another, so the depth is tested here. The error is an input limit, not a broken
            // invariant.
            if (depth >= kMaxSimplifyDepth) throw InputLimitError("proof too deeply nested to simplify");
            // The ids are copied out before new proofs are pushed, since pushing may move the
            // entries that `p` and `inner` refer to.
            const ProofId x = inner.kind.first, y = inner.kind.second;
            auto flipped = [&](ProofId of) {
                const Proof& o = store.get(of);
                Proof sym;
                sym.kind.step = ProofStep::Sym;
                sym.kind.first = of;
                sym.lhs = o.rhs;
                sym.rhs = o.lhs;
                return store.push_proof(std::move(sym));
            };
            // The halves swap places as they are flipped. From a = b and b = c, whose flip proves
            // c = a, come c = b and then b = a, which chain to the same c = a.
            const ProofId f = simplify_fixpoint(store, flipped(y), depth + 1);
            const ProofId h = simplify_fixpoint(store, flipped(x), depth + 1);
            Proof trans;
            trans.kind.step = ProofStep::Trans;
            trans.kind.first = f;
            trans.kind.second = h;
            trans.lhs = store.get(y).rhs;
            trans.rhs = store.get(x).lhs;
            // The rewritten proof takes over the old id with the same two sides, so proofs that
            // refer to it still hold. As the id returned is unchanged, simplify_fixpoint stops
            // here.
            store.proofs.insert(id, std::move(trans));
            return id;
        }
        // Replacing a child by itself leaves the right side as it was, so the first proof already
        // proves the result.
        case ProofStep::Congr: return store.reflexive(p.kind.second) ? p.kind.first : id;
        // Equal right sides mean normalising had no effect, and the step can be dropped.
        case ProofStep::ContainerNormalize: return p.rhs == store.get(p.kind.first).rhs ? p.kind.first : id;
        case ProofStep::Fiat:
        case ProofStep::Rule:
        case ProofStep::Merge:
        case ProofStep::Eval: return id;
    }
    return id;
}

}  // namespace

ProofId simplify_step(ProofStore& store, ProofId id) { return simplify_at(store, id, 0); }

// Visits each proof twice on an explicit stack: once to push its sub-proofs, once to rebuild it
// from their simplified ids. Callers must go on with the returned id, which can differ from
// `root`.
ProofId simplify_proof(ProofStore& store, ProofId root) {
    // Each distinct proof is simplified once per call: a later use of a shared
    // sub-proof gets the same result, which a second visit would recompute.
    FlatHashMap<ProofId, ProofId> done;
    struct Frame {
        ProofId id;
        bool expanded;
    };
    std::vector<Frame> stack{{root, false}};
    std::vector<ProofId> children;
    while (!stack.empty()) {
        const Frame f = stack.back();
        // A shared proof can be pushed by several parents before it is finished; the later frames
        // are dropped here.
        if (done.contains(f.id)) {
            stack.pop_back();
            continue;
        }
        if (!f.expanded) {
            stack.back().expanded = true;
            children.clear();
            sub_proofs(store.get(f.id), children);
            // Pushed in reverse so that the first sub-proof is popped and simplified first.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
            continue;
        }
        stack.pop_back();
        // Works on a copy, so the sub-proof ids can be edited while the store is still being read.
        Proof p = store.get(f.id);
        bool changed = false;
        auto simplified = [&](ProofId& sub) {
            const ProofId s = done.at(sub);
            changed |= s != sub;
            sub = s;
        };
        // This loop handles the premises of a Rule, which is why Rule has nothing to do in the
        // switch below.
        for (ProofId& premise : p.kind.premises) simplified(premise);
        switch (p.kind.step) {
            case ProofStep::Merge:
            case ProofStep::Trans:
            case ProofStep::Congr:
                simplified(p.kind.first);
                simplified(p.kind.second);
                break;
            case ProofStep::Sym:
            case ProofStep::ContainerNormalize: simplified(p.kind.first); break;
            case ProofStep::Fiat:
            case ProofStep::Rule:
            case ProofStep::Eval: break;
        }
        // The sides of these four steps follow from their sub-proofs, so they are derived again
        // from the new ones. Fiat, Rule, Merge and Eval keep the sides they had.
        if (changed) {
            switch (p.kind.step) {
                case ProofStep::Trans:
                    p.lhs = store.get(p.kind.first).lhs;
                    p.rhs = store.get(p.kind.second).rhs;
                    break;
                case ProofStep::Sym:
                    p.lhs = store.get(p.kind.first).rhs;
                    p.rhs = store.get(p.kind.first).lhs;
                    break;
                case ProofStep::Congr: {
                    const TermId base_lhs = store.get(p.kind.first).lhs, base_rhs = store.get(p.kind.first).rhs;
                    p.lhs = base_lhs;
                    // If the base proves t = f(a, b), the index is 0 and the second proof ends in
                    // c, the new right side is f(c, b).
                    p.rhs = replace_child(store, base_rhs, p.kind.index, store.get(p.kind.second).rhs);
                    break;
                }
                case ProofStep::ContainerNormalize: {
                    const TermId lhs = store.get(p.kind.first).lhs, rhs = store.get(p.kind.first).rhs;
                    p.lhs = lhs;
                    p.rhs = normalize_term(store.termdag, store.container_normalizers, rhs);
                    break;
                }
                case ProofStep::Fiat:
                case ProofStep::Rule:
                case ProofStep::Merge:
                case ProofStep::Eval: break;
            }
            // Stored before simplify_step runs, because that reads the proof from the store by id.
            store.proofs.insert(f.id, std::move(p));
        }
        ProofId id = f.id;
        // One rewrite can expose another: a transitivity may give way to its second half, which
        // may itself be reducible.
        for (ProofId next = simplify_step(store, id); next != id; next = simplify_step(store, id)) id = next;
        // Keyed by the id the parents hold, so their lookup finds the replacement.
        done.emplace(f.id, id);
    }
    return done.at(root);
}

}  // namespace tovelin::zarnic::core
