// compiler/eval/row_template_folds.cpp - a row template's loops: sums over collections and whole arrays.
//
// A loop runs its body's instructions once per element and adds each value
// to its sum as the evaluator's fold adds it; a sum read only as a whole is
// lowered as the elements come, and the sums whose entries are known without
// running the body (runs of ids, nests of ranges) are written in one pass.
#include "compiler/eval/detail/row_template_impl.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "common/interrupt.h"
#include "compiler/eval/part_threads.h"
#include "compiler/values/binary_numeric_ops.h"
#include "compiler/values/number_ops.h"
#include "compiler/values/value_collection.h"

namespace tovelin::compiler {

using namespace row_template_detail;

namespace {

//! What the integer start of a fold does with the next value `x`.
enum class FoldStart { Added, First, Failed };

//! The start of a fold's accumulator, which holds a number while nothing else
//! came: a number `x` is added to it (Added, or Failed when the addition
//! fails); any other value makes the number so far the sum's first term,
//! classified into `first` (First, or Failed when it cannot be).
FoldStart fold_start(Register& sum, const Register& x, SumEntry& first) {
    if (x.held == Held::Number) {
        auto n = apply_binary(ast::BinaryNumericOp::Add, sum.number, x.number);
        if (!n) return FoldStart::Failed;
        sum.number = *n;
        return FoldStart::Added;
    }
    first = SumEntry{};
    return LinearRowLowering::constant_entry(sum.number, first) ? FoldStart::First : FoldStart::Failed;
}

}  // namespace

bool RowTemplate::Impl::accumulate(Register& sum, uint32_t body, std::vector<SumEntry>& list, LinearRow& row) {
    // As the fold's accumulator: from the integer 0, numbers are added while
    // nothing else came; the first other value makes a sum whose first term
    // is the number so far, and every later value's terms are appended. Once
    // a difference (or another lowered term) comes, the sum is lowered term
    // after term from its first.
    const Register& x = held[body];
    if (sum.held == Held::Number) {
        SumEntry first;
        const FoldStart start = fold_start(sum, x, first);
        if (start != FoldStart::First) return start == FoldStart::Added;
        list.push_back(first);
        sum.held = Held::Sum;
        sum.depth = 1;
    }
    if (x.held == Held::Row && x.in_order) return false;
    if (sum.held == Held::Sum) {
        if (x.held != Held::Row) return append_entries(body, list);
        if (!in_order(list, row)) return false;
        sum.held = Held::Row;
        sum.in_order = true;
        sum.depth = 2;
    }
    return add_in_order(row, body);
}

namespace {

//! The row of one classified entry of a sum, as the entry's term is lowered on its own.
bool entry_row(const SumEntry& e, LinearRow& into) {
    switch (e.kind) {
        case SumEntry::Kind::Zero: into.clear(); return true;
        case SumEntry::Kind::Constant: into.set_constant(vesk::Coefficient::unchecked(e.coefficient)); return true;
        case SumEntry::Kind::Linear:
            into.make_linear(1);
            into.append_variable(vesk::VariableID(e.first), vesk::Coefficient::unchecked(e.coefficient));
            return true;
        case SumEntry::Kind::Quadratic: break;
    }
    return false;
}

}  // namespace

bool RowTemplate::Impl::in_order(std::span<const SumEntry> list, LinearRow& out) {
    if (list.empty() || !entry_row(list[0], out)) return false;
    for (size_t i = 1; i < list.size(); ++i) {
        if (!entry_row(list[i], piece)) return false;
        out.combine(piece, false);
    }
    return true;
}

bool RowTemplate::Impl::add_in_order(LinearRow& out, uint32_t r) {
    if (held[r].held != Held::Sum) {
        if (!lower(r, piece)) return false;
        out.combine(piece, false);
        return true;
    }
    for (const SumEntry& e : entries[r]) {
        if (!entry_row(e, piece)) return false;
        out.combine(piece, false);
    }
    return true;
}

std::optional<uint64_t> RowTemplate::Impl::array_elements(const Loop& loop) const {
    // Every array operand has the shape of the first (the evaluator reports
    // arrays of different shapes).
    const model::Shape& shape = arrays[loop.operands.front()].array->shape();
    for (uint32_t a : loop.operands) {
        if (arrays[a].array->shape() != shape) return std::nullopt;
        if (arrays[a].block != nullptr && arrays[a].block->shape != shape) return std::nullopt;
    }
    return model::element_count(shape);
}

template <typename Step>
bool RowTemplate::Impl::each_element(Loop& loop, Step&& step) {
    if (loop.over_arrays) {
        // The elements in row-major order.
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return false;
        const model::Shape& shape = arrays[loop.operands.front()].array->shape();
        loop.index.assign(shape.size(), 0);
        for (uint64_t e = 0; e < *count; ++e) {
            if (!exec(loop.begin + 1, loop.end) || !step()) return false;
            model::next_row_major(loop.index, shape);
        }
        return true;
    }
    const Level& level = levels[loop.level];
    if (const FilterIndex* index = loop.keyed.get()) return each_keyed_element(loop, *index, level, step);
    if (const SourceElements* source = loop.elements.get()) {
        return each_source_element(loop, *source, {}, true, 0, nullptr, level, step);
    }
    auto plan = value_to_collection(*loop.how, loop.collection);
    if (!plan.ok()) return false;
    const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
    if (w != nullptr && w->slot < level.count) {
        if (const auto* range = std::get_if<StreamPlan::Base::Range>(&plan->node())) {
            // A range's integers bound as bind_level binds the ones its stream gives, with no element value.
            uint8_t* held_slots = bound_held.data() + level.base;
            std::fill(held_slots, held_slots + level.count, 0);
            held_slots[w->slot] = 1;
            Register& slot = bound_registers[level.base + w->slot];
            for (uint64_t v = range->start; v < range->end; ++v) {
                poll_interrupt();
                slot = Register{};
                slot.number = model::Number::integer(static_cast<int64_t>(v));
                if (!exec(loop.begin + 1, loop.end) || !step()) return false;
            }
            return true;
        }
    }
    auto stream = build_value_stream(*plan);
    if (!stream.ok()) return false;
    while (std::optional<EvalValue> e = (*stream)->next()) {
        if (e->get_if<EvalValue::Error>() || !bind_level(level, *e)) return false;
        if (!exec(loop.begin + 1, loop.end) || !step()) return false;
    }
    return true;
}

template <typename Step>
bool RowTemplate::Impl::each_keyed_element(Loop& loop, const FilterIndex& index, const Level& level, Step&& step) {
    // The group of the compared value's key, as the evaluator reads it from the same index.
    IndexKey wanted = loop.wanted_key;
    if (loop.wanted_bound && (bound_held[loop.wanted] == 0 || !key_part(bound_registers[loop.wanted], wanted))) return false;
    if (!index.serves(wanted)) return false;
    const std::span<const uint32_t> group = index.group(wanted);
    const auto first = static_cast<uint32_t>(group.data() - index.positions.data());
    // A body that reads the element's variable alone takes its id, not its parts.
    const IndexKey* ordered = loop.element_ids != nullptr ? nullptr : index.ordered_parts();
    return each_source_element(loop, *index.source, group, false, first, ordered, level, step);
}

template <typename Step>
bool RowTemplate::Impl::each_source_element(Loop& loop, const SourceElements& source, std::span<const uint32_t> positions,
                                            bool all, uint32_t first, const IndexKey* ordered, const Level& level,
                                            Step&& step) {
    uint8_t* held_slots = bound_held.data() + level.base;
    Register* slots = bound_registers.data() + level.base;
    const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
    const bool one = w != nullptr && w->slot < level.count && !source.tuple;
    const bool parts = source.flat && (one || (source.tuple && !level.tuple_slots.empty() && source.arity >= level.tuple_slots.size()));
    // An element's integers and labels bound as bind_level binds the element
    // (slots it does not bind cleared first).
    const uint32_t written = static_cast<uint32_t>(w != nullptr ? w->slot : 0);
    const bool every_slot = one ? level.count == 1 && written == 0 : binds_every_slot(level.tuple_slots, level.count);
    auto bind_parts = [&](uint32_t position, uint32_t order) {
        if (!every_slot) std::fill(held_slots, held_slots + level.count, 0);
        const IndexKey* part = ordered != nullptr ? ordered + static_cast<size_t>(order) * source.arity
                                                  : source.parts.data() + static_cast<size_t>(position) * source.arity;
        auto put = [&](uint32_t slot, const IndexKey& p) {
            hold_part(slots[slot], p);
            held_slots[slot] = 1;
        };
        if (one) {
            put(static_cast<uint32_t>(w->slot), part[0]);
            return;
        }
        for (size_t k = 0; k < level.tuple_slots.size(); ++k) put(level.tuple_slots[k], part[k]);
    };
    // A body that is the element's variable alone takes its id as it is.
    const std::vector<uint64_t>* ids = parts ? loop.element_ids : nullptr;
    Register& value = held[loop.end - 1];
    auto run = [&](uint32_t position, uint32_t order) {
        poll_interrupt();
        loop.position = position;
        loop.order = order;
        loop.from_parts = parts;
        if (ids != nullptr) {
            // As the body's instructions read it: an element the dictionary lacks leaves the template.
            const uint64_t id = (*ids)[order];
            if (id == kNoElementId) return false;
            value = Register{};
            value.held = Held::Variable;
            value.id = id;
            return step();
        }
        if (parts) {
            // A product of two leaves needs neither the element's variables nor its instructions.
            if (loop.product != Loop::kNoOperand && element_product(loop)) return step();
            bind_parts(position, order);
        } else if (!bind_level(level, source.element(ctx->filter_indices->shared(), position))) {
            return false;
        }
        return exec(loop.begin + 1, loop.end) && step();
    };
    if (all) {
        for (uint32_t position = 0; position < source.count; ++position) {
            if (!run(position, first + position)) return false;
        }
        return true;
    }
    for (size_t i = 0; i < positions.size(); ++i) {
        if (!run(positions[i], first + static_cast<uint32_t>(i))) return false;
    }
    return true;
}

bool RowTemplate::Impl::run_loop(Loop& loop) {
    if (loop.streamed) {
        const StreamEnd end = stream_loop(loop);
        if (end != StreamEnd::Replay) return end == StreamEnd::Done;
    }
    Register sum;
    sum.term = true;
    std::vector<SumEntry>& list = entries[loop.end];
    list.clear();
    LinearRow& row = rows[loop.end];
    const uint32_t body = loop.end - 1;
    if (loop.over_arrays) {
        // Room for one entry per element and the first: a long sum's list is
        // written once, not copied as it doubles.
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return false;
        if (*count < (uint64_t{1} << 32) && list.capacity() < *count + 1) list.reserve(*count + 1);
    }
    if (!each_element(loop, [&] { return accumulate(sum, body, list, row); })) return false;
    held[loop.end] = sum;
    return true;
}

namespace {

//! The entries of a sum lowered as they come, into the row the sums'
//! accumulator makes of the whole list: while every variable comes once and
//! in ascending order of id, that row is the variables in the order they
//! came with the constant (the entries' constants summed as the accumulator
//! sums them) last, so each is appended as it comes. Once a variable comes
//! out of order, the terms go to the lanes, the id ranges of the arrays the
//! template reads: while within each lane the ids ascend, no id came twice and
//! the accumulator's row is the lanes' terms one lane after another (when
//! every id is one it keeps in its dense, sorted range). A variable that
//! comes again or out of order within its lane, an id in no lane, a pair of
//! variables, or constants whose sum is no number are not taken (`add` or
//! `finish` answers false): the caller then lowers the list.
//! A lane's room is reserved up to this many terms at once.
constexpr uint64_t kLaneRoom = uint64_t{1} << 28;
//! Rows of this many terms or more take the first lane's storage.
constexpr size_t kTakenRow = size_t{1} << 16;

class EntryStream {
public:
    EntryStream(LinearRow& out, size_t expected, std::vector<Lane>& lanes)
        : m_out(out), m_expected(expected), m_lanes(lanes) {}

