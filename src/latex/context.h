// latex/context.h - the terms the LaTeX renderer reads and its rendering context.
//
// Expressions reach the renderer as engine terms of the LaTeX extension: a
// membership carries the set kind it is written with, a subscript the style of
// each index, a fold optional index ranges, and an `Ext` node ready-made LaTeX.
//
// The context is passed by value: the name tables and the random generator are
// shared by every copy, and the binder environment is persistent, so a binder
// pushed for one sub-expression is never seen by its siblings.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/latex_node.h"
#include "common/symbol.h"
#include "engine_rules/conversion/naming_env.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::latex {

struct FoldRangeHint;
//! Ready-made LaTeX standing for a sub-expression (custom LaTeX of a node).
struct RawLatex {
    ast::LatexNode node;
    friend bool operator==(const RawLatex&, const RawLatex&) = default;
};

struct LatexExt {
    using XBelongTo = ast::SetKind;
    using XTVExpr = RawLatex;
    using XSubscript = std::vector<ast::SubscriptStyle>;
    using XFold = FoldRangeHint;
};

//! The index ranges of a fold, when known; none when not.
struct FoldRangeHint {
    std::optional<std::vector<engine::ArrayDim<LatexExt>>> dims;
    friend bool operator==(const FoldRangeHint&, const FoldRangeHint&) = default;
};

using ExprTerm = engine::TVExpr<LatexExt>;
using ExprTermBox = engine::TVExprBox<LatexExt>;
using TypeTerm = engine::TVType<LatexExt>;
using TypeTermBox = engine::TVTypeBox<LatexExt>;
using CondTerm = engine::Condition<LatexExt>;
using ArrayDimTerm = engine::ArrayDim<LatexExt>;
using ExprTermPair = engine::TVExprPair<LatexExt>;

template <typename V>
ExprTermBox term(V&& v) {
    return engine::term<LatexExt>(std::forward<V>(v));
}

//! What the renderer knows about the declared names of a problem.
struct NameFacts {
    //! The declaration's values are natural numbers: membership in it reads as a range.
    bool natural = false;
    std::optional<ast::LatexNode> node;
};

class RefinedForms;  // latex/refine.h
//! A fresh, empty store of refined forms (`LatexNameTables::refined`).
std::shared_ptr<RefinedForms> new_refined_forms();

struct LatexNameTables {
    //! Custom LaTeX of declarations, written instead of their names.
    std::unordered_map<Symbol, ast::LatexNode> custom_latex;
    std::unordered_map<Symbol, NameFacts> name_facts;
    //! Every declared name; invented index names avoid them.
    std::unordered_set<Symbol> declared_names;
    //! The forms refined so far in the rendering these tables were made for;
    //! every copy of the tables shares them.
    std::shared_ptr<RefinedForms> refined = new_refined_forms();
};

struct LatexContext {
    std::shared_ptr<const LatexNameTables> names;
    //! The binders that the renderer itself entered (its invented index
    //! variables); its context is `names`, and every copy draws its nonces from
    //! the one generator that new_latex_context seeded.
    engine::NamingEnv binders;

    //! The context with one more binder named `name`.
    LatexContext with_binder(Symbol name) const;
    //! The set kind under which membership in a declared name is written.
    ast::SetKind set_kind_of(Symbol name) const;
    //! The custom LaTeX registered for a name, if any.
    const ast::LatexNode* custom_latex_of(Symbol name) const;
};

//! The set kind under which membership in a declared name is written:
//! Natural for a name the tables list as natural, General otherwise (and
//! without tables).
ast::SetKind set_kind_in(const LatexNameTables* names, Symbol name);

//! A context over the given tables, with a freshly seeded generator.
LatexContext new_latex_context(LatexNameTables tables);

}  // namespace tovelin::latex
