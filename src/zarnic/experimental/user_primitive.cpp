// zarnic/experimental/user_primitive.cpp - primitives defined in the rule language.
//
// The type-checked body is compiled once into a flat postfix program (literal
// values interned, tables, primitive implementations and the names of function
// values resolved), which each call runs over a small value stack: no walk of
// the tree per call.
#include "zarnic/experimental/user_primitive.h"

#include <array>
#include <memory>
#include <utility>

#include "zarnic/bridge/table_action.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/function_value.h"
#include "zarnic/core/literal_value.h"
#include "zarnic/core/typecheck.h"
#include "zarnic/database/execution_state.h"

namespace tovelin::zarnic::experimental {

using core::EngineError;
using core::PrimitiveContext;
using core::ResolvedExpr;
using core::TypeError;
namespace te = core::type_errors;

namespace {

// Turns a `primitive` command into a callable primitive in two phases that meet in an immutable
// `Program`. At definition time define_primitive validates the four arguments, tries the body in
// contexts of growing permission until one covers its effect, has compile_body flatten the typed
// tree, and registers the result after the last step that can fail. At call time
// UserPrimitive::apply passes the arguments to Program::run, which keeps its working values in a
// stack of its own. The effect walk and the compiler must agree on tables: constructor calls may
// create rows, while other functions and globals are looked up.
EngineError syntax_error(const RuleSpan& span, const std::string& message) {
    return EngineError(core::engine_errors::Backend{span.to_string() + "\n" + message});
}

//! The compiled body.
struct Program {
    // Lookup and Construct both index `tables` but treat a missing row differently: Lookup gives
    // no value, which ends the run, while Construct goes through lookup_or_default and therefore
    // counts as a write.
    enum class Op : uint8_t { Literal, Argument, Primitive, Lookup, Construct };
    struct Instr {
        Op op;
        uint32_t operand;  //!< argument index, or index into `primitives` / `tables`
        uint32_t arity;    //!< values the instruction takes off the stack
        Value value;       //!< Literal
    };
    // The code of a call's operands stands directly before the call, first operand first. With
    // primitives f and g, `(f _0 (g _1))` becomes Argument 0, Argument 1, g with arity 1, f with
    // arity 2.
    std::vector<Instr> code;
    std::vector<core::PrimitiveWithId> primitives;
    std::vector<bridge::TableAction> tables;
    PrimitiveContext level = PrimitiveContext::Full;  //!< the context the body was checked in

