// compiler/compile/assembly.cpp - problems into instances: objective, constraints, named functions, variables.
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/free_memory.h"
#include "common/interrupt.h"
#include "common/internal_error.h"
#include "common/visit.h"
#include "compiler/compile/compiler.h"
#include "compiler/compile/converted_hints.h"
#include "compiler/compile/engine_terms.h"
#include "compiler/compile/family_rows.h"
#include "compiler/compile/instance_bytes.h"
#include "compiler/eval/row_template.h"
#include "compiler/compile/value_source.h"
#include "compiler/eval/eval.h"
#include "compiler/eval/filter_index.h"
#include "compiler/eval/part_threads.h"
#include "compiler/ir/lower.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "model/containers/parameter_value.h"
#include "model/parameters/sameness.h"
#include "typing/typed.h"
#include "typing/type_error.h"
#include "vesk/to_v1.h"

namespace tovelin::compiler {

namespace {

using Frame = model::CompilerFrame;

CompilerError conversion_failure(const EvalValue& v, const char* to) {
    return compiler_error(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{v.kind_name(), to}});
}

CompilerError tensor_expected(const EvalValue& v) {
    return compiler_error(typing::TypeErrorMessage{
        typing::te::Impossible{"Inconsistent types! Expected a tensor, but got " + v.kind_name()}});
}

//! The elements of an evaluated tensor side with their row-major indices.
Result<ValueTensor, CompilerError> tensor_side(const Compiler& c, const TExprBox& expr) {
    auto value = lower_and_eval_expr(c.value_source(), *expr);
    if (!value.ok()) return Err(std::move(value).error());
    if (const auto* e = value->get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    const auto* t = value->get_if<EvalValue::Tensor>();
    if (!t) return Err(tensor_expected(*value));
    return t->array;
}

//! The elements of a stream side as function terms, drained in stream order.
Result<std::vector<FunctionTerm>, CompilerError> stream_side(const Compiler& c, const TExprBox& expr) {
    auto value = lower_and_eval_expr(c.value_source(), *expr);
    if (!value.ok()) return Err(std::move(value).error());
    auto plan = into_stream(std::move(value).value());
    if (!plan.ok()) return Err(std::move(plan).error());
    auto stream = build_value_stream(**plan);
    if (!stream.ok()) return Err(std::move(stream).error());
    return collect_function_terms(**stream);
}


}  // namespace

Result<std::vector<vesk::Constraint>, CompilerError> Compiler::eval_constraints(
    const ast::Located<model::Constraint>& located) {
    std::vector<vesk::Constraint> out;
    auto ids = eval_constraint_elements(located, [&](FamilyRow& row) {
        out.push_back(family_row_constraint(row, located.inner.name, located.inner.description));
    });
    if (!ids.ok()) return Err(std::move(ids).error());
    for (size_t k = 0; k < out.size(); ++k) {
        out[k].id = vesk::ConstraintID(ids->ids[k]);
        const auto indices = ids->indices_of(k);
        out[k].subscripts.assign(indices.begin(), indices.end());
    }
    return out;
}

namespace {

//! The rows of one model constraint as its elements give them: each row goes to
//! `take` at once (its terms lowered and released); the ids and integer
//! subscripts follow once the namespace has given them for the whole constraint.
struct ElementRows {
    ElementRows(absl::FunctionRef<void(FamilyRow&)> take, bool ids_known, uint64_t first_id)
        : take(take), ids_known(ids_known), first_id(first_id) {}

    //! Hands the row to `take` with the next id; its id stays known while
    //! every subscript so far was integers.
    void give(bool integer_subscript);
    //! The bound values of an integer subscript, kept as integers (also the
    //! subscript of the row's record), with their texts beyond ten of them.
    void integer_parameters(std::span<const uint64_t> index);
    //! The row of `lhs sense rhs` with the parameters in `bound`, given with
    //! an id not known in advance; false (the error in `failed`) when it
    //! cannot be built.
    bool add(FunctionTerm lhs, FunctionTerm rhs, ast::ConstraintSense sense);
    //! The row of `lhs sense rhs` for the integer subscript `index`, given
    //! and its subscript pushed; false (the error in `failed`) when it cannot
    //! be built.
    bool add_indexed(std::span<const uint64_t> index, FunctionTerm lhs, FunctionTerm rhs,
                     ast::ConstraintSense sense);
    //! The error that stopped `add` or `add_indexed`.
    CompilerError failure() { return std::move(*failed); }

