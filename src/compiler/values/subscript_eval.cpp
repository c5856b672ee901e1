// compiler/values/subscript_eval.cpp - evaluation of subscript expressions.
#include "compiler/values/subscript_eval.h"

#include <algorithm>
#include <memory>

#include "ast/overload_dict.h"
#include "common/internal_error.h"
#include "compiler/values/jagged_selection.h"
#include "compiler/values/subscript_keys.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_payloads.h"

namespace tovelin::compiler {
namespace {

// Evaluates a subscript node by the kind its dictionary holds: eval_subscript sends the work to
// the tuple, dictionary, tensor or jagged reader, and diverts a neutral base to a neutral term.
// The tensor and jagged readers first try a direct element path that only borrows the array and
// the subscripts; when that declines, they move the same values into composed selections. If the
// dictionary asks for an element, the composed container has to shrink to exactly one, and a shape
// that does not is an InternalError and not a CompilerError.
bool is_neutral(const EvalValue& v) { return v.get_if<EvalValue::Neutral>() != nullptr; }

EvalValue neutral_subscript(EvalValue base, std::vector<EvalValue> subs) {
    return EvalValue::Neutral{NeutralTerm{NeutralTerm::Subscript{
        std::make_shared<const EvalValue>(std::move(base)), std::make_shared<const std::vector<EvalValue>>(std::move(subs))}}};
}

std::vector<EvalValue> to_vector(SubscriptList subs) {
    return std::vector<EvalValue>(std::make_move_iterator(subs.begin()), std::make_move_iterator(subs.end()));
}

CompilerError overflowed(const EvalValue& sub, uint64_t dims) {
    return compiler_error(ce::Impossible{"Overflowed subscript: " + value_message_text(sub) + " exceeds " +
                                         std::to_string(dims)});
}

const std::vector<ast::AxisSubscript>& axes_of(const ast::ArraySubscriptDict& dict) {
    return std::visit([](const auto& d) -> const std::vector<ast::AxisSubscript>& { return d.axes; }, dict.dict);
}
bool into_element(const ast::ArraySubscriptDict& dict) {
    return std::holds_alternative<ast::ArraySubscriptDict::IntoElement>(dict.dict);
}

Result<EvalValue, CompilerError> tuple_component(EvalValue base, SubscriptList subs) {
    // Without subscripts the base comes back unchanged; otherwise only the first subscript is
    // read.
    if (subs.empty()) return base;
    auto n = into_operand(subs[0]);
    if (!n.ok()) return Err(std::move(n).error());
    auto index = to_usize(*n);
    if (!index.ok()) return Err(conversion_failure(std::move(index).error()));
    // The index is converted before this test, so a neutral tuple component carries a plain
    // integer index, and a bad index is reported even on a neutral base.
    if (is_neutral(base)) return neutral_subscript(std::move(base), {EvalValue::integer(static_cast<int64_t>(*index))});
    auto items = into_tuple(std::move(base));
    if (!items.ok()) return Err(std::move(items).error());
    // An index past the end throws and gives no Err: index 2 on a pair ends here. The check must
    // stay ahead of the unchecked operator[] below.
    if (*index >= items->size()) throw InternalError("internal error: tuple index past the end");
    return std::move((*items)[*index]);
}

Result<EvalValue, CompilerError> tensor_subscript(const ast::ArraySubscriptDict& dict, EvalValue base,
                                                  SubscriptList subs) {
    auto array = into_tensor(std::move(base));
    if (!array.ok()) return Err(std::move(array).error());
    // The path takes the array and the subscripts by const reference, so both are still intact for
    // the moves below when it declines.
    if (auto element = tensor_element_path(dict, *array, subs)) return std::move(*element);
    auto selected = select_tensor_axes(std::move(array).value(), axes_of(dict), std::move(subs));
    if (!selected.ok()) return Err(std::move(selected).error());
    auto [result, removed] = std::move(selected).value();
    // The axes come highest first, which keeps the remaining numbers valid: with axes 2 and 0 to
    // remove, dropping 2 leaves axis 0 where it was, while dropping 0 first would turn axis 2 into
    // axis 1.
    for (size_t axis : removed) result = std::move(result).remove_axis(axis);
    if (!into_element(dict)) return EvalValue(EvalValue::Tensor{std::move(result)});
    // An element needs every axis removed; only then does the empty index below address a value.
    if (result.rank() != 0) throw InternalError("internal error: a subscript into an element left axes");
    return result.produce({});
}

//! Whether every path of the view down to `depth` levels exists. A selection
//! through a row or an entry the data does not have is out of bounds, as an
//! element read there is, and not an empty part: `J[i]` needs row i, and
//! `J[:, k]` needs entry k in every row. Below the kept levels of the index
//! selections nothing is required.
bool selected_paths_exist(const ValueJagged& view, size_t depth) {
    // Depth-first walk with an explicit stack, starting at the empty path, so even depth 0
    // requires the root to exist.
    std::vector<model::IndexBuf> todo{model::IndexBuf{}};
    while (!todo.empty()) {
        model::IndexBuf path = std::move(todo.back());
        todo.pop_back();
        const model::LengthAnswer here = view.length_at(path);
        if (here.is_absent()) return false;
        // A path at full depth, or one that is present but has no entries to descend into, counts
        // as existing. A row with count 0 pushes no children and so passes as well.
        if (path.size() == depth || !here.is_entries()) continue;
        // Pushed from the last entry to the first, so that entry 0 is on top of the stack and is
        // visited next.
        for (uint64_t k = here.count; k-- > 0;) {
            model::IndexBuf child = path;
            child.push_back(k);
            todo.push_back(std::move(child));
        }
    }
    return true;
}

Result<EvalValue, CompilerError> jagged_subscript(const ast::ArraySubscriptDict& dict, EvalValue base,
                                                  SubscriptList subs) {
    auto array = into_jagged_array(std::move(base));
    if (!array.ok()) return Err(std::move(array).error());
    if (auto element = jagged_element_path(dict, *array, subs)) return std::move(*element);
    const auto& axes = axes_of(dict);
    std::vector<JaggedSelection> selections;
    selections.reserve(axes.size());
    for (size_t i = 0; i < axes.size(); ++i) {
        // Dimensions without a subscript are taken whole, so the view gets one selection per axis
        // of the dictionary.
        if (i >= subs.size()) {
            selections.push_back(JaggedSelection{JaggedSelection::All{}});
            continue;
        }
        // The subscript is copied, not moved, because the error texts below still print the whole
        // list.
        auto sel = eval_slice(axes[i], subs[i]);
        if (!sel.ok()) return Err(std::move(sel).error());
        selections.push_back(std::move(sel).value());
    }
    // Checked after the loop, so a subscript that fails to convert is reported before a surplus
    // one. The first surplus subscript is the one named.
    if (subs.size() > axes.size()) return Err(overflowed(subs[axes.size()], array->dim()));
    // Counts the dimensions that survive in the view ahead of the last single index, which is how
    // deep the paths must be checked. For J[:, 2, :] the first selection makes kept 1, the index
    // records 1, and the last makes kept 2: every row is checked, but nothing below it. Without a
    // single index the depth stays 0.
    size_t kept = 0, kept_before_last_index = 0;
    for (const JaggedSelection& s : selections) {
        if (std::holds_alternative<JaggedSelection::Index>(s.selection)) {
            kept_before_last_index = kept;
        } else {
            ++kept;
        }
    }
    auto selected = select_jagged(std::move(array).value(), std::move(selections));
    if (!selected || !selected_paths_exist(*selected, kept_before_last_index)) return Err(jagged_out_of_bound(subs));
    if (!into_element(dict)) return EvalValue(EvalValue::JaggedArray{std::move(*selected)});
    std::optional<EvalValue> element = leaf_element(*selected);
    if (!element) throw InternalError("internal error: a subscript into an element of a jagged array found none");
    return std::move(*element);
}

Result<EvalValue, CompilerError> dict_lookup(EvalValue base, SubscriptList subs) {
    // The key is built before the base is converted, so a bad key is reported first. It only reads
    // the subscripts, which are needed again for the message below.
    auto key = subscripts_to_dict_key(subs);
    if (!key.ok()) return Err(std::move(key).error());
    auto dict = into_dict(std::move(base));
    if (!dict.ok()) return Err(std::move(dict).error());
    if (dict->contains(*key)) return dict->get(*key);
    // A single subscript is shown as it was given and several as one tuple, matching how the key
    // was formed.
    EvalValue shown = subs.size() == 1 ? subs[0] : EvalValue(EvalValue::Tuple{to_vector(std::move(subs))});
    return Err(compiler_error(ce::InvalidDictKey{value_message_text(shown)}));
}

}  // namespace

Result<DictKey, CompilerError> subscripts_to_dict_key(const SubscriptList& subs) {
    // A lone tuple is spread into its components, so d[(1, "x")] and d[1, "x"] both give the key
    // with parts 1 and "x".
    if (subs.size() == 1) {
        auto key = to_subscript_key(subs[0]);
        if (!key.ok()) return Err(conversion_failure(std::move(key).error()));
        return std::move(key).value();
    }
    DictKey key;
    key.reserve(subs.size());
    for (const auto& s : subs) {
        auto part = to_subscript_item(s);
        if (!part.ok()) return Err(conversion_failure(std::move(part).error()));
        key.push_back(std::move(part).value());
    }
    return key;
}

Result<std::pair<ValueTensor, std::vector<size_t>>, CompilerError> select_tensor_axes(
    ValueTensor array, const std::vector<ast::AxisSubscript>& axes, SubscriptList subs) {
    const size_t dims = array.rank();
    const size_t pairs = std::min(axes.size(), dims);
    // Taken as a copy because array is replaced inside the loop. Each axis is visited once, so the
    // original length is the right one to check against.
    const model::Shape lengths = array.shape();
    std::vector<size_t> removed;
    removed.reserve(dims);
    // From the back, so that an overflowing subscript is reported before any selection.
    for (size_t p = std::max(pairs, subs.size()); p-- > 0;) {
        if (p >= pairs) {
            // With 2 axes and 4 subscripts the loop starts at p = 3, so the last surplus subscript
            // is the one named.
            if (p < subs.size()) return Err(overflowed(subs[p], dims));
            continue;
        }
        // An axis without a subscript stays whole, like one whose selection is All.
        if (p >= subs.size()) continue;
        uint64_t len = lengths[p];
        auto sel = eval_slice_on_axis(axes[p], std::move(subs[p]), len);
        if (!sel.ok()) return Err(std::move(sel).error());
        if (const auto* one = std::get_if<AxisSelection::Index>(&sel->selection)) {
            if (one->index >= len) return Err(compiler_error(ce::IndexOutOfBound{one->index, p, len}));
            // The loop runs downwards, so this list comes out highest first, as the removal in
            // tensor_subscript needs. The axis itself stays with length 1 for now, so the axis
            // numbers do not shift during the loop.
            removed.push_back(p);
            array = array.select(p, {one->index});
        } else if (auto* many = std::get_if<AxisSelection::Indices>(&sel->selection)) {
            // A descending slice can start beyond the axis: with length 5 and a slice from 7 with
            // step -1, the first position is 7 and the error names it.
            for (uint64_t pos : many->positions) {
                if (pos >= len) return Err(compiler_error(ce::IndexOutOfBound{pos, p, len}));
            }
            array = array.select(p, std::move(many->positions));
        }
    }
    return std::make_pair(std::move(array), std::move(removed));
}

Result<EvalValue, CompilerError> eval_subscript(const ast::SubscriptDict& dict, EvalValue base, SubscriptList subs) {
    using D = ast::SubscriptDict;
    if (std::holds_alternative<D::Tuple>(dict.dict)) return tuple_component(std::move(base), std::move(subs));
    if (std::holds_alternative<D::Dict>(dict.dict)) {
        // Only the base is tested here; a neutral subscript of a dictionary goes on to the key
        // conversion.
        if (is_neutral(base)) return neutral_subscript(std::move(base), to_vector(std::move(subs)));
        return dict_lookup(std::move(base), std::move(subs));
    }
    // For arrays a single neutral subscript is enough to keep the whole expression as a term, so
    // the readers below start with neither a neutral base nor a neutral subscript.
    if (is_neutral(base) || std::any_of(subs.begin(), subs.end(), is_neutral)) {
        return neutral_subscript(std::move(base), to_vector(std::move(subs)));
    }
    if (const auto* t = std::get_if<D::Tensor>(&dict.dict)) return tensor_subscript(t->dict, std::move(base), std::move(subs));
    // std::get throws for any other alternative, so a new kind of dictionary needs its own branch
    // above this line.
    return jagged_subscript(std::get<D::Jagged>(dict.dict).dict, std::move(base), std::move(subs));
}

}  // namespace tovelin::compiler
