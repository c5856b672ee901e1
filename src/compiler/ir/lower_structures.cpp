// compiler/ir/lower_structures.cpp - lowering the constraint instances and variable sets of a hint.
#include "compiler/ir/lower_structures.h"

#include <utility>

#include "ast/print.h"
#include "compiler/ir/lower.h"

namespace tovelin::compiler::ir {
namespace {

//! Post-order walk of a tree of unions and families with an explicit stack.
//! `Leaf(s)` lowers a variant without sub-structures; unions lower left, then
//! right; a family lowers its domain before its body.
template <typename In, typename Out, typename Leaf>
Out lower_structure(IrModuleBuilder& builder, const In& root, Leaf leaf) {
    // One frame per node still being lowered. For a union, `stage` counts the children already
    // scheduled; for a family, it says whether the domain is done. `domain` keeps the lowered
    // domain while the body is walked.
    struct Frame {
        const In* node;
        int stage;
        LoweredRoot domain;
    };
    std::vector<Frame> work{{&root, 0, {}}};
    // Finished results wait here for their parent. Union(A, Union(B, C)) takes it through [A], [A,
    // B], [A, B, C], [A, BC] to a single entry.
    std::vector<Out> done;
    while (!work.empty()) {
        Frame& f = work.back();
        if (const auto* u = std::get_if<typename In::Union>(&f.node->node)) {
            if (f.stage < 2) {
                const In* next = f.stage == 0 ? u->left.get() : u->right.get();
                // The stage must advance before the push: `push_back` may reallocate `work` and
                // leave `f` dangling, so the loop restarts at once and fetches the frame again.
                ++f.stage;
                work.push_back(Frame{next, 0, {}});
                continue;
            }
            // The right child was lowered last and is therefore on top; popping in the other order
            // would swap the sides.
            auto right = std::make_unique<Out>(std::move(done.back()));
            done.pop_back();
            auto left = std::make_unique<Out>(std::move(done.back()));
            done.pop_back();
            done.push_back(Out{typename Out::Union{std::move(left), std::move(right)}});
        } else if (const auto* fam = std::get_if<typename In::Family>(&f.node->node)) {
            if (f.stage == 0) {
                // The domain's session begins and ends inside this call, before the body is
                // visited, so the sessions of nested families follow one another and never
                // overlap.
                f.domain = lower_root(builder, *fam->condition.expr);
                f.stage = 1;
                work.push_back(Frame{fam->body.get(), 0, {}});
                continue;
            }
            auto body = std::make_unique<Out>(std::move(done.back()));
            done.pop_back();
            done.push_back(
                Out{typename Out::Family{f.domain, fam->condition.pattern.inner.binder_count(), fam->condition.binding,
                                         std::move(body)}});
        } else {
            done.push_back(leaf(*f.node));
        }
        work.pop_back();
    }
    // Each node leaves exactly one result, since a union replaces two with one and a family one
    // with one, so only the root's result remains.
    return std::move(done.back());
}

// Builds a named entry from an expression made up here, hence the default span. `element` starts
// out empty, and the caller fills it in for subscripted variables.
LoweredVariableSet::Named lower_named(IrModuleBuilder& builder, TExpr expr) {
    const TLocatedExpr located{std::move(expr), ast::SourceSpan{}};
    std::string text = ast::to_string(located.inner);
    return LoweredVariableSet::Named{lower_root(builder, located), std::move(text), std::nullopt};
}

//! The element's variable and subscript slots when every subscript is a bound variable.
std::optional<LoweredVariableSet::BoundElement> bound_element(const TypedVariableSet::SubscriptedVar& v) {
    LoweredVariableSet::BoundElement element{v.name, {}};
    element.subscripts.reserve(v.subscripts.size());
    for (const TExprBox& s : v.subscripts) {
        const auto* bound = s->inner.get_if<TExpr::BVar>();
        // One subscript of another kind rejects the whole element: x[i, 0] gives nullopt although
        // i was already collected.
        if (bound == nullptr) return std::nullopt;
        element.subscripts.push_back(bound->index);
    }
    return element;
}

}  // namespace

// The typed trees are deleted through pointers to const, so their instantiations use the const
// type.
template struct StructureDelete<const TypedConstraintInstances>;
template struct StructureDelete<LoweredConstraintInstances>;
template struct StructureDelete<const TypedVariableSet>;
template struct StructureDelete<LoweredVariableSet>;

LoweredConstraintInstances lower_constraint_instances(IrModuleBuilder& builder, const TypedConstraintInstances& s) {
    using In = TypedConstraintInstances;
    using Out = LoweredConstraintInstances;
    return lower_structure<In, Out>(builder, s, [&builder](const In& n) -> Out {
        if (const auto* i = std::get_if<In::Instance>(&n.node)) {
            // The lowered roots keep the order of `exprs`, so position k in one list matches
            // position k in the other.
            return Out{Out::Instance{lower_expr_list(builder, i->exprs), i->name}};
        }
        return Out{Out::Empty{}};
    });
}

LoweredVariableSet lower_variable_set(IrModuleBuilder& builder, const TypedVariableSet& s) {
    using In = TypedVariableSet;
    using Out = LoweredVariableSet;
    return lower_structure<In, Out>(builder, s, [&builder](const In& n) -> Out {
        if (const auto* v = std::get_if<In::Var>(&n.node)) {
            return Out{lower_named(builder, TExpr(TExpr::FVar{v->name, v->ext}))};
        }
        if (const auto* v = std::get_if<In::SubscriptedVar>(&n.node)) {
            // The variable itself carries the annotation's type; lowering reads only its name.
            TExprBox body = ast::box(TExpr(TExpr::FVar{v->name, ast::WithType{v->ext.type_, v->ext.inner}}));
            ast::Located<TExpr::ExprList> subscripts{v->subscripts, ast::SourceSpan{}};
            Out::Named named =
                lower_named(builder, TExpr(TExpr::Subscript{std::move(body), std::move(subscripts), v->ext}));
            // Read from the typed node, whose subscripts were copied, not moved, into the
            // expression above.
            named.element = bound_element(*v);
            return Out{std::move(named)};
        }
        if (const auto* e = std::get_if<In::Expr>(&n.node)) return Out{Out::Expr{lower_root(builder, *e->expr)}};
        if (const auto* a = std::get_if<In::Stream>(&n.node)) return Out{Out::AllElements{a->name}};
        // The walker handles Union and Family itself, so only FixedId can be left; for a newly
        // added alternative without a case above, `std::get` would throw.
        return Out{Out::FixedId{std::get<In::FixedId>(n.node).id}};
    });
}

}  // namespace tovelin::compiler::ir