    bool add(const SumEntry& e) {
        ++m_entries;
        switch (e.kind) {
            case SumEntry::Kind::Zero: return true;
            case SumEntry::Kind::Constant: {
                if (!m_has_constant) {
                    m_constant = e.coefficient;
                    m_has_constant = true;
                    return true;
                }
                const double s = m_constant + e.coefficient;
                if (s != s) return false;
                // A sum of exactly zero drops the constant; a later one brings it back.
                m_has_constant = s != 0.0;
                m_constant = s;
                return true;
            }
            case SumEntry::Kind::Linear: {
                const auto term = LinearRow::Term(vesk::LinearKey::variable(vesk::VariableID(e.first)),
                                                  vesk::Coefficient::unchecked(e.coefficient));
                if (!m_linear) {
                    m_out.make_linear(m_expected);
                    m_linear = true;
                } else if (m_laned) {
                    return to_lane(term);
                } else if (e.first <= m_last) {
                    if (!into_lanes()) return false;
                    return to_lane(term);
                }
                m_out.append_variable(vesk::VariableID(e.first), vesk::Coefficient::unchecked(e.coefficient));
                m_last = e.first;
                return true;
            }
            case SumEntry::Kind::Quadratic: break;
        }
        return false;
    }

    bool finish() {
        if (!m_linear) {
            if (m_has_constant) {
                m_out.set_constant(vesk::Coefficient::unchecked(m_constant));
            } else {
                m_out.clear();
            }
            return true;
        }
        if (m_laned && !from_lanes()) return false;
        if (m_has_constant) m_out.add_term(vesk::LinearKey::constant(), vesk::Coefficient::unchecked(m_constant));
        return true;
    }

private:
    //! The terms appended so far (ascending) into their lanes.
    bool into_lanes() {
        if (m_lanes.empty()) return false;
        // Room for every id of a lane, kept from sum to sum: its pages are
        // taken only as terms are written, none copied as the lane grows.
        // The first lane has room for every lane's ids, so that a long sum's
        // terms are joined in it and become the row without a copy.
        uint64_t ids = 1;
        for (const Lane& lane : m_lanes) ids += lane.end - lane.first;
        for (size_t k = 0; k < m_lanes.size(); ++k) {
            Lane& lane = m_lanes[k];
            lane.terms.clear();
            const uint64_t room = std::min<uint64_t>(k == 0 ? ids : lane.end - lane.first, kLaneRoom);
            if (lane.terms.capacity() < room) lane.terms.reserve(static_cast<size_t>(room));
        }
        m_laned = true;
        for (const LinearRow::Term& t : m_out.terms()) {
            if (!to_lane(t)) return false;
        }
        m_out.make_linear(0);
        return true;
    }

