// zarnic/frontend/expr.h - expressions of the rule language.
//
// GenericExpr<Head, Leaf> is a variable (a Leaf), a call (a Head applied to
// argument expressions) or a literal, each with the span it came from. The
// surface tree uses text for both parameters; resolved trees use resolved call
// and variable records.
//
// Expressions can be very deep (terms built from large models, or 10^5 nested
// parentheses in program text), so copying, comparing, destroying, printing and
// mapping all walk the tree with an explicit stack instead of recursion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/rule_span.h"
#include "zarnic/frontend/literal.h"

namespace tovelin::zarnic {

//! Appends the printed name of a surface head or leaf. Other head and leaf types
//! provide their own overload of `print_name`, found by argument-dependent lookup.
inline void print_name(std::string& out, const std::string& name) { out += name; }

template <typename Head, typename Leaf>
class GenericExpr {
public:
    enum class Kind : uint8_t { Var, Call, Lit };
    using Args = std::vector<GenericExpr>;

    //! The unit literal without a location.
    GenericExpr() : m_node(std::in_place_index<2>, Literal::unit()) {}

    static GenericExpr var(RuleSpan span, Leaf name) {
        return GenericExpr(std::move(span), Node(std::in_place_index<0>, std::move(name)));
    }
    static GenericExpr call(RuleSpan span, Head head, Args args) {
        return GenericExpr(std::move(span), Node(std::in_place_index<1>, CallNode{std::move(head), std::move(args)}));
    }
    static GenericExpr lit(RuleSpan span, Literal literal) {
        return GenericExpr(std::move(span), Node(std::in_place_index<2>, std::move(literal)));
    }

    Kind kind() const { return static_cast<Kind>(m_node.index()); }
    bool is_var() const { return kind() == Kind::Var; }
    bool is_call() const { return kind() == Kind::Call; }
    bool is_lit() const { return kind() == Kind::Lit; }

    const RuleSpan& span() const { return m_span; }
    RuleSpan& span() { return m_span; }
    const Leaf& var_name() const { return std::get<0>(m_node); }
    Leaf& var_name() { return std::get<0>(m_node); }
    const Head& head() const { return std::get<1>(m_node).head; }
    Head& head() { return std::get<1>(m_node).head; }
    const Args& args() const { return std::get<1>(m_node).args; }
    Args& args() { return std::get<1>(m_node).args; }
    const Literal& literal() const { return std::get<2>(m_node); }

