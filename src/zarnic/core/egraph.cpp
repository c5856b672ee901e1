// zarnic/core/egraph.cpp - construction of an e-graph, sorts, primitives and
// function declarations.
#include "zarnic/core/egraph.h"

#include "common/internal_error.h"
#include "zarnic/core/function_value.h"
#include "zarnic/core/literal_value.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/container_sorts.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

// Builds an e-graph, copies it for snapshots, and declares the sorts, primitives and functions it
// works with. Declarations go to two places that have to agree: the type information, which
// resolves names, and the backend, which holds the tables; m_functions links a function's name to
// its backend table. Order matters: a sort must be known before a function uses it, and a function
// must be declared before a merge expression calls it or names it as a merge trail. push and pop
// keep older states as a chain of full copies, each owning the next older one.
void add_engine_primitives(EGraph& egraph);

// Sets up only the backend and empty sort records. The built-in sorts, primitives and the default
// ruleset come from declare_builtins.
EGraph::EGraph(size_t num_threads)
    : m_backend(std::make_unique<bridge::BackendEGraph>(bridge::BackendEGraph::with_num_threads(num_threads))),
      m_sort_records(std::make_unique<SortRecords>()) {}
// Gives the copy its own backend, sort records and encoding state. m_pushed is left out on purpose
// of the list, so a copy starts without snapshots. A new member has to be added here as well, or
// snapshots and the state that pop restores will lack it.
EGraph::EGraph(const EGraph& other)
    : m_backend(std::make_unique<bridge::BackendEGraph>(other.m_backend->deep_copy())),
      m_parser(other.m_parser),
      m_names(other.m_names),
      m_functions(other.m_functions),
      m_rulesets(other.m_rulesets),
      m_seminaive(other.m_seminaive),
      m_direct_actions(other.m_direct_actions),
      m_type_info(other.m_type_info),
      m_sort_records(std::make_unique<SortRecords>(*other.m_sort_records)),
      m_strict_mode(other.m_strict_mode),
      m_warned_about_global_prefix(other.m_warned_about_global_prefix),
      m_merge_trails(other.m_merge_trails),
      m_command_transformers(other.m_command_transformers),
      m_overall_run_report(other.m_overall_run_report),
      m_commands(other.m_commands),
      m_fact_directory(other.m_fact_directory),
      m_schedulers(other.m_schedulers),
      m_prepared_rules(other.m_prepared_rules),
      m_sharing_searches(other.m_sharing_searches),
      m_run_figures(other.m_run_figures),
      m_shared_searches(other.m_shared_searches),
      m_proof_names(other.m_proof_names),
      m_encoding(other.m_encoding ? std::make_unique<TermEncodingState>(*other.m_encoding) : nullptr) {
    // The states are held by pointer, so each is cloned to keep the copy's state apart from this
    // one's.
    for (const auto& [type, state] : other.m_extension_state) m_extension_state.emplace(type, state->clone());
}
EGraph::EGraph(EGraph&&) noexcept = default;
EGraph& EGraph::operator=(EGraph&&) noexcept = default;
EGraph::~EGraph() {
    // Snapshots are dropped one after the other, not by nested destructors.
    std::unique_ptr<EGraph> next = std::move(m_pushed);
    while (next) next = std::move(next->m_pushed);
}

// Stores a copy of the present state and goes on working in this object. The older chain is hung
// below the new copy: after two pushes, m_pushed is the second state and its own m_pushed is the
// first.
void EGraph::push() {
    std::unique_ptr<EGraph> older = std::move(m_pushed);
    auto copy = std::unique_ptr<EGraph>(new EGraph(*this));
    copy->m_pushed = std::move(older);
    m_pushed = std::move(copy);
}