    // Each instruction removes `arity` values and pushes one, so a complete body leaves exactly
    // one value, its result. A step without a value ends the call with nullopt and the later
    // instructions do not run. `args` must have one entry per parameter of the body, which `apply`
    // ensures.
    std::optional<Value> run(ExecutionState& state, PrimitiveContext ctx, std::span<const Value> args) const {
        absl::InlinedVector<Value, 16> stack;
        for (const Instr& in : code) {
            // A view of the topmost `arity` values in argument order: with 3 values on the stack
            // and arity 2 it covers slots 1 and 2. It points into `stack`, so the operands may be
            // dropped only after the operation has put its result in `out`.
            std::span<const Value> operands(stack.data() + stack.size() - in.arity, in.arity);
            std::optional<Value> out;
            switch (in.op) {
                case Op::Literal: out = in.value; break;
                case Op::Argument: out = args[in.operand]; break;
                case Op::Primitive: {
                    const core::PrimitiveWithId& p = primitives[in.operand];
                    // A primitive accepted where the body was checked runs there
                    // when the call site's context has no registration of it.
                    const auto& id = p.id_for(ctx) ? p.id_for(ctx) : p.id_for(level);
                    out = state.call_external_func(*id, operands);
                    break;
                }
                case Op::Lookup: out = tables[in.operand].lookup(state, operands); break;
                case Op::Construct: out = tables[in.operand].lookup_or_default(state, operands); break;
            }
            if (!out) return std::nullopt;
            stack.resize(stack.size() - in.arity);
            stack.push_back(*out);
        }
        return stack.back();
    }
};

class UserPrimitive final : public core::Primitive {
public:
    UserPrimitive(std::string name, std::vector<core::SortRef> signature, std::shared_ptr<const Program> program)
        : m_name(std::move(name)), m_signature(std::move(signature)), m_program(std::move(program)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<core::AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<core::FixedSignature>(m_name, m_signature, span);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext ctx, std::span<const Value> args) const override {
        // The signature also holds the output, hence the + 1: two inputs make a signature of
        // three. A wrong argument count yields no value instead of letting `run` index past
        // `args`.
        if (args.size() + 1 != m_signature.size()) return std::nullopt;
        return m_program->run(state, ctx, args);
    }

private:
    std::string m_name;
    std::vector<core::SortRef> m_signature;  //!< inputs, then the output
    std::shared_ptr<const Program> m_program;
};

// A constructor call may add a row, so it counts as a write; a Custom function is only looked up.
// compile_body picks Construct or Lookup by the same test, and the two must change together, or a
// body could be registered for contexts that do not permit what it does.
uint8_t function_effect(const core::FuncType& f) {
    return f.subtype == FunctionSubtype::Constructor ? kWrites : kReads;
}

// Covers this one call without its arguments, which primitive_body_effect visits on their own.
// Primitives other than `unstable-fn` add nothing here.
uint8_t call_effect(const core::TypeInfo& types, const core::ResolvedCall& call, const ResolvedExpr& node) {
    if (call.is_func()) return function_effect(*call.func_type());
    if (call.name() != "unstable-fn") return kPure;
    // A function value has the effect of calling what its literal name names.
    const auto& args = node.args();
    // Without a literal string the target is unknown, so the strongest effect is assumed;
    // compile_body refuses such a call.
    if (args.empty() || !args[0].is_lit() || args[0].literal().kind() != Literal::Kind::String) return kWrites | kReads;
    const std::string& target = args[0].literal().as_string();
    if (const core::FuncTypeRef* f = types.func_type(target)) return function_effect(**f);
    // The primitives of that name which the value may call (those of its
    // signature): the weakest context one of them may be called in.
    std::optional<std::vector<core::SortRef>> signature = core::function_value_signature(types, call.primitive());
    if (!signature) return kWrites | kReads;
    bool pure = false, reads = false, writes = false;
    for (const core::PrimitiveWithId* p : core::primitives_accepting(types, target, *signature)) {
        pure = pure || p->id_for(PrimitiveContext::Pure).has_value();
        reads = reads || p->id_for(PrimitiveContext::Read).has_value();
        writes = writes || p->id_for(PrimitiveContext::Write).has_value();
    }
    // Pure wins. Otherwise a single set flag gives its own effect, and both or neither give the
    // union. A primitive defined here at level Write is registered for Write and Full, so only
    // `writes` is set and the result is kWrites; one at level Full sets no flag and gives kWrites
    // | kReads.
    if (pure) return kPure;
    if (reads && !writes) return kReads;
    if (writes && !reads) return kWrites;
    return kWrites | kReads;
}

bool is_function_value(const core::ResolvedCall& call) {
    return !call.is_func() && call.primitive().prim_with_id.primitive->name() == "unstable-fn";
}

Result<std::shared_ptr<const Program>, EngineError> compile_body(core::EGraph& egraph, const ResolvedExpr& body,
                                                                 const std::vector<std::string>& params,
                                                                 PrimitiveContext level) {
    auto program = std::make_shared<Program>();
    program->level = level;
    bridge::BackendEGraph& backend = egraph.backend();
    const BaseValues& base_values = backend.base_values();
    auto table_of = [&](const std::string& name) -> std::optional<bridge::TableAction> {
        auto it = egraph.functions().find(name);
        if (it == egraph.functions().end()) return std::nullopt;
        return backend.table_action(it->second.backend_id);
    };
    // The names of function values are resolved here, like those of a rule;
    // their values are interned once the whole body has compiled, so that a
    // failure leaves the engine as it was.
    std::vector<std::pair<size_t, core::ResolvedFunction>> function_values;
    // A call is visited twice: Enter schedules its arguments, and Emit appends its instruction
    // once theirs are in place. FunctionName marks the first argument of `unstable-fn`, which must
    // become a function value instead of a plain string.
    enum class Step : uint8_t { Enter, Emit, FunctionName };
    struct Item {
        const ResolvedExpr* e;
        Step step;
        const ResolvedExpr* call;  //!< FunctionName: the `unstable-fn` call naming it
    };
    std::vector<Item> stack;
    stack.push_back({&body, Step::Enter, nullptr});
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const ResolvedExpr* e = item.e;
        // Tested before `is_lit`, because the name is itself a string literal and would otherwise
        // be emitted as one.
        if (item.step == Step::FunctionName) {
            TOVELIN_TRY_ASSIGN(core::ResolvedFunction f,
                               core::resolve_function_value(backend, egraph.functions(), egraph.type_info(),
                                                            e->literal().as_string(), item.call->head().primitive(),
                                                            ExternalFunctionId(), level, e->span()));
            // The index is taken before the push, so it names the placeholder instruction added
            // next, whose empty value is filled in at the end.
            function_values.emplace_back(program->code.size(), std::move(f));
            program->code.push_back({Program::Op::Literal, 0, 0, {}});
            continue;
        }
        if (e->is_lit()) {
            program->code.push_back({Program::Op::Literal, 0, 0, core::literal_value(base_values, e->literal())});
            continue;
        }
        if (e->is_var()) {
            const core::ResolvedVar& var = e->var_name();
            // A global is read as a table without key columns: a Lookup of arity 0 done at each
            // call, not a constant fixed at definition.
            if (var.is_global_ref) {
                auto table = table_of(var.name);
                if (!table) return Err(EngineError(TypeError(te::UnboundFunction{{var.name, e->span()}})));
                program->tables.push_back(*table);
                program->code.push_back({Program::Op::Lookup, static_cast<uint32_t>(program->tables.size() - 1), 0, {}});
                continue;
            }
            // The parameter's position is its index in `args`: with params `_0` and `_1`, variable
            // `_1` becomes Argument 1. Reaching the end of the list means the name is not a
            // parameter.
            uint32_t index = 0;
            while (index < params.size() && params[index] != var.name) ++index;
            if (index == params.size()) return Err(EngineError(TypeError(te::Unbound{{var.name, e->span()}})));
            program->code.push_back({Program::Op::Argument, index, 0, {}});
            continue;
        }
        if (item.step == Step::Enter) {
            // Emit goes in first and so comes out after the code of the arguments. These are
            // pushed from last to first, which makes args[0] the next item popped and leaves the
            // operands on the run-time stack in call order.
            stack.push_back({e, Step::Emit, nullptr});
            const auto& args = e->args();
            for (size_t i = args.size(); i-- > 0;) stack.push_back({&args[i], Step::Enter, nullptr});
            if (is_function_value(e->head())) {
                const ResolvedExpr* name = args.empty() ? nullptr : &args[0];
                if (name == nullptr || !name->is_lit() || name->literal().kind() != Literal::Kind::String) {
                    const RuleSpan& at = name ? name->span() : e->span();
                    return Err(syntax_error(at, "unstable-fn requires a literal string function name"));
                }
                // The top item is args[0], the last one pushed, so this retags the name. The call
                // goes with it because resolving the name needs the call's primitive.
                stack.back().step = Step::FunctionName;
                stack.back().call = e;
            }
            continue;
        }
        const core::ResolvedCall& call = e->head();
        const uint32_t arity = static_cast<uint32_t>(e->args().size());
        if (call.is_func()) {
            auto table = table_of(std::string(call.name()));
            if (!table) return Err(EngineError(TypeError(te::UnboundFunction{{std::string(call.name()), e->span()}})));
            program->tables.push_back(*table);
            const bool construct = call.func_type()->subtype == FunctionSubtype::Constructor;
            program->code.push_back({construct ? Program::Op::Construct : Program::Op::Lookup,
                                     static_cast<uint32_t>(program->tables.size() - 1), arity, {}});
        } else {
            program->primitives.push_back(call.primitive().prim_with_id);
            program->code.push_back(
                {Program::Op::Primitive, static_cast<uint32_t>(program->primitives.size() - 1), arity, {}});
        }
    }
    if (!function_values.empty()) backend.base_values().register_type<core::ResolvedFunction>();
    for (auto& [at, f] : function_values) {
        // Replaces the empty id passed to resolve_function_value above. This has to precede
        // `intern`, or the value would be interned with the empty id.
        f.panic_id = backend.register_panic_function(core::wrong_context_message(f.name));
        program->code[at].value = backend.base_values().intern(f);
    }
    return std::shared_ptr<const Program>(std::move(program));
}

//! The input sorts as written: "()", one symbol, or a list of symbols.
Result<std::vector<std::pair<RuleSpan, std::string>>, EngineError> read_input_sorts(const Expr& inputs) {
    std::vector<std::pair<RuleSpan, std::string>> out;
    if (inputs.is_var()) {
        out.emplace_back(inputs.span(), inputs.var_name());
    } else if (inputs.is_call()) {
        // A list such as `(i64 String)` arrives as a call expression with head `i64` and one
        // argument `String`, so the head is the first sort and `(i64)` yields one entry. A nested
        // list is a call, not a variable, and is refused.
        out.emplace_back(inputs.span(), inputs.head());
        for (const Expr& arg : inputs.args()) {
            if (!arg.is_var()) return Err(syntax_error(arg.span(), "input sort list must only contain sort atoms"));
            out.emplace_back(arg.span(), arg.var_name());
        }
    } else if (inputs.literal().kind() != Literal::Kind::Unit) {
        return Err(syntax_error(inputs.span(),
                                "input sort list must be (), a sort atom, or a flat list of sort atoms"));
    }
    return out;
}

Result<core::SortRef, EngineError> resolve_sort_name(const core::EGraph& egraph, const std::string& name,
                                                     const RuleSpan& span) {
    const core::SortRef* sort = egraph.type_info().sort(name);
    if (sort == nullptr) return Err(EngineError(TypeError(te::UndefinedSort{{name, span}})));
    return *sort;
}

}  // namespace