    bool to_lane(const LinearRow::Term& t) {
        const uint64_t id = t.first.id.value;
        Lane* lane = &m_lanes[m_lane];
        if (id < lane->first || id >= lane->end) {
            auto it = std::upper_bound(m_lanes.begin(), m_lanes.end(), id,
                                       [](uint64_t v, const Lane& l) { return v < l.first; });
            if (it == m_lanes.begin()) return false;
            lane = &*(it - 1);
            if (id >= lane->end) return false;
            m_lane = static_cast<size_t>(lane - m_lanes.data());
        }
        if (!lane->terms.empty() && id <= lane->terms.back().first.id.value) return false;
        lane->terms.push_back(t);
        return true;
    }

    //! The lanes' terms one after another into the row, when every id is in
    //! the accumulator's dense range for a list of this many entries.
    bool from_lanes() {
        size_t total = 0;
        uint64_t largest = 0;
        for (const Lane& lane : m_lanes) {
            total += lane.terms.size();
            if (!lane.terms.empty()) largest = lane.terms.back().first.id.value;
        }
        if (largest > 4 * static_cast<uint64_t>(m_entries) + 4096) return false;
        LinearRow::Terms& first = m_lanes.front().terms;
        if (total >= kTakenRow && first.capacity() > total) {
            // A long row: the first lane's storage becomes the row's (the
            // next sum that needs the lanes asks for room again).
            for (size_t k = 1; k < m_lanes.size(); ++k) {
                first.insert(first.end(), m_lanes[k].terms.begin(), m_lanes[k].terms.end());
                m_lanes[k].terms.clear();
            }
            m_out.take_terms(first);
            return true;
        }
        m_out.make_linear(total + 1);
        for (Lane& lane : m_lanes) {
            for (const LinearRow::Term& t : lane.terms) m_out.append_variable(t.first.id, t.second);
            lane.terms.clear();
        }
        return true;
    }

