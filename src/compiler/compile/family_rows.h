// compiler/compile/family_rows.h - a family's rows over a product of ranges, counted out and run in parts.
//
// A family whose domain is a range or a product of ranges has integer
// elements in row-major order, so element k is known without running the
// stream up to it. When the body's template runs on any thread and the
// family's name has no definitions yet (its rows' ids are the next ones, in
// element order), the domain is cut into parts that up to four threads run
// through copies of the template, each writing whole constraint records into
// a batch of its own; the batches join the instance in element order. A part
// stops at its first element the template does not lower (or that fails):
// everything from that element on is left to the caller's one-thread road,
// which then meets that element first and reports exactly what it reports
// when no part ran. The bytes are those of running every element in order on
// one thread. A part's rows are measured only, and made again when the
// instance is written, straight at their place (a row the template's affine
// plan takes from the plan's terms); a part whose rows the plan mostly leaves
// is written into a batch of its own instead. A new name's family over the
// elements of an edge list or a category label whose rows are each two
// variables read at the element's key positions (x[i, j] <= y[i]) runs in
// parts the same way, each part's records in a batch of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/functional/function_ref.h>

#include "ast/constraint_sense.h"
#include "compiler/eval/part_threads.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

class InstanceBytesWriter;
class RowTemplate;
class StreamPlan;
class TextSubscripts;
struct SourceElements;

//! A domain that is a range or a product of ranges, whose elements are
//! integers counted out in row-major order (the last component fastest).
struct IntegerBox {
    std::vector<uint64_t> start;
    std::vector<uint64_t> extent;
    //! The elements are tuples (a product), not single integers (a range).
    bool tuple = false;

    //! The number of elements (an error beyond 2^64 - 1).
    uint64_t count() const;
    //! The integers of element `k`.
    void element(uint64_t k, std::span<int64_t> out) const;
    //! The element value the stream gives for the integers `element`.
    EvalValue value(std::span<const int64_t> element) const;
};

//! The box of a domain stream that is a range or a product of ranges (with at least one component).
std::optional<IntegerBox> integer_box(const StreamPlan& plan);

//! Where rows written in parts go: the writer, and the marks of the
//! variables they read (`bit` set for each id below `marks.size()`,
//! `unknown` set for any other).
struct FamilyRowSink {
    FamilyRowSink(InstanceBytesWriter& w, std::span<uint8_t> m, uint8_t b) : writer(w), marks(m), bit(b) {}

    InstanceBytesWriter& writer;
    std::span<uint8_t> marks;
    uint8_t bit = 0;
    std::atomic<bool> unknown{false};
    //! The rows written in parts so far.
    uint64_t written = 0;
    //! Whether the caller reads the ids of rows written whole.
    bool ids_wanted = true;
};


//! Runs elements [begin, box.count()) of a family whose element k's row takes
//! the id `first_id + k` through copies of `body` in parts on up to `threads`
//! threads (the calling one among them), as far as the first element that a
//! part does not lower; the rows before it go to `sink` in element order.
//! Returns the number of elements done; 0 when `body` cannot run on other
//! threads, the box is too small or has more than ten components.
uint64_t run_family_parts(const RowTemplate& body, const IntegerBox& box, uint64_t begin, uint64_t first_id,
                          ast::ConstraintSense sense, const std::string& name,
                          const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads);

//! Runs elements [0, source.count) of a family over the elements `body` took
//! (RowTemplate::take_elements), each row bound from its element's labels,
//! element k's row taking the id `first_id + k` and the subscript
//! `texts.indices_of(k)`, through copies of `body` in parts on up to
//! `threads` threads (the calling one among them), as far as the first
//! element that a part does not lower or whose parts are not all labels; the
//! rows before it go to `sink` in element order, with the bytes the calling
//! thread writes for them one by one. Returns the number of elements done; 0
//! when `body` cannot run on other threads or the family is too short.
uint64_t run_element_family_parts(const RowTemplate& body, const SourceElements& source, const TextSubscripts& texts,
                                  uint64_t first_id, ast::ConstraintSense sense, const std::string& name,
                                  const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads);
//! Runs elements [0, source.count) of a new name's family over the elements
//! of `source`, whose element k's row takes the id `first_id + k` and the
//! subscripts `texts.indices_of(k)`, in parts on up to `threads` threads
//! (the calling one among them) while `body` makes pair rows (each two
//! variables read at the element's key positions), as far as the first
//! element that gives no such row; the rows before it go to `sink` in
//! element order. Returns the number of elements done; 0 when `body` makes
//! no pair rows or the family is too small.
uint64_t run_pair_parts(const RowTemplate& body, const SourceElements& source, const TextSubscripts& texts,
                        uint64_t first_id, ast::ConstraintSense sense, const std::string& name,
                        const std::optional<std::string>& description, FamilyRowSink& sink, size_t threads);

//! How families are cut into parts: up to `threads` threads (0: as many as
//! the process may run on, up to four), parts of `rows` elements (a family of 2^19
//! elements or more in longer ones, about four per thread), families from
//! `min_rows` elements on (a family over elements bound from their parts, whose
//! rows run loops, from a sixteenth of that on, in parts of at most `rows`).
//! A variable's records and a long row's terms are cut alike at one thread
//! too, for their polls.
//! Tests set small values to cut small families.
struct FamilyPartSettings {
    size_t threads = 0;
    uint64_t rows = uint64_t{1} << 15;
    uint64_t min_rows = uint64_t{1} << 16;
};
FamilyPartSettings family_part_settings();
void set_family_part_settings(FamilyPartSettings settings);

}  // namespace tovelin::compiler
