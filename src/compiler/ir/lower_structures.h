// compiler/ir/lower_structures.h - lowering the structures of a detected constraint hint.
//
// A hint names constraint instances and sets of variables as small trees of
// unions and families over typed expressions. Every expression of one hint is
// lowered into one shared builder, one session each, so that sub-expressions
// common to several of them become one node. The builder stays unfrozen: the
// caller freezes it and evaluates the ids against the module it gets.
// The walks keep their own stack of pending sub-structures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ast/expr.h"
#include "ast/pattern.h"
#include "compiler/ir/ir_module.h"

namespace tovelin::compiler::ir {

//! What problem assembly records about a family's bindings; the walkers only share it.
using FamilyBindingInfo = std::shared_ptr<const void>;

//! Frees a tree of unions and families without recursing once per level, so
//! that a union chain as long as a hint can build is released on any stack.
//! Converts from the default deleter, so `std::make_unique` results fit.
template <typename T>
struct StructureDelete {
    StructureDelete() = default;
    template <typename U>
    StructureDelete(const std::default_delete<U>&) {}  // NOLINT(google-explicit-constructor)
    void operator()(T* node) const {
        std::vector<T*> pending{node};
        while (!pending.empty()) {
            T* n = pending.back();
            pending.pop_back();
            if (n == nullptr) continue;
            // The children are detached first, so that deleting `n` frees one node only.
            std::visit(
                [&pending](auto& alt) {
                    if constexpr (requires { alt.left; }) {
                        pending.push_back(alt.left.release());
                        pending.push_back(alt.right.release());
                    } else if constexpr (requires { alt.body; }) {
                        pending.push_back(alt.body.release());
                    }
                },
                n->node);
            delete n;
        }
    }
};
template <typename T>
using StructurePtr = std::unique_ptr<T, StructureDelete<T>>;
// The typed trees own their children through pointers to const; those members
// are `mutable` so that the deleter can take the children of a node it frees.

//! The condition of a typed family: the pattern that takes each element of
//! the domain `expr` apart, and what problem assembly records about its binding.
struct FamilyCondition {
    TLocatedPattern pattern;
    TExprBox expr;
    FamilyBindingInfo binding;
};

struct TypedConstraintInstances {
    struct Instance {
        std::vector<TExprBox> exprs;
        Symbol name;
    };
    struct Union {
        mutable StructurePtr<const TypedConstraintInstances> left;
        mutable StructurePtr<const TypedConstraintInstances> right;
    };
    struct Family {
        FamilyCondition condition;
        mutable StructurePtr<const TypedConstraintInstances> body;
    };
    struct Empty {};
    std::variant<Instance, Union, Family, Empty> node;
};

struct LoweredConstraintInstances {
    struct Empty {};
    struct Instance {
        std::vector<LoweredRoot> exprs;
        Symbol name;
    };
    struct Union {
        StructurePtr<LoweredConstraintInstances> left;
        StructurePtr<LoweredConstraintInstances> right;
    };
    struct Family {
        LoweredRoot domain;
        uint64_t arity;
        FamilyBindingInfo binding;
        StructurePtr<LoweredConstraintInstances> body;
    };
    std::variant<Empty, Instance, Union, Family> node;
};

struct TypedVariableSet {
    //! A variable by name with its type annotation.
    struct Var {
        Symbol name;
        ast::WithType ext;
    };
    //! An element of a variable: the variable by name subscripted with `subscripts`;
    //! `ext` annotates the subscripted expression (its type and overload).
    struct SubscriptedVar {
        Symbol name;
        std::vector<TExprBox> subscripts;
        ast::WithTypeAndDictionary<ast::SubscriptDict> ext;
    };
    struct Expr {
        TExprBox expr;
    };
    struct Union {
        mutable StructurePtr<const TypedVariableSet> left;
        mutable StructurePtr<const TypedVariableSet> right;
    };
    struct FixedId {
        uint32_t id;
    };
    //! Every element of the variable `name`, in element order.
    struct Stream {
        Symbol name;
    };
    struct Family {
        FamilyCondition condition;
        mutable StructurePtr<const TypedVariableSet> body;
    };
    std::variant<Var, SubscriptedVar, Expr, Union, FixedId, Stream, Family> node;
};

struct LoweredVariableSet {
    //! An element subscripted by bound variables only (x[i, j]): the variable
    //! and where each subscript's value sits in the environment.
    struct BoundElement {
        Symbol name;
        std::vector<ast::BoundVar> subscripts;
    };
    //! A variable or one of its elements, with the text of the expression
    //! ("x", "x[i]"); `element` when the subscripts are all bound variables.
    struct Named {
        LoweredRoot root;
        std::string text;
        std::optional<BoundElement> element;
    };
    struct Expr {
        LoweredRoot root;
    };
    struct FixedId {
        uint32_t id;
    };
    //! Every element of the variable `name`.
    struct AllElements {
        Symbol name;
    };
    struct Union {
        StructurePtr<LoweredVariableSet> left;
        StructurePtr<LoweredVariableSet> right;
    };
    struct Family {
        LoweredRoot domain;
        uint64_t arity;
        FamilyBindingInfo binding;
        StructurePtr<LoweredVariableSet> body;
    };
    std::variant<Named, Expr, FixedId, AllElements, Union, Family> node;
};

LoweredConstraintInstances lower_constraint_instances(IrModuleBuilder& builder, const TypedConstraintInstances& s);
LoweredVariableSet lower_variable_set(IrModuleBuilder& builder, const TypedVariableSet& s);

}  // namespace tovelin::compiler::ir
