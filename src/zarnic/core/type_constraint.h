// zarnic/core/type_constraint.h - type constraints over atom terms and their solver.
//
// Sort inference and the groundedness check share one propagation solver, generic
// over the terms (T) and the values they receive (V). A problem is a list of
// constraints, held flat (equalities and fixed values as entries of one array,
// other constraints as objects it owns); the solver runs passes over the list,
// in order, until a pass adds nothing, then checks that every required term has
// a value. Constraints never fail for lack of information, only on contradiction.
//
// Values are compared only through a value key (a sort's name, or "grounded").
// The solver's store (a flat array for terms that carry their number, a hash map
// for others) keeps a trail of its bindings, so that the composite constraints
// can try things and take back what a failed trial bound without copying the
// store.
//
// The definitions live in detail/type_constraint_impl.h and are instantiated
// once per instance (see sort_constraints.cpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include "common/result.h"
#include "common/rule_span.h"

namespace tovelin::zarnic::core {

//! The head of a query atom: the called name, or the equality marker.
struct AtomHead {
    enum class Kind : uint8_t { Name, Equality };
    Kind kind = Kind::Equality;
    std::string name;

    static AtomHead called(std::string name) { return {Kind::Name, std::move(name)}; }
    static AtomHead equality() { return {Kind::Equality, {}}; }
};

//! One atom of a flattened query: for a call, its arguments followed by its result.
template <typename T>
struct GenericAtom {
    RuleSpan span;
    AtomHead head;
    std::vector<T> args;
};

//! A call with the wrong number of arguments; `expected` counts the result too.
template <typename T>
struct ArityMismatch {
    GenericAtom<T> atom;
    size_t expected = 0;
};

namespace type_errors {
struct FunctionTypeMismatch;
}

//! A function value naming a function of another signature than its sort's;
//! the expected and actual sorts are those of the type error it becomes.
struct FunctionMismatch {
    std::shared_ptr<const type_errors::FunctionTypeMismatch> types;
};
//! "FunctionMismatch { expected_input: [..], expected_output: .., actual_input: [..], actual_output: .. }".
std::string describe_function_mismatch(const FunctionMismatch& m);

template <typename T>
using ImpossibleCase = std::variant<ArityMismatch<T>, FunctionMismatch>;

template <typename T, typename V>
class SolveError;

//! `term` cannot take `demanded` because it holds `held` (for SameValue: the
//! left term's value and the right term's value).
template <typename T, typename V>
struct InconsistentConstraint {
    T term;
    V demanded;
    V held;
};
//! A required term that has no value once solving ends.
template <typename T>
struct UnconstrainedVar {
    T term;
};
//! Every alternative of an exclusive choice failed; their errors in order.
template <typename T, typename V>
struct NoConstraintSatisfied {
    std::vector<SolveError<T, V>> errors;
};
template <typename T>
struct ImpossibleCaseIdentified {
    ImpossibleCase<T> impossible;
};

template <typename T, typename V>
class SolveError {
public:
    using Variant = std::variant<InconsistentConstraint<T, V>, UnconstrainedVar<T>, NoConstraintSatisfied<T, V>,
                                 ImpossibleCaseIdentified<T>>;

    template <typename U, typename = std::enable_if_t<std::is_constructible_v<Variant, U&&>>>
    SolveError(U&& error) : m_error(std::forward<U>(error)) {}

    const Variant& variant() const { return m_error; }
    template <typename U>
    const U* get_if() const { return std::get_if<U>(&m_error); }

private:
    Variant m_error;
};

//! Hashing and equality of solver terms, and of the keys that stand for
//! terms in lookups: a term type provides `solver_term_hash` overloads (found
//! by argument-dependent lookup) that agree with its `==`.
struct SolverTermHash {
    using is_transparent = void;
    template <typename K>
    size_t operator()(const K& key) const {
        return solver_term_hash(key);
    }
};
struct SolverTermEq {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return a == b;
    }
};

//! Terms that carry their number in the problem (`number()`, dense from 0):
//! the store keeps their values in a flat array indexed by it.
template <typename T>
concept NumberedTerm = requires(const T& t) {
    { t.number() } -> std::same_as<uint32_t>;
};

//! The solver's store: the value of each term, with a trail of its bindings
//! (a flat array for numbered terms, a hash map for others). A trial
//! (`Trial`, which composite constraints open around what they may take
//! back) names the store as it is at its opening; `undo` takes back every
//! binding made since, and `take_since` hands them out as it takes them back
//! (for `replay` to make them again). Bindings made while no trial is open
//! are never taken back, so the trail keeps only those made inside one. A
//! copy holds the bindings alone (no trail), and an insertion into it never
//! shows in the original. Nothing reads the store in its map's order.
template <typename T, typename V>
class VarValues {
public:
    VarValues() = default;
    VarValues(const VarValues& other) : m_store(other.m_store), m_bound(other.m_bound) {}
    VarValues(VarValues&&) noexcept = default;
    VarValues& operator=(const VarValues& other) {
        if (this != &other) {
            m_store = other.m_store;
            m_bound = other.m_bound;
            m_trail.clear();
        }
        return *this;
    }
    VarValues& operator=(VarValues&&) noexcept = default;

