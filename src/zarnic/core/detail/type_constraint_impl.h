// zarnic/core/detail/type_constraint_impl.h - the constraint kinds and the solving loop.
//
// Included only by the files that instantiate the solver for one instance. The
// terms and values need a `debug_text` overload (found by argument-dependent
// lookup) for the constraint texts, and terms an order (`operator<`) for the store.
#pragma once

#include <algorithm>
#include <ranges>
#include <utility>

#include <fmt/format.h>

#include "common/visit.h"
#include "zarnic/core/type_constraint.h"

namespace tovelin::zarnic::core {

namespace detail {

// Solves for the values of terms by running constraints over one shared store until a whole pass
// reports no change. Each propagate reads the store, may insert bindings, and returns true for a
// change, false for nothing new, or an error for a conflict. A conjunction and a choice nest other
// constraints and take the store back to the mark of their entry when a trial fails; a deferred
// constraint builds its real one when its inputs are known. ConstraintProblem::solve runs them in
// order, asks settled only after a success, and at the end demands a value for each required term.
template <typename T>
std::string join_debug_texts(const std::vector<T>& items) {
    return fmt::format("{}", fmt::join(items | std::views::transform([](const T& x) { return debug_text(x); }), ", "));
}

// Both terms the same value: the one held is given to the other.
template <typename T, typename V>
Result<bool, SolveError<T, V>> propagate_same(const T& left_term, const T& right_term, VarValues<T, V>& values,
                                              ValueKey<V> key) {
    // With x held as 3 and y unbound, the first call gives y the 3 and returns true; a second call
    // finds equal keys and returns false.
    const V* left = values.get(left_term);
    const V* right = values.get(right_term);
    if (left && right) {
        // Equality is decided on what key makes of the values, so two different values with one
        // key agree, and each term keeps the value it has.
        if (key(*left) == key(*right)) return false;
        return Err(SolveError<T, V>(InconsistentConstraint<T, V>{left_term, *left, *right}));
    }
    if (left) {
        values.insert(right_term, *left);
        return true;
    }
    if (right) {
        values.insert(left_term, *right);
        return true;
    }
    // With neither side bound there is nothing to pass on, and this call gives no reason for
    // another pass.
    return false;
}

// Binds the term, or compares the value it already holds by key. The error names the demanded
// value before the held one: x demanded as 2 but held as 5 gives {x, 2, 5}. A held value is not
// replaced, even when the keys are equal.
template <typename T, typename V>
Result<bool, SolveError<T, V>> propagate_fixed(const T& term, const V& value, VarValues<T, V>& values,
                                               ValueKey<V> key) {
    if (const V* held = values.get(term)) {
        if (key(*held) == key(value)) return false;
        return Err(SolveError<T, V>(InconsistentConstraint<T, V>{term, value, *held}));
    }
    values.insert(term, value);
    return true;
}

// The texts of the two plain constraints, held as objects or as flat entries.
template <typename T>
std::string describe_same(const T& left, const T& right) {
    return debug_text(left) + " = " + debug_text(right);
}
template <typename T, typename V>
std::string describe_fixed(const T& term, const V& value) {
    return debug_text(term) + " = " + debug_text(value);
}

// Holds only the two terms. Progress lives in the store, so a duplicate needs nothing more and a
// discarded trial leaves nothing to restore here.
template <typename T, typename V>
class SameValue final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    SameValue(T left, T right) : m_left(std::move(left)), m_right(std::move(right)) {}

    typename Base::Ptr duplicate() const override { return std::make_unique<SameValue>(m_left, m_right); }

    Result<bool, typename Base::Error> propagate(typename Base::Values& values, ValueKey<V> key) override {
        return propagate_same(m_left, m_right, values, key);
    }

    std::string describe() const override { return describe_same(m_left, m_right); }
    bool rewrites_itself() const override { return false; }
    // A success leaves both terms bound or neither.
    bool settled(const typename Base::Values& values) const override { return values.contains(m_left); }

private:
    T m_left;
    T m_right;
};

template <typename T, typename V>
class FixedValue final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    FixedValue(T term, V value) : m_term(std::move(term)), m_value(std::move(value)) {}

    typename Base::Ptr duplicate() const override { return std::make_unique<FixedValue>(m_term, m_value); }

    Result<bool, typename Base::Error> propagate(typename Base::Values& values, ValueKey<V> key) override {
        return propagate_fixed(m_term, m_value, values, key);
    }

