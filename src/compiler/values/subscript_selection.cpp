// compiler/values/subscript_selection.cpp - subscript converters and element paths.
#include "compiler/values/subscript_selection.h"

#include <limits>

#include "ast/overload_dict.h"
#include "ast/print.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_display.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

// Converts each subscript into a selection and reads single elements directly. eval_slice_on_axis
// knows the axis length and lists concrete positions through collect_stepped_range, while
// eval_slice keeps the bounds of a slice open. The two element paths convert subscripts with these
// functions and have three outcomes: a value, an error, or nullopt, which tells the caller to
// compose selections instead. Since nullopt means "not handled" and not "failed", every real
// failure has to be wrapped as a Result.
CompilerError not_a_slice(const EvalValue& v) {
    return compiler_error(typing::TypeErrorMessage{
        typing::te::Impossible{"Inconsistent types! Operator accepts a slice, but got " + v.kind_name()}});
}

CompilerError zero_step() { return compiler_error(ce::StepCannotBeZero{"slice"}); }

// Saturates where a cast would turn negative: 2^63 becomes 2^63 - 1.
int64_t as_signed(uint64_t u) {
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
}

const std::vector<ast::AxisSubscript>& selection_axes(const ast::ArraySubscriptDict& dict) {
    return std::visit([](const auto& d) -> const std::vector<ast::AxisSubscript>& { return d.axes; }, dict.dict);
}
bool selects_element(const ast::ArraySubscriptDict& dict) {
    return std::holds_alternative<ast::ArraySubscriptDict::IntoElement>(dict.dict);
}

}  // namespace

std::string value_message_text(const EvalValue& v) { return ast::to_string(display_ir_value(v, 0)); }

CompilerError jagged_out_of_bound(const SubscriptList& subs) {
    std::vector<std::string> texts;
    texts.reserve(subs.size());
    for (const auto& s : subs) texts.push_back(value_message_text(s));
    return compiler_error(ce::JaggedSubscriptOutOfBound{std::move(texts)});
}

// The step must not be 0, and its sign must match descending; a step of 0 would never reach the
// end. eval_slice_on_axis refuses 0 and derives descending from the sign.
std::vector<int64_t> collect_stepped_range(int64_t start, int64_t end, int64_t step, bool descending) {
    std::vector<int64_t> out;
    // Tested before the loop because the loop pushes start unconditionally; equal bounds give an
    // empty list.
    if (descending ? start <= end : start >= end) return out;
    out.reserve(4);
    int64_t x = start;
    for (;;) {
        out.push_back(x);
        int64_t next;
        // On overflow the wrapped value must not be compared with end, so the loop stops here and
        // keeps what it has. In the plain case, 1 to 6 by 2 gives 1, 3, 5, and the next value 7
        // ends the list.
        if (__builtin_add_overflow(x, step, &next)) break;
        if (descending ? next <= end : next >= end) break;
        x = next;
    }
    return out;
}

