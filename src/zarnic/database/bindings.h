// zarnic/database/bindings.h - one batch of matches: a column of Values per variable.
//
// Every column is laid out with room for `max_batch_size` rows from the start
// (the entries after its values are never read, and are left unwritten), so
// the join appends a match with one store per used variable and never moves a
// column. Binding a
// variable again appends a new column and abandons the old stretch until the
// batch is cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/unwritten_allocator.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

//! A column taken out of a batch to be updated in place, then put back.
struct TakenColumn {
    std::vector<Value> column;
    size_t offset = 0;
    Variable var;
};

class Bindings {
public:
    explicit Bindings(size_t max_batch_size);
    ~Bindings();
    Bindings(const Bindings& o);
    Bindings(Bindings&& o) noexcept;
    Bindings& operator=(const Bindings& o);
    Bindings& operator=(Bindings&& o) noexcept;

    //! Binds `var` to a new column; the first column of a batch sets `matches`,
    //! later ones must have exactly `matches` values.
    void insert(Variable var, std::span<const Value> values);
    //! The `matches` values of var's column; an unbound variable stops.
    std::span<const Value> get(Variable var) const;
    //! Whether var has a column in this batch.
    bool is_bound(Variable var) const;
    //! Unbinds var and hands out a copy of its column; nothing when unbound.
    std::optional<TakenColumn> take(Variable var);
    //! Writes a taken column back over its stretch and binds its variable again.
    void put_back(TakenColumn&& taken);

    //! Appends one match: `values[v]` for every variable of `used` (which the
    //! match must bind, `bound[v]` set). Returns the new `matches`.
    size_t push_match(std::span<const Value> values, std::span<const uint8_t> bound, std::span<const Variable> used);
    //! Where further matches of a batch holding some (its columns laid out by
    //! the first push_match with `used`) may be written in place: column j,
    //! the values of used[j], starts at `*at` and holds max_batch_size() rows.
    //! False when the columns of `used` are not laid out so.
    bool in_place_columns(std::span<const Variable> used, Value*& at);
    //! Counts the matches written in place: the batch now holds `n` (at least
    //! as many as before, at most max_batch_size()).
    void set_matches(size_t n);
    //! Gives a batch whose columns of `used` are laid out in place (see
    //! in_place_columns) room for `max_batch_size` matches, at least as many as
    //! it has: the columns move apart within the batch's storage, keeping
    //! their values; an assertion stops any other layout.
    void grow_room(size_t max_batch_size, std::span<const Variable> used);
    //! Drops the matches past the first `n` (at most `matches`) of a batch
    //! that still takes matches; their columns keep their room.
    void keep_first(size_t n);
    //! Empties the batch, keeping capacity; it takes matches again.
    void clear();
    //! Takes no more matches until cleared (a batch whose actions run): the
    //! columns bound from now on hold `matches` values, without the room for
    //! more that a batch still taking matches keeps in each column.
    void stop_taking_matches() { m_taking = false; }
    //! Makes a batch that binds no variable one row long (how its actions run).
    void run_as_single_row() {
        clear();
        m_matches = 1;
    }

    size_t matches() const { return m_matches; }
    size_t max_batch_size() const { return m_max_batch_size; }
    //! Whether no variable has a column (such a batch runs its actions as one row).
    bool binds_nothing() const { return m_var_offsets.empty(); }
    size_t data_len() const { return m_data.size(); }

private:
    static constexpr size_t kUnbound = SIZE_MAX;
    void set_offset(Variable var, size_t offset);

    //! Every value of a column is written before it is read: growing the
    //! storage leaves the room unwritten.
    std::vector<Value, UnwrittenAllocator<Value>> m_data;
    std::vector<size_t> m_var_offsets;  // kUnbound: no column
    size_t m_matches = 0;
    size_t m_max_batch_size;
    bool m_taking = true;
};

}  // namespace tovelin::zarnic
