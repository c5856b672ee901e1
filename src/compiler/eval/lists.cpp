// compiler/eval/lists.cpp - list literals, value arrays and the sizes declared by array types.
#include "compiler/eval/lists.h"

#include <memory>

#include "ast/print.h"
#include "common/internal_error.h"
#include "compiler/eval/detail/evaluator.h"
#include "compiler/eval/eval.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_debug.h"
#include "compiler/values/value_payloads.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::compiler {
namespace {

CompilerError impossible_type(std::string message) {
    return compiler_error(typing::TypeErrorMessage{typing::te::Impossible{std::move(message)}});
}

// Built on first use and kept until the program ends, so the returned reference stays valid for
// callers.
const TType& natural_type() {
    static const TType t = typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    return t;
}

// Records which expression was being evaluated, and as what type. Each error path of
// eval_expr_as_natural passes through here, so a bad dimension can be traced to its expression.
CompilerError with_eval_as_frame(CompilerError e, const TExprBox& expr) {
    e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalExprAs{
        ast::AnyPhaseExpr{expr}, std::make_shared<const TType>(natural_type())}});
    return e;
}

// Has three outcomes: a size, no size, or an error. An unspecified entry and one typed as a plain
// static natural have no size to check. A RangeNat entry takes the value of its upper bound, so a
// bound that evaluates to 3 gives 3.
Result<std::optional<uint64_t>, CompilerError> eval_shape_dimension(
    const std::shared_ptr<const FreeVariableSource>& source, const ast::DimensionSpec<ast::TypedPhase>& entry) {
    const auto* given = std::get_if<ast::Specified<ast::TypedPhase>>(&entry);
    if (given == nullptr) return std::optional<uint64_t>();
    const TType& type = given->type->inner;
    if (const auto* scalar = type.get_if<TType::Scalar>()) {
        if (scalar->mode == ast::Stage::Static && ast::is_natural_valued(scalar->kind)) return std::optional<uint64_t>();
    } else if (const auto* range = type.get_if<TType::RangeNat>()) {
        auto size = eval_expr_as_natural(source, range->upper_bound);
        if (!size.ok()) return Err(std::move(size).error());
        return std::optional<uint64_t>(*size);
    }
    return Err(impossible_type("Inconsistent types! Dimension expected, but got type " + typing::type_text(type)));
}

}  // namespace

// Makes a one-axis array that hands out the stored values on request. The producer shares
// ownership of the vector, so the array can outlive this call. For the values 4, 5, 6 the shape is
// {3} and index 1 gives 5.
ValueTensor values_to_array(std::vector<EvalValue> values) {
    const uint64_t n = values.size();
    auto shared = std::make_shared<const std::vector<EvalValue>>(std::move(values));
    return ValueTensor(model::Shape{n}, model::make_producer<EvalValue>([shared](model::Index i) {
                           if (i.empty() || i[0] >= shared->size()) throw InternalError("internal error: index out of bounds");
                           return (*shared)[i[0]];
                       }));
}

ValueJagged values_to_jagged_array(std::vector<EvalValue> values) { return ValueJagged::from_values(std::move(values)); }

// Joins the axes of the outer array and of its rows into one shape, taking the row part from the
// first row: two rows of shape {3} give {2, 3}. An index is split after the outer rank k, so [1,
// 2] picks row 1 and then its element 2.
ValueTensor flatten_nested_array(model::DelayedArray<ValueTensor> outer) {
    // With no elements there is no first row to take a shape from, so the result has the single
    // axis {0} whatever the outer rank was.
    if (model::element_count(outer.shape()) == 0) {
        return ValueTensor(model::Shape{0}, model::make_producer<EvalValue>([](model::Index) -> EvalValue {
                               throw InternalError("internal error: index out of bounds");
                           }));
    }
    const size_t k = outer.rank();
    model::Shape shape = outer.shape();
    {
        model::IndexBuf first(k, 0);
        ValueTensor row = outer.produce(first);
        shape.insert(shape.end(), row.shape().begin(), row.shape().end());
    }
    return ValueTensor(std::move(shape), model::make_producer<EvalValue>([rows = outer.producer(), k](model::Index i) {
                           if (i.size() < k) throw InternalError("internal error: index out of bounds");
                           // Rows are fetched and compared with the index at each read, not when
                           // the array is made. A mismatch therefore appears as an error value in
                           // the element concerned, and other elements can still be read.
                           ValueTensor row = rows->produce(i.first(k));
                           model::Index inner = i.subspan(k);
                           if (inner.size() != row.rank()) {
                               // A row of another rank than the first one.
                               return error_value(compiler_error(ce::Impossible{
                                   "the rows of a nested list literal have different numbers of dimensions"}));
                           }
                           // For rows of lengths 3 and 2 the shape is {2, 3}, so [1, 2] lies
                           // within it but past the end of row 1. The error then holds index 2,
                           // axis k + a = 1 and length 2.
                           for (size_t a = 0; a < inner.size(); ++a) {
                               if (inner[a] >= row.shape()[a]) {
                                   return error_value(compiler_error(ce::IndexOutOfBound{inner[a], k + a, row.shape()[a]}));
                               }
                           }
                           return row.produce(inner);
                       }));
}