    std::string describe() const override { return describe_fixed(m_term, m_value); }
    bool rewrites_itself() const override { return false; }
    // A successful propagate has bound the term or found a value of equal key there, so a further
    // run could add nothing.
    bool settled(const typename Base::Values&) const override { return true; }

private:
    T m_term;
    V m_value;
};

// Copies through each constraint's own duplicate, so that later rewrites in one list do not reach
// the other.
template <typename T, typename V>
std::vector<ConstraintPtr<T, V>> duplicate_all(const std::vector<ConstraintPtr<T, V>>& list) {
    std::vector<ConstraintPtr<T, V>> out;
    out.reserve(list.size());
    for (const auto& c : list) out.push_back(c->duplicate());
    return out;
}

template <typename T, typename V>
bool any_rewrites_itself(const std::vector<ConstraintPtr<T, V>>& list) {
    return std::any_of(list.begin(), list.end(), [](const ConstraintPtr<T, V>& c) { return c->rewrites_itself(); });
}

template <typename T, typename V>
std::string describe_all(const std::vector<ConstraintPtr<T, V>>& list, std::string_view separator) {
    auto texts = list | std::views::transform([](const ConstraintPtr<T, V>& c) { return c->describe(); });
    return fmt::format("({})", fmt::join(texts, separator));
}

// Runs its members in order on one store, so a later member sees what an earlier one bound: with x
// = 3 before x = y, a single pass binds both x and y to 3.
template <typename T, typename V>
class AllOf final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    explicit AllOf(FlatConstraints<T, V> members) : m_members(std::move(members)) {}

    typename Base::Ptr duplicate() const override { return std::make_unique<AllOf>(m_members.duplicate()); }

    // Every member runs; the first failure puts back the values of entry.
    Result<bool, typename Base::Error> propagate(typename Base::Values& values, ValueKey<V> key) override {
        const typename Base::Values::Trial trial(values);
        // Taken before the first member runs, so undoing to it also removes the bindings of
        // members that succeeded before the failing one.
        const size_t entry = trial.mark();
        bool changed = false;
        for (size_t i = 0; i < m_members.size(); ++i) {
            auto r = m_members.propagate(i, values, key);
            if (!r) {
                values.undo(entry);
                return Err(std::move(r).error());
            }
            changed |= *r;
        }
        return changed;
    }

    std::string describe() const override { return m_members.describe_all(" /\\ "); }
    bool rewrites_itself() const override { return m_members.rewrites_itself(); }
    bool settled(const typename Base::Values& values) const override {
        for (size_t i = 0; i < m_members.size(); ++i)
            if (!m_members.settled(i, values)) return false;
        return true;
    }

private:
    FlatConstraints<T, V> m_members;
};

