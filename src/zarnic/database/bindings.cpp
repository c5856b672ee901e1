// zarnic/database/bindings.cpp - batches of matches in pooled columns.
#include "zarnic/database/bindings.h"

#include <algorithm>
#include <cstring>

#include "common/internal_error.h"
#include "common/unwritten_vector.h"
#include "zarnic/database/mask.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {
namespace {

//! The offsets a batch first takes room for: more than most actions' variables.
constexpr size_t kOffsetRoom = 16;

}  // namespace

Bindings::Bindings(size_t max_batch_size) : m_data(take_row_vec()), m_max_batch_size(max_batch_size) {}

Bindings::~Bindings() { release_row_vec(std::move(m_data)); }

Bindings::Bindings(const Bindings& o)
    : m_data(take_row_vec()), m_var_offsets(o.m_var_offsets), m_matches(o.m_matches),
      m_max_batch_size(o.m_max_batch_size), m_taking(o.m_taking) {
    m_data.assign(o.m_data.begin(), o.m_data.end());
}

Bindings::Bindings(Bindings&& o) noexcept
    : m_data(std::move(o.m_data)), m_var_offsets(std::move(o.m_var_offsets)), m_matches(std::exchange(o.m_matches, 0)),
      m_max_batch_size(o.m_max_batch_size), m_taking(std::exchange(o.m_taking, true)) {}

Bindings& Bindings::operator=(const Bindings& o) {
    if (this != &o) {
        m_data.assign(o.m_data.begin(), o.m_data.end());
        m_var_offsets = o.m_var_offsets;
        m_matches = o.m_matches;
        m_max_batch_size = o.m_max_batch_size;
        m_taking = o.m_taking;
    }
    return *this;
}

Bindings& Bindings::operator=(Bindings&& o) noexcept {
    std::swap(m_data, o.m_data);
    std::swap(m_var_offsets, o.m_var_offsets);
    std::swap(m_matches, o.m_matches);
    std::swap(m_taking, o.m_taking);
    m_max_batch_size = o.m_max_batch_size;
    return *this;
}

void Bindings::set_offset(Variable var, size_t offset) {
    if (var.index() >= m_var_offsets.size()) {
        // The variables of a batch come one by one, mostly in increasing
        // order: room for a few more is taken at once, not once per variable.
        if (var.index() >= m_var_offsets.capacity())
            m_var_offsets.reserve(std::max<size_t>({var.index() + 1, 2 * m_var_offsets.capacity(), kOffsetRoom}));
        m_var_offsets.resize(var.index() + 1, kUnbound);
    }
    m_var_offsets[var.index()] = offset;
}

void Bindings::insert(Variable var, std::span<const Value> values) {
    if (m_var_offsets.empty())
        m_matches = values.size();
    else
        TOVELIN_ASSERT(values.size() == m_matches, "a bound column differs in length from the batch");
    // The column and, while the batch takes matches, its room in one growth
    // of the storage, left unwritten; the values are then copied in.
    const size_t offset = m_data.size();
    resize_unwritten(m_data, offset + (m_taking ? std::max(values.size(), m_max_batch_size) : values.size()));
    std::copy(values.begin(), values.end(), m_data.begin() + static_cast<ptrdiff_t>(offset));
    set_offset(var, offset);
}

bool Bindings::is_bound(Variable var) const {
    return var.index() < m_var_offsets.size() && m_var_offsets[var.index()] != kUnbound;
}

std::span<const Value> Bindings::get(Variable var) const {
    TOVELIN_ASSERT(is_bound(var), "an action read a variable that is not bound in its batch");
    return std::span<const Value>(m_data).subspan(m_var_offsets[var.index()], m_matches);
}

std::optional<TakenColumn> Bindings::take(Variable var) {
    if (!is_bound(var)) return std::nullopt;
    TakenColumn t{take_value_vec(), m_var_offsets[var.index()], var};
    std::span<const Value> col = std::span<const Value>(m_data).subspan(t.offset, m_matches);
    t.column.assign(col.begin(), col.end());
    m_var_offsets[var.index()] = kUnbound;
    return t;
}

void Bindings::put_back(TakenColumn&& taken) {
    TOVELIN_ASSERT(taken.column.size() == m_matches, "a column put back differs in length from the batch");
    TOVELIN_ASSERT(taken.offset + m_matches <= m_data.size(), "a column put back past the end of the batch");
    std::copy(taken.column.begin(), taken.column.end(), m_data.begin() + static_cast<ptrdiff_t>(taken.offset));
    set_offset(taken.var, taken.offset);
    release_value_vec(std::move(taken.column));
}