    absl::FunctionRef<void(FamilyRow&)> take;
    FlatSubscripts subscripts;
    //! A family over a range or a product of ranges.
    std::optional<IntegerBox> box_domain;
    std::optional<CompilerError> failed;
    //! The element's row, and the values of its subscript that become the
    //! row's parameters; both are reused from element to element.
    FamilyRow row;
    std::vector<model::ParameterValue> bound;
    //! A name with no definitions yet takes the next ids in element order, and
    //! its integer subscripts stand for themselves: while the subscripts are
    //! integers, each row goes to `take` with its id and subscripts known.
    bool ids_known;
    const uint64_t first_id;
    uint64_t given = 0;
    //! A new name's family over distinct label subscripts, known before its
    //! rows: each row goes to `take` with its id and its subscript's
    //! integers, and no subscript is pushed.
    std::shared_ptr<const TextSubscripts> texts;
};

void ElementRows::give(bool integer_subscript) {
    if (texts) {
        const auto indices = texts->indices_of(given);
        row.id_known = true;
        row.integers.assign(indices.begin(), indices.end());
        row.id = first_id + given++;
        take(row);
        return;
    }
    ids_known = ids_known && integer_subscript;
    row.id_known = ids_known;
    row.id = first_id + given++;
    take(row);
}

void ElementRows::integer_parameters(std::span<const uint64_t> index) {
    if (index.size() > kMaxIntegerParameters) {
        bound.clear();
        for (uint64_t i : index) bound.push_back(model::ParameterValue{model::Number::integer(std::bit_cast<int64_t>(i))});
        set_family_row_parameters(bound, row);
    } else {
        row.integer_parameters = true;
        row.parameter_texts = {};
    }
    row.integers.resize(index.size());
    std::copy(index.begin(), index.end(), reinterpret_cast<uint64_t*>(row.integers.data()));
}

bool ElementRows::add(FunctionTerm lhs, FunctionTerm rhs, ast::ConstraintSense sense) {
    auto made = build_family_row(sense, std::move(lhs), std::move(rhs), bound, row);
    if (!made.ok()) {
        failed = std::move(made).error();
        return false;
    }
    give(false);
    return true;
}

bool ElementRows::add_indexed(std::span<const uint64_t> index, FunctionTerm lhs, FunctionTerm rhs,
                              ast::ConstraintSense sense) {
    bound.clear();
    auto made = build_family_row(sense, std::move(lhs), std::move(rhs), bound, row);
    if (!made.ok()) {
        failed = std::move(made).error();
        return false;
    }
    integer_parameters(index);
    give(true);
    subscripts.push_integers(index);
    return true;
}

//! A scalar comparison: one row. Sides that run in register form (sums over
//! collections or whole arrays) go straight into the row as the normal form's
//! difference; otherwise both sides are terms.
Result<void, CompilerError> scalar_rows(const Compiler& compiler, const model::SimpleComparison& simple,
                                        ElementRows& rows) {
    const ast::ConstraintSense sense = simple.sense.inner;
    LinearRow left, right;
    bool left_number = false, right_number = false;
    auto l = eval_function_into(compiler, simple.left, left, left_number);
    if (!l.ok()) return Err(std::move(l).error());
    auto r = eval_function_into(compiler, simple.right, right, right_number);
    if (!r.ok()) return Err(std::move(r).error());
    const bool greater = sense == ast::ConstraintSense::GreaterThanEq;
    LinearRow& a = greater ? right : left;
    bool flat = !*l && !*r && !(left_number && right_number);
    if (flat) {
        a.combine(greater ? left : right, true);
        // A difference that overflowed is refused by the terms' lowering.
        flat = LinearRowLowering::finite(a);
    }
    if (flat) {
        FamilyRow& row = rows.row;
        row.linear.swap(a);
        row.is_linear = true;
        row.equality = sense == ast::ConstraintSense::Equal ? vesk::Equality::EqualToZero
                                                            : vesk::Equality::LessThanOrEqualToZero;
        rows.integer_parameters({});
        rows.give(true);
        rows.subscripts.push_integers({});
        return {};
    }
    if (!*l) {
        auto term = eval_as_function(compiler, simple.left);
        if (!term.ok()) return Err(std::move(term).error());
        l = std::optional<FunctionTerm>(std::move(term).value());
    }
    if (!*r) {
        auto term = eval_as_function(compiler, simple.right);
        if (!term.ok()) return Err(std::move(term).error());
        r = std::optional<FunctionTerm>(std::move(term).value());
    }
    if (!rows.add_indexed({}, std::move(**l), std::move(**r), sense)) return Err(rows.failure());
    return {};
}

//! A stream against a scalar: one row per element of the stream, subscripted
//! by its position.
Result<void, CompilerError> stream_rows(const Compiler& compiler, const model::SimpleComparison& simple,
                                        bool stream_left, ElementRows& rows) {
    const ast::ConstraintSense sense = simple.sense.inner;
    std::optional<FunctionTerm> scalar;
    if (!stream_left) {
        auto l = eval_as_function(compiler, simple.left);
        if (!l.ok()) return Err(std::move(l).error());
        scalar = std::move(l).value();
    }
    auto terms = stream_side(compiler, stream_left ? simple.left : simple.right);
    if (!terms.ok()) return Err(std::move(terms).error());
    if (stream_left) {
        auto r = eval_as_function(compiler, simple.right);
        if (!r.ok()) return Err(std::move(r).error());
        scalar = std::move(r).value();
    }
    for (size_t k = 0; k < terms->size(); ++k) {
        const uint64_t s[1] = {k};
        FunctionTerm element = std::move((*terms)[k]);
        const bool added = stream_left ? rows.add_indexed(s, std::move(element), *scalar, sense)
                                       : rows.add_indexed(s, *scalar, std::move(element), sense);
        if (!added) return Err(rows.failure());
    }
    return {};
}

//! Tensors of one shape, or a tensor against a scalar: one row per element,
//! in row-major order, subscripted by its index.
Result<void, CompilerError> tensor_rows(const Compiler& compiler, const model::SimpleComparison& simple,
                                        bool tensor_left, bool tensor_right, ElementRows& rows) {
    const ast::ConstraintSense sense = simple.sense.inner;
    std::optional<ValueTensor> left, right;
    std::optional<FunctionTerm> left_scalar, right_scalar;
    if (tensor_left) {
        auto t = tensor_side(compiler, simple.left);
        if (!t.ok()) return Err(std::move(t).error());
        left = std::move(t).value();
    } else {
        auto l = eval_as_function(compiler, simple.left);
        if (!l.ok()) return Err(std::move(l).error());
        left_scalar = std::move(l).value();
    }
    if (tensor_right) {
        auto t = tensor_side(compiler, simple.right);
        if (!t.ok()) return Err(std::move(t).error());
        right = std::move(t).value();
    } else {
        auto r = eval_as_function(compiler, simple.right);
        if (!r.ok()) return Err(std::move(r).error());
        right_scalar = std::move(r).value();
    }
    if (left && right && left->shape() != right->shape()) {
        return Err(compiler_error(model::DelayedArrayError{model::DelayedArrayError::ShapeMismatch{
            std::vector<uint64_t>(left->shape().begin(), left->shape().end()),
            std::vector<uint64_t>(right->shape().begin(), right->shape().end())}}));
    }
    const ValueTensor& walked = left ? *left : *right;
    const uint64_t n = model::element_count(walked.shape());
    if (n == 0) return {};
    model::IndexBuf index(walked.rank(), 0);
    do {
        auto side = [&](const std::optional<ValueTensor>& t,
                        const std::optional<FunctionTerm>& scalar) -> Result<FunctionTerm, CompilerError> {
            if (t) return into_function_term(t->produce(index));
            return *scalar;
        };
        auto l = side(left, left_scalar);
        if (!l.ok()) return Err(std::move(l).error());
        auto r = side(right, right_scalar);
        if (!r.ok()) return Err(std::move(r).error());
        if (!rows.add_indexed(index, std::move(l).value(), std::move(r).value(), sense)) return Err(rows.failure());
    } while (model::next_row_major(index, walked.shape()));
    return {};
}

//! The rows of a single comparison, by the shape of its sides.
Result<void, CompilerError> simple_rows(const Compiler& compiler, const model::SimpleComparison& simple,
                                        ElementRows& rows) {
    using S = model::ComparisonShape;
    using R = Result<void, CompilerError>;
    return std::visit(
        Overloaded{
            []<typename K>(const K&) -> R
                requires OneOf<K, S::ScalarVsTotalDict, S::TotalDictVsScalar, S::ScalarVsPartialDict,
                               S::PartialDictVsScalar, S::SameTotalDict>
            {
                return Err(
                    compiler_error(ce::Impossible{"Dictionary constraints are not yet supported in VESK compiler"}));
            },
            [&](const S::Scalar&) -> R { return scalar_rows(compiler, simple, rows); },
            [&](const S::StreamVsScalar&) -> R { return stream_rows(compiler, simple, true, rows); },
            [&](const S::ScalarVsStream&) -> R { return stream_rows(compiler, simple, false, rows); },
            [&](const S::ScalarVsTensorLike&) -> R { return tensor_rows(compiler, simple, false, true, rows); },
            [&](const S::TensorLikeVsScalar&) -> R { return tensor_rows(compiler, simple, true, false, rows); },
            [&](const S::SameTensorLike&) -> R { return tensor_rows(compiler, simple, true, true, rows); },
        },
        simple.shape.shape);
}

//! The body of a family, made into the rows of its elements. The body is
//! flattened once, on the first element, so that an empty domain reads no
//! data; an element the template cannot take is evaluated through the lambda.
class FamilyBody {
public:
    FamilyBody(const EvalValue::Lam& lam, ast::ConstraintSense sense, bool counted, ElementRows& rows)
        : m_lam(lam), m_sense(sense), m_counted(counted), m_rows(rows), m_template_tried(!row_templates_enabled()) {}

    void compile_template();
    //! The row of one element as the stream gives it; false (the error in
    //! the rows' `failed`) when it cannot be made.
    bool add_element(EvalValue element);

    //! The row of the element at `position` of `source`, which the template
    //! has taken (take_elements): bound from its parts, with its subscript
    //! made from them, as add_element makes the row of the element itself.
    bool add_parts(const SourceElements& source, uint32_t position);

