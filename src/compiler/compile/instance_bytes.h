// compiler/compile/instance_bytes.h - an instance assembled straight into its encoded message.
//
// Problem assembly can hand its parts to an InstanceBytesWriter instead of
// building a vesk::Instance: every decision variable and constraint is encoded
// as soon as it is made and only its bytes are kept, in large chunks; a
// variable's record is written straight from its row. A
// constraint's id and integer subscripts come later than its body (the
// namespace gives them once a whole model constraint is evaluated); they are
// kept in flat arrays and joined to the body when the message is written.
// `finish` writes the fields in the order of the message (description,
// variables, objective, constraints by ascending id, then sense, hints and
// named functions) into one buffer of the exact size, releasing each chunk
// once it has been copied. A constraint whose id and subscripts are known
// when it is made (a name's first definitions take the next ids) is written
// whole at once, in the place and form it has in the message, with nothing
// kept beside it: while every constraint comes so, the constraints' part of
// the message is the records' chunks one after another. The records of a
// long family's parts need not be kept at all: a part is only measured when
// its rows are made, and its records are made again when the message is
// written, straight at their place (no copy, and each page of the message is
// first touched by the thread that writes it). A long linear
// function (the objective's, a constraint's) is measured and written in parts
// on up to four threads, each part at its own offset, cut as long families
// are; the objective's row is kept until the message is written and written
// at its place, with no buffer of its own. The bytes are those of encoding
// the same instance with the VESK library.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "compiler/compile/variable_records.h"
#include "compiler/compile/variable_row.h"
#include "compiler/values/linear_row.h"
#include "vesk/function.h"
#include "vesk/instance_parts.h"
#include "vesk/v1/messages.h"

namespace tovelin::wire {
class WireWriter;
}  // namespace tovelin::wire

namespace tovelin::compiler {

struct FamilyRow;

//! Whole constraint records that are measured when made and written at their
//! place in the message by InstanceBytesWriter::finish: in parts, each of
//! whose bytes is known; a part's records are made again as they are written.
class PlacedRecords {
public:
    virtual ~PlacedRecords();
    //! Writes the records of part `part` into [out, out + size), `size` being
    //! the bytes measured for them; several parts may be written at once on
    //! different threads.
    virtual void write_part(size_t part, uint8_t* out, uint64_t size) = 0;
    //! The elements of part `part` (as many interrupt polls as its rows).
    virtual uint64_t part_elements(size_t part) const = 0;
};

//! Byte records appended into chunks; a chunk can be released once its records are no longer read.
//! Chunks are mapped pages of their own, so that a released chunk goes back to
//! the system at once (the instance's bytes are written as the chunks are
//! released, and the two never stand in memory side by side).
class RecordSpool {
public:
    struct Ref {
        uint32_t chunk = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
    };

    explicit RecordSpool(size_t chunk_bytes = size_t{16} << 20) : m_chunk_bytes(chunk_bytes) {}
    ~RecordSpool();
    RecordSpool(const RecordSpool&) = delete;
    RecordSpool& operator=(const RecordSpool&) = delete;
    RecordSpool(RecordSpool&& other) noexcept;
    RecordSpool& operator=(RecordSpool&&) = delete;

    //! Copies `bytes` into the current chunk, or into a new one when they do not fit.
    Ref append(std::span<const uint8_t> bytes);
    //! Room for a record of `n` bytes, which the caller writes at the returned
    //! address before the next call; as append, without the copy.
    uint8_t* room(size_t n, Ref& at);
    std::span<const uint8_t> view(Ref r) const { return {m_chunks[r.chunk].data + r.offset, r.size}; }
    //! Frees the chunk's memory; its records must not be read again.
    void release(uint32_t chunk);
    size_t chunk_count() const { return m_chunks.size(); }
    //! Every record of one chunk, in the order appended.
    std::span<const uint8_t> chunk(uint32_t c) const { return {m_chunks[c].data, m_chunks[c].size}; }
    //! Copies every record, in order, to the writer's position and releases
    //! the chunks: in pieces on up to four threads, so that the output's fresh
    //! pages are faulted in on all of them, each chunk released as soon as its
    //! last piece is copied.
    void move_into(wire::WireWriter& w);
    //! Takes over the chunks of `other` after this spool's own; `other` is left empty.
    void adopt(RecordSpool& other);
    //! A chunk of `size` bytes that holds nothing yet: part `part` of `records`
    //! is written straight to its place by move_into (or into the chunk by
    //! materialize).
    void add_placed(std::shared_ptr<PlacedRecords> records, size_t part, uint64_t size);
    //! Writes every placed chunk's records into pages of its own, so that all chunks can be read.
    void materialize();

private:
    struct Chunk {
        uint8_t* data = nullptr;
        size_t size = 0;
        size_t capacity = 0;
        //! A placed chunk (data null until materialized): its records and part.
        PlacedRecords* placed = nullptr;
        size_t part = 0;
    };
    size_t m_chunk_bytes;
    std::vector<Chunk> m_chunks;
    std::vector<std::shared_ptr<PlacedRecords>> m_placed;
};

class InstanceBytesWriter {
public:
    //! Records are kept in chunks of `chunk_bytes` (larger records get a chunk of their own).
    explicit InstanceBytesWriter(size_t chunk_bytes = size_t{16} << 20)
        : m_chunk_bytes(chunk_bytes), m_constraint_bodies(chunk_bytes), m_records(chunk_bytes) {}