// Keeps a list of alternatives that shrinks to one when the choice is decided. Take x = 1 or x =
// 2: with x unbound both succeed, so nothing is bound and the list stays; with x held as 2 the
// first fails, the second is kept, and later calls run only that one. An empty list fails with an
// empty list of errors.
template <typename T, typename V>
class ExactlyOne final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    explicit ExactlyOne(std::vector<typename Base::Ptr> alternatives) : m_alternatives(std::move(alternatives)) {}

    typename Base::Ptr duplicate() const override {
        return std::make_unique<ExactlyOne>(duplicate_all(m_alternatives));
    }

    // Every alternative is tried against the values of entry. One success
    // decides the choice for good; two leave it open; none is an error.
    // Rewrites made by discarded alternatives are dropped with them: an
    // alternative that can rewrite itself is put back from a copy taken before
    // the trial. A decided choice runs its one alternative. The bindings of
    // the first success are taken back while the others are tried, and made
    // again once it proves the only one.
    Result<bool, typename Base::Error> propagate(typename Base::Values& values, ValueKey<V> key) override {
        const typename Base::Values::Trial trial(values);
        const size_t entry = trial.mark();
        if (m_alternatives.size() == 1) {
            auto r = m_alternatives[0]->propagate(values, key);
            if (r) return r;
            values.undo(entry);
            // The failure of a decided choice has the same shape as that of an open one, here with
            // a list of one error.
            std::vector<typename Base::Error> errors;
            errors.push_back(std::move(r).error());
            return Err(typename Base::Error(NoConstraintSatisfied<T, V>{std::move(errors)}));
        }
        std::vector<std::pair<T, V>> winner;
        std::vector<typename Base::Ptr> saved;
        // Copying is skipped when no alternative can change during its trial; an empty saved list
        // then means that there is nothing to put back.
        if (any_rewrites_itself(m_alternatives)) saved = duplicate_all(m_alternatives);

        std::vector<typename Base::Error> errors;
        size_t survivor = 0;
        bool survivor_changed = false;
        size_t successes = 0;
        for (size_t i = 0; i < m_alternatives.size(); ++i) {
            auto r = m_alternatives[i]->propagate(values, key);
            if (!r) {
                values.undo(entry);
                errors.push_back(std::move(r).error());
                continue;
            }
            // A second success already proves the choice open, so the alternatives after it are
            // not tried and the count stops at 2.
            if (successes > 0) {
                ++successes;
                break;
            }
            survivor = i;
            survivor_changed = *r;
            // The bindings leave the store here so that the next alternative starts from the
            // values of entry. After a propagate that returned false there are none to take.
            if (survivor_changed) winner = values.take_since(entry);
            successes = 1;
        }

        if (successes == 1) {
            // The survivor is moved out first because clear destroys what the list still owns. It
            // keeps the rewrites of its own trial, such as a deferred constraint it has built.
            typename Base::Ptr kept = std::move(m_alternatives[survivor]);
            m_alternatives.clear();
            m_alternatives.push_back(std::move(kept));
            if (survivor_changed) values.replay(std::move(winner));
            // The answer is the survivor's own. Shrinking the list alone is not reported, since it
            // puts nothing new into the store for other constraints.
            return survivor_changed;
        }
        // After two successes this removes the bindings of the second; after none, each failure
        // has already undone its own.
        values.undo(entry);
        // A deferred alternative may have been built from bindings made within its trial. Those
        // are gone now, so it has to go back to waiting.
        if (!saved.empty()) m_alternatives = std::move(saved);
        // An open choice asks for no further pass by itself; it is tried again when another
        // constraint reports a change.
        if (successes > 1) return false;
        return Err(typename Base::Error(NoConstraintSatisfied<T, V>{std::move(errors)}));
    }

    std::string describe() const override { return describe_all(m_alternatives, " \\/ "); }
    // With two or more alternatives a call can shrink the list, so an enclosing choice has to copy
    // this one before a trial.
    bool rewrites_itself() const override { return m_alternatives.size() > 1 || any_rewrites_itself(m_alternatives); }
    // A decided choice runs its one alternative from then on.
    bool settled(const typename Base::Values& values) const override {
        return m_alternatives.size() == 1 && m_alternatives[0]->settled(values);
    }

private:
    std::vector<typename Base::Ptr> m_alternatives;
};

// Fails on each propagate. As an alternative of a choice it only rules itself out; standing alone
// it ends the solving with the impossible case.
template <typename T, typename V>
class Unsatisfiable final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    explicit Unsatisfiable(ImpossibleCase<T> impossible) : m_impossible(std::move(impossible)) {}

    typename Base::Ptr duplicate() const override { return std::make_unique<Unsatisfiable>(m_impossible); }

    Result<bool, typename Base::Error> propagate(typename Base::Values&, ValueKey<V>) override {
        return Err(typename Base::Error(ImpossibleCaseIdentified<T>{m_impossible}));
    }

    std::string describe() const override { return describe_impossible_case<T>(m_impossible); }
    bool rewrites_itself() const override { return false; }
    bool settled(const typename Base::Values&) const override { return false; }

private:
    ImpossibleCase<T> m_impossible;
};

// Has two states: waiting, with a builder and no built constraint, and built, the other way round.
// propagate goes from the first to the second once and never back; an enclosing choice returns to
// waiting by restoring a duplicate taken earlier. The builder must not be null while waiting.
template <typename T, typename V>
class DeferredConstraint final : public SolverConstraint<T, V> {
public:
    using Base = SolverConstraint<T, V>;
    DeferredConstraint(T output, std::vector<T> inputs, std::shared_ptr<const DeferredBuilder<T, V>> builder)
        : m_output(std::move(output)), m_inputs(std::move(inputs)), m_builder(std::move(builder)) {}

    typename Base::Ptr duplicate() const override {
        auto copy = std::make_unique<DeferredConstraint>(m_output, m_inputs, m_builder);
        // A built constraint has given up its builder, so the copy starts with a null one and
        // depends on m_built being carried over.
        if (m_built) copy->m_built = m_built->duplicate();
        return copy;
    }