Result<void, EngineError> EGraph::pop() {
    // A pop without a matching push is reported as an error and leaves the e-graph as it was.
    if (!m_pushed) return Err(EngineError(engine_errors::Pop{RuleSpan::host(__FILE__, __LINE__, 0)}));
    // Taken out of m_pushed before the assignment below, which overwrites that member with the
    // snapshot's own, older chain.
    std::unique_ptr<EGraph> snapshot = std::move(m_pushed);
    // The run report and the fresh names carry on across the pop, so that names
    // drawn after it never repeat names drawn before it.
    std::swap(snapshot->m_overall_run_report, m_overall_run_report);
    // The live generator is put into the snapshot, so the assignment of the whole snapshot brings
    // it back. Swapping after the assignment would come too late, as the live one would be gone.
    std::swap(snapshot->m_parser.symbol_gen, m_parser.symbol_gen);
    // Primitives registered before the push read tables through the live
    // backend's function registry (the container rebuilds of proof mode): it
    // stays the registry, with the snapshot's functions, so that they never see
    // functions declared after the push.
    const std::shared_ptr<bridge::FunctionRegistry> registry = m_backend->registry();
    *this = std::move(*snapshot);
    // Has to follow the assignment, because that replaces m_backend. The shared pointer taken
    // before keeps the registry alive when the old backend goes.
    m_backend->adopt_registry(registry);
    return {};
}

std::unique_ptr<EGraph> EGraph::copy_without_snapshots() const { return std::unique_ptr<EGraph>(new EGraph(*this)); }

void EGraph::enable_term_encoding(bool proofs, bool naive_proof_rules) {
    TOVELIN_ASSERT(m_encoding == nullptr, "term encoding is switched on once");
    auto state = std::make_unique<TermEncodingState>();
    // Copied before m_encoding is set, so the source is a plain e-graph without an encoding state
    // of its own.
    state->source = copy_without_snapshots();
    state->proofs_enabled = proofs;
    state->naive_proof_rules = naive_proof_rules;
    m_encoding = std::move(state);
}

Value EGraph::find_leader(Value value, const Sort& sort) const { return find_leader_in(leader_table(sort), value); }

// Goes from the sort's name to its constructor's name and from there to the function record. Null
// means that either step found nothing, which find_leader_in answers with the value itself. The
// record stays owned by m_functions.
const FunctionRecord* EGraph::leader_table(const Sort& sort) const {
    auto uf = m_sort_records->uf_constructors.find(std::string(sort.name()));
    if (uf == m_sort_records->uf_constructors.end()) return nullptr;
    auto table = m_functions.find(uf->second);
    return table == m_functions.end() ? nullptr : &table->second;
}

// Scans the whole table, so each call costs time in proportion to its rows. It takes one step
// only: with rows (5, 2) and (2, 1), the value 5 gives 2. A value without a row is its own leader.
Value EGraph::find_leader_in(const FunctionRecord* leaders, Value value) const {
    if (leaders == nullptr) return value;
    Value leader = value;
    m_backend->for_each_row(leaders->backend_id, [&](const bridge::FunctionRow& row) {
        if (row.values.size() >= 2 && row.values[0] == value) leader = row.values[1];
    });
    return leader;
}

bool EGraph::proofs_enabled() const { return m_encoding != nullptr && m_encoding->proofs_enabled; }

EngineError EGraph::update_refused_in_proof_mode() {
    return EngineError(engine_errors::ProofsIncompatibleApi{
        "EGraph::update",
        "writes inside the closure bypass the proof-encoding pipeline,\nso any rule derivations resting on them "
        "would be unverifiable."});
}

void EGraph::throw_update_in_proof_mode() { throw InternalError(update_refused_in_proof_mode().display()); }

// Names are stored in the order of kEncodingNameBases, which must match the numbering of
// EncodingName. They exist only once declare_builtins has run.
const std::string& EGraph::encoding_name(EncodingName name) const { return m_proof_names[static_cast<size_t>(name)]; }

// Walks the chain of snapshots: two pushes and one pop give 1.
size_t EGraph::snapshot_depth() const {
    size_t depth = 0;
    for (const EGraph* e = m_pushed.get(); e != nullptr; e = e->m_pushed.get()) ++depth;
    return depth;
}

EGraph EGraph::create(size_t num_threads) {
    EGraph egraph(num_threads);
    egraph.declare_builtins();
    return egraph;
}

EGraph EGraph::empty(size_t num_threads) { return EGraph(num_threads); }