    LinearRow& m_out;
    size_t m_expected;
    std::vector<Lane>& m_lanes;
    size_t m_entries = 0;
    size_t m_lane = 0;
    bool m_linear = false;
    bool m_laned = false;
    uint64_t m_last = 0;
    bool m_has_constant = false;
    double m_constant = 0.0;
};

//! A run this long is written in parts on the pool; each part of this many terms.
constexpr uint64_t kPartedRun = uint64_t{1} << 18;
constexpr uint64_t kRunPart = uint64_t{1} << 16;

//! As out.append_run(first, n, c): a long run in parts on up to four
//! threads, each writing (and so first touching) its own part of the row.
void append_run(LinearRow& out, uint64_t first, uint64_t n, double c) {
    const size_t threads = family_part_threads();
    if (n < kPartedRun || threads <= 1) {
        out.append_run(first, n, c);
        return;
    }
    const std::span<LinearRow::Term> room = out.append_unwritten(static_cast<size_t>(n));
    const auto coefficient = vesk::Coefficient::unchecked(c);
    run_parts(
        static_cast<size_t>((n + kRunPart - 1) / kRunPart), threads,
        [&](size_t p) {
            const uint64_t begin = p * kRunPart;
            const uint64_t end = std::min(n, begin + kRunPart);
            for (uint64_t k = begin; k < end; ++k) {
                ::new (static_cast<void*>(&room[k]))
                    LinearRow::Term(vesk::LinearKey::variable(vesk::VariableID(first + k)), coefficient);
            }
        },
        [&](size_t p) { return std::min(kRunPart, n - p * kRunPart); });
}

}  // namespace

RowTemplate::Impl::StreamEnd RowTemplate::Impl::stream_run(Loop& loop) {
    // What stream_loop makes of these bodies: the first element turns the
    // sum (the integer 0, a zero entry) into a streamed one, a zero
    // coefficient's entry adds nothing, the ids ascend, and a number that is
    // no coefficient leaves the register form.
    const std::optional<uint64_t> count = array_elements(loop);
    if (!count) return StreamEnd::Failed;
    Register sum;
    sum.term = true;
    if (*count == 0) {
        held[loop.end] = sum;
        return StreamEnd::Done;
    }
    const uint64_t first = arrays[loop.run_ids].block->first;
    LinearRow& out = rows[loop.end];
    const size_t expected = *count < (uint64_t{1} << 32) ? static_cast<size_t>(*count) + 1 : 0;
    bool linear = false;
    auto start = [&] {
        out.make_linear(expected);
        linear = true;
    };
    using Class = LinearRowLowering::ConstantClass;
    if (loop.run == Loop::Run::Ids || loop.run_numbers == Loop::kNoOperand) {
        // One coefficient for every element.
        double c = 1.0;
        const Class kind = loop.run == Loop::Run::Ids
                               ? Class::Coefficient
                               : LinearRowLowering::classify_constant(constant_registers[loop.run_constant].number, c);
        if (kind == Class::Invalid) return StreamEnd::Failed;
        if (kind == Class::Coefficient) {
            start();
            append_run(out, first, *count, c);
        }
    } else {
        // Every operand has the loop's shape: element e is at row-major offset e of each.
        const model::NumberArray& data = *arrays[loop.run_numbers].numbers;
        for (uint64_t e = 0; e < *count; ++e) {
            double c = 0.0;
            const Class kind = LinearRowLowering::classify_constant(data.at(e), c);
            if (kind == Class::Zero) continue;
            if (kind == Class::Invalid) return StreamEnd::Failed;
            if (!linear) start();
            out.append_variable(vesk::VariableID(first + e), vesk::Coefficient::unchecked(c));
        }
    }
    if (!linear) out.clear();
    sum.held = Held::Streamed;
    held[loop.end] = sum;
    return StreamEnd::Done;
}

bool RowTemplate::Impl::nest_run(Loop& loop, StreamEnd& end) {
    // What stream_loop makes of these bodies: every element adds each term's
    // entry (a zero constant's adds nothing), each inner sum first the zero
    // it starts from. With one array, or one element whose ids ascend, the
    // ids ascend as they come; otherwise the terms go to the lanes, one lane
    // per array (so arrays must differ and the lanes must be known), and the
    // row is the lanes' terms by ascending id as long as the largest id is in
    // the accumulator's dense range. Either way the row is each array's
    // elements in the box, ascending, the arrays by ascending id.
    const size_t depth = loop.nest.size();
    absl::InlinedVector<uint64_t, 4> lo(depth), hi(depth);
    uint64_t count = 1;
    for (size_t k = 0; k < depth; ++k) {
        Loop& level = loops[loop.nest[k]];
        auto plan = value_to_collection(*level.how, level.collection);
        if (!plan.ok()) return false;
        const auto* range = std::get_if<StreamPlan::Base::Range>(&plan->node());
        // An empty range leaves a sum of numbers.
        if (range == nullptr || range->start >= range->end) return false;
        lo[k] = range->start;
        hi[k] = range->end;
        if (__builtin_mul_overflow(count, hi[k] - lo[k], &count)) return false;
    }
    struct Part {
        const VariableBlock* block;
        double coefficient;
    };
    absl::InlinedVector<Part, 4> parts;
    bool ascending = true;
    for (const Loop::NestTerm& term : loop.nest_terms) {
        const VariableBlock* block = blocks[term.subscript];
        for (size_t k = 0; k < depth; ++k) {
            // An index outside the array is reported by the evaluator.
            if (hi[k] > block->shape[k]) return false;
        }
        double c = 1.0;
        if (term.constant != Loop::kNoOperand) {
            SumEntry e{};
            if (!LinearRowLowering::constant_entry(constant_registers[code[term.constant].a].number, e)) return false;
            if (e.kind == SumEntry::Kind::Zero) continue;
            c = e.coefficient;
        }
        for (const Part& p : parts) {
            // An array summed twice adds coefficients: the list's road.
            if (p.block->first == block->first) return false;
        }
        if (!parts.empty() && block->first <= parts.back().block->first) ascending = false;
        parts.push_back(Part{block, c});
    }
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.block->first < b.block->first; });
    if (parts.size() > 1 && (count > 1 || !ascending)) {
        if (lanes.empty()) return false;
        // The entries the stream counts: the outer sum's zero, then per
        // element of each loop the entries of its body, an inner sum's list
        // beginning with its zero.
        uint64_t entries = loop.nest_terms.size();
        for (size_t k = depth; k-- > 0;) {
            const uint64_t before = entries;
            if (__builtin_mul_overflow(before, hi[k] - lo[k], &entries) || __builtin_add_overflow(entries, 1, &entries)) {
                entries = UINT64_MAX;
                break;
            }
        }
        uint64_t largest = 0;
        for (const Part& p : parts) {
            uint64_t id = p.block->first;
            for (size_t k = 0; k < depth; ++k) id += (hi[k] - 1) * p.block->strides[k];
            largest = std::max(largest, id);
        }
        if (entries < (UINT64_MAX - 4096) / 4 && largest > 4 * entries + 4096) return false;
    }
    LinearRow& out = rows[loop.end];
    if (parts.empty()) {
        out.clear();
    } else {
        uint64_t total = 0;
        if (__builtin_mul_overflow(count, parts.size(), &total) || total >= (uint64_t{1} << 40)) return false;
        out.make_linear(static_cast<size_t>(total));
        // Runs of the last axis, joined while they follow one another.
        const uint64_t rows_per_part = count / (hi[depth - 1] - lo[depth - 1]);
        const uint64_t run = hi[depth - 1] - lo[depth - 1];
        model::IndexBuf index(depth - 1, 0);
        for (const Part& p : parts) {
            std::fill(index.begin(), index.end(), 0);
            uint64_t start = 0;
            uint64_t length = 0;
            for (uint64_t r = 0; r < rows_per_part; ++r) {
                poll_interrupt();
                uint64_t id = p.block->first + lo[depth - 1];
                for (size_t k = 0; k + 1 < depth; ++k) id += (lo[k] + index[k]) * p.block->strides[k];
                if (length > 0 && start + length == id) {
                    length += run;
                } else {
                    if (length > 0) append_run(out, start, length, p.coefficient);
                    start = id;
                    length = run;
                }
                for (size_t k = depth - 1; k-- > 0;) {
                    if (++index[k] < hi[k] - lo[k]) break;
                    index[k] = 0;
                }
            }
            append_run(out, start, length, p.coefficient);
        }
    }
    Register sum;
    sum.term = true;
    sum.held = Held::Streamed;
    held[loop.end] = sum;
    end = StreamEnd::Done;
    return true;
}

