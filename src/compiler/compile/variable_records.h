// compiler/compile/variable_records.h - the records of an array-shaped variable, written in a tight loop.
//
// The elements of a variable over a shape (or over key tuples of integers
// held flat, each element's index list its key, or of labels held flat by
// their subscripts) differ only in their id, their
// index list (as packed integers and as the JSON text of the "subscripts"
// parameter), their bound when it is given per element, and their fixed value.
// A block measures every record once (checking the bounds and fixed values as
// the element-by-element road checks them) and then writes the records
// straight into the message, counting the index lists out in row-major order:
// no row, key tuple or text is made per element. Records with one bound for
// all, no fixed values and every element kept change length only where the
// id's varint or the last index's varint or text gets longer: they are
// measured run by run, and a run is its first record and copies of it with
// id and last index written over. Large blocks are measured and
// written in parts on up to four threads, each part at its own offset. The
// bytes are those InstanceBytesWriter::add_variable writes for each element's
// VariableRow.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "vesk/bound.h"

namespace tovelin::compiler {

struct DVarEntry;
class DictKeysDomain;

class VariableRecords {
public:
    //! The records of `entry`'s elements (those `used` marks, when given), or
    //! nothing when its domain is not a shape or an element fails its checks
    //! (the element-by-element road then reports the failure as it does).
    static std::optional<VariableRecords> of(std::string_view name, const DVarEntry& entry,
                                             const std::vector<bool>* used);

    //! As of() without `used`, for a variable keyed by label or integer tuples
    //! (see label_records, integer_records) whose records take at most
    //! `max_bytes`: written now, in the walk that measures them, into a
    //! buffer of their own that write() then copies. Any other is measured
    //! and then written ahead as write_ahead writes it.
    static std::optional<VariableRecords> written_ahead(std::string_view name, const DVarEntry& entry,
                                                        uint64_t max_bytes);

    //! The bytes of every record, one after another.
    uint64_t size() const { return m_size; }
    //! Writes the records into `out`, which has room for size() bytes.
    void write(uint8_t* out) const;
    //! For records of label or integer tuples (written one by one, see
    //! label_records and integer_records) of
    //! at most `max_bytes`: writes them now into a buffer of their own, which
    //! write() then copies. False, with nothing written, for any others.
    bool write_ahead(uint64_t max_bytes);
    //! Hands the id of every fixed element written to `take`, in ascending order.
    void for_each_fixed_id(absl::FunctionRef<void(uint64_t)> take) const;
    //! The ids [first_id(), end_id()) of the variable; the records are of those `used()` marks (all without it).
    uint64_t first_id() const { return m_first_id; }
    uint64_t end_id() const { return m_first_id + m_positions; }
    const std::vector<bool>* used() const { return m_used; }

private:
    VariableRecords() = default;
    struct Layout;
    //! The records with their bound and fixed values checked, not yet measured.
    static std::optional<VariableRecords> checked(std::string_view name, const DVarEntry& entry,
                                                  const std::vector<bool>* used);
    //! Measures the records in parts (on threads for large blocks); false when one fails its checks.
    bool measure_parts();
    //! For records of label or integer tuples: a length no record exceeds.
    std::optional<uint64_t> longest_record() const;
    //! Bytes of the records of positions [begin, end), or nothing when one fails its checks.
    std::optional<uint64_t> measure(uint64_t begin, uint64_t end) const;
    //! As measure for records with subscripts and no checks, fixed values or
    //! unused elements, whose fields other than id and index list take `shared_len` bytes.
    uint64_t measure_runs(uint64_t begin, uint64_t end, size_t shared_len) const;
    //! Writes the records of positions [begin, end) at `out`; returns the end of what was written.
    uint8_t* write_part(uint64_t begin, uint64_t end, uint8_t* out) const;
    //! As write_part, record by record.
    uint8_t* write_records(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const;
    //! As write_part for the records measure_runs measures, run by run.
    uint8_t* write_runs(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const;
    //! Whether the records are those of label tuples with no checks, fixed
    //! values or unused elements, whose every key part is a label's text: they
    //! differ only in their id, the packed subscripts and the labels' texts.
    bool label_records() const;
    //! Whether the records are those of integer tuples with no checks, fixed
    //! values or unused elements: they differ only in their id and key.
    bool integer_records() const;
    //! As measure and write_records for integer_records().
    uint64_t measure_integers(uint64_t begin, uint64_t end, size_t shared_len) const;
    uint8_t* write_integers(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const;
    //! As measure and write_records for label_records().
    uint64_t measure_labels(uint64_t begin, uint64_t end, size_t shared_len) const;
    uint8_t* write_labels(uint64_t begin, uint64_t end, uint8_t* out, const Layout& layout) const;

    std::string_view m_name;
    const std::optional<std::string>* m_description = nullptr;
    std::vector<uint64_t> m_dims;
    //! A domain of key tuples of integers held flat: `m_arity` integers per
    //! element, in element order (null for a shape).
    const int64_t* m_tuples = nullptr;
    uint32_t m_arity = 0;
    //! The domain of label tuples whose subscripts `m_tuples` holds, which
    //! gives the keys' texts (null for integer keys).
    const DictKeysDomain* m_labels = nullptr;
    uint64_t m_first_id = 0;
    uint64_t m_positions = 0;
    vesk::Kind m_kind = vesk::Kind::Continuous;
    //! The normalised bound shared by every element, unless `m_element_bounds`.
    std::pair<double, double> m_bound;
    //! The given pair of each element, normalised as each record is made.
    const std::vector<std::pair<double, double>>* m_element_bounds = nullptr;
    //! The value of the one element of a scalar variable, or the fixed elements by position.
    std::optional<double> m_all_fixed;
    std::vector<std::pair<uint64_t, double>> m_fixed;
    const std::vector<bool>* m_used = nullptr;
    //! Where each part begins (positions) and its offset in the output; one more entry than parts.
    std::vector<uint64_t> m_part_begin;
    std::vector<uint64_t> m_part_offset;
    uint64_t m_size = 0;
    //! The records as write_ahead wrote them (null before).
    std::shared_ptr<uint8_t[]> m_written;
};

}  // namespace tovelin::compiler