    // Waits until every input has a value, then builds the real constraint once
    // and from then on propagates it.
    Result<bool, typename Base::Error> propagate(typename Base::Values& values, ValueKey<V> key) override {
        if (m_built) return m_built->propagate(values, key);
        // Values are gathered in the order of m_inputs, which is how the builder receives them.
        // One unbound input leaves the constraint as it was; with no inputs it is built on the
        // first call.
        std::vector<V> input_values;
        input_values.reserve(m_inputs.size());
        for (const T& input : m_inputs) {
            const V* v = values.get(input);
            if (!v) return false;
            input_values.push_back(*v);
        }
        m_built = (*m_builder)(input_values);
        // Only this object's hold is released; duplicates that are still waiting share the builder
        // and can call it themselves.
        m_builder.reset();
        auto r = m_built->propagate(values, key);
        if (!r) return r;
        // Building counts as a change even when the built constraint bound nothing, so the loop
        // makes another pass with it in place.
        return true;
    }

    bool rewrites_itself() const override { return !m_built || m_built->rewrites_itself(); }
    bool settled(const typename Base::Values& values) const override { return m_built && m_built->settled(values); }

    // Inputs a and b with output c give "a, b => c(a, b)". The text is made from the terms only
    // and stays the same after building.
    std::string describe() const override {
        std::string inputs = join_debug_texts(m_inputs);
        return inputs + " => " + debug_text(m_output) + "(" + inputs + ")";
    }

private:
    // Serves the text and is handed to duplicates; propagate here does not bind it.
    T m_output;
    std::vector<T> m_inputs;
    std::shared_ptr<const DeferredBuilder<T, V>> m_builder;
    ConstraintPtr<T, V> m_built;
};

}  // namespace detail

// An atom with head f, arguments x and y and an expected count of 3 reads "ArityMismatch { atom:
// (f x y), expected: 3 }". An equality head has its sign written in place of a name.
template <typename T>
std::string describe_impossible_case(const ImpossibleCase<T>& impossible) {
    if (const auto* f = std::get_if<FunctionMismatch>(&impossible)) return describe_function_mismatch(*f);
    const ArityMismatch<T>& m = std::get<ArityMismatch<T>>(impossible);
    std::string atom = "(";
    atom += m.atom.head.kind == AtomHead::Kind::Equality ? std::string("=") : m.atom.head.name;
    for (const T& arg : m.atom.args) {
        atom += ' ';
        atom += debug_text(arg);
    }
    atom += ")";
    return "ArityMismatch { atom: " + atom + ", expected: " + std::to_string(m.expected) + " }";
}