Result<AxisSelection, CompilerError> eval_slice_on_axis(const ast::AxisSubscript& kind, EvalValue value,
                                                        uint64_t length) {
    using A = ast::AxisSubscript;
    // The value is not looked at for an axis taken whole.
    if (std::holds_alternative<A::TakeAll>(kind.axis)) return AxisSelection{AxisSelection::All{}};
    if (std::holds_alternative<A::SingleIndex>(kind.axis)) {
        auto n = into_usize(std::move(value));
        if (!n.ok()) return Err(std::move(n).error());
        return AxisSelection{AxisSelection::Index{*n}};
    }
    const auto& image = std::get<A::TakeImage>(kind.axis).image;
    if (std::holds_alternative<ast::ImageSubscript::AlongStreamOfElement>(image.image)) {
        auto n = into_usize(std::move(value));
        if (!n.ok()) return Err(std::move(n).error());
        // A list of one position, not an Index, so select_tensor_axes keeps the axis with length 1
        // and does not mark it for removal.
        return AxisSelection{AxisSelection::Indices{{*n}}};
    }
    const auto* slice = value.get_if<EvalValue::Slice>();
    if (!slice) return Err(not_a_slice(value));
    const SliceBounds& b = *slice->bounds;
    // A slice without bounds or step needs no list of positions, however long the axis is.
    if (!b.start && !b.stop && !b.step) return AxisSelection{AxisSelection::All{}};
    int64_t step = 1;
    if (b.step) {
        auto s = into_i64(*b.step);
        if (!s.ok()) return Err(std::move(s).error());
        if (*s == 0) return Err(zero_step());
        step = *s;
    }
    bool descending = step < 0;
    int64_t len = as_signed(length);
    // Defaults for a missing bound depend on the direction. With length 5 and step -2, start is 4
    // and end is -1, giving 4, 2, 0; the end is exclusive, so it must be -1 for position 0 to be
    // included. With length 0 both are -1 and the range is empty.
    int64_t start = descending ? len - 1 : 0;
    if (b.start) {
        auto s = into_usize(*b.start);
        if (!s.ok()) return Err(std::move(s).error());
        start = as_signed(*s);  // a given start is not capped; the caller checks every position
    }
    int64_t end = descending ? -1 : len;
    if (b.stop) {
        auto e = into_usize(*b.stop);
        if (!e.ok()) return Err(std::move(e).error());
        // An ascending stop is capped at the length: 1 to 9 on length 5 gives 1, 2, 3, 4. A
        // descending stop is an exclusive lower bound: from 3 down to 0 gives 3, 2, 1.
        end = descending ? static_cast<int64_t>(*e) : std::min(len, as_signed(*e));
        if (descending && end < 0) end = -1;
    }
    std::vector<int64_t> range = collect_stepped_range(start, end, step, descending);
    // No position is negative: ascending ranges begin at 0 or above, and descending ones stay
    // above an end of at least -1.
    std::vector<uint64_t> positions(range.begin(), range.end());
    return AxisSelection{AxisSelection::Indices{std::move(positions)}};
}

Result<JaggedSelection, CompilerError> eval_slice(const ast::AxisSubscript& kind, EvalValue value) {
    using A = ast::AxisSubscript;
    if (std::holds_alternative<A::TakeAll>(kind.axis)) return JaggedSelection{JaggedSelection::All{}};
    if (std::holds_alternative<A::SingleIndex>(kind.axis)) {
        auto n = into_usize(std::move(value));
        if (!n.ok()) return Err(std::move(n).error());
        return JaggedSelection{JaggedSelection::Index{*n}};
    }
    const auto& image = std::get<A::TakeImage>(kind.axis).image;
    if (std::holds_alternative<ast::ImageSubscript::AlongStreamOfElement>(image.image)) {
        auto n = into_usize(std::move(value));
        if (!n.ok()) return Err(std::move(n).error());
        // Entry 3 becomes the slice from 3 to 4, not an Index, so jagged_subscript counts the
        // dimension as kept.
        return JaggedSelection{JaggedSelection::Slice{*n, *n + 1, std::nullopt}};
    }
    const auto* slice = value.get_if<EvalValue::Slice>();
    if (!slice) return Err(not_a_slice(value));
    const SliceBounds& b = *slice->bounds;
    if (!b.start && !b.stop && !b.step) return JaggedSelection{JaggedSelection::All{}};
    // Bounds that were not given stay empty here, since no row length is available to fill them
    // in.
    JaggedSelection::Slice out;
    if (b.start) {
        auto s = into_usize(*b.start);
        if (!s.ok()) return Err(std::move(s).error());
        out.start = *s;
    }
    if (b.stop) {
        auto e = into_usize(*b.stop);
        if (!e.ok()) return Err(std::move(e).error());
        out.end = *e;
    }
    if (b.step) {
        auto s = into_i64(*b.step);
        if (!s.ok()) return Err(std::move(s).error());
        if (*s == 0) return Err(zero_step());
        out.step = *s;
    }
    return JaggedSelection{out};
}

