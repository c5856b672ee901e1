// compiler/values/function_term.cpp - building function terms, their debug text and their teardown.
#include "compiler/values/function_term.h"

#include <algorithm>
#include <utility>

#include "common/flat_hash.h"

#include "common/float_text.h"
#include "common/internal_error.h"
#include "common/visit.h"
#include "compiler/values/number_ops.h"

namespace tovelin::compiler {

namespace {

// Builds, compares, prints and destroys expression trees over decision variables. The arithmetic
// entry points try to fold two constants and hand everything else to assoc, which makes either a
// node with two pointers or one flat list that absorbs operands of its own kind. Loops can nest
// such trees very deeply, so teardown and equality walk them with a work list on the heap, while
// the debug text is built by plain recursion. A Shared node is looked through wherever terms are
// compared, named or printed, but assoc keeps it as a single entry and leaves the list behind it
// untouched.
AssocOpKind assoc_kind(ast::BinaryNumericOp op) {
    switch (op) {
        case ast::BinaryNumericOp::Mul: return AssocOpKind::Mul;
        case ast::BinaryNumericOp::Min: return AssocOpKind::Min;
        case ast::BinaryNumericOp::Max: return AssocOpKind::Max;
        case ast::BinaryNumericOp::Add:
        case ast::BinaryNumericOp::Sub:
        case ast::BinaryNumericOp::Div:
        case ast::BinaryNumericOp::Rem:
        case ast::BinaryNumericOp::Pow: break;
    }
    // Add gets here through its break, but so would Sub, Div, Rem and Pow, so the answer means
    // something only once is_assoc has said yes; assoc asks in that order.
    return AssocOpKind::Add;
}

NonAssocBinaryOp non_assoc_op(ast::BinaryNumericOp op) {
    switch (op) {
        case ast::BinaryNumericOp::Div: return NonAssocBinaryOp::Div;
        case ast::BinaryNumericOp::Rem: return NonAssocBinaryOp::Rem;
        case ast::BinaryNumericOp::Pow: return NonAssocBinaryOp::Pow;
        case ast::BinaryNumericOp::Sub:
        case ast::BinaryNumericOp::Add:
        case ast::BinaryNumericOp::Mul:
        case ast::BinaryNumericOp::Min:
        case ast::BinaryNumericOp::Max: break;
    }
    // The mirror case: Sub lands here, and so would the four associative operators, which assoc
    // has already filtered out.
    return NonAssocBinaryOp::Sub;
}

// Chooses between the flat list and the two-pointer node. The operators named here must be the
// ones assoc_kind can translate: if Sub were let in, a - b would turn into a list of kind Add and
// read as a + b.
bool is_assoc(ast::BinaryNumericOp op) {
    return op == ast::BinaryNumericOp::Add || op == ast::BinaryNumericOp::Mul || op == ast::BinaryNumericOp::Min ||
           op == ast::BinaryNumericOp::Max;
}

//! Add, Sub and Mul of two constants: exact integers, overflow to floats; a NaN stays unfolded.
FunctionTerm fold_arithmetic(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs) {
    const auto* a = lhs.get_if<FunctionTerm::Constant>();
    const auto* b = rhs.get_if<FunctionTerm::Constant>();
    if (a && b) {
        // An empty result is the unfolded case: control drops out of the block and the two
        // constants become the operands of an ordinary node.
        if (auto n = apply_binary(op, a->value, b->value)) return FunctionTerm::constant(*n);
    }
    // Sub comes through here too; assoc gives it a NonAssocBinary node, so x - 1 is never merged
    // into a surrounding sum.
    return FunctionTerm::assoc(op, std::move(lhs), std::move(rhs));
}

//! Min and Max of two constants (the number rules, ties keep the left operand).
FunctionTerm fold_min_max(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs) {
    const auto* a = lhs.get_if<FunctionTerm::Constant>();
    const auto* b = rhs.get_if<FunctionTerm::Constant>();
    if (a && b) return FunctionTerm::constant(*apply_binary(op, a->value, b->value));
    return FunctionTerm::assoc(op, std::move(lhs), std::move(rhs));
}

const char* assoc_name(AssocOpKind k) {
    switch (k) {
        case AssocOpKind::Add: return "Add";
        case AssocOpKind::Mul: return "Mul";
        case AssocOpKind::Min: return "Min";
        case AssocOpKind::Max: return "Max";
    }
    return "?";
}

const char* non_assoc_name(NonAssocBinaryOp k) {
    switch (k) {
        case NonAssocBinaryOp::Sub: return "Sub";
        case NonAssocBinaryOp::Div: return "Div";
        case NonAssocBinaryOp::Rem: return "Rem";
        case NonAssocBinaryOp::Pow: return "Pow";
    }
    return "?";
}

}  // namespace

namespace {

// The kinds that hold no other term. Teardown stops at them, and share hands them back unwrapped.
bool is_leaf(const FunctionTerm::Node& n) {
    return std::holds_alternative<FunctionTerm::DecVar>(n) || std::holds_alternative<FunctionTerm::Constant>(n);
}
//! A child that the ordinary destructor releases without going deeper.
bool is_shallow(const FunctionTerm::Ptr& p) { return !p || p.use_count() > 1 || is_leaf(p->node()); }

}  // namespace

//! Empties terms held only here before they go, so that no destructor recurses.
struct FunctionTermTeardown {
    //! A node whose destructor goes at most one level down (its children are
    //! leaves or shared), the common case of a product c * x.
    static bool releases_shallowly(const FunctionTerm::Node& node) {
        using F = FunctionTerm;
        return visit_function_term(
            node, Overloaded{
                      []<typename T>(const T&) requires OneOf<T, F::DecVar, F::Constant> { return true; },
                      [](const F::Unary& u) { return is_shallow(u.arg); },
                      [](const F::Shared& s) { return is_shallow(s.term); },
                      [](const F::NonAssocBinary& b) { return is_shallow(b.lhs) && is_shallow(b.rhs); },
                      [](const F::AssocOp& a) {
                          // Entries are stored by value, so clearing the list runs the destructor
                          // of each one; for a leaf that returns at its first check. An empty list
                          // passes as well.
                          return std::all_of(a.terms.begin(), a.terms.end(),
                                             [](const FunctionTerm& t) { return is_leaf(t.m_node); });
                      },
                  });
    }