    GenericExpr(const GenericExpr& other) : m_span(other.m_span), m_node(shallow_node(other)) {
        if (other.is_call() && !other.args().empty()) copy_children(other, *this);
    }
    GenericExpr(GenericExpr&&) noexcept = default;
    GenericExpr& operator=(const GenericExpr& other) {
        if (this != &other) {
            GenericExpr copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    GenericExpr& operator=(GenericExpr&& other) noexcept {
        if (this != &other) {
            GenericExpr old(std::move(*this));  // released iteratively by its destructor
            m_span = std::move(other.m_span);
            m_node = std::move(other.m_node);
        }
        return *this;
    }
    ~GenericExpr() {
        if (m_node.index() == 1) release_deep(std::get<1>(m_node).args);
    }

    //! Structural equality; spans take no part.
    friend bool operator==(const GenericExpr& a, const GenericExpr& b) {
        std::vector<std::pair<const GenericExpr*, const GenericExpr*>> stack;
        stack.emplace_back(&a, &b);
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            if (x->kind() != y->kind()) return false;
            switch (x->kind()) {
                case Kind::Var:
                    if (!(x->var_name() == y->var_name())) return false;
                    break;
                case Kind::Lit:
                    if (!(x->literal() == y->literal())) return false;
                    break;
                case Kind::Call:
                    if (!(x->head() == y->head()) || x->args().size() != y->args().size()) return false;
                    for (size_t i = 0; i < x->args().size(); ++i) stack.emplace_back(&x->args()[i], &y->args()[i]);
                    break;
            }
        }
        return true;
    }

private:
    struct CallNode {
        Head head;
        Args args;
    };
    using Node = std::variant<Leaf, CallNode, Literal>;

    GenericExpr(RuleSpan span, Node node) : m_span(std::move(span)), m_node(std::move(node)) {}

    // The node of `e` with the arguments of a call left out.
    static Node shallow_node(const GenericExpr& e) {
        switch (e.kind()) {
            case Kind::Var: return Node(std::in_place_index<0>, e.var_name());
            case Kind::Call: return Node(std::in_place_index<1>, CallNode{e.head(), {}});
            case Kind::Lit: return Node(std::in_place_index<2>, e.literal());
        }
        return Node(std::in_place_index<2>, Literal::unit());
    }
    struct ShallowTag {};
    GenericExpr(ShallowTag, const GenericExpr& e) : m_span(e.m_span), m_node(shallow_node(e)) {}

    static void copy_children(const GenericExpr& src, GenericExpr& dst) {
        bool deep = false;
        for (const GenericExpr& child : src.args())
            if (child.is_call() && !child.args().empty()) deep = true;
        if (!deep) {  // arguments are leaves or calls without arguments: no stack needed
            dst.args().reserve(src.args().size());
            for (const GenericExpr& child : src.args()) dst.args().push_back(GenericExpr(ShallowTag{}, child));
            return;
        }
        std::vector<std::pair<const GenericExpr*, GenericExpr*>> stack;
        stack.emplace_back(&src, &dst);
        while (!stack.empty()) {
            auto [s, d] = stack.back();
            stack.pop_back();
            const Args& from = s->args();
            Args& to = d->args();
            to.reserve(from.size());  // no reallocation below: the pointers pushed stay valid
            for (const GenericExpr& child : from) to.push_back(GenericExpr(ShallowTag{}, child));
            for (size_t i = 0; i < from.size(); ++i)
                if (from[i].is_call() && !from[i].args().empty()) stack.emplace_back(&from[i], &to[i]);
        }
    }

    // Empties `args` without recursion when some argument has arguments itself.
    static void release_deep(Args& args) {
        bool deep = false;
        for (const GenericExpr& a : args)
            if (a.is_call() && !a.args().empty()) deep = true;
        if (!deep) return;
        Args stack = std::move(args);
        args.clear();
        try {
            while (!stack.empty()) {
                const size_t n = stack.back().is_call() ? stack.back().args().size() : 0;
                // The stack grows before anything moves, so that a failed
                // allocation leaves every node on it whole.
                if (stack.size() - 1 + n > stack.capacity()) {
                    stack.reserve(std::max(2 * stack.capacity(), stack.size() + n));
                }
                if (n == 0) {
                    stack.pop_back();
                    continue;
                }
                Args children = std::move(stack.back().args());
                stack.pop_back();
                for (GenericExpr& child : children) stack.push_back(std::move(child));
            }
        } catch (const std::bad_alloc&) {
            // Memory is exhausted: what is left is abandoned (leaked) rather
            // than released by a recursion as deep as the expression. This
            // runs in destructors, which must not throw.
            union Abandoned {
                Args items;
                explicit Abandoned(Args&& v) : items(std::move(v)) {}
                ~Abandoned() {}
            } abandoned(std::move(stack));
        }
    }

    RuleSpan m_span;
    Node m_node;
};

using Expr = GenericExpr<std::string, std::string>;

//! Appends the printed form of `e`: a variable's name, a literal's printed form,
//! "(head arg ...)" for a call, "(head)" for a call without arguments.
template <typename Head, typename Leaf>
void print_expr(std::string& out, const GenericExpr<Head, Leaf>& e) {
    using E = GenericExpr<Head, Leaf>;
    auto leaf = [&out](const E& x) {
        if (x.is_var())
            print_name(out, x.var_name());
        else
            print_literal(out, x.literal());
    };
    if (!e.is_call()) return leaf(e);
    // Room for a few levels at once: most printed terms nest a few calls deep.
    constexpr size_t kTypicalDepth = 8;
    std::vector<std::pair<const E*, size_t>> stack;
    stack.reserve(kTypicalDepth);
    out += '(';
    print_name(out, e.head());
    stack.emplace_back(&e, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->args().size()) {
            out += ')';
            stack.pop_back();
            continue;
        }
        const E& child = node->args()[next++];
        out += ' ';
        if (child.is_call()) {
            out += '(';
            print_name(out, child.head());
            stack.emplace_back(&child, 0);
        } else {
            leaf(child);
        }
    }
}

template <typename Head, typename Leaf>
std::string expr_text(const GenericExpr<Head, Leaf>& e) {
    std::string out;
    print_expr(out, e);
    return out;
}

//! Rebuilds `e` bottom-up: `step` sees every node once, children before their
//! parent and siblings left to right; a call reaches `step` with its arguments
//! already replaced by their results. Consumes `e`.
template <typename Head, typename Leaf, typename Step>
GenericExpr<Head, Leaf> map_expr_post_order(GenericExpr<Head, Leaf> e, Step&& step) {
    using E = GenericExpr<Head, Leaf>;
    if (!e.is_call()) return step(std::move(e));
    struct Frame {
        E node;  // the call whose arguments are being mapped
        size_t next = 0;
        typename E::Args done;
    };
    std::vector<Frame> stack;
    auto push = [&stack](E call) {
        Frame f{std::move(call), 0, {}};
        f.done.reserve(f.node.args().size());
        stack.push_back(std::move(f));
    };
    push(std::move(e));
    for (;;) {
        Frame& top = stack.back();
        if (top.next < top.node.args().size()) {
            E child = std::move(top.node.args()[top.next++]);
            if (child.is_call()) {
                push(std::move(child));
            } else {
                top.done.push_back(step(std::move(child)));
            }
            continue;
        }
        E rebuilt = E::call(top.node.span(), std::move(top.node.head()), std::move(top.done));
        stack.pop_back();
        E mapped = step(std::move(rebuilt));
        if (stack.empty()) return mapped;
        stack.back().done.push_back(std::move(mapped));
    }
}

//! Calls `visit` on every node of `e`, children before their parent.
template <typename Head, typename Leaf, typename Visit>
void visit_expr_post_order(const GenericExpr<Head, Leaf>& e, Visit&& visit) {
    using E = GenericExpr<Head, Leaf>;
    std::vector<std::pair<const E*, size_t>> stack;
    stack.emplace_back(&e, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (node->is_call() && next < node->args().size()) {
            const E* child = &node->args()[next++];
            stack.emplace_back(child, 0);
            continue;
        }
        const E* done = node;
        stack.pop_back();
        visit(*done);
    }
}

}  // namespace tovelin::zarnic