std::optional<Result<EvalValue, CompilerError>> tensor_element_path(const ast::ArraySubscriptDict& dict,
                                                                    const ValueTensor& array,
                                                                    const SubscriptList& subs) {
    const auto& axes = selection_axes(dict);
    // The path applies only with exactly one subscript for each axis of both the array and the
    // dictionary; otherwise the composed selection handles the missing or surplus ones.
    if (!selects_element(dict) || subs.size() != array.rank() || subs.size() != axes.size()) return std::nullopt;
    model::IndexBuf index;
    if (subs.size() > index.capacity()) index.reserve(subs.size());
    const model::Shape& shape = array.shape();
    // Runs from the first axis, while select_tensor_axes runs from the last. With two indices out
    // of range, this path therefore reports the lower axis.
    for (size_t p = 0; p < subs.size(); ++p) {
        const uint64_t len = shape[p];
        // A single index given as a non-negative integer is read in place; any
        // other subscript goes through the conversion and its messages.
        const auto* constant = subs[p].get_if<EvalValue::Constant>();
        // is_integer has to be tested before as_integer is read, and the sign before the cast to
        // unsigned.
        if (constant != nullptr && constant->value.is_integer() && constant->value.as_integer() >= 0 &&
            std::holds_alternative<ast::AxisSubscript::SingleIndex>(axes[p].axis)) {
            const auto at = static_cast<uint64_t>(constant->value.as_integer());
            if (at >= len) return Result<EvalValue, CompilerError>(Err(compiler_error(ce::IndexOutOfBound{at, p, len})));
            index.push_back(at);
            continue;
        }
        // Passes a copy, because the caller still needs the subscripts if a later axis makes the
        // path decline.
        auto sel = eval_slice_on_axis(axes[p], subs[p], len);
        if (!sel.ok()) return Result<EvalValue, CompilerError>(Err(std::move(sel).error()));
        const auto* one = std::get_if<AxisSelection::Index>(&sel->selection);
        // A list of positions or a whole axis is not a single element, so the work done so far is
        // dropped and the caller starts over.
        if (!one) return std::nullopt;
        if (one->index >= len) {
            return Result<EvalValue, CompilerError>(Err(compiler_error(ce::IndexOutOfBound{one->index, p, len})));
        }
        index.push_back(one->index);
    }
    return Result<EvalValue, CompilerError>(array.produce(index));
}

std::optional<Result<EvalValue, CompilerError>> jagged_element_path(const ast::ArraySubscriptDict& dict,
                                                                    const ValueJagged& array,
                                                                    const SubscriptList& subs) {
    const auto& axes = selection_axes(dict);
    if (!selects_element(dict) || subs.size() != array.dim() || subs.size() != axes.size()) return std::nullopt;
    model::IndexBuf path;
    if (subs.size() > path.capacity()) path.reserve(subs.size());
    for (size_t p = 0; p < subs.size(); ++p) {
        auto sel = eval_slice(axes[p], subs[p]);
        if (!sel.ok()) return Result<EvalValue, CompilerError>(Err(std::move(sel).error()));
        const auto* one = std::get_if<JaggedSelection::Index>(&sel->selection);
        if (!one) return std::nullopt;
        // No range check per step: the length of an inner dimension depends on the row, so the
        // complete path is checked once below.
        path.push_back(one->index);
    }
    // The path must end exactly on a leaf. One that runs past a row, or a producer that yields
    // nothing, falls through to the error naming all subscripts.
    if (array.length_at(path).is_leaf()) {
        if (std::optional<EvalValue> v = array.elements()->produce(path)) return Result<EvalValue, CompilerError>(std::move(*v));
    }
    return Result<EvalValue, CompilerError>(Err(jagged_out_of_bound(subs)));
}

}  // namespace tovelin::compiler