    const V* get(const T& term) const {
        if constexpr (NumberedTerm<T>) {
            return get_number(term.number());
        } else {
            auto it = m_store.find(term);
            return it == m_store.end() ? nullptr : &it->second;
        }
    }
    //! The value of the term numbered `n`.
    const V* get_number(uint32_t n) const
        requires NumberedTerm<T>
    {
        return n < m_store.size() && m_store[n] ? &*m_store[n] : nullptr;
    }
    //! The value of the term that `key` stands for, found without making the
    //! term (`key` hashes and compares as that term).
    template <typename K>
        requires(!NumberedTerm<T>)
    const V* get_by(const K& key) const {
        auto it = m_store.find(key);
        return it == m_store.end() ? nullptr : &it->second;
    }
    bool contains(const T& term) const { return get(term) != nullptr; }
    //! Binds `term` to `value`, replacing an earlier binding.
    void insert(const T& term, V value) {
        V* held = slot(term);
        if (held == nullptr) {
            bind(term, std::move(value));
            if (m_trials > 0) m_trail.push_back(Binding{term, std::nullopt});
            return;
        }
        if (m_trials > 0) m_trail.push_back(Binding{term, std::move(*held)});
        *held = std::move(value);
    }
    size_t size() const { return m_bound; }
    bool empty() const { return m_bound == 0; }
    //! Room for the terms numbered below `n`.
    void reserve(size_t n) {
        if constexpr (NumberedTerm<T>) {
            if (m_store.size() < n) m_store.resize(n);
        } else {
            m_store.reserve(n);
        }
    }

    //! A trial from its opening to the end of its scope; `mark` names the
    //! store as it was at the opening.
    class Trial {
    public:
        explicit Trial(VarValues& values) : m_values(values), m_mark(values.m_trail.size()) { ++values.m_trials; }
        Trial(const Trial&) = delete;
        Trial& operator=(const Trial&) = delete;
        ~Trial() {
            // Once the outermost trial ends, nothing can take its bindings back.
            if (--m_values.m_trials == 0) m_values.m_trail.clear();
        }
        size_t mark() const { return m_mark; }

    private:
        VarValues& m_values;
        size_t m_mark;
    };

    void undo(size_t mark) {
        while (m_trail.size() > mark) {
            Binding& b = m_trail.back();
            if (b.previous) {
                *slot(b.term) = std::move(*b.previous);
            } else {
                unbind(b.term);
            }
            m_trail.pop_back();
        }
    }
    //! The bindings made since `mark`, in the order they were made, taken back.
    std::vector<std::pair<T, V>> take_since(size_t mark) {
        std::vector<std::pair<T, V>> made;
        made.reserve(m_trail.size() - mark);
        for (size_t i = mark; i < m_trail.size(); ++i) made.emplace_back(m_trail[i].term, *get(m_trail[i].term));
        // A term bound twice since the mark shows its last value twice; the
        // replay binds it to that value twice, which ends alike.
        undo(mark);
        return made;
    }
    void replay(std::vector<std::pair<T, V>> made) {
        for (auto& [term, value] : made) insert(term, std::move(value));
    }
    //! Forgets the trail: nothing made so far can be taken back.
    void settle() { m_trail.clear(); }

private:
    struct Binding {
        T term;
        std::optional<V> previous;  //!< the value replaced, none for a new term
    };
    using Store = std::conditional_t<NumberedTerm<T>, std::vector<std::optional<V>>,
                                     FlatHashMap<T, V, SolverTermHash, SolverTermEq>>;

    V* slot(const T& term) { return const_cast<V*>(get(term)); }
    void bind(const T& term, V value) {
        ++m_bound;
        if constexpr (NumberedTerm<T>) {
            const uint32_t n = term.number();
            if (n >= m_store.size()) m_store.resize(n + 1);
            m_store[n] = std::move(value);
        } else {
            m_store.emplace(term, std::move(value));
        }
    }
    void unbind(const T& term) {
        --m_bound;
        if constexpr (NumberedTerm<T>) {
            m_store[term.number()].reset();
        } else {
            m_store.erase(m_store.find(term));
        }
    }

    Store m_store;
    size_t m_bound = 0;  //!< the terms with a value
    std::vector<Binding> m_trail;
    size_t m_trials = 0;  //!< the trials open
};

template <typename V>
using ValueKey = std::string_view (*)(const V&);

template <typename T, typename V>
class SolverConstraint;
template <typename T, typename V>
class FlatConstraints;
template <typename T, typename V>
using ConstraintPtr = std::unique_ptr<SolverConstraint<T, V>>;

//! Turns the values of a deferred constraint's inputs (in input order) into the real constraint.
template <typename T, typename V>
using DeferredBuilder = std::function<ConstraintPtr<T, V>(const std::vector<V>&)>;

template <typename T, typename V>
class SolverConstraint {
public:
    using Values = VarValues<T, V>;
    using Error = SolveError<T, V>;
    using Ptr = ConstraintPtr<T, V>;