// Must run once on a fresh e-graph. The fresh names come first, so that nothing declared later can
// take them; a presort that is refused is an internal error, since the list is built in.
void EGraph::declare_builtins() {
    // The proof vocabulary takes the first fresh names of its words.
    for (std::string_view base : kEncodingNameBases) m_proof_names.push_back(m_parser.fresh_symbol(base));
    add_base_sorts(*this);
    for (const PresortNames& presort : builtin_presorts()) {
        // A presort without a constructor only reserves its primitive names.
        auto added = m_type_info.add_presort(presort.name, presort.reserved_primitives,
                                             container_presort_constructor(presort.name), RuleSpan::panic());
        if (!added) throw InternalError("internal error: presort " + std::string(presort.name) + " added twice");
    }
    add_engine_primitives(*this);
    m_rulesets.emplace("", Ruleset{});
}

// The backend learns the type first, and the primitives are registered last, when the sort is
// already known by name. A sort refused by the type information registers no primitives.
Result<void, TypeError> EGraph::add_arcsort(SortRef sort, const RuleSpan& span) {
    sort->register_type(*m_backend);
    auto added = m_type_info.add_sort(sort, span);
    if (!added) return added;
    sort->register_primitives(sort, *this);
    return {};
}

SortRef EGraph::get_sort_by_type(std::type_index type) const { return m_type_info.get_sort_by_type(type, type.name()); }

void EGraph::add_primitive(std::unique_ptr<Primitive> definition, ValidatorRef validator,
                           std::span<const PrimitiveContext> allowed) {
    PrimitiveRef shared(std::move(definition));
    bridge::BackendEGraph& backend = *m_backend;
    m_type_info.add_primitive(shared, std::move(validator), allowed,
                              [&backend](const PrimitiveRef& p, PrimitiveContext ctx) {
                                  return register_primitive_function(backend, p, ctx);
                              });
}

// Finds or builds the function's type, turns the declaration into a backend table, and records the
// table's id under the name. An undefined sort returns before the type or the table is added.
Result<void, EngineError> EGraph::declare_function(const ResolvedFunctionDecl& decl) {
    FuncTypeRef schema;
    // A type entered earlier is reused as it stands, and the sort names of the declaration are
    // then not looked up again.
    if (const FuncTypeRef* known = m_type_info.func_type(decl.name)) {
        schema = *known;
    } else {
        std::vector<SortRef> input;
        for (const std::string& name : decl.schema.input) {
            const SortRef* s = m_type_info.sort(name);
            if (s == nullptr) return Err(EngineError(TypeError(type_errors::UndefinedSort{{name, decl.span}})));
            input.push_back(*s);
        }
        const SortRef* output = m_type_info.sort(decl.schema.output);
        if (output == nullptr) {
            return Err(EngineError(TypeError(type_errors::UndefinedSort{{decl.schema.output, decl.span}})));
        }
        schema = std::make_shared<const FuncType>(FuncType{decl.name, decl.subtype, std::move(input), *output});
        m_type_info.insert_func_type(schema);
    }
    bridge::FunctionSpec spec;
    // The backend has one flat row per entry, with the output as last column: a function of two
    // inputs gets three columns.
    for (const SortRef& s : schema->input) spec.schema.push_back(s->column_ty(*m_backend));
    spec.schema.push_back(schema->output->column_ty(*m_backend));
    spec.name = decl.name;
    if (decl.subtype == FunctionSubtype::Constructor) {
        // A missing constructor row gets a new id, and two ids for the same inputs are united.
        // Other functions have no default and need a merge of their own to combine two outputs.
        spec.default_value = bridge::DefaultValue::new_id();
        spec.merge = bridge::MergeExpr::union_ids();
    } else {
        spec.default_value = bridge::DefaultValue::none();
        if (decl.merge) {
            // The function itself is not in m_functions yet, so its merge can call only functions
            // declared before it.
            auto merge = translate_merge(*decl.merge);
            if (!merge) return Err(std::move(merge).error());
            spec.merge = std::move(merge).value();
        } else {
            spec.merge = bridge::MergeExpr::illegal();
        }
    }
    spec.can_subsume = decl.subtype == FunctionSubtype::Constructor || decl.term_constructor.has_value();
    // The entry pairs the name of the trail function with the name to show. The trail's table must
    // exist already, because its backend id goes into this one's spec.
    if (auto trail = m_merge_trails.find(decl.name); trail != m_merge_trails.end()) {
        auto declared = m_functions.find(trail->second.first);
        if (declared == m_functions.end())
            throw InternalError("the merge trail of " + decl.name + " is not declared: " + trail->second.first);
        spec.merge_trail = declared->second.backend_id;
        spec.merge_shown_name = trail->second.second;
    }
    // Read out now, since the spec is moved into the backend on the next line.
    const bool can_subsume = spec.can_subsume;
    bridge::FunctionId id = m_backend->add_table(std::move(spec));
    auto [it, inserted] = m_functions.try_emplace(decl.name, FunctionRecord{decl, schema, id, can_subsume});
    if (!inserted) throw InternalError("Typechecking should have caught function already bound: " + decl.name);
    return {};
}