// Has two gates: the recorded type must be a subtype of the static natural, tested before anything
// is evaluated, and then the value itself must convert.
Result<uint64_t, CompilerError> eval_expr_as_natural(const std::shared_ptr<const FreeVariableSource>& source,
                                                     const TExprBox& expr) {
    const TType& recorded = typing::type_annotation(expr);
    if (!typing::is_subtype(recorded, natural_type())) {
        return Err(with_eval_as_frame(impossible_type("Inconsistent types! Expression expected to be " +
                                                      typing::type_text(natural_type()) + ", but got type " +
                                                      typing::type_text(recorded) + "; expression: " +
                                                      ast::to_string(expr)),
                                      expr));
    }
    auto value = lower_and_eval_expr(source, *expr);
    if (!value.ok()) return Err(with_eval_as_frame(std::move(value).error(), expr));
    // Taken now because the next statement moves the value away, while the message below still
    // needs its text.
    std::string text = value_debug(*value);
    auto n = into_usize(std::move(value).value());
    if (n.ok()) return *n;
    return Err(with_eval_as_frame(impossible_type("Must be natural, but got " + text), expr));
}

Result<std::vector<std::optional<uint64_t>>, CompilerError> eval_shape_dimensions(
    const std::shared_ptr<const FreeVariableSource>& source, const std::deque<ast::DimensionSpec<ast::TypedPhase>>& shape) {
    std::vector<std::optional<uint64_t>> sizes;
    sizes.reserve(shape.size());
    for (const auto& entry : shape) {
        auto size = eval_shape_dimension(source, entry);
        if (!size.ok()) return Err(std::move(size).error());
        sizes.push_back(*size);
    }
    return sizes;
}

// Checks the declared type against the literal and returns the form its elements must have.
// node_text is a callback, so the text is built only for the message that uses it.
Result<ListForm, CompilerError> check_list_literal(const std::shared_ptr<const FreeVariableSource>& source,
                                                   const TType& type, uint64_t count, const ast::SourceSpan& loc,
                                                   const std::function<std::string()>& node_text) {
    const std::deque<ast::DimensionSpec<ast::TypedPhase>>* shape = nullptr;
    bool tensor = true;
    if (const auto* t = type.get_if<TType::Tensor>()) {
        shape = &t->spec.shape;
    } else if (const auto* j = type.get_if<TType::Jagged>()) {
        shape = &j->spec.shape;
        tensor = false;
    } else {
        return Err(impossible_type("Inconsistent types! List literal found, but got literal " + node_text() +
                                   " of type " + typing::type_text(type)));
    }
    auto sizes = eval_shape_dimensions(source, *shape);
    if (!sizes.ok()) return Err(std::move(sizes).error());
    // Must come before front() below, which is undefined on an empty vector.
    if (sizes->empty()) {
        return Err(impossible_type(tensor ? "Empty tensor shape on tensor literal"
                                          : "Empty jagged array shape on tensor literal"));
    }
    // Only the first axis is compared with the element count. The inner sizes have been evaluated,
    // so their errors surface, but they are not compared here. A declared 3 with two elements is a
    // mismatch, while a first axis without a size accepts any count.
    if (const auto& first = sizes->front(); first && *first != count) {
        return Err(compiler_error(typing::TypeErrorMessage{typing::te::FirstDimensionMismatch{*first, count, loc}}));
    }
    return list_form(type);
}

// One axis means that the elements are plain values; more mean that each element is itself an
// array. Types other than tensor and jagged throw, so the evaluator runs check_list_literal first.
ListForm list_form(const TType& type) {
    if (const auto* t = type.get_if<TType::Tensor>()) {
        return t->spec.shape.size() > 1 ? ListForm::TensorOfRows : ListForm::TensorOfValues;
    }
    if (const auto* j = type.get_if<TType::Jagged>()) {
        return j->spec.shape.size() > 1 ? ListForm::JaggedOfRows : ListForm::JaggedOfValues;
    }
    throw InternalError("internal error: a list literal without an array type");
}