    virtual ~SolverConstraint() = default;

    //! A deep copy (composites copy their members).
    virtual Ptr duplicate() const = 0;
    //! Reads and extends `values`; true when something was added. A failure
    //! leaves `values` as it was on entry. Choices and deferred constraints
    //! rewrite themselves.
    virtual Result<bool, Error> propagate(Values& values, ValueKey<V> key) = 0;
    //! The constraint's text, e.g. "x = i64" or "(a = b /\ c = i64)".
    virtual std::string describe() const = 0;
    //! Whether propagating may change the constraint itself (a choice that
    //! narrows, a deferred constraint that builds); a choice copies only such
    //! alternatives before trying them.
    virtual bool rewrites_itself() const = 0;
    //! Whether, once `propagate` succeeded on `values` outside every trial,
    //! running it again can neither add a binding nor fail: bindings made
    //! outside trials are never replaced or taken back, so the solver runs a
    //! settled constraint no more.
    virtual bool settled(const Values& values) const = 0;

    //! Both terms have the same value.
    static Ptr same_value(T left, T right);
    //! The term has this value.
    static Ptr fixed_value(T term, V value);
    //! All members hold.
    static Ptr all_of(std::vector<Ptr> members);
    static Ptr all_of(FlatConstraints<T, V> members);
    //! Exactly one alternative holds.
    static Ptr exactly_one(std::vector<Ptr> alternatives);
    //! Never holds.
    static Ptr unsatisfiable(ImpossibleCase<T> impossible);
    //! Once every input has a value, `builder` turns their values into the real constraint.
    static Ptr deferred(T output, std::vector<T> inputs, std::shared_ptr<const DeferredBuilder<T, V>> builder);
};

//! Constraints in order, held flat: an equality of two terms and a fixed
//! value are entries of their own, any other constraint an entry that owns it.
//! An entry propagates and settles as the constraint it stands for.
template <typename T, typename V>
class FlatConstraints {
public:
    using Ptr = ConstraintPtr<T, V>;
    using Values = VarValues<T, V>;
    using Error = SolveError<T, V>;

    FlatConstraints() = default;
    FlatConstraints(FlatConstraints&&) noexcept = default;
    FlatConstraints& operator=(FlatConstraints&&) noexcept = default;

    //! Both terms have the same value.
    void same(T left, T right) { m_entries.emplace_back(std::in_place_index<0>, Same{std::move(left), std::move(right)}); }
    //! The term has this value.
    void fixed(T term, V value) { m_entries.emplace_back(std::in_place_index<1>, Fixed{std::move(term), std::move(value)}); }
    void add(Ptr constraint) { m_entries.emplace_back(std::in_place_index<2>, std::move(constraint)); }
    void append(FlatConstraints&& other);
    void reserve(size_t n) { m_entries.reserve(n); }
    //! Drops every entry, keeping the room.
    void clear();
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

    //! A deep copy (owned constraints duplicated).
    FlatConstraints duplicate() const;
    //! Entry `i`, as SolverConstraint::propagate.
    Result<bool, Error> propagate(size_t i, Values& values, ValueKey<V> key);
    //! Entry `i`, as SolverConstraint::settled.
    bool settled(size_t i, const Values& values) const;
    //! Whether some entry may rewrite itself.
    bool rewrites_itself() const;
    //! Entry `i`'s text.
    std::string describe(size_t i) const;
    //! Every entry's text, joined by `separator`, in parentheses.
    std::string describe_all(std::string_view separator) const;

private:
    struct Same {
        T left;
        T right;
    };
    struct Fixed {
        T term;
        V value;
    };
    std::vector<std::variant<Same, Fixed, Ptr>> m_entries;
};

template <typename T, typename V>
class ConstraintProblem {
public:
    using Ptr = ConstraintPtr<T, V>;

    //! Constraints in the order they were added.
    FlatConstraints<T, V> constraints;
    //! Terms that must have a value when solving ends, in the order they were
    //! named (a term may be named more than once). Of those left without a
    //! value, the least in the terms' order is reported, as first named.
    std::vector<T> required_vars;

    void add(Ptr constraint) { constraints.add(std::move(constraint)); }
    void require(T term) { required_vars.push_back(std::move(term)); }
    void add_all(std::vector<Ptr> list) {
        for (Ptr& c : list) constraints.add(std::move(c));
    }
    void add_all(FlatConstraints<T, V>&& list) { constraints.append(std::move(list)); }

    //! Runs passes over the constraints until one adds nothing, then checks the
    //! required terms; a pass leaves out the constraints settled in earlier
    //! ones. The constraints rewrite themselves: solve a problem once. The
    //! store takes room for `terms` numbered terms up front.
    Result<VarValues<T, V>, SolveError<T, V>> solve(ValueKey<V> key, size_t terms = 0);
};

//! The debugging form of an impossible case, e.g. "ArityMismatch { atom: (f x y), expected: 2 }".
template <typename T>
std::string describe_impossible_case(const ImpossibleCase<T>& impossible);

}  // namespace tovelin::zarnic::core