    // Strips a node of everything below it: children owned here alone move to `out`, the others
    // just lose one reference. Afterwards the node can be destroyed without reaching another
    // level.
    static void take(FunctionTerm::Node& node, std::vector<FunctionTerm::Node>& out) {
        using F = FunctionTerm;
        auto take_ptr = [&](F::Ptr& p) {
            // With a second owner the child must stay intact, since someone else still reads it;
            // dropping the pointer is enough then.
            if (p && p.use_count() == 1) {
                out.push_back(std::move(const_cast<FunctionTerm&>(*p).m_node));
                // A leaf takes the place of the moved node, so the reset below runs a destructor
                // that returns at once.
                const_cast<FunctionTerm&>(*p).m_node = F::DecVar{0};
            }
            p.reset();
        };
        visit_function_term(node, Overloaded{
                                      []<typename T>(T&) requires OneOf<T, F::DecVar, F::Constant> {},
                                      [&](F::Unary& u) { take_ptr(u.arg); },
                                      [&](F::Shared& s) { take_ptr(s.term); },
                                      [&](F::NonAssocBinary& b) {
                                          take_ptr(b.lhs);
                                          take_ptr(b.rhs);
                                      },
                                      [&](F::AssocOp& a) {
                                          // Entries that release shallowly go with the list; deeper ones wait their turn.
                                          for (auto& t : a.terms) {
                                              if (releases_shallowly(t.m_node)) continue;
                                              out.push_back(std::move(t.m_node));
                                              // As with the pointers, the emptied entry becomes a
                                              // leaf before the clear destroys it.
                                              t.m_node = F::DecVar{0};
                                          }
                                          a.terms.clear();
                                      },
                                  });
    }
};

FunctionTerm::~FunctionTerm() {
    // Terms whose children are leaves (a product c * x, the common case) need no work list.
    if (is_leaf(m_node)) return;
    // A list whose entries were moved on (a product passed from one step to the next).
    if (const auto* a = std::get_if<AssocOp>(&m_node); a != nullptr && a->terms.empty()) return;
    if (FunctionTermTeardown::releases_shallowly(m_node)) return;
    // For ((a - b) - c) - d the first take queues (a - b) - c and d; d goes, then the next round
    // queues a - b and c, and so on. A chain of any length keeps at most two nodes waiting.
    std::vector<Node> pending;
    FunctionTermTeardown::take(m_node, pending);
    while (!pending.empty()) {
        // Moved out before take runs, because take appends to the same vector and may reallocate
        // it, which would invalidate a reference to its last element.
        Node next = std::move(pending.back());
        pending.pop_back();
        FunctionTermTeardown::take(next, pending);
    }
}

// The names are string literals, so the pointer stays valid after the term is gone. A Shared node
// passes the question to its term.
const char* FunctionTerm::kind_name() const {
    return visit_function_term(m_node, Overloaded{
                                           [](const DecVar&) { return "DecisionVar"; },
                                           [](const Constant&) { return "Constant"; },
                                           [](const Unary&) { return "Unary operator"; },
                                           [](const NonAssocBinary&) { return "binary operator"; },
                                           [](const AssocOp&) { return "associative operation"; },
                                           [](const Shared& s) { return s.term->kind_name(); },
                                       });
}

// Goes depth first, calling itself for each child. Sharing leaves no trace in the text: a sub-term
// held in three places is written out three times.
std::string FunctionTerm::debug() const {
    return visit_function_term(
        m_node, Overloaded{
                    [](const DecVar& v) { return "DecVar(" + std::to_string(v.id) + ")"; },
                    [](const Constant& v) {
                        // Integers and floats print under different names although equality
                        // compares by value, so two equal terms can have different texts.
                        if (v.value.is_integer()) return "Constant(Integer(" + std::to_string(v.value.as_integer()) + "))";
                        return "Constant(Float(" + float_to_positional_with_fraction(v.value.as_float()) + "))";
                    },
                    [](const Unary& v) {
                        return std::string("Unary(") + std::string(ast::variant_name(v.op)) + ", " + v.arg->debug() + ")";
                    },
                    [](const NonAssocBinary& v) {
                        return std::string("NonAssocBinary(") + non_assoc_name(v.op) + ", " + v.lhs->debug() + ", " +
                               v.rhs->debug() + ")";
                    },
                    [](const AssocOp& v) {
                        std::string out = std::string("AssocOp(") + assoc_name(v.op) + ", [";
                        for (size_t i = 0; i < v.terms.size(); ++i) {
                            if (i) out += ", ";
                            out += v.terms[i].debug();
                        }
                        return out + "])";
                    },
                    [](const Shared& v) { return v.term->debug(); },
                });
}

bool operator==(const FunctionTerm& a, const FunctionTerm& b) {
    using F = FunctionTerm;
    // An explicit stack: terms built in loops nest as deep as the loop ran.
    std::vector<std::pair<const FunctionTerm*, const FunctionTerm*>> pending{{&a, &b}};
    // Pairs of Shared nodes already compared (or being compared): a shared sum
    // doubled n times on both sides is compared in n steps.
    FlatHashSet<std::pair<const FunctionTerm*, const FunctionTerm*>> shared_pairs;
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        // Has to be read before the next two lines replace both pointers by the terms behind them.
        const bool through_shared = x->get_if<F::Shared>() != nullptr || y->get_if<F::Shared>() != nullptr;
        x = &x->unshared();
        y = &y->unshared();
        // The same object on both sides needs no walk, however large the tree below it is.
        if (x == y) continue;
        // The pair is recorded before its children are compared. Skipping a repeat is sound
        // because any difference found under the first visit ends the whole comparison with false.
        // Pairs met without a Shared node are not recorded, which spares plain trees the set.
        if (through_shared && !shared_pairs.emplace(x, y).second) continue;
        // Every dereference in `other` relies on this check: past it, both nodes hold the same
        // alternative.
        if (x->m_node.index() != y->m_node.index()) return false;
        // `y` holds the kind of `x`.
        auto other = [y]<typename T>(const T&) -> const T& { return *y->get_if<T>(); };
        const bool same = visit_function_term(
            *x, Overloaded{
                    [&](const F::DecVar& v) { return v.id == other(v).id; },
                    [&](const F::Constant& c) { return c.value == other(c).value; },
                    [&](const F::Unary& u) {
                        const F::Unary& w = other(u);
                        if (u.op != w.op) return false;
                        // Children are queued, not compared here; true means only that nothing
                        // differs so far at this level.
                        pending.emplace_back(u.arg.get(), w.arg.get());
                        return true;
                    },
                    [&](const F::NonAssocBinary& n) {
                        const F::NonAssocBinary& m = other(n);
                        if (n.op != m.op) return false;
                        pending.emplace_back(n.lhs.get(), m.lhs.get());
                        pending.emplace_back(n.rhs.get(), m.rhs.get());
                        return true;
                    },
                    [&](const F::AssocOp& l) {
                        const F::AssocOp& r = other(l);
                        if (l.op != r.op || l.terms.size() != r.terms.size()) return false;
                        // Pushed from last to first so that the first entries are popped, and
                        // compared, first. Order counts: x + y and y + x are different terms.
                        for (size_t i = l.terms.size(); i-- > 0;) pending.emplace_back(&l.terms[i], &r.terms[i]);
                        return true;
                    },
                    [](const F::Shared&) -> bool {
                        throw InternalError("internal error: entered unreachable code: Shared is looked through");
                    },
                });
        if (!same) return false;
    }
    return true;
}