template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::same_value(T left, T right) {
    return std::make_unique<detail::SameValue<T, V>>(std::move(left), std::move(right));
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::fixed_value(T term, V value) {
    return std::make_unique<detail::FixedValue<T, V>>(std::move(term), std::move(value));
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::all_of(std::vector<Ptr> members) {
    FlatConstraints<T, V> flat;
    flat.reserve(members.size());
    for (Ptr& m : members) flat.add(std::move(m));
    return std::make_unique<detail::AllOf<T, V>>(std::move(flat));
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::all_of(FlatConstraints<T, V> members) {
    return std::make_unique<detail::AllOf<T, V>>(std::move(members));
}

// Puts the other list's entries after the present ones. An empty list takes over the other's
// storage whole; otherwise the entries are moved one by one, and the clear drops the emptied ones
// left behind.
template <typename T, typename V>
void FlatConstraints<T, V>::append(FlatConstraints&& other) {
    if (m_entries.empty()) {
        m_entries = std::move(other.m_entries);
        return;
    }
    m_entries.reserve(m_entries.size() + other.m_entries.size());
    for (auto& e : other.m_entries) m_entries.push_back(std::move(e));
    other.m_entries.clear();
}

template <typename T, typename V>
void FlatConstraints<T, V>::clear() {
    m_entries.clear();
}

// Plain entries are copied by value and the rest through duplicate, so the result shares no
// constraint object with this list.
template <typename T, typename V>
FlatConstraints<T, V> FlatConstraints<T, V>::duplicate() const {
    FlatConstraints out;
    out.m_entries.reserve(m_entries.size());
    for (const auto& e : m_entries) {
        std::visit(Overloaded{
                       [&](const Same& same) { out.same(same.left, same.right); },
                       [&](const Fixed& f) { out.fixed(f.term, f.value); },
                       [&](const Ptr& p) { out.add(p->duplicate()); },
                   },
                   e);
    }
    return out;
}

// The index is not checked and must be below the number of entries. Plain entries run without a
// virtual call; only a Ptr entry can be altered by its run.
template <typename T, typename V>
Result<bool, SolveError<T, V>> FlatConstraints<T, V>::propagate(size_t i, Values& values, ValueKey<V> key) {
    using R = Result<bool, SolveError<T, V>>;
    return std::visit(Overloaded{
                          [&](const Same& same) -> R {
                              return detail::propagate_same(same.left, same.right, values, key);
                          },
                          [&](const Fixed& f) -> R { return detail::propagate_fixed(f.term, f.value, values, key); },
                          [&](Ptr& p) -> R { return p->propagate(values, key); },
                      },
                      m_entries[i]);
}

template <typename T, typename V>
bool FlatConstraints<T, V>::settled(size_t i, const Values& values) const {
    return std::visit(Overloaded{
                          // A success leaves both terms bound or neither.
                          [&](const Same& same) { return values.contains(same.left); },
                          [](const Fixed&) { return true; },
                          [&](const Ptr& p) { return p->settled(values); },
                      },
                      m_entries[i]);
}

// Same and Fixed entries have no state that a run could change, so only Ptr entries are asked.
template <typename T, typename V>
bool FlatConstraints<T, V>::rewrites_itself() const {
    for (const auto& e : m_entries)
        if (const Ptr* p = std::get_if<Ptr>(&e); p && (*p)->rewrites_itself()) return true;
    return false;
}

template <typename T, typename V>
std::string FlatConstraints<T, V>::describe(size_t i) const {
    const auto& e = m_entries[i];
    // The numbers follow the order of the variant's alternatives: Same, Fixed, Ptr. Reordering
    // them means changing these lines too.
    if (const Same* same = std::get_if<0>(&e)) return detail::describe_same(same->left, same->right);
    if (const Fixed* f = std::get_if<1>(&e)) return detail::describe_fixed(f->term, f->value);
    return (*std::get_if<2>(&e))->describe();
}

template <typename T, typename V>
std::string FlatConstraints<T, V>::describe_all(std::string_view separator) const {
    std::string out = "(";
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0) out += separator;
        out += describe(i);
    }
    return out + ")";
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::exactly_one(std::vector<Ptr> alternatives) {
    return std::make_unique<detail::ExactlyOne<T, V>>(std::move(alternatives));
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::unsatisfiable(ImpossibleCase<T> impossible) {
    return std::make_unique<detail::Unsatisfiable<T, V>>(std::move(impossible));
}
template <typename T, typename V>
ConstraintPtr<T, V> SolverConstraint<T, V>::deferred(T output, std::vector<T> inputs,
                                                     std::shared_ptr<const DeferredBuilder<T, V>> builder) {
    return std::make_unique<detail::DeferredConstraint<T, V>>(std::move(output), std::move(inputs),
                                                             std::move(builder));
}

// Runs the constraints to a fixed point, then checks the required terms. The count in terms only
// reserves room in the store. Constraint indices are held in 32 bits, so their number has to fit.
template <typename T, typename V>
Result<VarValues<T, V>, SolveError<T, V>> ConstraintProblem<T, V>::solve(ValueKey<V> key, size_t terms) {
    VarValues<T, V> values;
    values.reserve(terms);
    // The constraints not yet settled, in their order.
    std::vector<uint32_t> open(constraints.size());
    for (size_t i = 0; i < open.size(); ++i) open[i] = static_cast<uint32_t>(i);
    // Without constraints no pass runs, and the required terms alone decide the outcome.
    bool changed = !open.empty();
    while (changed) {
        changed = false;
        size_t kept = 0;
        for (uint32_t i : open) {
            auto r = constraints.propagate(i, values, key);
            if (!r) return Err(std::move(r).error());
            // A binding made late in a pass may matter to an earlier constraint: with x = y before
            // y = 3, the first pass binds only y and the second binds x.
            changed |= *r;
            // Compacts the list while it is being read. kept never passes the read position, so no
            // unread index is overwritten: {0, 1, 2} with 1 settled becomes {0, 2, 2} and is then
            // cut to {0, 2}.
            if (!constraints.settled(i, values)) open[kept++] = i;
        }
        open.resize(kept);
    }
    const T* missing = nullptr;
    // Constraints may still be open here; that is no error as long as the required terms have
    // values.
    for (const T& term : required_vars) {
        if (values.contains(term)) continue;
        // Reporting the smallest missing term keeps the error independent of the order in which
        // required_vars is walked.
        if (missing == nullptr || term < *missing) missing = &term;
    }
    if (missing != nullptr) return Err(SolveError<T, V>(UnconstrainedVar<T>{*missing}));
    values.settle();
    return values;
}

}  // namespace tovelin::zarnic::core
