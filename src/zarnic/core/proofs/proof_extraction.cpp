// zarnic/core/proofs/proof_extraction.cpp - answering prove and prove-exists.
#include "zarnic/core/proofs/proof_extraction.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/exec_context.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/typecheck_command.h"

namespace tovelin::zarnic::core {

// No overview-level state is involved here: the text depends on `kind` alone, except for
// QueryDidNotMatch, the one kind whose message also reads `constructor`. The return after the
// switch is reached when `kind` holds none of the listed enumerators.
std::string ProveExistsError::message() const {
    switch (kind) {
        case ProveExistsErrorKind::RequiresConstructor: return "prove-exists requires a constructor";
        case ProveExistsErrorKind::PrimitivesUnsupported: return "prove-exists does not support primitives";
        case ProveExistsErrorKind::QueryDidNotMatch:
            return fmt::format("Could not find a proof due to query not matching (constructor {}).", constructor);
        case ProveExistsErrorKind::ProofsNotEnabled:
            return "prove/prove-exists requires proofs to be enabled (run with --proofs).";
    }
    return {};
}

std::string ProveExistsError::debug() const {
    switch (kind) {
        case ProveExistsErrorKind::RequiresConstructor: return "RequiresConstructor";
        case ProveExistsErrorKind::PrimitivesUnsupported: return "PrimitivesUnsupported";
        case ProveExistsErrorKind::QueryDidNotMatch:
            return fmt::format("QueryDidNotMatch {{ constructor: \"{}\" }}", constructor);
        case ProveExistsErrorKind::ProofsNotEnabled: return "ProofsNotEnabled";
    }
    return {};
}

// ---- Reading terms back ----

//! One value being read back. An eq sort tries its candidate rows in order,
//! reading their inputs one by one; a container reads its elements.
struct ProofTermReader::Frame {
    // Sort name together with value, so the same value read under two sorts has two separate
    // entries in the memo and in the in-progress set.
    Key key;
    SortRef sort;
    std::vector<InnerValue> elements;           //!< container
    const std::vector<const FunctionRecord*>* functions = nullptr;  //!< eq sort
    // Together with `row` this is a cursor that only moves forward: a row given up because one of
    // its inputs has no term is not tried again by this frame.
    size_t function = 0;                        //!< index into *functions
    std::span<const uint64_t> rows;             //!< rows of the current function with this output
    bool have_rows = false;                     //!< whether `rows` belongs to functions[function]
    // Index into `rows`. SIZE_MAX is a marker instead of an index: the frame has no term of its
    // own and waits for the result of its union-find parent.
    size_t row = 0;
    // Points into a RowIndex owned through a unique_ptr in m_rows, so it stays valid while inputs
    // read above this frame add indexes for other functions.
    const RowIndex* index = nullptr;
    // Its size is also the position of the next input or element to read, so it must be emptied
    // whenever the frame moves on to another row.
    std::vector<TermId> children;               //!< terms read so far for the current row or container
};

// Copies the rows of `function` that are not subsumed on the first request and serves later
// requests from that copy. `width` counts the inputs plus the output, and it is only used by the
// call that builds the index.
const ProofTermReader::RowIndex& ProofTermReader::rows_of(bridge::FunctionId function, size_t width) {
    std::unique_ptr<RowIndex>& slot = m_rows[function];
    if (slot) return *slot;
    slot = std::make_unique<RowIndex>();
    RowIndex& index = *slot;
    if (width == 0) throw InternalError("constructor rows include their output value");
    index.width = width;
    m_egraph.backend().for_each_row(function, [&](const bridge::FunctionRow& row) {
        if (row.subsumed) return;
        // Number of the row among those kept. Cells lie flat, row after row: with width 3 and 6
        // cells stored, the next row is number 2.
        const size_t at = index.cells.size() / width;
        if (at > UINT32_MAX) throw InternalError("a constructor table too large to read proofs from");
        index.cells.insert(index.cells.end(), row.values.begin(), row.values.begin() + width);
        // Packs the output into the high 32 bits and the row number into the low 32, which is why
        // row numbers above UINT32_MAX are refused. Output 5 at row 2 becomes 0x0000000500000002.
        index.by_output.push_back(uint64_t{row.values[width - 1].rep} << 32 | at);
    });
    // Sorting brings the rows of one output together and, because the row number is in the low
    // bits, keeps them in scan order within that group.
    std::sort(index.by_output.begin(), index.by_output.end());
    return index;
}

std::span<const uint64_t> ProofTermReader::RowIndex::rows_with(Value v) const {
    // The smallest entry output `v` could have, that of row 0, so lower_bound lands on its first
    // row if there is one. With no such row the span is empty. The span views `by_output` and
    // copies nothing.
    const uint64_t first = uint64_t{v.rep} << 32;
    auto begin = std::lower_bound(by_output.begin(), by_output.end(), first);
    auto end = begin;
    while (end != by_output.end() && (*end >> 32) == v.rep) ++end;
    return {begin, end};
}

std::optional<Value> ProofTermReader::parent_of(bridge::FunctionId function, Value value) {
    // The table is scanned once, when its function is first asked for. The map entry exists even
    // if the table has no rows, so an empty table is not scanned again.
    auto [it, inserted] = m_parents.try_emplace(function);
    if (inserted) {
        // The last row of a value in scan order names its parent.
        m_egraph.backend().for_each_row(function, [&](const bridge::FunctionRow& row) {
            if (row.values.size() >= 2) it->second.insert_or_assign(row.values[0], row.values[1]);
        });
    }
    auto parent = it->second.find(value);
    if (parent == it->second.end()) return std::nullopt;
    return parent->second;
}

const std::vector<const FunctionRecord*>& ProofTermReader::creators(std::string_view sort) {
    // Held through a unique_ptr because frames keep a pointer to the list while creators() may add
    // lists for other sorts. The order of the list is the order in which reconstruct() tries the
    // constructors.
    std::unique_ptr<std::vector<const FunctionRecord*>>& slot = m_creators[std::string(sort)];
    if (!slot) {
        slot = std::make_unique<std::vector<const FunctionRecord*>>();
        for (const auto& [name, f] : m_egraph.functions()) {
            if (f.decl.subtype == FunctionSubtype::Constructor && !f.decl.term_constructor &&
                f.schema->output->name() == sort)
                slot->push_back(&f);
        }
    }
    return *slot;
}

bool ProofTermReader::holds_globals(const FunctionRecord& f) const {
    const TermEncodingState* encoding = m_egraph.term_encoding();
    if (encoding == nullptr) return false;
    // A sort has at most one such constructor on record; `f` must be the one recorded for its own
    // output sort, not merely listed for some other sort.
    auto it = encoding->global_constructors.find(std::string(f.schema->output->name()));
    return it != encoding->global_constructors.end() && it->second == f.decl.name;
}

// Depth-first reading on an explicit stack, so deeply nested terms do not use up the call stack.
// Each finished key is kept in m_done, and shared subterms are read once. Returns nullopt when
// neither a row nor a union-find parent leads to a term.
std::optional<TermId> ProofTermReader::reconstruct(Value value, const SortRef& sort) {
    std::vector<Frame> stack;
    // The result of the frame popped last, handed to the frame below it.
    std::optional<TermId> result;
    // Kept apart from `result` because an empty `result` is itself an answer: the value was read
    // and has no term.
    bool have_result = false;

    // Starts reading (sort, value): a finished or cyclic key gives its result
    // at once, any other gets a frame.
    auto enter = [&](Value v, const SortRef& s) {
        const Key key{s->name(), v};
        // The remembered answer may also be a failure, which is then handed back without trying
        // the rows again.
        if (auto done = m_done.find(key); done != m_done.end()) {
            result = done->second;
            have_result = true;
            return;
        }
        // The key is already being read further down the stack, so a term through here would
        // contain itself. Answering with no term makes the frame below give up its current row and
        // try the next.
        if (!m_in_progress.insert(key).second) {
            result = std::nullopt;
            have_result = true;
            return;
        }
        // Values of other sorts have no children to wait for, so they are finished here without a
        // frame.
        if (!s->is_container_sort() && !s->is_eq_sort()) {
            const TermId leaf = s->reconstruct_termdag_leaf(m_egraph, v, m_dag);
            m_in_progress.erase(key);
            m_done.emplace(key, leaf);
            result = leaf;
            have_result = true;
            return;
        }
        Frame f;
        f.key = key;
        f.sort = s;
        if (s->is_container_sort()) {
            f.elements = s->inner_values(m_egraph.backend().container_values(), v);
        } else {
            f.functions = &creators(s->name());
        }
        // This may move the frames to new storage, so a Frame reference taken before a call to
        // enter() must not be used after it. The main loop therefore continues right after
        // entering and fetches the top frame again.
        stack.push_back(std::move(f));
        // Clears the flag so that the new frame starts with its first child instead of taking a
        // leftover result as its own.
        have_result = false;
    };
    // Ends the top frame with `term` (none: try the union-find parent first).
    auto leave = [&](std::optional<TermId> term) {
        Frame& f = stack.back();
        if (!term) {
            // The parent of the value in its sort's union-find table, when it
            // has another one, stands for it.
            const SortRecords& records = m_egraph.sort_records();
            if (auto uf = records.uf_constructors.find(std::string(f.key.sort)); uf != records.uf_constructors.end()) {
                if (auto table = m_egraph.functions().find(uf->second); table != m_egraph.functions().end()) {
                    std::optional<Value> parent = parent_of(table->second.backend_id, f.key.value);
                    if (parent && *parent != f.key.value) {
                        // The parent's result becomes this frame's.
                        f.row = SIZE_MAX;
                        const SortRef s = f.sort;
                        enter(*parent, s);
                        return;
                    }
                }
            }
        }
        m_in_progress.erase(f.key);
        m_done.insert_or_assign(f.key, term);
        stack.pop_back();
        result = term;
        have_result = true;
    };

    enter(value, sort);
    while (!stack.empty()) {
        Frame& f = stack.back();
        // The flag `have_result` is left set on purpose: after the pop, the frame below takes the
        // same result as its child.
        if (f.row == SIZE_MAX) {
            // Forwarding to the parent: its result is this value's.
            if (!have_result) throw InternalError("union-find parent read without a result");
            m_in_progress.erase(f.key);
            m_done.insert_or_assign(f.key, result);
            stack.pop_back();
            continue;
        }
        if (f.sort->is_container_sort()) {
            if (have_result) {
                have_result = false;
                // A container has no alternative rows, so one element without a term rules out
                // building it from its elements; leave() can still turn to a parent.
                if (!result) {
                    leave(std::nullopt);
                    continue;
                }
                f.children.push_back(*result);
            }
            if (f.children.size() < f.elements.size()) {
                const InnerValue& e = f.elements[f.children.size()];
                enter(e.value, e.sort);
                continue;
            }
            leave(f.sort->reconstruct_termdag_container(m_egraph, f.key.value, m_dag, f.children));
            continue;
        }
        // Eq sort: candidate rows of the constructors in order.
        if (have_result) {
            have_result = false;
            if (result) {
                f.children.push_back(*result);
            } else {
                // One input without a term rejects the whole row. The terms already read belong to
                // that row and are dropped with it.
                f.children.clear();
                ++f.row;
            }
        }
        // Finds the next candidate row, and does nothing while the current one is still being
        // read. If function 0 has a single row and it fails, `row` becomes 1, the loop moves to
        // function 1 and starts at row 0. Functions without a row for this value are passed over.
        while (!f.have_rows || f.row >= f.rows.size()) {
            if (f.have_rows) ++f.function;
            f.have_rows = false;
            f.row = 0;
            if (f.function >= f.functions->size()) break;
            const FunctionRecord& fn = *(*f.functions)[f.function];
            f.index = &rows_of(fn.backend_id, fn.decl.schema.input.size() + 1);
            f.rows = f.index->rows_with(f.key.value);
            if (!f.rows.empty()) {
                f.have_rows = true;
            } else {
                ++f.function;
            }
            f.children.clear();
        }
        // The loop above ends with `have_rows` unset only when the constructors have run out.
        if (!f.have_rows) {
            leave(std::nullopt);
            continue;
        }
        const FunctionRecord& fn = *(*f.functions)[f.function];
        const std::vector<SortRef>& inputs = fn.schema->input;
        // The cast keeps the low 32 bits of the entry, the row number. Entry 0x0000000500000002
        // with width 3 gives cell 6, the first input of row 2.
        const Value* row = &f.index->cells[size_t{static_cast<uint32_t>(f.rows[f.row])} * f.index->width];
        if (holds_globals(fn)) {
            // The row of a global, keyed by its name, reads back as the global.
            leave(m_dag.app(string_sort_marker().literal_of(m_egraph.backend(), row[0]).as_string(), {}));
            continue;
        }
        // A constructor without inputs skips this and is finished on its first visit.
        if (f.children.size() < inputs.size()) {
            const SortRef s = inputs[f.children.size()];
            enter(row[f.children.size()], s);
            continue;
        }
        // A proof kept as one row reads back as the proof it stands for.
        const ProofTemplate* proof = proof_row_of(fn);
        leave(proof != nullptr ? build_proof(*proof, f.children) : m_dag.app(fn.decl.name, f.children));
    }
    return result;
}

const ProofTemplate* ProofTermReader::proof_row_of(const FunctionRecord& f) const {
    const TermEncodingState* encoding = m_egraph.term_encoding();
    if (encoding == nullptr || encoding->proof_rows.empty()) return nullptr;
    auto it = encoding->proof_rows.find(f.decl.name);
    return it == encoding->proof_rows.end() ? nullptr : &it->second;
}

// Evaluates the template's nodes as a postfix program over a stack of terms. The nodes Input 0,
// Integer 3, Step f with value 2 push two terms and then replace them by f(input 0, 3).
TermId ProofTermReader::build_proof(const ProofTemplate& proof, std::span<const TermId> inputs) {
    using Node = ProofTemplate::Node;
    std::vector<TermId> built;
    for (const Node& n : proof.nodes) {
        switch (n.kind) {
            case Node::Kind::Input:
                if (static_cast<size_t>(n.value) >= inputs.size()) throw InternalError("a proof template's input past the row");
                built.push_back(inputs[static_cast<size_t>(n.value)]);
                break;
            case Node::Kind::Integer:
                built.push_back(m_dag.lit(Literal::integer(n.value)));
                break;
            case Node::Kind::String:
                built.push_back(m_dag.lit(Literal::string(n.head)));
                break;
            case Node::Kind::Step: {
                if (static_cast<size_t>(n.value) > built.size()) throw InternalError("a proof template's step without its children");
                // For a step, `value` is the number of children: the last terms on the stack, in
                // the order they were pushed. Zero gives a step without children.
                const size_t first = built.size() - static_cast<size_t>(n.value);
                // The step is built before the stack is cut back, since the span reads the
                // children directly from `built`.
                const TermId step = m_dag.app(n.head, std::span<const TermId>(built.data() + first, built.size() - first));
                built.resize(first);
                built.push_back(step);
                break;
            }
        }
    }
    // Catches both an empty template and one that leaves terms no step has taken up.
    if (built.size() != 1) throw InternalError("a proof template builds one proof");
    return built.back();
}

// ---- prove-exists ----

namespace {

ProveExistsError error(ProveExistsErrorKind kind, std::string constructor = {}) {
    return ProveExistsError{kind, std::move(constructor)};
}

//! The output of the first row of `function` in scan order, subsumed or not.
std::optional<Value> first_row_output(const EGraph& egraph, bridge::FunctionId function) {
    std::optional<Value> out;
    // Returning false stops the scan after one row; for an empty table the callback does not run
    // and the result stays empty.
    egraph.backend().for_each_row_until(function, [&](const bridge::FunctionRow& row) {
        if (row.values.empty()) throw InternalError("constructor rows include their output value");
        out = row.values.back();
        return false;
    });
    return out;
}

//! Container constructor names with the functions building their normalised terms.
FlatHashMap<std::string, ValidatorRef> container_normalizers(const EGraph& egraph) {
    FlatHashMap<std::string, ValidatorRef> out;
    egraph.type_info().for_each_sort([&](const SortRef& s) {
        if (auto n = s->container_normalizer()) out.insert_or_assign(std::string(n->first), n->second);
    });
    return out;
}

}  // namespace

ProofId proof_store_from_term(ProofStore& store, RawProofTable::Names names, TermId term, ProofProgram program) {
    // The raw proofs are read from the store's own terms; the table lives only
    // while the proof is validated.
    RawProofTable raw(store.termdag, std::move(names));
    const RawProofId raw_root = raw.parse_proof_term(term);
    auto globals = gather_globals(program, store);
    if (!globals) throw InternalError("failed to gather globals from program");
    const ProofId root = validate_proof_term(store, program, globals.value(), raw, raw_root);
    // The stored proofs stay, while these two fields are reset before `raw`, a local of this
    // function, goes away.
    store.source = nullptr;
    store.converted = {};
    return root;
}

CheckResult<void> check_existence_proof(ProofStore& store, ProofId id, ProofProgram program) {
    // A new context for each call, so its memo starts afresh and a second check does not lean on
    // what the first one concluded.
    TOVELIN_TRY_ASSIGN(CheckContext ctx, make_check_context(store, program));
    TOVELIN_TRY(check_proof(store, program, ctx, id));
    return {};
}

// Requests that cannot be answered come back as a ProveExistsError; anything inconsistent once a
// row has been found throws InternalError. The steps run in order: find a row, look up its proof
// value, read that back as a term, validate, remove globals, check, simplify and check again.
Result<std::shared_ptr<const ExistenceProof>, ProveExistsError> prove_exists(EGraph& egraph, const ResolvedCall& head) {
    if (!head.is_func()) return Err(error(ProveExistsErrorKind::PrimitivesUnsupported));
    const FuncType& type = *head.func_type();
    if (type.subtype != FunctionSubtype::Constructor) return Err(error(ProveExistsErrorKind::RequiresConstructor));
    auto fn = egraph.functions().find(type.name);
    if (fn == egraph.functions().end()) throw InternalError(fmt::format("constructor {} is not declared", type.name));
    // Any row will do as a witness. Its output is the value whose recorded proof is looked up
    // below.
    const std::optional<Value> v = first_row_output(egraph, fn->second.backend_id);
    if (!v) return Err(error(ProveExistsErrorKind::QueryDidNotMatch, type.name));

    const SortRef& sort = fn->second.schema->output;
    const SortRecords& records = egraph.sort_records();
    auto table_name = records.proof_functions.find(std::string(sort->name()));
    if (table_name == records.proof_functions.end()) return Err(error(ProveExistsErrorKind::ProofsNotEnabled));
    auto table = egraph.functions().find(table_name->second);
    if (table == egraph.functions().end()) {
        throw InternalError(
            fmt::format("proof table {} for constructor {} was not declared", table_name->second, type.name));
    }
    const SortRef proof_sort = table->second.schema->output;
    auto looked_up = egraph.read_tables([&](ExecContext& ctx) { return ctx.lookup_function(table_name->second, {&*v, 1}); });
    // Two levels of failure: the outer result says whether the lookup ran, the inner optional
    // whether the table has a row for this value.
    if (!looked_up) throw InternalError(looked_up.error().display());
    if (!looked_up.value()) throw InternalError(fmt::format("no proof recorded for constructor {}", type.name));
    const Value proof_value = *looked_up.value();

    // Created before anything is read, because the proof term must be built in the TermDag of the
    // store that is returned for its ids to hold there.
    auto out = std::make_shared<ExistenceProof>();
    ProofStore& store = out->store;
    std::optional<TermId> proof_term;
    {
        ProofTermReader reader(egraph, store.termdag);
        proof_term = reader.reconstruct(proof_value, proof_sort);
    }
    if (!proof_term) throw InternalError(fmt::format("failed to extract proof term for constructor {}", type.name));
    store.container_normalizers = container_normalizers(egraph);

    const TermEncodingState* encoding = egraph.term_encoding();
    if (encoding == nullptr) throw InternalError("proof tables without term encoding");
    const ProofProgram program(encoding->program);
    RawProofTable::Names names;
    for (size_t i = 0; i < kEncodingNameCount; ++i) names[i] = egraph.encoding_name(static_cast<EncodingName>(i));
    out->root = proof_store_from_term(store, std::move(names), *proof_term, program);
    // Done before the proof to return is chosen, so both checks and the simplification work on
    // proofs with the globals already replaced by their values.
    if (auto removed = remove_globals_from_proof(store, program); !removed)
        throw InternalError("Failed to remove globals from proof: " + removed.error().to_string());

    // A term made by a rule is proved by the rule's only premise when it has
    // one. A term made by a top-level action is proved by its own step (the
    // established term), which is checked like any other.
    const Proof& root = store.get(out->root);
    ProofId chosen = out->root;
    // A rule step with one premise gives way to that premise; with two premises, or none, the rule
    // step itself is kept.
    if (root.kind.step == ProofStep::Rule && root.kind.premises.size() == 1) chosen = root.kind.premises[0];
    // Checking before and after simplification tells a proof that was extracted wrongly from one
    // that simplification broke.
    if (auto checked = check_existence_proof(store, chosen, program); !checked)
        throw InternalError("Existence proof should be valid before simplification: " + checked.error().to_string());
    chosen = simplify_proof(store, chosen);
    if (auto checked = check_existence_proof(store, chosen, program); !checked)
        throw InternalError("simplified existence proof should still be valid: " + checked.error().to_string());
    out->root = chosen;
    // The output term goes into the store's own TermDag, which holds the
    // proofs' terms under the ids they use.
    FlatHashMap<ProofId, TermId> memo;
    out->term = proof_to_term(store, store.termdag, chosen, memo);
    return std::shared_ptr<const ExistenceProof>(std::move(out));
}

}  // namespace tovelin::zarnic::core