FunctionTerm FunctionTerm::share(FunctionTerm t) {
    // Wrapping a Shared node again would break unshared, which looks through one level only.
    if (is_leaf(t.m_node) || std::holds_alternative<Shared>(t.m_node)) return t;
    return Shared{std::make_shared<const FunctionTerm>(std::move(t))};
}

// Makes the node for one operator. Same-kind lists merge left to right, so (a + b) + (c + d) and a
// + (b + (c + d)) both end as [a, b, c, d] and compare equal.
FunctionTerm FunctionTerm::assoc(ast::BinaryNumericOp op, FunctionTerm lhs, FunctionTerm rhs) {
    if (!is_assoc(op)) {
        return NonAssocBinary{non_assoc_op(op), std::make_shared<const FunctionTerm>(std::move(lhs)),
                              std::make_shared<const FunctionTerm>(std::move(rhs))};
    }
    AssocOpKind kind = assoc_kind(op);
    auto* right = std::get_if<AssocOp>(&rhs.m_node);
    // From here on a null `right` means that rhs goes in as one entry: adding z * w to x + y gives
    // [x, y, z * w].
    if (right && right->op != kind) right = nullptr;
    size_t extra = right ? right->terms.size() : 1;
    std::vector<FunctionTerm> terms;
    auto* left = std::get_if<AssocOp>(&lhs.m_node);
    // A Shared left operand is not an AssocOp, so its list is never taken apart here; the node
    // becomes the first entry of a new list.
    if (left && left->op == kind) {
        // Leaves lhs with an empty list, a case its destructor returns from early.
        terms = std::move(left->terms);
        // Grow geometrically: a sum built one term at a time stays linear.
        if (terms.capacity() < terms.size() + extra) terms.reserve(std::max(terms.size() + extra, 2 * terms.capacity()));
    } else {
        terms.reserve(1 + extra);
        terms.push_back(std::move(lhs));
    }
    if (right) {
        for (auto& t : right->terms) terms.push_back(std::move(t));
    } else {
        terms.push_back(std::move(rhs));
    }
    return AssocOp{kind, std::move(terms)};
}