    std::optional<RowTemplate>& body_template() { return m_template; }
    //! Room for the integers of an element of `rank` components.
    void reserve_integers(size_t rank) { m_integers.resize(rank); }

private:
    //! An element of integers (one, or a flat tuple of them), the common case,
    //! is its own subscript: no subscript items are built for it.
    bool integer_element(const EvalValue& e);

    const EvalValue::Lam& m_lam;
    const ast::ConstraintSense m_sense;
    //! Over a box the subscripts are the box's elements in order, defined
    //! together at the end rather than pushed one by one.
    const bool m_counted;
    ElementRows& m_rows;
    std::optional<RowTemplate> m_template;
    bool m_template_tried;
    std::vector<uint64_t> m_integers;
    //! The parameter texts of an element bound from its parts, reused from
    //! row to row: its integers' decimal texts, and the JSON text of each
    //! label, by the label's id, once a row has bound it.
    std::vector<std::string_view> m_part_texts;
    std::vector<std::string> m_integer_texts;
    std::vector<std::optional<std::string>> m_label_json;
};

void FamilyBody::compile_template() {
    if (m_template_tried) return;
    m_template = RowTemplate::compile(m_lam.lambda);
    m_template_tried = true;
}

bool FamilyBody::integer_element(const EvalValue& e) {
    m_integers.clear();
    auto one = [&](const EvalValue& v) {
        const auto* n = v.get_if<EvalValue::Constant>();
        if (n == nullptr || !n->value.is_integer()) return false;
        m_integers.push_back(std::bit_cast<uint64_t>(n->value.as_integer()));
        return true;
    };
    if (const auto* t = e.get_if<EvalValue::Tuple>()) return std::all_of(t->items.begin(), t->items.end(), one);
    return one(e);
}

bool FamilyBody::add_element(EvalValue element) {
    ElementRows& rows = m_rows;
    if (const auto* err = element.get_if<EvalValue::Error>()) {
        rows.failed = CompilerError(*err->error);
        return false;
    }
    const bool plain = integer_element(element);
    std::optional<SubscriptItem> item;
    if (!plain) {
        item = subscript_item(element);
        if (!item) {
            rows.failed = conversion_failure(element, "SubscriptItem");
            return false;
        }
    }
    compile_template();
    // A row the template lowers in register form needs no comparison value.
    const bool lowered = m_template && m_template->run_row(element, m_sense, rows.row);
    std::optional<FunctionTerm> l, r;
    if (!lowered) {
        std::optional<EvalValue> templated;
        if (m_template) templated = m_template->run(element);
        EvalValue comparison = templated ? std::move(*templated) : m_lam.lambda.fn->call(std::move(element));
        auto cmp = into_comparison(std::move(comparison));
        if (!cmp.ok()) {
            rows.failed = std::move(cmp).error();
            return false;
        }
        auto lt = into_function_term(*cmp->lhs);
        if (!lt.ok()) {
            rows.failed = std::move(lt).error();
            return false;
        }
        auto rt = into_function_term(*cmp->rhs);
        if (!rt.ok()) {
            rows.failed = std::move(rt).error();
            return false;
        }
        l = std::move(lt).value();
        r = std::move(rt).value();
    }
    rows.bound.clear();
    std::span<const SubscriptItem> s;
    if (!plain) {
        s = std::span<const SubscriptItem>(&*item, 1);
        if (const auto* t = std::get_if<SubscriptItem::Tuple>(&item->item)) s = t->items;
        for (const SubscriptItem& i : s) rows.bound.push_back(i.static_value());
    }
    if (plain) {
        if (!lowered) {
            auto made = build_family_row(m_sense, std::move(*l), std::move(*r), rows.bound, rows.row);
            if (!made.ok()) {
                rows.failed = std::move(made).error();
                return false;
            }
        }
        rows.integer_parameters(m_integers);
        rows.give(true);
        if (!m_counted) rows.subscripts.push_integers(m_integers);
        return true;
    }
    if (lowered) {
        set_family_row_parameters(rows.bound, rows.row);
        rows.give(false);
    } else if (!rows.add(std::move(*l), std::move(*r), m_sense)) {
        return false;
    }
    if (!rows.texts) rows.subscripts.push(s);
    return true;
}

bool FamilyBody::add_parts(const SourceElements& source, uint32_t position) {
    ElementRows& rows = m_rows;
    if (!m_template->run_row_at(position, m_sense, rows.row)) return add_element(m_template->element_at(position));
    const IndexKey* parts = source.parts.data() + static_cast<size_t>(position) * source.arity;
    const bool plain = std::none_of(parts, parts + source.arity, [](const IndexKey& p) { return p.label; });
    if (plain) {
        m_integers.clear();
        for (uint32_t i = 0; i < source.arity; ++i) m_integers.push_back(std::bit_cast<uint64_t>(parts[i].value));
        rows.integer_parameters(m_integers);
        rows.give(true);
        if (!m_counted) rows.subscripts.push_integers(m_integers);
        return true;
    }
    // A label's parameter text is written once per family, when a row first binds it.
    m_part_texts.resize(source.arity);
    m_integer_texts.resize(source.arity);
    for (uint32_t i = 0; i < source.arity; ++i) {
        if (!parts[i].label) {
            m_integer_texts[i] = std::to_string(parts[i].value);
            continue;
        }
        const auto id = static_cast<size_t>(parts[i].value);
        if (id >= m_label_json.size()) m_label_json.resize(id + 1);
        std::optional<std::string>& json = m_label_json[id];
        if (!json) {
            json.emplace();
            model::append_json_string(m_template->label_text(parts[i].value), *json);
        }
    }
    // Viewed once every text is in place (a growing table moves its texts).
    for (uint32_t i = 0; i < source.arity; ++i) {
        m_part_texts[i] = parts[i].label ? std::string_view(*m_label_json[static_cast<size_t>(parts[i].value)])
                                         : std::string_view(m_integer_texts[i]);
    }
    set_family_row_parameter_texts(m_part_texts, rows.row);
    rows.give(false);
    if (!rows.texts) rows.subscripts.push_parts(parts, source.arity, m_template->label_table());
    return true;
}

//! A family over a range or a product of ranges: its elements are counted
//! out in row-major order, as the stream gives them, and a row the template
//! lowers from the integers themselves needs no element value.
Result<void, CompilerError> box_rows(FamilyBody& body, const IntegerBox& box, const model::Constraint& c,
                                     ast::ConstraintSense sense, ElementRows& rows, FamilyRowSink* parts) {
    const size_t rank = box.start.size();
    std::vector<uint64_t> at(rank, 0);
    body.reserve_integers(rank);
    const uint64_t count = box.count();
    std::vector<int64_t> element(rank);
    if (count > 0) body.compile_template();
    std::optional<RowTemplate>& body_template = body.body_template();
    // Whole records of a long family are written in parts on several
    // threads, up to the first element they leave, which the loop
    // below takes on this thread; after it the rest may run in parts
    // again, though not before `min_rows` elements when the parts
    // stopped at once.
    const bool partable = parts != nullptr && rows.ids_known && body_template && rank <= kMaxIntegerParameters &&
                          family_part_threads() > 1 && body_template->runs_on_any_thread() &&
                          body_template->binds_integers(box.tuple);
    const uint64_t min_rows = family_part_settings().min_rows;
    uint64_t e = 0;
    uint64_t retry_at = partable ? 0 : count;
    while (e < count) {
        if (e >= retry_at) {
            // One row per element: element k's row takes the id first_id + k.
            TOVELIN_ASSERT(rows.given == e, "a family over a box gives one row per element");
            const uint64_t done = run_family_parts(*body_template, box, e, rows.first_id, sense, c.name,
                                                   c.description, *parts, family_part_threads());
            rows.given += done;
            retry_at = e + done + (done == 0 ? min_rows : 1);
            if (done > 0) {
                e += done;
                if (e == count) break;
                box.element(e, element);
                for (size_t i = 0; i < rank; ++i) at[i] = std::bit_cast<uint64_t>(element[i]) - box.start[i];
            }
        }
        poll_interrupt();
        for (size_t i = 0; i < rank; ++i) element[i] = std::bit_cast<int64_t>(box.start[i] + at[i]);
        if (body_template && body_template->binds_integers(box.tuple) &&
            body_template->run_row(element, box.tuple, sense, rows.row)) {
            rows.integer_parameters(std::span<const uint64_t>(reinterpret_cast<const uint64_t*>(element.data()), rank));
            rows.give(true);
        } else if (!body.add_element(box.value(element))) {
            return Err(rows.failure());
        }
        ++e;
        for (size_t i = rank; i-- > 0;) {
            if (++at[i] < box.extent[i]) break;
            at[i] = 0;
        }
    }
    return {};
}

//! The rows of a family: its domain and body evaluated, then one row per
//! element of the domain.
Result<void, CompilerError> family_rows(const Compiler& compiler, const model::Constraint& c,
                                        const model::ComparisonFamily& family, ElementRows& rows,
                                        FamilyRowSink* parts) {
    // As lower_and_eval_expr evaluates it, keeping the context: a domain that
    // is a free variable may be read from the elements the compile read of it.
    const ir::LoweredModule lowered = ir::lower_into_module(*family.domain);
    const EvalContextPtr domain_context = make_eval_context(compiler.value_source(), lowered.module);
    std::optional<EvalValue> domain_value;
    std::optional<ValueStreamPtr> stream;
    auto evaluate_domain = [&]() -> Result<void, CompilerError> {
        auto domain = eval_ir_node(domain_context, lowered.root.node, lowered.root.occurrence, nullptr);
        if (!domain.ok()) return Err(std::move(domain).error());
        domain_value = *domain;
        auto plan = into_stream(std::move(domain).value());
        if (!plan.ok()) return Err(std::move(plan).error());
        auto built = build_value_stream(**plan);
        if (!built.ok()) return Err(std::move(built).error());
        rows.box_domain = integer_box(**plan);
        stream = std::move(built).value();
        return {};
    };
    // The labels of a category label that is defined: the rows bound from
    // their parts read them from the compile's table of them, so their
    // values (which cannot fail to be made) are made only for the element road.
    const ir::IrNode& domain_node = lowered.module->node(lowered.root.node);
    const bool defined_labels = domain_node.kind == ir::IrNodeKind::IterCategoryLabels &&
                                domain_context->compiler->category_label(Symbol::from_id(domain_node.w1())).ok();
    if (!defined_labels) TOVELIN_TRY(evaluate_domain());
    const ast::ConstraintSense sense = model::family_sense(family.body).inner;
    auto evaluated = lower_and_eval_expr(compiler.value_source(), *family.body);
    if (!evaluated.ok()) return Err(std::move(evaluated).error());
    if (const auto* e = evaluated->get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    const auto* lam = evaluated->get_if<EvalValue::Lam>();
    if (!lam) return Err(conversion_failure(*evaluated, "Lam"));
    FamilyBody body(*lam, sense, rows.box_domain.has_value(), rows);
    if (rows.box_domain) return box_rows(body, *rows.box_domain, c, sense, rows, parts);
    if (row_templates_enabled()) {
        // A domain of integers and labels (a category label, an edge list):
        // each row bound from its element's parts.
        const std::shared_ptr<const SourceElements> source =
            domain_source_elements(domain_context, lowered.root.node, lowered.root.occurrence,
                                   domain_value ? &*domain_value : nullptr);
        if (source != nullptr && source->count > 0) {
            body.compile_template();
            std::optional<RowTemplate>& body_template = body.body_template();
            if (body_template && body_template->binds_parts(*source) &&
                &body_template->label_table() == &domain_context->filter_indices->shared()) {
                body_template->take_elements(source);
                // A new name's distinct label subscripts are numbered before
                // the rows, which then go whole with their ids.
                if (rows.ids_known) {
                    // The compile's label table gives each text one id.
                    const SharedIndexes& labels = body_template->label_table();
                    rows.texts = TextSubscripts::of_parts(source->parts.data(), source->count, source->arity,
                                                          [&](int64_t id) -> const std::string& { return labels.label_text(id); },
                                                          /*ids_name_texts=*/true);
                } else {
                    // A domain of single labels has a text per element, a label met again shares it.
                    rows.subscripts.reserve(source->count, source->arity,
                                            source->labels && source->arity == 1 ? source->count : 0);
                }
                // Whole records of a long family are written in parts on
                // several threads, up to the first element they leave, from
                // which on this thread takes the rows: rows of two variables
                // each by their own road, other bodies through copies of the
                // template.
                uint32_t begin = 0;
                if (rows.texts && parts != nullptr && family_part_threads() > 1) {
                    uint64_t done = run_pair_parts(*body_template, *source, *rows.texts, rows.first_id, sense, c.name,
                                                   c.description, *parts, family_part_threads());
                    if (done == 0) {
                        done = run_element_family_parts(*body_template, *source, *rows.texts, rows.first_id, sense,
                                                        c.name, c.description, *parts, family_part_threads());
                    }
                    rows.given += done;
                    begin = static_cast<uint32_t>(done);
                }
                for (uint32_t position = begin; position < source->count; ++position) {
                    poll_interrupt();
                    if (!body.add_parts(*source, position)) return Err(rows.failure());
                }
                return {};
            }
        }
    }
    if (!stream) TOVELIN_TRY(evaluate_domain());
    while (auto element = (*stream)->next()) {
        if (!body.add_element(std::move(*element))) return Err(rows.failure());
    }
    return {};
}

//! The subscripts of the rows defined in the constraint namespace, and the
//! ids they got in element order.
Result<DefinedConstraints, CompilerError> define_elements(ConstraintNamespace& constraints, const model::Constraint& c,
                                                          ElementRows& rows, FamilyRowSink* parts) {
    auto origin = std::make_shared<const ConstraintOrigin>(
        ConstraintOrigin{ConstraintOrigin::Model{std::make_shared<const model::Constraint>(c)}});
    if (const std::optional<IntegerBox>& box = rows.box_domain) {
        // A new name over a box keeps its definitions as the box; its ids are
        // the next ones and its subscripts the elements.
        const size_t rank = box->start.size();
        std::vector<int64_t> low(rank);
        for (size_t i = 0; i < rank; ++i) low[i] = std::bit_cast<int64_t>(box->start[i]);
        const uint64_t count = box->count();
        if (rows.ids_known && count > 0) {
            if (auto first = constraints.define_box(c.name, low, box->extent, origin)) {
                TOVELIN_ASSERT(*first == rows.first_id, "a box of constraints got other ids than its rows");
                DefinedConstraints out;
                out.arity = rank;
                if (parts == nullptr || parts->ids_wanted) {
                    out.ids.resize(count);
                    out.component_indices.resize(count * rank);
                    for (uint64_t k = 0; k < count; ++k) {
                        out.ids[k] = rows.first_id + k;
                        box->element(k, std::span<int64_t>(out.component_indices.data() + k * rank, rank));
                    }
                }
                return out;
            }
        }
        std::vector<int64_t> element(rank);
        for (uint64_t k = 0; k < count; ++k) {
            box->element(k, element);
            rows.subscripts.push_integers(
                std::span<const uint64_t>(reinterpret_cast<const uint64_t*>(element.data()), rank));
        }
    }
    if (rows.texts) {
        const TextSubscripts& texts = *rows.texts;
        const std::optional<uint64_t> first = constraints.define_texts(c.name, rows.texts, origin);
        TOVELIN_ASSERT(first && *first == rows.first_id && rows.given == texts.size(),
                       "a family over label subscripts got other ids than its rows");
        DefinedConstraints out;
        out.arity = texts.arity();
        if (parts == nullptr || parts->ids_wanted) {
            out.ids.resize(texts.size());
            for (size_t k = 0; k < texts.size(); ++k) out.ids[k] = rows.first_id + k;
            out.component_indices = texts.indices();
        }
        return out;
    }
    auto ids = constraints.define(c.name, rows.subscripts, std::move(origin));
    if (!ids.ok()) return Err(compiler_error(std::move(ids).error()));
    return std::move(ids).value();
}

}  // namespace

Result<DefinedConstraints, CompilerError> Compiler::eval_constraint_elements(
    const ast::Located<model::Constraint>& located, absl::FunctionRef<void(FamilyRow&)> take, FamilyRowSink* parts) {
    const model::Constraint& c = located.inner;
    ElementRows rows(take, m_constraints.is_undefined(c.name), m_constraints.next_id());
    auto made = c.simple() ? simple_rows(*this, *c.simple(), rows) : family_rows(*this, c, *c.family(), rows, parts);
    if (!made.ok()) return Err(std::move(made).error());
    return define_elements(m_constraints, c, rows, parts);
}

namespace {

//! The records of one saved named expression, element by element.
Result<std::vector<NamedFunctionNamespace::Record>, CompilerError> named_records(const TType& type, EvalValue value) {
    std::vector<NamedFunctionNamespace::Record> out;
    auto scalar_record = [&](EvalValue v, std::vector<int64_t> subscripts, KeyTuple keys) -> std::optional<CompilerError> {
        auto term = into_function_term(std::move(v));
        if (!term.ok()) return std::move(term).error();
        auto f = term->to_vesk_function();
        if (!f.ok()) return compiler_error(std::move(f).error());
        out.push_back(NamedFunctionNamespace::Record{std::move(f).value(), std::move(subscripts), std::move(keys)});
        return std::nullopt;
    };
    if (std::holds_alternative<TType::Scalar>(type.node())) {
        if (auto e = scalar_record(std::move(value), {}, {})) return Err(std::move(*e));
        return out;
    }
    if (const auto* t = value.get_if<EvalValue::Tensor>()) {
        const auto& a = t->array;
        if (a.rank() == 0) {
            auto element = into_scalar(a);
            if (!element) throw InternalError("0-dim tensor must have scalar");
            if (auto e = scalar_record(std::move(*element), {}, {})) return Err(std::move(*e));
            return out;
        }
        if (model::element_count(a.shape()) == 0) return out;
        model::IndexBuf index(a.rank(), 0);
        do {
            std::vector<int64_t> subscripts(index.begin(), index.end());
            KeyTuple keys(subscripts.begin(), subscripts.end());
            if (auto e = scalar_record(a.produce(index), std::move(subscripts), std::move(keys))) return Err(std::move(*e));
        } while (model::next_row_major(index, a.shape()));
        return out;
    }
    if (const auto* d = value.get_if<EvalValue::Dict>()) {
        for (uint64_t p = 0; p < d->dict.size(); ++p) {
            model::IndexBuf index{p};
            DictKey key = d->dict.keys().produce(index);
            if (auto e = scalar_record(d->dict.get(key), {static_cast<int64_t>(p)}, key)) return Err(std::move(*e));
        }
        return out;
    }
    if (const auto* e = value.get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    throw InternalError("internal error: entered unreachable code: type checked as Tensor but evaluated to non-Tensor value");
}

}  // namespace

Result<std::optional<FunctionTerm>, CompilerError> Compiler::objective_into(const model::Problem& problem, LinearRow& row) {
    bool number = false;
    auto term = eval_function_into(*this, problem.objective, row, number);
    if (!term.ok()) {
        CompilerError e = std::move(term).error();
        e.push_frame(Frame{Frame::EvalObjective{problem.objective}});
        return Err(std::move(e));
    }
    return std::move(term).value();
}

Result<vesk::Function, CompilerError> Compiler::eval_objective(const model::Problem& problem) {
    LinearRow row;
    auto term = objective_into(problem, row);
    if (!term.ok()) return Err(std::move(term).error());
    if (!*term) return row.to_function();
    auto objective = (*term)->to_vesk_function();
    if (!objective.ok()) return Err(compiler_error(std::move(objective).error()));
    return std::move(objective).value();
}

Result<void, CompilerError> Compiler::save_named_expressions(const model::Problem& problem) {
    // Saved named expressions, in the order of their interned names.
    std::vector<std::pair<Symbol, const model::NamedExpr*>> saved;
    for (const auto& [name, e] : problem.ns.named_exprs) {
        if (e.inner.save_in_vesk) saved.emplace_back(name, &e.inner);
    }
    std::sort(saved.begin(), saved.end(), [](const auto& a, const auto& b) { return a.first.id() < b.first.id(); });
    for (const auto& [name, e] : saved) {
        const TType& type = typing::type_annotation(e->definition);
        const bool storable = std::holds_alternative<TType::Scalar>(type.node()) ||
                              std::holds_alternative<TType::Tensor>(type.node()) ||
                              std::holds_alternative<TType::TotalDict>(type.node());
        if (!storable) {
            throw InternalError("internal error: entered unreachable code: Non-storable named expression `" +
                                std::string(name.str()) + "' with type `" + typing::type_text(type) +
                                "' should have been rejected at declaration time");
        }
        auto source = std::static_pointer_cast<const CompilerValueSource>(value_source());
        auto value = source->named_expr_value(name);
        if (!value) throw InternalError("named expr must be evaluable since it's in the namespace");
        if (!value->ok()) return Err(std::move(*value).error());
        auto records = named_records(type, std::move(*value).value());
        if (!records.ok()) return Err(std::move(records).error());
        state_mut().named_functions.set_entry(std::string(name.str()), std::move(records).value(), e->description);
    }
    return {};
}

namespace {

vesk::Sense instance_sense(const model::Problem& problem) {
    return problem.sense == model::ProblemSense::Maximize ? vesk::Sense::Maximize : vesk::Sense::Minimize;
}

std::optional<vesk::v1::InstanceDescription> instance_description(const model::Problem& problem) {
    if (!problem.description) return std::nullopt;
    vesk::v1::InstanceDescription d;
    d.description = *problem.description;
    return d;
}

// The first name, in text order, of a declaration in `given` that `compiled`
// lacks or declares otherwise, and whether `compiled` has that name at all.
template <typename Table, typename Same>
std::optional<std::pair<Symbol, bool>> first_foreign(const Table& compiled, const Table& given, Same same) {
    std::optional<std::pair<Symbol, bool>> first;
    for (const auto& [name, declared] : given) {
        auto it = compiled.find(name);
        const bool known = it != compiled.end();
        if (known && same(declared.inner, it->second.inner)) continue;
        if (!first || name.str() < first->first.str()) first.emplace(name, known);
    }
    return first;
}

//! A compiler built for one problem may compile another that declares its decision
//! variables, placeholders and named expressions alike: ids, bounds and fixed values
//! come from the compiler's own declarations, placeholder values from its instance
//! data and named-expression values from its own definitions, so a declaration it
//! lacks or makes otherwise is refused (decision variables first, then placeholders,
//! then named expressions; within each the first such name in text order).
std::optional<CompilerError> foreign_declaration(const model::Namespace& compiled, const model::Problem& problem) {
    if (auto v = first_foreign(compiled.decision_vars, problem.ns.decision_vars, model::same_decision_var)) {
        const auto& [name, known] = *v;
        if (!known) return compiler_error(DVarNamespaceError(DVarNamespaceError::UnknownName{std::string(name.str())}));
        return compiler_error(DVarNamespaceError(DVarNamespaceError::InvalidDecisionVar{
            name, {}, "the problem declares it otherwise than the problem this compiler was built from"}));
    }
    if (auto p = first_foreign(compiled.placeholders, problem.ns.placeholders, model::same_placeholder)) {
        return compiler_error(ce::ForeignDeclaration{model::DeclarationKind::Placeholder, p->first, p->second});
    }
    if (auto e = first_foreign(compiled.named_exprs, problem.ns.named_exprs, model::same_named_expr)) {
        return compiler_error(ce::ForeignDeclaration{model::DeclarationKind::NamedExpr, e->first, e->second});
    }
    return std::nullopt;
}

//! The ids of a compile's constraints, as runs [begin, end): a family
//! whose rows are written whole adds one run, not an id per row.
class ConstraintIdRuns {
public:
    void add(uint64_t begin, uint64_t end) {
        if (begin >= end) return;
        if (!m_runs.empty() && m_runs.back().second == begin) {
            m_runs.back().second = end;
            return;
        }
        m_runs.emplace_back(begin, end);
    }
    //! Orders the runs and joins those that meet, for `contains`.
    void close() {
        if (!std::is_sorted(m_runs.begin(), m_runs.end())) std::sort(m_runs.begin(), m_runs.end());
        size_t kept = 0;
        for (const auto& run : m_runs) {
            if (kept > 0 && run.first <= m_runs[kept - 1].second) {
                m_runs[kept - 1].second = std::max(m_runs[kept - 1].second, run.second);
            } else {
                m_runs[kept++] = run;
            }
        }
        m_runs.resize(kept);
    }
    //! Whether a run holds `id` (once closed).
    bool contains(uint64_t id) const {
        auto after = std::upper_bound(m_runs.begin(), m_runs.end(), id,
                                      [](uint64_t v, const std::pair<uint64_t, uint64_t>& run) { return v < run.first; });
        return after != m_runs.begin() && id < std::prev(after)->second;
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> m_runs;
};

//! Whether every hint names only constraints among `constraint_ids` and
//! variables whose mark has `exported`: what the instance's checks of hints
//! ask (an instance built here has no removed constraints).
bool hints_name_known_ids(const vesk::ConstraintHints& hints, const ConstraintIdRuns& constraint_ids,
                          const std::vector<uint8_t>& marks, uint8_t exported) {
    auto constraint = [&](vesk::ConstraintID id) { return constraint_ids.contains(id.value); };
    auto variables = [&](const auto& ids) {
        return std::all_of(ids.begin(), ids.end(), [&](vesk::VariableID id) {
            return id.value < marks.size() && (marks[id.value] & exported) != 0;
        });
    };
    for (const vesk::OneHot& h : hints.one_hot_constraints) {
        if (!constraint(h.constraint_id) || !variables(h.decision_variables)) return false;
    }
    for (const vesk::Sos1& h : hints.sos1_constraints) {
        if (!constraint(h.binary_constraint_id) || !variables(h.decision_variables) ||
            !std::all_of(h.big_m_constraint_ids.begin(), h.big_m_constraint_ids.end(), constraint)) {
            return false;
        }
    }
    return true;
}

//! Sets `bit` in the marks of the variables of a row's terms (`unknown` for
//! an id past the marks); a long row in parts on up to four threads (its
//! terms are distinct variables, so no two parts mark one id).
void mark_in_parts(std::span<const LinearRow::Term> terms, std::vector<uint8_t>& marks, uint8_t bit, bool& unknown) {
    constexpr size_t kMarkPart = size_t{1} << 16;
    const size_t parts = (terms.size() + kMarkPart - 1) / kMarkPart;
    std::atomic<bool> past{false};
    auto part_end = [&](size_t p) { return std::min(terms.size(), (p + 1) * kMarkPart); };
    run_parts(
        parts, parts > 4 ? family_part_threads() : 1,
        [&](size_t p) {
            const size_t end = part_end(p);
            bool outside = false;
            for (size_t k = p * kMarkPart; k < end; ++k) {
                const vesk::LinearKey& key = terms[k].first;
                if (key.is_constant()) continue;
                if (key.id.value < marks.size()) {
                    marks[key.id.value] |= bit;
                } else {
                    outside = true;
                }
            }
            if (outside) past.store(true, std::memory_order_relaxed);
        },
        [&](size_t p) { return part_end(p) - p * kMarkPart; });
    if (past.load()) unknown = true;
}

//! Detection's step, taken where its hints are needed rather than where it
//! stands (after the constraints, before the named expressions): `later`,
//! the steps in between, runs first. None of them reads what converting the
//! hints does (the conversion changes no state of the compiler but the
//! named expressions' values, which are the same whichever evaluation asks
//! first), nor changes what the conversion reads (the model, the data, the
//! variables and the constraints' ids). A failure of `later` waits for the
//! step, whose own failure wins, as it would have come first; an interrupt
//! stops at once, and dropping the search stops it too.
Result<std::optional<ConvertedHints>, CompilerError> hints_after(
    HintSearch* search, Compiler& compiler, absl::FunctionRef<Result<void, CompilerError>()> later) {
    if (search == nullptr) {
        auto done = later();
        if (!done.ok()) return Err(std::move(done).error());
        return std::optional<ConvertedHints>();
    }
    std::optional<Result<void, CompilerError>> done;
    std::exception_ptr thrown;
    try {
        done.emplace(later());
    } catch (const Interrupted&) {
        throw;
    } catch (const abi::__forced_unwind&) {
        // The thread is being ended (the interpreter exits): dropping the search stops it.
        throw;
    } catch (...) {
        thrown = std::current_exception();
    }
    auto found = search->finish(compiler);
    if (!found.ok()) return Err(std::move(found).error());
    if (thrown) std::rethrow_exception(thrown);
    if (!done->ok()) return Err(std::move(*done).error());
    return std::optional<ConvertedHints>(std::move(found).value());
}

}  // namespace

Result<vesk::Instance, CompilerError> Compiler::eval_problem(const model::Problem& problem, ast::SourceSpan loc,
                                                             bool prune_unused_dec_vars,
                                                             const ConstraintHintDetector* detector) {
    auto fail = [&](CompilerError e) {
        e.push_frame(Frame{Frame::EvalProblem{problem.text(), loc}});
        return e;
    };
    if (auto foreign = foreign_declaration(*m_state->ns, problem)) return Err(fail(std::move(*foreign)));
    // Detection's engine reads only the model: it runs while the objective
    // and the constraints are evaluated, and on until its hints are needed.
    const std::unique_ptr<HintSearch> search = detector ? detector->start(problem) : nullptr;
    auto objective = eval_objective(problem);
    if (!objective.ok()) return Err(fail(std::move(objective).error()));

    const uint64_t id_count = m_state->dvar_namespace->next_id();
    std::vector<bool> used;
    if (prune_unused_dec_vars) {
        used.assign(id_count, false);
        objective->for_each_id([&](vesk::VariableID id) {
            if (id.value < id_count) used[id.value] = true;
        });
    }
    vesk::ConstraintMap constraints;
    for (const auto& [name, list] : problem.constraint_map) {
        for (const auto& c : list) {
            auto made = eval_constraints(c);
            if (!made.ok()) return Err(fail(std::move(made).error()));
            for (vesk::Constraint& k : *made) {
                if (prune_unused_dec_vars) {
                    k.function.for_each_id([&](vesk::VariableID id) {
                        if (id.value < id_count) used[id.value] = true;
                    });
                }
                const vesk::ConstraintID id = k.id;
                constraints.insert_or_assign(id, std::move(k));
            }
            made->clear();
            made->shrink_to_fit();
        }
    }
    // Detection's step comes here; its hints are awaited where they join the instance.
    std::optional<vesk::Instance> instance;
    auto hints = hints_after(search.get(), *this, [&]() -> Result<void, CompilerError> {
        if (auto saved = save_named_expressions(problem); !saved.ok()) return Err(std::move(saved).error());
        auto variables = m_state->dvar_namespace->all_decision_variables(prune_unused_dec_vars ? &used : nullptr);
        if (!variables.ok()) return Err(compiler_error(std::move(variables).error()));
        auto built = vesk::InstanceBuilder()
                         .sense(instance_sense(problem))
                         .objective(std::move(objective).value())
                         .decision_variables(std::move(variables).value())
                         .constraints(std::move(constraints))
                         .named_functions(m_state->named_functions.to_vesk_named_functions())
                         .build();
        if (!built.ok()) return Err(compiler_error(ce::VeskError{built.error().text()}));
        instance.emplace(std::move(built).value());
        instance->description = instance_description(problem);
        return {};
    });
    if (!hints.ok()) return Err(fail(std::move(hints).error()));
    if (*hints) {
        auto attached = instance->add_constraint_hints(std::move(**hints).take());
        if (!attached.ok()) return Err(fail(compiler_error(ce::VeskConstraintHintError{attached.error().text()})));
    }
    return std::move(*instance);
}

Result<vesk::v1::Bytes, CompilerError> Compiler::eval_problem_bytes(const model::Problem& problem, ast::SourceSpan loc,
                                                                    bool prune_unused_dec_vars,
                                                                    const ConstraintHintDetector* detector) {
    vesk::v1::Bytes out;
    auto done = eval_problem_into(problem, loc, prune_unused_dec_vars, detector, [&](size_t n) {
        out.resize(n);
        return out.data();
    });
    if (!done.ok()) return Err(std::move(done).error());
    return out;
}

Result<void, CompilerError> Compiler::eval_problem_into(const model::Problem& problem, ast::SourceSpan loc,
                                                        bool prune_unused_dec_vars,
                                                        const ConstraintHintDetector* detector,
                                                        absl::FunctionRef<uint8_t*(size_t)> storage) {
    // The instance's own road: to report what the instance's checks refuse
    // (hints that name unknown constraints or variables among them).
    auto through_instance = [&]() -> Result<void, CompilerError> {
        auto instance = eval_problem(problem, loc, prune_unused_dec_vars, detector);
        if (!instance.ok()) return Err(std::move(instance).error());
        const vesk::v1::Bytes bytes = encode_instance(std::move(instance).value());
        std::copy(bytes.begin(), bytes.end(), storage(bytes.size()));
        return {};
    };
    auto fail = [&](CompilerError e) {
        e.push_frame(Frame{Frame::EvalProblem{problem.text(), loc}});
        return e;
    };
    if (auto foreign = foreign_declaration(*m_state->ns, problem)) return Err(fail(std::move(*foreign)));
    // Detection's engine reads only the model: it runs while the objective
    // and the constraints are written, and on until its hints are needed.
    std::unique_ptr<HintSearch> search = detector ? detector->start(problem) : nullptr;
    // What the instance's checks look at, per variable id: used by the
    // objective or a constraint, used by a named function, exported.
    enum : uint8_t { kInModel = 1, kInNamed = 2, kExported = 4 };
    const uint64_t id_count = m_state->dvar_namespace->next_id();
    std::vector<uint8_t> marks(id_count, 0);
    bool unknown_id = false;
    auto mark = [&](uint8_t bit) {
        return [&marks, &unknown_id, id_count, bit](vesk::VariableID id) {
            if (id.value < id_count) {
                marks[id.value] |= bit;
            } else {
                unknown_id = true;
            }
        };
    };

    // Without pruning, the variables' records depend on the variables alone:
    // where many are keyed by label or integer tuples (their records written one by
    // one), the blocks are made and those written too on a thread of their
    // own while the objective and the constraints are written. Joined before
    // the records are taken, or on the way out (a failure, an interrupt),
    // once the variable it is at is done.
    struct RecordsAhead {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::optional<std::vector<std::optional<VariableRecords>>> records;
        void join() {
            if (thread.joinable()) thread.join();
        }
        ~RecordsAhead() {
            stop.store(true);
            join();
        }
    };
    constexpr uint64_t kRecordsAheadIds = uint64_t{1} << 15;
    // The thread never polls: a variable's share of its work stays short
    // (an interrupted compile waits for the variable it is at).
    constexpr uint64_t kRecordsAheadMaxIds = uint64_t{1} << 20;
    constexpr uint64_t kRecordsAheadBytes = uint64_t{64} << 20;
    RecordsAhead ahead;
    if (!prune_unused_dec_vars && m_state->dvar_namespace->tuple_ids() >= kRecordsAheadIds) {
        try {
            ahead.thread = std::thread([&ahead, dvars = m_state->dvar_namespace] {
                // One thread, which never polls: the calling one does.
                never_check_interrupts_on_this_thread();
                InParts in_parts;
                try {
                    ahead.records = dvars->records_ahead(kRecordsAheadMaxIds, kRecordsAheadBytes, ahead.stop);
                } catch (...) {
                    // The records are then made where they are taken.
                }
            });
        } catch (const std::system_error&) {
        }
    }

    InstanceBytesWriter writer;
    writer.set_description(instance_description(problem));
    {
        // A constant or linear objective is written from flat buffers; any
        // other takes the function's road.
        LinearRow row;
        auto term = objective_into(problem, row);
        if (!term.ok()) return Err(fail(std::move(term).error()));
        LinearRowLowering lowering;
        if (!*term || lowering.function(**term, row)) {
            mark_in_parts(row.terms(), marks, kInModel, unknown_id);
            writer.set_objective(std::move(row));
        } else {
            auto objective = (*term)->to_vesk_function();
            if (!objective.ok()) return Err(fail(compiler_error(std::move(objective).error())));
            objective->for_each_id(mark(kInModel));
            writer.set_objective(std::move(objective).value());
        }
    }
    ConstraintIdRuns constraint_ids;
    FamilyRowSink sink{writer, marks, kInModel};
    // The ids of rows written whole are the run after the family's first;
    // only the others are read one by one.
    sink.ids_wanted = false;
    for (const auto& [name, list] : problem.constraint_map) {
        for (const auto& c : list) {
            const size_t first = writer.constraint_count();
            // Rows whose ids are known are written whole (some in parts on
            // other threads); they come first, with the next ids.
            uint64_t whole = 0;
            const uint64_t first_whole_id = m_constraints.next_id();
            sink.written = 0;
            writer.begin_family(c.inner.name, c.inner.description);
            auto ids = eval_constraint_elements(c, [&](FamilyRow& row) {
                if (row.is_linear) {
                    auto in_model = mark(kInModel);
                    for (const LinearRow::Term& t : row.linear.terms()) {
                        if (!t.first.is_constant()) in_model(t.first.id);
                    }
                } else {
                    row.function.for_each_id(mark(kInModel));
                }
                if (row.id_known) {
                    writer.add_family_record(row, c.inner.name, c.inner.description);
                    ++whole;
                } else {
                    writer.add_family_row(row, c.inner.name, c.inner.description);
                }
            }, &sink);
            if (!ids.ok()) return Err(fail(std::move(ids).error()));
            whole += sink.written;
            for (size_t k = 0; k < ids->ids.size(); ++k) {
                if (k < whole) {
                    // The namespace gives a new name's ids one after another.
                    if (k == 0 || k + 1 == whole) {
                        TOVELIN_ASSERT(ids->ids[k] == first_whole_id + k, "a constraint written whole got another id");
                    }
                    continue;
                }
                writer.define_constraint(first + (k - whole), ids->ids[k], ids->indices_of(k));
            }
            if (detector) {
                constraint_ids.add(first_whole_id, first_whole_id + whole);
                for (size_t k = whole; k < ids->ids.size(); ++k) constraint_ids.add(ids->ids[k], ids->ids[k] + 1);
            }
        }
    }
    // Detection's step comes here, where the instance's road has it; its
    // hints are awaited where they join the message. The check of the hints
    // reads the runs of the constraints' ids, ordered meanwhile.
    constraint_ids.close();
    vesk::v1::Instance tail;
    // The variables' records refer to it until the message is written.
    std::vector<bool> used;
    bool undefined = false;
    bool fixed_in_model = false;
    // While the search runs, the message but its tail (the hints' part) is
    // written ahead, so that only the tail is left once the hints are in. A
    // large message is left for then: the early copy is held beside the
    // caller's room until it is copied there.
    constexpr size_t kEarlyMessageBytes = size_t{64} << 20;
    std::optional<vesk::v1::Bytes> written;
    auto hints = hints_after(search.get(), *this, [&]() -> Result<void, CompilerError> {
        if (auto saved = save_named_expressions(problem); !saved.ok()) return Err(std::move(saved).error());
        tail.sense = static_cast<int32_t>(instance_sense(problem)) + 1;
        tail.constraint_hints = vesk::ConstraintHints::to_v1({});
        {
            vesk::NamedFunctionMap named = m_state->named_functions.to_vesk_named_functions();
            tail.named_functions.reserve(named.size());
            for (auto& [id, f] : named) {
                f.function.for_each_id(mark(kInNamed));
                tail.named_functions.push_back(vesk::to_v1(std::move(f)));
            }
        }
        // The rows of the objective and the constraints are gone; what they
        // freed goes back before the variables' records and the message are
        // written, once there is enough of it (their bytes as written tell).
        release_freed_memory(writer.held_bytes());
        if (prune_unused_dec_vars) {
            used.assign(id_count, false);
            for (uint64_t id = 0; id < id_count; ++id) used[id] = (marks[id] & kInModel) != 0;
        }
        // Loops over the variables' marks poll once per block of this many ids.
        constexpr uint64_t kMarkBlock = uint64_t{1} << 16;
        ahead.join();
        auto variables = m_state->dvar_namespace->for_each_variable_piece(
            prune_unused_dec_vars ? &used : nullptr,
            [&](const VariableRow& row) {
                uint8_t& m = marks[row.id];
                m |= kExported;
                if (row.substituted && (m & kInModel)) fixed_in_model = true;
                writer.add_variable(row);
            },
            [&](VariableRecords records) {
                // A record can stand for billions of variables: polled block by block.
                const std::vector<bool>* kept = records.used();
                for (uint64_t begin = records.first_id(); begin < records.end_id(); begin += kMarkBlock) {
                    poll_interrupt(kMarkBlock);
                    const uint64_t end = std::min(records.end_id(), begin + kMarkBlock);
                    for (uint64_t id = begin; id < end; ++id) {
                        if (!kept || (*kept)[id]) marks[id] |= kExported;
                    }
                }
                records.for_each_fixed_id([&](uint64_t id) {
                    if (marks[id] & kInModel) fixed_in_model = true;
                });
                writer.add_variable_records(std::move(records));
            },
            ahead.records ? &*ahead.records : nullptr);
        if (!variables.ok()) return Err(compiler_error(std::move(variables).error()));
        undefined = unknown_id || sink.unknown.load();
        // Block by block, each read without a branch (one poll per block).
        for (uint64_t begin = 0; begin < id_count && !undefined; begin += kMarkBlock) {
            poll_interrupt(kMarkBlock);
            const uint64_t end = std::min(id_count, begin + kMarkBlock);
            uint8_t missing = 0;
            for (uint64_t id = begin; id < end; ++id) {
                const uint8_t m = marks[id];
                missing |= static_cast<uint8_t>((m & (kInModel | kInNamed)) != 0) &
                           static_cast<uint8_t>((m & kExported) == 0);
            }
            undefined = missing != 0;
        }
        if (search && !search->ready() && !undefined && !fixed_in_model && writer.held_bytes() <= kEarlyMessageBytes) {
            written.emplace(writer.finish_parts());
        }
        return {};
    });
    if (!hints.ok()) return Err(fail(std::move(hints).error()));
    if (undefined || fixed_in_model) {
        search.reset();
        return through_instance();
    }
    // Hints kept from an earlier compile come with their encoding, written as it is.
    const vesk::v1::Bytes* encoded_hints = nullptr;
    if (*hints) {
        if (!hints_name_known_ids((*hints)->hints(), constraint_ids, marks, kExported)) {
            search.reset();
            return through_instance();
        }
        if ((*hints)->kept) {
            tail.constraint_hints.reset();
            encoded_hints = &(*hints)->kept->encoded;
        } else {
            tail.constraint_hints = vesk::ConstraintHints::to_v1(std::move(**hints).take());
        }
    }
    if (written) {
        InstanceBytesWriter::finish_after(*written, tail, storage, encoded_hints);
        return {};
    }
    writer.finish_into(tail, storage, encoded_hints);
    return {};
}

vesk::v1::Bytes encode_instance(vesk::Instance instance) { return vesk::to_v1(std::move(instance)).encode_to_vec(); }

}  // namespace tovelin::compiler