// Returns nothing when the element is acceptable, which the value forms grant to any element. An
// error value in a row's place reports its own error, so the cause is not hidden behind a failed
// conversion.
std::optional<CompilerError> check_list_row(ListForm form, const EvalValue& element) {
    const char* wanted = nullptr;
    switch (form) {
    case ListForm::TensorOfValues:
    case ListForm::JaggedOfValues:
        return std::nullopt;
    case ListForm::TensorOfRows:
        if (element.get_if<EvalValue::Tensor>()) return std::nullopt;
        wanted = "Tensor";
        break;
    case ListForm::JaggedOfRows:
        if (element.get_if<EvalValue::JaggedArray>()) return std::nullopt;
        wanted = "JaggedArray";
        break;
    }
    if (const auto* error = element.get_if<EvalValue::Error>()) return carried_error(*error);
    return could_not_convert(element.kind_name(), wanted);
}

// The row forms dereference get_if without a test, so each element must already have passed
// check_list_row for the same form.
EvalValue list_literal_value(ListForm form, std::vector<EvalValue> elements) {
    switch (form) {
    case ListForm::TensorOfValues:
        return EvalValue::Tensor{values_to_array(std::move(elements))};
    case ListForm::JaggedOfValues:
        return EvalValue::JaggedArray{values_to_jagged_array(std::move(elements))};
    case ListForm::TensorOfRows: {
        std::vector<ValueTensor> rows;
        rows.reserve(elements.size());
        for (EvalValue& e : elements) rows.push_back(std::move(e.get_if<EvalValue::Tensor>()->array));
        const uint64_t n = rows.size();
        auto shared = std::make_shared<const std::vector<ValueTensor>>(std::move(rows));
        model::DelayedArray<ValueTensor> outer(model::Shape{n}, model::make_producer<ValueTensor>([shared](model::Index i) {
                                                   if (i.empty() || i[0] >= shared->size()) {
                                                       throw InternalError("internal error: index out of bounds");
                                                   }
                                                   return (*shared)[i[0]];
                                               }));
        return EvalValue::Tensor{flatten_nested_array(std::move(outer))};
    }
    case ListForm::JaggedOfRows: {
        std::vector<ValueJagged> rows;
        rows.reserve(elements.size());
        for (EvalValue& e : elements) rows.push_back(std::move(e.get_if<EvalValue::JaggedArray>()->array));
        auto built = ValueJagged::from_rows(std::move(rows));
        // The function returns a value and not a Result, so a failure to join the rows becomes an
        // error value instead of failing the evaluation here.
        if (!built.ok()) return error_value(compiler_error(std::move(built).error()));
        return EvalValue::JaggedArray{std::move(built).value()};
    }
    }
    throw InternalError("internal error: unknown list form");
}

namespace detail {

using ir::IrNode;

// Entered again after each child: t.next counts those already evaluated, so three children take
// four entries, the last of which collects the operands in order. An empty tuple is done on the
// first.
Evaluator::Outcome Evaluator::tuple(Task& t, const IrNode& n) {
    auto children = m_module.children(ir::ChildRange{n.w1(), n.w2()});
    if (t.next < children.size()) return descend(children[t.next]);
    std::vector<EvalValue> items;
    items.reserve(children.size());
    for (size_t k = 0; k < children.size(); ++k) items.push_back(std::move(operand(t, k)));
    return done(EvalValue::Tuple{std::move(items)});
}

// The type's checks come first; then each element in turn, a row checked
// to be an array before the next element is evaluated.
Evaluator::Outcome Evaluator::list(const Task& t, const IrNode& n) {
    auto elements = m_module.children(ir::ChildRange{n.w2(), n.w3()});
    const TType& type = m_module.side_tables().list_types.get(n.w1());
    // True only on the first entry, so the type's dimensions are evaluated once. An empty literal
    // leaves this block without descending and is built straight away.
    if (t.next == 0 && evaluated(t) == 0) {
        auto form = check_list_literal(m_ctx->compiler, type, elements.size(),
                                       m_module.occurrences().span_of(t.occurrence), [&] { return node_text(t); });
        if (!form.ok()) return fail(std::move(form).error());
        if (!elements.empty()) return descend(elements[0]);
    }
    const ListForm form = list_form(type);
    if (t.next > 0) {
        // Looks at the newest element only, as earlier ones were checked on their own entries. The
        // last row is checked too, before the literal is built.
        if (auto bad = check_list_row(form, operand(t, t.next - 1))) return fail(std::move(*bad));
        if (t.next < elements.size()) return descend(elements[t.next]);
    }
    std::vector<EvalValue> values;
    values.reserve(elements.size());
    for (size_t k = 0; k < elements.size(); ++k) values.push_back(std::move(operand(t, k)));
    return done(list_literal_value(form, std::move(values)));
}

}  // namespace detail

}  // namespace tovelin::compiler
