// engine_rules/conversion/naming_env.cpp - the environment that names bound variables.
#include "engine_rules/conversion/naming_env.h"

#include "ast/binder_slot_names.h"
#include "ast/pattern.h"
#include "common/internal_error.h"

namespace tovelin::engine {

// Scopes form a persistent stack, innermost first. Each scope also points to
// an ancestor further out (the skew-binary jump of random-access lists), so
// that reaching the scope of binder index b takes O(log depth) steps however
// deeply binders nest.
struct NamingEnv::Scope {
    // Offset i of a bound variable is entry i here, so the order must stay as minted.
    std::vector<Var> vars;
    std::shared_ptr<const Scope> parent;
    std::shared_ptr<const Scope> jump;
    size_t depth;  // number of scopes from the outermost up to and including this one

    Scope(std::vector<Var> v, std::shared_ptr<const Scope> p) : vars(std::move(v)), parent(std::move(p)) {
        // Read from the member, since p has already been moved from.
        depth = parent ? parent->depth + 1 : 1;
        // Two equal hops in a row behind the parent merge into one longer hop; otherwise the jump
        // is just the parent. Scopes of depth 2 to 8 thus jump to depths 1, 2, 1, 4, 5, 4, 1: for
        // depth 8 the parent 7 jumps to 4 and 4 to 1, both 3 levels, so 8 jumps straight to 1.
        if (parent && parent->jump && parent->jump->jump &&
            parent->depth - parent->jump->depth == parent->jump->depth - parent->jump->jump->depth) {
            jump = parent->jump->jump;
        } else {
            jump = parent;
        }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Releases a long chain of scopes that only this one holds without recursion.
    ~Scope() {
        // The jump goes first: it may point at the parent itself, and its extra reference would
        // make the count below 2 and end the loop at once. Dropping it destroys nothing, as the
        // parent chain still holds that ancestor.
        std::shared_ptr<const Scope> next = std::move(parent);
        std::shared_ptr<const Scope> far = std::move(jump);
        far.reset();
        // A count of 1 means that no other scope or environment holds this one. Its parent is
        // taken out before it dies, so its own destructor finds nothing to follow; the walk stops
        // at the first shared scope.
        while (next && next.use_count() == 1) {
            auto& mutable_next = const_cast<Scope&>(*next);
            std::shared_ptr<const Scope> after = std::move(mutable_next.parent);
            mutable_next.jump.reset();
            next = std::move(after);
        }
    }
};

NamingEnv NamingEnv::create(std::shared_ptr<const void> context) {
    std::optional<Xoshiro256> generator = Xoshiro256::from_os_random();
    if (!generator) throw InternalError("failed to obtain random bytes from the operating system");
    return with_generator(*generator, std::move(context));
}

NamingEnv NamingEnv::with_generator(Xoshiro256 generator, std::shared_ptr<const void> context) {
    NamingEnv env;
    // Copies of the environment copy this pointer and so draw from one sequence, which keeps
    // siblings' nonces apart. The caller's generator was passed by value and does not advance.
    env.m_generator = std::make_shared<Xoshiro256>(generator);
    env.m_context = std::move(context);
    return env;
}

Var NamingEnv::mint(Symbol name) {
    // The suffix is read before the count is raised, so a name new to this environment gets 0 and
    // leaves a count of 1.
    const uint64_t suffix = next_suffix(name);
    m_suffix_counts = m_suffix_counts.insert(name.id(), suffix + 1);
    const auto nonce = static_cast<int64_t>(m_generator->next());
    m_renamings = m_renamings.insert({name.id(), suffix}, nonce);
    return Var{name, suffix, Nonce{nonce}};
}

NamingEnv NamingEnv::push_scope(const std::vector<Symbol>& names) const {
    // Minting happens on the copy, so this environment's counts stay as they were. A repeated name
    // gets a suffix per entry ({x, x} gives 0 and 1), and an empty list still adds a scope that
    // binder indices count.
    NamingEnv out = *this;
    std::vector<Var> vars;
    vars.reserve(names.size());
    for (Symbol name : names) vars.push_back(out.mint(name));
    out.m_scopes = std::make_shared<const Scope>(std::move(vars), m_scopes);
    return out;
}

void NamingEnv::push_name(Symbol name) {
    std::vector<Var> vars{mint(name)};
    m_scopes = std::make_shared<const Scope>(std::move(vars), std::move(m_scopes));
}

NamingEnv NamingEnv::with_name(Symbol name) const {
    NamingEnv out = *this;
    out.push_name(name);
    return out;
}

Var NamingEnv::fresh_var(Symbol name) { return mint(name); }

uint64_t NamingEnv::next_suffix(Symbol name) const {
    const uint64_t* count = m_suffix_counts.find(name.id());
    return count ? *count : 0;
}

size_t NamingEnv::scope_count() const { return m_scopes ? m_scopes->depth : 0; }

const NamingEnv::Scope* NamingEnv::scope_from_inside(uint64_t binder_index) const {
    // Also covers an environment without scopes, whose null stack is read below.
    if (binder_index >= scope_count()) return nullptr;
    const size_t target = m_scopes->depth - binder_index;
    // A jump is taken only when it does not pass the target, else one step to the parent. From
    // depth 8 to target 3 the walk goes 7, 4, 3: the jumps of 8 and 4 lead to depth 1, too far
    // out.
    const Scope* s = m_scopes.get();
    while (s->depth != target) s = (s->jump && s->jump->depth >= target) ? s->jump.get() : s->parent.get();
    return s;
}

const std::vector<Var>& NamingEnv::scope_at(size_t position) const {
    if (position >= scope_count()) throw InternalError("internal error: no scope at position " + std::to_string(position));
    // Turns a position counted from outside into an index counted from inside: of 3 scopes,
    // position 2 is index 0.
    return scope_from_inside(scope_count() - 1 - position)->vars;
}

std::optional<Var> NamingEnv::lookup_bound_var(uint64_t binder_index, uint64_t var_offset) const {
    const Scope* scope = scope_from_inside(binder_index);
    if (scope == nullptr) return std::nullopt;
    if (var_offset >= scope->vars.size()) {
        throw InternalError("internal error: index out of bounds: the len is " + std::to_string(scope->vars.size()) +
                            " but the index is " + std::to_string(var_offset));
    }
    Var var = scope->vars[var_offset];
    // The nonce comes from this environment's own renamings; what a copy minted later is not seen
    // here.
    if (const int64_t* renamed = m_renamings.find({var.name.id(), var.suffix})) var.nonce = Nonce{*renamed};
    return var;
}

template <typename P>
NamingEnv env_push_pattern_scope(const NamingEnv& env, const ast::Pattern<P>& pattern) {
    std::vector<ast::BinderSlot> slots = pattern.collect_vars();
    std::vector<Symbol> names;
    names.reserve(slots.size());
    ast::binder_slot_names(std::move(slots), names);
    return env.push_scope(names);
}

// The template is defined only in this source file, so each phase in use needs its line here.
template NamingEnv env_push_pattern_scope(const NamingEnv&, const ast::Pattern<ast::UntypedPhase>&);
template NamingEnv env_push_pattern_scope(const NamingEnv&, const ast::Pattern<ast::TypedPhase>&);

}  // namespace tovelin::engine
