// zarnic/core/resolved.h - the resolved syntax tree.
//
// Type checking turns normalized commands into resolved ones: every variable
// carries its sort (and whether it names a global), every call names the
// declared function or the one primitive implementation it invokes. The sort,
// signature and primitive records are shared with the type information.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/box.h"
#include "zarnic/core/type_info.h"
#include "zarnic/frontend/ncommand.h"

namespace tovelin::zarnic::core {

struct ResolvedVar {
    std::string name;
    SortRef sort;
    bool is_global_ref = false;

    //! Same name and same sort name; the global flag takes no part. The
    //! variables of one rule mostly share their sort records: the names of two
    //! records are read only when the records differ.
    friend bool operator==(const ResolvedVar& a, const ResolvedVar& b) {
        return a.name == b.name && (a.sort == b.sort || a.sort->name() == b.sort->name());
    }
};

//! A call of one primitive implementation, resolved for these sorts.
struct SpecializedPrimitive {
    PrimitiveWithId prim_with_id;
    std::vector<SortRef> input;
    SortRef output;
};

class ResolvedCall {
public:
    enum class Kind : uint8_t { Func, Primitive };

    static ResolvedCall func(FuncTypeRef type) { return ResolvedCall(std::move(type)); }
    static ResolvedCall primitive(SpecializedPrimitive prim) { return ResolvedCall(std::move(prim)); }

    Kind kind() const { return static_cast<Kind>(m_call.index()); }
    bool is_func() const { return kind() == Kind::Func; }
    const FuncTypeRef& func_type() const { return std::get<0>(m_call); }
    const SpecializedPrimitive& primitive() const { return std::get<1>(m_call); }

    //! The called function's or primitive's name.
    std::string_view name() const;
    const SortRef& output() const;
    const std::vector<SortRef>& input() const;

    //! Same kind, name and sorts (and the same implementation for primitives).
    friend bool operator==(const ResolvedCall& a, const ResolvedCall& b);

private:
    explicit ResolvedCall(FuncTypeRef type) : m_call(std::in_place_index<0>, std::move(type)) {}
    explicit ResolvedCall(SpecializedPrimitive prim) : m_call(std::in_place_index<1>, std::move(prim)) {}

    std::variant<FuncTypeRef, SpecializedPrimitive> m_call;
};

//! Printed names inside resolved trees: the variable's and the callee's name.
inline void print_name(std::string& out, const ResolvedVar& v) { out += v.name; }
inline void print_name(std::string& out, const ResolvedCall& c) { out += c.name(); }

using ResolvedExpr = GenericExpr<ResolvedCall, ResolvedVar>;
using ResolvedFact = GenericFact<ResolvedCall, ResolvedVar>;
using ResolvedAction = GenericAction<ResolvedCall, ResolvedVar>;
using ResolvedRule = GenericRule<ResolvedCall, ResolvedVar>;
using ResolvedRunConfig = GenericRunConfig<ResolvedCall, ResolvedVar>;
using ResolvedSchedule = GenericSchedule<ResolvedCall, ResolvedVar>;
using ResolvedFunctionDecl = GenericFunctionDecl<ResolvedCall, ResolvedVar>;

//! The sort of a literal's kind ("i64", "f64", "String", "bool", "Unit"), as
//! a fresh sort object of that name.
SortRef literal_sort(const Literal& literal);

//! The sort of a resolved expression's value.
SortRef output_sort(const ResolvedExpr& expr);

struct ResolvedNCommand;

struct ResolvedNormRule {
    ResolvedRule rule;
};
struct ResolvedCoreAction {
    ResolvedAction action;
};
struct ResolvedExtract {
    RuleSpan span;
    ResolvedExpr expr;
    ResolvedExpr num_variants;
};
struct ResolvedRunSchedule {
    ResolvedSchedule schedule;
};
struct ResolvedCheck {
    RuleSpan span;
    std::vector<ResolvedFact> facts;
};
struct ResolvedProveExists {
    RuleSpan span;
    ResolvedCall constructor;  //!< always a Func of the constructor's signature
};
struct ResolvedOutput {
    RuleSpan span;
    std::string file;
    std::vector<ResolvedExpr> exprs;
};
struct ResolvedFail {
    RuleSpan span;
    Box<ResolvedNCommand> command;
};

//! The 19 kinds of normalized commands, resolved. Commands without expressions
//! keep their normalized records.
struct ResolvedNCommand {
    using Node = std::variant<SortCommand, ResolvedFunctionDecl, AddRulesetCommand, UnstableCombinedRulesetCommand,
                              ResolvedNormRule, ResolvedCoreAction, ResolvedExtract, ResolvedRunSchedule,
                              PrintOverallStatisticsCommand, ResolvedCheck, PrintFunctionCommand,
                              ResolvedProveExists, PrintSizeCommand, ResolvedOutput, PushCommand, PopCommand,
                              ResolvedFail, InputCommand, UserDefinedCommand>;
    Node node;

    template <typename T>
        requires(!std::is_same_v<std::decay_t<T>, ResolvedNCommand>)
    ResolvedNCommand(T value) : node(std::move(value)) {}
};

}  // namespace tovelin::zarnic::core