    //! The instance's description field (none when absent).
    void set_description(std::optional<vesk::v1::InstanceDescription> description);
    //! The next decision variable, written as the record made of `row`;
    //! variables come in ascending id order.
    void add_variable(const VariableRow& row);
    //! The next decision variables as one block of records, written straight
    //! into the message by `finish` (nothing is kept before).
    void add_variable_records(VariableRecords records);
    void set_objective(vesk::Function f);
    //! As set_objective with the function `row` stands for. The row is kept
    //! (`row` is left empty) and written by `finish` at its place, in parts on
    //! up to four threads.
    void set_objective(LinearRow&& row);
    //! A constraint whose id and subscripts are not known yet; returns its handle.
    size_t add_constraint_body(vesk::Constraint c);
    //! A constraint body written straight from its parts, as add_constraint_body
    //! writes the constraint made of them; `parameters` in key order.
    size_t add_constraint_row(vesk::Equality equality, const vesk::Function& function,
                              std::span<const std::pair<std::string, std::string>> parameters, const std::string& name,
                              const std::optional<std::string>& description);
    //! As add_constraint_row with the function `row` stands for.
    size_t add_constraint_row(vesk::Equality equality, const LinearRow& row,
                              std::span<const std::pair<std::string, std::string>> parameters, const std::string& name,
                              const std::optional<std::string>& description);
    //! As add_constraint_row with the function and parameters `row` holds.
    size_t add_family_row(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description);
    //! Gives the constraint of `handle` its id and integer subscripts.
    void define_constraint(size_t handle, uint64_t id, std::span<const int64_t> subscripts);
    //! The number of constraints waiting for their ids (the next handle).
    size_t constraint_count() const { return m_constraints.size(); }

    //! A constraint whose id and subscripts `row` already knows (`id_known`):
    //! it is written whole, as `finish` writes it, and needs no handle. Its id
    //! must be new to the writer.
    void add_family_record(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description);
    //! The records add_family_record takes from here on are a family's whose
    //! rows all pass these very `name` and `description` (which stay as they
    //! are until the next call): those are then not compared from row to row.
    //! A row passing others ends the family; later rows are compared again.
    void begin_family(const std::string& name, const std::optional<std::string>& description);
    //! Whole constraint records with consecutive ids, written away from the
    //! writer (on another thread, say) and then handed to it in id order.
    class RecordBatch {
    public:
        explicit RecordBatch(size_t chunk_bytes = size_t{16} << 20) : m_records(chunk_bytes) {}
        //! As add_family_record.
        void add(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description);
        //! As add for a linear row of two variables and no constant whose
        //! parameters are its viewed texts, every row of the batch passing the
        //! same `name` and `description` (not compared from row to row): a row
        //! of the last one's shape is written without add's general tests.
        void add_pair(const FamilyRow& row, const std::string& name, const std::optional<std::string>& description);
        //! As add for a linear row with the id `id`, the equality `equality`,
        //! at most 64 terms `terms` (in map order, the constant's key among
        //! them) and at most ten parameters, its integers `integers`.
        void add_short(uint64_t id, vesk::Equality equality, std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                       std::span<const int64_t> integers, const std::string& name,
                       const std::optional<std::string>& description);
        uint64_t count() const { return m_count; }