std::vector<std::string> primitive_param_names(size_t first, size_t end) {
    std::vector<std::string> names;
    for (size_t i = first; i < end; ++i) {
        std::string name = "_";
        name += std::to_string(i);
        names.push_back(std::move(name));
    }
    return names;
}

// Effects are bit flags joined by or, so the order of the walk does not matter and one writing
// call anywhere marks the whole body. A global read inside a constructor call gives 1 | 2 = 3.
uint8_t primitive_body_effect(const core::TypeInfo& types, const ResolvedExpr& body) {
    uint8_t effect = kPure;
    std::vector<const ResolvedExpr*> stack{&body};
    while (!stack.empty()) {
        const ResolvedExpr* e = stack.back();
        stack.pop_back();
        if (e->is_var() && e->var_name().is_global_ref) effect |= kReads;
        if (!e->is_call()) continue;
        effect |= call_effect(types, e->head(), *e);
        for (const ResolvedExpr& arg : e->args()) stack.push_back(&arg);
    }
    return effect;
}

Result<void, EngineError> define_primitive(core::EGraph& egraph, const std::vector<Expr>& args) {
    if (args.size() != 4) {
        const RuleSpan span = args.empty() ? RuleSpan::host("src/zarnic/experimental/user_primitive.cpp", __LINE__, 1)
                                       : args[0].span();
        return Err(syntax_error(span, "#primitive expects 4 arguments, got " + std::to_string(args.size())));
    }
    const Expr& name_expr = args[0];
    if (!name_expr.is_var()) return Err(syntax_error(name_expr.span(), "primitive name must be an atom"));
    const std::string& name = name_expr.var_name();
    const core::TypeInfo& types = egraph.type_info();
    // Sorts, functions and primitives are tested in turn, so a clash reports the first kind found.
    // Redefining an existing primitive is an error too.
    if (types.sort(name) != nullptr) return Err(EngineError(TypeError(te::SortAlreadyBound{{name, name_expr.span()}})));
    if (types.func_type(name) != nullptr)
        return Err(EngineError(TypeError(te::FunctionAlreadyBound{{name, name_expr.span()}})));
    if (types.is_primitive(name))
        return Err(EngineError(TypeError(te::PrimitiveAlreadyBound{{name, name_expr.span()}})));

    TOVELIN_TRY_ASSIGN(auto input_names, read_input_sorts(args[1]));
    const std::vector<std::string> params = primitive_param_names(0, input_names.size());
    std::vector<core::SortRef> signature;
    for (const auto& [span, sort_name] : input_names) {
        TOVELIN_TRY_ASSIGN(core::SortRef sort, resolve_sort_name(egraph, sort_name, span));
        signature.push_back(std::move(sort));
    }
    const Expr& output_expr = args[2];
    if (!output_expr.is_var()) return Err(syntax_error(output_expr.span(), "output sort must be an atom"));
    TOVELIN_TRY_ASSIGN(core::SortRef output, resolve_sort_name(egraph, output_expr.var_name(), output_expr.span()));

    const Expr& body = args[3];
    core::VarBindings bindings;
    // `signature` still holds just the inputs here, so its indices match those of `params`; the
    // output is appended after compilation.
    for (size_t i = 0; i < params.size(); ++i) bindings.push_back({params[i], body.span(), signature[i]});

    // The first context in which the body checks and whose permissions cover its effect.
    constexpr std::array<PrimitiveContext, 4> kAttempts = {PrimitiveContext::Pure, PrimitiveContext::Read,
                                                           PrimitiveContext::Write, PrimitiveContext::Full};
    std::optional<ResolvedExpr> typed;
    std::optional<TypeError> last_error;
    PrimitiveContext level = PrimitiveContext::Full;
    for (PrimitiveContext ctx : kAttempts) {
        auto checked = core::typecheck_expr_against(types, egraph.parser().symbol_gen, body, bindings, output, ctx);
        if (!checked) {
            last_error = std::move(checked).error();
            continue;
        }
        const uint8_t effect = primitive_body_effect(types, checked.value());
        // Relies on the contexts using the same bits as PrimitiveEffect. For a body that only
        // reads, 2 & ~1 is 2, so Write would not do, while 2 & ~2 is 0, so Read accepts it. A body
        // that does both gets as far as Full.
        const uint8_t allowed = static_cast<uint8_t>(ctx);  // Write 1, Read 2, Full 3
        if ((effect & ~allowed) != 0) continue;
        typed = std::move(checked).value();
        level = ctx;
        break;
    }
    // Full permits both effect bits, so a body still untyped has failed the type check in Full
    // too. Full is tried last, so the error returned is the one from that attempt.
    if (!typed) {
        if (!last_error) throw InternalError("primitive body typechecking always tries at least one context");
        return Err(EngineError(std::move(*last_error)));
    }
    TOVELIN_TRY_ASSIGN(auto program, compile_body(egraph, *typed, params, level));

    // The contexts whose permissions include those of `level`. Read and Write do not include each
    // other, so neither is in the other's list.
    std::vector<PrimitiveContext> contexts;
    switch (level) {
        case PrimitiveContext::Pure: contexts.assign(core::all_primitive_contexts.begin(), core::all_primitive_contexts.end()); break;
        case PrimitiveContext::Write: contexts = {PrimitiveContext::Write, PrimitiveContext::Full}; break;
        case PrimitiveContext::Read: contexts = {PrimitiveContext::Read, PrimitiveContext::Full}; break;
        case PrimitiveContext::Full: contexts = {PrimitiveContext::Full}; break;
    }
    // Completes the layout UserPrimitive expects, inputs and then output. Registration comes last:
    // the name was still unbound while the body was checked, so a primitive cannot call itself.
    signature.push_back(std::move(output));
    egraph.add_primitive(std::make_unique<UserPrimitive>(name, std::move(signature), std::move(program)), nullptr,
                         contexts);
    return {};
}

namespace {

class PrimitiveCommand final : public core::CommandHandler {
public:
    Result<std::vector<core::CommandOutput>, EngineError> run(core::EGraph& egraph, const std::vector<Expr>& args) override {
        TOVELIN_TRY(define_primitive(egraph, args));
        return std::vector<core::CommandOutput>{};
    }
};

}  // namespace

std::shared_ptr<core::CommandHandler> make_primitive_command() { return std::make_shared<PrimitiveCommand>(); }

}  // namespace tovelin::zarnic::experimental