bool RowTemplate::Impl::stream_element_ids(Loop& loop) {
    // What stream_loop makes of these bodies: the first variable turns the
    // sum (the integer 0, a zero entry) into a streamed one and, while the
    // ids ascend, each is appended as it comes with coefficient 1. The
    // variables are read as each_source_element reads them, from the
    // elements' parts.
    const SourceElements* source = loop.keyed != nullptr ? loop.keyed->source.get() : loop.elements.get();
    if (source == nullptr || !source->flat) return false;
    const Level& level = levels[loop.level];
    const auto* w = std::get_if<BinderPattern::WriteTo>(&level.pattern->dict);
    const bool one = w != nullptr && w->slot < level.count && !source->tuple;
    if (!one && !(source->tuple && !level.tuple_slots.empty() && source->arity >= level.tuple_slots.size())) return false;
    poll_interrupt();
    std::span<const uint64_t> ids(*loop.element_ids);
    if (const FilterIndex* index = loop.keyed.get()) {
        // The group of the compared value's key, as each_keyed_element reads it.
        IndexKey wanted = loop.wanted_key;
        if (loop.wanted_bound && (bound_held[loop.wanted] == 0 || !key_part(bound_registers[loop.wanted], wanted))) {
            return false;
        }
        if (!index->serves(wanted)) return false;
        const std::span<const uint32_t> group = index->group(wanted);
        ids = ids.subspan(static_cast<size_t>(group.data() - index->positions.data()), group.size());
    }
    Register sum;
    sum.term = true;
    if (!ids.empty()) {
        // The terms are written as the ids are checked: an element the
        // dictionary lacks, or ids out of order, take the road element by element.
        LinearRow& out = rows[loop.end];
        out.make_linear(ids.size());
        const std::span<LinearRow::Term> terms = out.append_unwritten(ids.size());
        uint64_t previous = 0;
        for (size_t i = 0; i < ids.size(); ++i) {
            const uint64_t id = ids[i];
            if (id == kNoElementId || (i > 0 && id <= previous)) {
                out.clear();
                return false;
            }
            terms[i] = LinearRow::Term(vesk::LinearKey::variable(vesk::VariableID(id)), vesk::Coefficient::one());
            previous = id;
        }
        sum.held = Held::Streamed;
        sum.largest = 1.0;
    }
    held[loop.end] = sum;
    return true;
}