        //! Where the fields that differ from row to row of a family sit in
        //! the first record of a shape add_short (or a short row of viewed
        //! parameter texts) wrote, and what the others hold: a row
        //! whose fields have the same lengths and whose coefficients are the
        //! same is that record with its id, term ids, constant, parameter
        //! texts and subscripts written over.
        struct ShortShape {
            //! The record's bytes (null while only lengths are kept), held in `bytes`.
            const uint8_t* record = nullptr;
            std::vector<uint8_t> bytes;
            uint32_t size = 0;
            std::string name;
            std::optional<std::string> description;
            vesk::Equality equality{};
            uint8_t terms = 0;
            uint8_t integers = 0;
            //! The parameter texts the row views (FamilyRow::parameter_texts);
            //! none when its parameters are its integers' decimal texts.
            uint8_t viewed = 0;
            uint8_t id_len = 0;
            //! The constant's key among the terms (`terms` when there is none) and whether its value is written.
            uint8_t constant_term = 0;
            bool constant_written = false;
            uint32_t id_at = 0;
            uint32_t constant_at = 0;
            uint32_t subscripts_at = 0;
            uint32_t term_at[64] = {};
            uint8_t term_id_len[64] = {};
            uint64_t coefficient_bits[64] = {};
            //! Where each parameter text is written, and its length.
            uint32_t text_at[10] = {};
            uint8_t digits[10] = {};
            uint8_t subscript_len[10] = {};
            //! The bytes of the subscripts' varints, and the length of the record's body.
            uint32_t packed = 0;
            uint32_t record_body = 0;
            //! The fields above hold a record's (`record` is null while only lengths are kept).
            bool known = false;
        };

    private:
        friend class InstanceBytesWriter;
        RecordSpool m_records;
        uint64_t m_first_id = 0;
        uint64_t m_count = 0;
        vesk::v1::Bytes m_scratch;
        ShortShape m_shape;
        //! The shape of the last short row of viewed texts `add` wrote.
        ShortShape m_text_shape;
    };
    //! Appends the batch's records after the ones before (their chunks change hands, nothing is copied).
    void add_batch(RecordBatch&& batch);
    //! Appends part `part` of `records`, `count` records of `bytes` bytes with
    //! the ids from `first_id` on, after the ones before; they are written at
    //! their place by `finish`.
    void add_placed(std::shared_ptr<PlacedRecords> records, size_t part, uint64_t bytes, uint64_t first_id,
                    uint64_t count);

    //! The records of RecordBatch::add_short and RecordBatch::add one after
    //! another, all with the name `name` and the description `description`
    //! (which stay as they are while the writer is used), measured only or
    //! written at their place: a row of the shape of the one before is
    //! counted from the shape, or copied and patched.
    class PlacedWriter {
    public:
        PlacedWriter(const std::string& name, const std::optional<std::string>& description)
            : m_name(name), m_description(description) {}
        PlacedWriter(PlacedWriter&&) = default;
        //! A copy would share the shape's record with the original.
        PlacedWriter(const PlacedWriter&) = delete;
        //! The bytes add_short writes for these; nothing is written.
        uint64_t measure_short(uint64_t id, vesk::Equality equality,
                               std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                               std::span<const int64_t> integers);
        //! The bytes measure_short counts for `count` rows one after another,
        //! the k-th of them (from 0) with the id `id + k`, the terms `terms`
        //! with each variable's id moved by k times its `id_steps` and the
        //! constant `constant + k * constant_step`, and `integers` with the
        //! last one moved by k. The caller has shown that none of these
        //! overflows and that the constant keeps its sign. Between the rows
        //! where a field's length changes, rows are counted from the shape.
        uint64_t measure_short_run(uint64_t id, vesk::Equality equality,
                                   std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                                   std::span<const int64_t> id_steps, int64_t constant, int64_t constant_step,
                                   std::span<const int64_t> integers, uint64_t count);
        //! The bytes add writes for `row`; nothing is written.
        uint64_t measure(const FamilyRow& row);
        //! As place_short for each of the rows measure_short_run counts, one
        //! after another from `at` within [at, end); returns their end. A row
        //! whose fields keep the lengths of the one before is the first such
        //! row's record with its id, stepped term ids, constant and last
        //! integer written over.
        uint8_t* place_short_run(uint8_t* at, uint8_t* end, uint64_t id, vesk::Equality equality,
                                 std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                                 std::span<const int64_t> id_steps, int64_t constant, int64_t constant_step,
                                 std::span<const int64_t> integers, uint64_t count);
        //! As add_short and add, written at `at` within [at, end); return the
        //! record's end (an internal error when it does not fit).
        uint8_t* place_short(uint8_t* at, uint8_t* end, uint64_t id, vesk::Equality equality,
                             std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                             std::span<const int64_t> integers);
        uint8_t* place(uint8_t* at, uint8_t* end, const FamilyRow& row);

    private:
        //! Cuts the run of measure_short_run before every row where one of
        //! its fields changes length: `segment(k, same)` takes row k, whose
        //! terms and integers m_run_terms and m_run_integers hold, and as many
        //! of the `same - 1` rows after it (which keep its lengths) as it
        //! returns, less one.
        void cut_run(uint64_t id, std::span<const std::pair<vesk::LinearKey, vesk::Coefficient>> terms,
                     std::span<const int64_t> id_steps, int64_t constant, int64_t constant_step,
                     std::span<const int64_t> integers, uint64_t count,
                     absl::FunctionRef<uint64_t(uint64_t, uint64_t)> segment);

