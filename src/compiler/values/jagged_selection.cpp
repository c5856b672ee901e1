// compiler/values/jagged_selection.cpp - jagged arrays seen through selections.
#include "compiler/values/jagged_selection.h"

#include <algorithm>
#include <memory>

#include "common/internal_error.h"

namespace tovelin::compiler {

// Shows a jagged array through index and slice selections without copying its elements.
// select_jagged wraps the source's element and length producers, and each later read has
// JaggedView translate the view path into a source path. Slices are resolved during that
// translation, against the length of the row actually reached, because rows differ in length. Both
// producers share one constant JaggedView, so they agree on which paths exist.
ResolvedSlice resolve_slice(const JaggedSelection::Slice& slice, uint64_t length) {
    int64_t len = length > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(length);
    int64_t step = slice.step.value_or(1);
    bool descending = step < 0;
    auto capped = [](uint64_t v, int64_t cap) {
        return static_cast<int64_t>(std::min<__int128>(static_cast<__int128>(v), cap));
    };
    int64_t start = slice.start ? capped(*slice.start, descending ? len - 1 : len) : (descending ? len - 1 : 0);
    int64_t end = slice.end ? capped(*slice.end, len) : (descending ? -1 : len);
    uint64_t count = 0;
    if (!descending && start < end) {
        count = static_cast<uint64_t>((static_cast<__int128>(end) - start + step - 1) / step);
    } else if (descending && start > end) {
        __int128 s = -static_cast<__int128>(step);
        count = static_cast<uint64_t>((static_cast<__int128>(start) - end + s - 1) / s);
    }
    return ResolvedSlice{start, end, step, count};
}

std::vector<int64_t> slice_positions(const JaggedSelection::Slice& slice, uint64_t length) {
    ResolvedSlice r = resolve_slice(slice, length);
    return collect_stepped_range(r.start, r.end, r.step, r.step < 0);
}

namespace {

//! The translation of view paths into source paths, shared by every copy of the view.
struct JaggedView {
    // Entry s applies to source dimension s; dimensions past the end of the list pass through
    // unchanged.
    std::vector<JaggedSelection> selections;
    uint64_t source_dim;
    model::ProducerPtr<model::LengthAnswer> source_lengths;

    //! The source path of a view path, or the answer the view gives itself:
    //! a path that ends at a sliced dimension has the slice's entries there;
    //! a path through a missing row or past a slice does not exist.
    std::variant<model::IndexBuf, model::LengthAnswer> translate(model::Index view) const {
        model::IndexBuf src;
        src.reserve(source_dim);
        // Counts the view coordinates used so far. A fixed index uses none: with index 2, then a
        // slice from 1, view path [0, 5] becomes [2, 1, 5].
        size_t j = 0;
        for (size_t s = 0; s < source_dim; ++s) {
            const JaggedSelection* sel = s < selections.size() ? &selections[s] : nullptr;
            if (sel) {
                if (const auto* one = std::get_if<JaggedSelection::Index>(&sel->selection)) {
                    src.push_back(one->index);
                    continue;
                }
            }
            if (sel) {
                if (const auto* slice = std::get_if<JaggedSelection::Slice>(&sel->selection)) {
                    // `src` is the prefix built so far, so this asks for the length of this very
                    // row.
                    model::LengthAnswer here = source_lengths->produce(src);
                    if (!here.is_entries()) return model::LengthAnswer::absent();
                    ResolvedSlice r = resolve_slice(*slice, here.count);
                    // The path stops at the sliced dimension, so the answer is the slice's count,
                    // not the source row's length.
                    if (j == view.size()) return model::LengthAnswer::entries(r.count);
                    if (view[j] >= r.count) return model::LengthAnswer::absent();
                    src.push_back(r.at(view[j++]));
                    continue;
                }
            }
            if (j == view.size()) break;
            src.push_back(view[j++]);
        }
        // Surplus coordinates are kept, so a path that is too long is not answered as if it were a
        // shorter one.
        for (; j < view.size(); ++j) src.push_back(view[j]);
        return src;
    }
};

}  // namespace

std::optional<ValueJagged> select_jagged(ValueJagged array, std::vector<JaggedSelection> selections) {
    if (selections.size() > array.dim()) return std::nullopt;
    if (selections.empty()) return array;
    // Counted before the selections are moved into the view. Each index removes one dimension: an
    // index and a slice on three dimensions leave two.
    uint64_t fixed = 0;
    for (const auto& s : selections) fixed += std::holds_alternative<JaggedSelection::Index>(s.selection) ? 1 : 0;
    auto view = std::make_shared<const JaggedView>(JaggedView{std::move(selections), array.dim(), array.lengths()});
    auto elements = model::make_producer<std::optional<EvalValue>>(
        [view, inner = array.elements()](model::Index p) -> std::optional<EvalValue> {
            auto t = view->translate(p);
            if (auto* src = std::get_if<model::IndexBuf>(&t)) {
                // Elements are requested only for paths the source reports as leaves; a row or a
                // missing path gives nothing.
                if (!view->source_lengths->produce(*src).is_leaf()) return std::nullopt;
                return inner->produce(*src);
            }
            return std::nullopt;
        });
    auto lengths = model::make_producer<model::LengthAnswer>([view](model::Index p) {
        auto t = view->translate(p);
        if (auto* src = std::get_if<model::IndexBuf>(&t)) return view->source_lengths->produce(*src);
        return std::get<model::LengthAnswer>(t);
    });
    return ValueJagged(std::move(elements), std::move(lengths), array.dim() - fixed);
}

std::optional<EvalValue> leaf_element(const ValueJagged& array) {
    // The empty path is a leaf once no dimension is left, as when select_jagged fixed all of them
    // by index and the element exists.
    if (!array.length_at({}).is_leaf()) return std::nullopt;
    return array.elements()->produce({});
}

}  // namespace tovelin::compiler