RowTemplate::Impl::StreamEnd RowTemplate::Impl::stream_loop(Loop& loop) {
    if (loop.run != Loop::Run::None) return stream_run(loop);
    if (loop.element_ids != nullptr && stream_element_ids(loop)) return StreamEnd::Done;
    if (!loop.nest.empty()) {
        StreamEnd end = StreamEnd::Failed;
        if (nest_run(loop, end)) return end;
    }
    // As run_loop folds the elements: numbers while nothing else came, then
    // the number so far as the first entry and every later value's entries;
    // an element that is a lowered term (a difference, say) makes the list
    // road lower the sum term after term, so the stream leaves it to that road.
    Register sum;
    sum.term = true;
    size_t expected = 0;
    if (loop.over_arrays) {
        const std::optional<uint64_t> count = array_elements(loop);
        if (!count) return StreamEnd::Failed;
        if (*count < (uint64_t{1} << 32)) expected = static_cast<size_t>(*count) + 1;
    }
    EntryStream stream(rows[loop.end], expected, lanes);
    bool replay = false;
    auto add = [&](const SumEntry& e) {
        if (stream.add(e)) return true;
        replay = true;
        return false;
    };
    const uint32_t body = loop.end - 1;
    const bool done = each_element(loop, [&] {
        const Register& x = held[body];
        if (sum.held == Held::Number) {
            SumEntry first;
            const FoldStart start = fold_start(sum, x, first);
            if (start != FoldStart::First) return start == FoldStart::Added;
            if (!add(first)) return false;
            sum.held = Held::Streamed;
        }
        if (x.held == Held::Row) {
            replay = true;
            return false;
        }
        return each_entry(body, add);
    });
    const bool finished = done && !replay && (sum.held != Held::Streamed || stream.finish());
    if (!finished) {
        rows[loop.end].clear();
        for (Lane& lane : lanes) lane.terms.clear();
        return done || replay ? StreamEnd::Replay : StreamEnd::Failed;
    }
    held[loop.end] = sum;
    return StreamEnd::Done;
}

}  // namespace tovelin::compiler
