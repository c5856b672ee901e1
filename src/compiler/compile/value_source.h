// compiler/compile/value_source.h - the values of a compiler's names during evaluation.
//
// A free name resolves, in this order, to its placeholder's instance data, to
// its decision variable, or to its named expression, which is evaluated the
// first time it is needed and kept (a failure too, with its frames). Category
// labels give their labels. The source holds the compiler's tables, the named
// expressions only weakly: values kept in that table may hold evaluation
// contexts, which hold the source.
#pragma once

#include <memory>
#include <optional>

#include "common/flat_hash.h"

#include "common/ordered.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/dvar_namespace.h"
#include "compiler/eval/filter_index.h"

namespace tovelin::compiler {

class LinearRow;

//! One named expression: its definition until it is first evaluated, then its value.
struct NamedExprSlot {
    TExprBox definition;
    std::optional<EvalValue> value;
    bool running = false;
};
struct NamedExprTable {
    FlatHashMap<Symbol, NamedExprSlot> slots;
};

//! The values of placeholders and decision variables, made on first use (a
//! dictionary of instance data is converted once, not once per evaluation),
//! and the indexes the evaluation contexts share. Neither holds a value that
//! could hold a context.
struct EvaluationMemo {
    FlatHashMap<Symbol, EvalValue> values;
    std::shared_ptr<SharedIndexes> indexes = std::make_shared<SharedIndexes>();
};

class CompilerValueSource final : public FreeVariableSource,
                                  public std::enable_shared_from_this<CompilerValueSource> {
public:
    explicit CompilerValueSource(const CompilerState& state);

    EvalResult free_variable_value(Symbol name) const override;
    //! The named expression's value, evaluated on first use; nothing when the name has none.
    std::optional<EvalResult> named_expr_value(Symbol name) const;
    //! The labels of a category label, or NamespaceError (UndefinedCategoryLabel).
    Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> category_label(Symbol name) const override;
    std::shared_ptr<SharedIndexes> shared_indexes() const override;

private:
    std::shared_ptr<const model::Namespace> m_ns;
    std::shared_ptr<const FlatHashMap<Symbol, model::PlaceholderValue>> m_placeholders;
    std::shared_ptr<const model::CategoryLabelValues> m_labels;
    std::shared_ptr<const DVarNamespace> m_dvars;
    std::weak_ptr<NamedExprTable> m_named;
    std::shared_ptr<EvaluationMemo> m_memo;
};

//! A placeholder's stored data as a value: arrays, jagged arrays and
//! dictionaries share the stored data and convert elements when read.
EvalValue placeholder_value_to_eval(const model::PlaceholderValue& v);

//! Stored dictionary entries by key tuple: a single key becomes a one-component
//! tuple; a later duplicate replaces the value and keeps the first place.
OrderedMap<KeyTuple, model::PrimitiveValue, KeyTupleHash> build_key_tuple_map(const model::ValueMap& entries);

// ---- evaluation at a type (typed_eval.cpp) -------------------------------------------------

//! Checks that `expr`'s type conforms to `expected`, then evaluates it; every
//! failure gets the EvalExprAs frame.
EvalResult check_expression_type(const Compiler& c, const TExprBox& expr, const TType& expected);
//! The value of `expr` as a natural number.
Result<uint64_t, CompilerError> eval_as_natural(const Compiler& c, const TExprBox& expr);
//! The value of `expr` as a function of decision variables; failures get the EvalAsFunction frame.
Result<FunctionTerm, CompilerError> eval_as_function(const Compiler& c, const TExprBox& expr);
//! As eval_as_function, but a value that runs in register form (a sum over a
//! collection or a whole array, say) is lowered straight into `row`, with
//! `number` telling whether it is a number, and nothing comes back; any other
//! value comes back as its term, evaluated from the same lowering.
Result<std::optional<FunctionTerm>, CompilerError> eval_function_into(const Compiler& c, const TExprBox& expr,
                                                                     LinearRow& row, bool& number);
//! A declared bound over `domain`: one number, numbers by element, or a
//! function called once per element.
Result<EvalBound, CompilerError> eval_bound(const Compiler& c, const model::DecisionVarBound& bound,
                                            const Domain& domain);
//! A bound value that is not a function of the subscripts.
Result<EvalBound, CompilerError> eval_bound_from_value(EvalValue v);

}  // namespace tovelin::compiler