// Turns a merge expression into the backend's form, arguments first. For (min old new), both
// leaves are gathered in the frame of min, and the call is built when no argument is left. A
// nested call gets a frame of its own and hands its result to the frame below.
Result<bridge::MergeExpr, EngineError> EGraph::translate_merge(const ResolvedExpr& root) {
    // Post-order over the expression with an explicit stack.
    struct Frame {
        const ResolvedExpr* e;
        size_t next = 0;
        std::vector<bridge::MergeExpr> args;
    };
    auto leaf = [&](const ResolvedExpr& e) -> Result<bridge::MergeExpr, EngineError> {
        // Literals become constants. The only variables a merge may use are old and new; another
        // name is an unbound variable error.
        if (e.is_lit()) return bridge::MergeExpr::constant(literal_value(m_backend->base_values(), e.literal()));
        const std::string& name = e.var_name().name;
        if (name == "old") return bridge::MergeExpr::old_value();
        if (name == "new") return bridge::MergeExpr::new_value();
        return Err(EngineError(TypeError(type_errors::Unbound{{name, e.span()}})));
    };
    if (!root.is_call()) return leaf(root);
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, 0, {}});
    bridge::MergeExpr result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.e->args().size()) {
            // The position is advanced before a nested call is pushed, because the push may move
            // the frames and leave top dangling; the loop then fetches top anew.
            const ResolvedExpr& arg = top.e->args()[top.next++];
            if (arg.is_call()) {
                stack.push_back(Frame{&arg, 0, {}});
            } else {
                auto t = leaf(arg);
                if (!t) return Err(std::move(t).error());
                top.args.push_back(std::move(t).value());
            }
            continue;
        }
        const ResolvedCall& head = top.e->head();
        bridge::MergeExpr node;
        if (head.is_func()) {
            auto it = m_functions.find(head.func_type()->name);
            TOVELIN_ASSERT(it != m_functions.end(), "a merge expression calls an undeclared function");
            node = bridge::MergeExpr::lookup(it->second.backend_id, std::move(top.args));
        } else {
            const SpecializedPrimitive& prim = head.primitive();
            // This primitive names a function by a string literal in its first argument. The
            // literal was translated as a plain string constant, which is replaced below by the
            // function value made from that name.
            if (prim.prim_with_id.primitive->name() == "unstable-fn") {
                const ResolvedExpr* name = top.e->args().empty() ? nullptr : &top.e->args()[0];
                if (name == nullptr || !name->is_lit() || name->literal().kind() != Literal::Kind::String) {
                    return Err(EngineError(engine_errors::Backend{"expected string literal after `unstable-fn`"}));
                }
                TOVELIN_TRY_ASSIGN(Value fn, intern_function_value(*this, name->literal().as_string(), prim,
                                                                   PrimitiveContext::Write, name->span()));
                top.args[0] = bridge::MergeExpr::constant(fn);
            }
            node = bridge::MergeExpr::call(prim.prim_with_id.external_id(PrimitiveContext::Write), std::move(top.args));
            // The count is read from the node, as the frame's arguments have been moved into it.
            if (node.args.size() == 2) node.pair = prim.prim_with_id.primitive->value_pair_function();
        }
        // The frame goes only after the node is built, since the node takes the frame's arguments.
        stack.pop_back();
        if (stack.empty()) {
            result = std::move(node);
        } else {
            stack.back().args.push_back(std::move(node));
        }
    }
    return result;
}

}  // namespace tovelin::zarnic::core