size_t Bindings::push_match(std::span<const Value> values, std::span<const uint8_t> bound,
                            std::span<const Variable> used) {
    if (m_matches >= m_max_batch_size) throw InternalError("assertion failed: self.matches < self.max_batch_size");
    TOVELIN_ASSERT(m_taking, "a match pushed to a batch whose actions run");
    if (m_matches == 0) {
        // The batch's columns are laid out at once: one growth of the storage
        // for all of them, left unwritten (the room past the matches is never
        // read). The columns its actions bind next go after them: the storage
        // gets room for as many again now, the capacity that their first
        // insert would double it to, so that they do not copy a full batch
        // over (a batch of a forked task starts from a storage that fits its
        // matches' columns at most).
        const size_t first = m_data.size();
        const size_t room = used.size() * m_max_batch_size;
        reserve_unwritten(m_data, 2 * (first + room));
        resize_unwritten(m_data, first + room);
        for (size_t j = 0; j < used.size(); ++j) {
            const Variable v = used[j];
            TOVELIN_ASSERT(v.index() < bound.size() && bound[v.index()] != 0,
                           "a match does not bind a variable that the actions read");
            const size_t offset = first + j * m_max_batch_size;
            m_data[offset] = values[v.index()];
            set_offset(v, offset);
        }
    } else {
        // The matches of a batch come from one join, which binds the same
        // variables in each: the first match of the batch checked them.
        TOVELIN_ASSERT(values.size() == bound.size(), "a match's values and bound flags differ in length");
        const size_t* offsets = m_var_offsets.data();
        Value* data = m_data.data() + m_matches;
        for (Variable v : used) data[offsets[v.index()]] = values[v.index()];
    }
    return ++m_matches;
}

bool Bindings::in_place_columns(std::span<const Variable> used, Value*& at) {
    if (!m_taking || m_matches == 0) return false;
    at = m_data.data();
    if (used.empty()) return true;
    const size_t first = used[0].index() < m_var_offsets.size() ? m_var_offsets[used[0].index()] : kUnbound;
    if (first == kUnbound) return false;
    for (size_t j = 0; j < used.size(); ++j)
        if (used[j].index() >= m_var_offsets.size() || m_var_offsets[used[j].index()] != first + j * m_max_batch_size)
            return false;
    if (first + used.size() * m_max_batch_size > m_data.size()) return false;
    at = m_data.data() + first;
    return true;
}

void Bindings::grow_room(size_t max_batch_size, std::span<const Variable> used) {
    TOVELIN_ASSERT(max_batch_size >= m_max_batch_size, "a batch's room shrinks");
    if (max_batch_size == m_max_batch_size) return;
    const size_t old = m_max_batch_size;
    if (used.empty()) {
        TOVELIN_ASSERT(binds_nothing(), "a batch grows without the columns it holds");
        m_max_batch_size = max_batch_size;
        return;
    }
    Value* at = nullptr;
    TOVELIN_ASSERT(in_place_columns(used, at), "a batch grows whose columns are not laid out in place");
    const size_t first = m_var_offsets[used[0].index()];
    TOVELIN_ASSERT(first + used.size() * old == m_data.size(), "a batch grows with values past its columns");
    // One growth of the storage, left unwritten, with room for as many
    // columns again (see push_match): the next growth of the room then fits
    // without one. The columns then move apart from the last, each to a start
    // past the old end of the one before, so no move overwrites values still
    // to move. The first column stays where it is.
    reserve_unwritten(m_data, 2 * (first + used.size() * max_batch_size));
    m_data.resize(first + used.size() * max_batch_size);
    Value* const data = m_data.data() + first;
    for (size_t j = used.size(); j-- > 1;) {
        std::memmove(data + j * max_batch_size, data + j * old, m_matches * sizeof(Value));
        m_var_offsets[used[j].index()] = first + j * max_batch_size;
    }
    m_max_batch_size = max_batch_size;
}

void Bindings::set_matches(size_t n) {
    TOVELIN_ASSERT(n >= m_matches && n <= m_max_batch_size, "matches written in place past the batch's room");
    m_matches = n;
}

void Bindings::keep_first(size_t n) {
    TOVELIN_ASSERT(m_taking && n <= m_matches, "a batch keeps more matches than it holds");
    m_matches = n;
}

void Bindings::clear() {
    m_data.clear();
    m_var_offsets.clear();
    m_matches = 0;
    m_taking = true;
}

}  // namespace tovelin::zarnic