        const std::string& m_name;
        const std::optional<std::string>& m_description;
        vesk::v1::Bytes m_scratch;
        RecordBatch::ShortShape m_shape;
        //! The row of a run cut_run hands on at a change of length.
        std::vector<std::pair<vesk::LinearKey, vesk::Coefficient>> m_run_terms;
        std::vector<int64_t> m_run_integers;
        //! The record a run's rows of one shape are copied from.
        std::vector<uint8_t> m_run_record;
    };

    //! The encoded instance: the parts above with `tail` (sense, hints, named
    //! functions) after them. A constraint id given twice keeps its last body.
    //! The writer is left empty.
    vesk::v1::Bytes finish(const vesk::v1::Instance& tail);
    //! As finish, written into the room `storage(n)` gives for the message's
    //! n bytes (asked once): the caller's buffer is the only copy. With
    //! `hints` (the bytes of a v1 ConstraintHints message), those are the
    //! tail's hints, written as they are (`tail` then holds none).
    void finish_into(const vesk::v1::Instance& tail, absl::FunctionRef<uint8_t*(size_t)> storage,
                     const vesk::v1::Bytes* hints = nullptr);
    //! The message as finish writes it but for its tail, which comes last:
    //! a caller that learns the tail later appends its encoding. The writer
    //! is left empty.
    vesk::v1::Bytes finish_parts();
    //! Writes into `storage(n)` the message whose parts finish_parts wrote,
    //! with `tail` after them (and `hints` as finish_into takes them).
    static void finish_after(const vesk::v1::Bytes& parts, const vesk::v1::Instance& tail,
                             absl::FunctionRef<uint8_t*(size_t)> storage, const vesk::v1::Bytes* hints = nullptr);
    //! About the size of the message without its tail: the bytes the parts hold.
    size_t held_bytes() const;

private:
    //! Writes the parts into `storage(n)`, asked once for the n bytes of the
    //! message with `tail_size` bytes of tail; returns where the tail goes.
    uint8_t* write_parts(size_t tail_size, absl::FunctionRef<uint8_t*(size_t)> storage);
    //! A constraint body whose function is the constant `constant` (unless
    //! `linear`) or the linear function of `terms` in order.
    size_t add_linear_row(vesk::Equality equality, bool linear, std::span<const LinearRow::Term> terms, double constant,
                          std::span<const std::pair<std::string, std::string>> parameters, const std::string& name,
                          const std::optional<std::string>& description);
    //! Writes `body` (a constraint body that measures itself with len() and
    //! writes itself with write()) in place into the bodies' spool, as the
    //! next constraint; returns the constraint's index.
    template <typename Body>
    size_t add_measured_body(const Body& body);

    struct ConstraintRecord {
        uint64_t id = 0;
        RecordSpool::Ref body;
        uint64_t subscripts_begin = 0;
        uint64_t subscripts_end = 0;
        //! `body` is a whole record of the records' spool, id and subscripts included.
        bool whole = false;
    };
    //! Whole records with the ids [first_id, first_id + count), in order in
    //! `m_records` after the runs before; `handles_before` constraints
    //! waiting for ids had been added when the run began.
    struct Run {
        uint64_t first_id = 0;
        uint64_t count = 0;
        size_t handles_before = 0;
    };
    //! Notes `count` whole records from `first_id` on as the last ones added.
    void extend_runs(uint64_t first_id, uint64_t count);
    //! Every constraint in the order added, whole records located in their chunks.
    std::vector<ConstraintRecord> records_in_order();

    vesk::v1::Bytes m_scratch;
    //! The shape of the last short row of viewed texts add_family_record wrote.
    RecordBatch::ShortShape m_text_shape;
    //! The name and description of the family begin_family began, while
    //! every row since has passed them (null otherwise).
    const std::string* m_family_name = nullptr;
    const std::optional<std::string>* m_family_description = nullptr;
    std::vector<LinearRow::Term> m_terms;
    //! Variables in id order: runs of records written one by one, and blocks written at the end.
    struct VariablePiece {
        RecordSpool spool;
        std::optional<VariableRecords> block;
    };
    size_t m_chunk_bytes;
    vesk::v1::Bytes m_description;
    std::vector<VariablePiece> m_variables;
    vesk::v1::Bytes m_objective;
    //! The objective as a row, measured, in place of `m_objective`'s bytes.
    struct ObjectiveRow;
    std::shared_ptr<ObjectiveRow> m_objective_row;
    RecordSpool m_constraint_bodies;
    std::vector<ConstraintRecord> m_constraints;
    std::vector<int64_t> m_subscripts;
    RecordSpool m_records;
    std::vector<Run> m_runs;
};

}  // namespace tovelin::compiler