// Appends without building a new term, so a caller can keep growing one sum in place.
bool FunctionTerm::extend_assoc(AssocOpKind kind, FunctionTerm&& rhs) {
    auto* left = std::get_if<AssocOp>(&m_node);
    // Tested before rhs is touched, so after a false the caller still owns rhs unchanged and can
    // pass it on.
    if (left == nullptr || left->op != kind) return false;
    auto* right = std::get_if<AssocOp>(&rhs.m_node);
    if (right != nullptr && right->op == kind) {
        // With 4 entries in a full capacity of 4 and one-entry appends, the reserve asks for 8,
        // and the next three appends need no reallocation.
        const size_t needed = left->terms.size() + right->terms.size();
        // Geometric growth only when the list is full: reserving on every call would double the capacity each time.
        if (needed > left->terms.capacity()) left->terms.reserve(std::max(needed, 2 * left->terms.capacity()));
        for (auto& t : right->terms) left->terms.push_back(std::move(t));
        right->terms.clear();
    } else {
        left->terms.push_back(std::move(rhs));
    }
    return true;
}

// add(3, 4) is the constant 7, while add(x, 4) is a list of two entries.
FunctionTerm FunctionTerm::add(FunctionTerm lhs, FunctionTerm rhs) {
    return fold_arithmetic(ast::BinaryNumericOp::Add, std::move(lhs), std::move(rhs));
}
FunctionTerm FunctionTerm::sub(FunctionTerm lhs, FunctionTerm rhs) {
    return fold_arithmetic(ast::BinaryNumericOp::Sub, std::move(lhs), std::move(rhs));
}
FunctionTerm FunctionTerm::mul(FunctionTerm lhs, FunctionTerm rhs) {
    return fold_arithmetic(ast::BinaryNumericOp::Mul, std::move(lhs), std::move(rhs));
}
FunctionTerm FunctionTerm::min(FunctionTerm lhs, FunctionTerm rhs) {
    return fold_min_max(ast::BinaryNumericOp::Min, std::move(lhs), std::move(rhs));
}
FunctionTerm FunctionTerm::max(FunctionTerm lhs, FunctionTerm rhs) {
    return fold_min_max(ast::BinaryNumericOp::Max, std::move(lhs), std::move(rhs));
}

// Moves everything to one side, so only an equality and a "not above zero" form remain. Two
// constants still fold: 2 <= 5 gives true with the constant -3.
std::pair<bool, FunctionTerm> comparison_normal_form(ast::ConstraintSense sense, FunctionTerm lhs, FunctionTerm rhs) {
    switch (sense) {
        case ast::ConstraintSense::Equal: return {false, FunctionTerm::sub(std::move(lhs), std::move(rhs))};
        case ast::ConstraintSense::LessThanEq: return {true, FunctionTerm::sub(std::move(lhs), std::move(rhs))};
        case ast::ConstraintSense::GreaterThanEq: break;
    }
    // The operands are swapped to turn the relation round: x >= 3 becomes 3 - x <= 0.
    return {true, FunctionTerm::sub(std::move(rhs), std::move(lhs))};
}

}  // namespace tovelin::compiler
