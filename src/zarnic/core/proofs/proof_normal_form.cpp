// zarnic/core/proofs/proof_normal_form.cpp - queries in the shape proofs need.
//
// The rewrite walks expressions with an explicit stack, so deep terms cost
// heap, not call depth. Fresh names are drawn in the order a left-to-right,
// children-first walk meets the calls to replace.
#include "zarnic/core/proofs/proof_normal_form.h"

#include <string>
#include <variant>

#include "common/logging.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace {

// Covers constructors and custom functions alike; a primitive call, a variable or a literal gives
// false.
bool is_function_call(const ResolvedExpr& e) { return e.is_call() && e.head().is_func(); }
bool is_custom_proof_call(const ResolvedExpr& e) {
    return is_function_call(e) && e.head().func_type()->subtype == FunctionSubtype::Custom;
}
// True only for the primitive call itself. A variable of a container sort gives false, so an
// argument already replaced by a fresh variable is not bound a second time.
bool builds_eq_container(const ResolvedExpr& e) {
    return e.is_call() && !e.head().is_func() && e.head().primitive().output->is_eq_container_sort();
}

void warn_lifted(const ResolvedExpr& original, const ResolvedFact& fact, const ResolvedExpr& replacement) {
    if (!log_enabled(LogLevel::Warn)) return;
    std::string text = "Input program not in proof normal form! All function calls must be top-level in query.\n";
    text += "            Original fact: " + expr_text(original) + "\n";
    text += "            New top level fact: " + text_of(fact, [](std::string& o, const ResolvedFact& f) {
                print_fact(o, f);
            }) + "\n";
    text += "            Replace with new variable " + expr_text(replacement) + "\n                ";
    log_record(LogLevel::Warn, "zarnic::proofs::proof_normal_form", text);
}

//! A fresh variable standing for `call`, bound by a fact appended to `facts`.
ResolvedExpr bind_fresh(ResolvedExpr call, std::string_view hint, std::vector<ResolvedFact>& facts,
                        SymbolGen& symbols) {
    // The span and the sort are read first because the call is moved into the fact below. The
    // variable is the right side of that fact, which gives the (= (f args) v) shape.
    RuleSpan span = call.span();
    SortRef sort = output_sort(call);
    ResolvedExpr var = ResolvedExpr::var(span, ResolvedVar{symbols.fresh(hint), std::move(sort), false});
    facts.push_back(ResolvedFact::eq(span, std::move(call), var));
    return var;
}

// How one call is rewritten.
enum class Mode : uint8_t {
    Form,         // proof_form_expr
    LiftFunction  // a function call directly under a primitive: arguments rewritten, the call bound to "@v"
};

}  // namespace

// Each call is a frame that collects its rewritten arguments and is rebuilt once they are all
// done. For (f (p (g x))) with f custom, p a primitive and g a constructor, g is lifted first as
// (= (g x) @v), then f as (= (f (p @v)) @n), and @n is returned.
ResolvedExpr proof_form_expr(const ResolvedExpr& root, std::vector<ResolvedFact>& facts, SymbolGen& symbols) {
    if (!root.is_call()) return root;
    struct Frame {
        const ResolvedExpr* call;
        Mode mode;
        size_t next = 0;
        std::vector<ResolvedExpr> done;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, Mode::Form, 0, {}});
    // Completes the frame on top: its rewritten call, or what replaces it.
    auto finish = [&](Frame& f) -> ResolvedExpr {
        const ResolvedExpr& call = *f.call;
        // Rebuilt before any lifting is decided, so a binding fact holds the rewritten arguments
        // and depends only on facts appended earlier.
        ResolvedExpr rebuilt = ResolvedExpr::call(call.span(), call.head(), std::move(f.done));
        // Tested before the custom case, so a custom call directly under a primitive gets one "v"
        // variable and no warning, not a second "n" binding.
        if (f.mode == Mode::LiftFunction) return bind_fresh(std::move(rebuilt), "v", facts, symbols);
        // Applies to the root as well: a custom call passed in whole comes back as a variable. A
        // caller that wants to keep such a call at top level must not pass it here.
        if (is_custom_proof_call(call)) {
            ResolvedExpr var = bind_fresh(std::move(rebuilt), "n", facts, symbols);
            if (log_enabled(LogLevel::Warn)) warn_lifted(call, facts.back(), var);
            return var;
        }
        return rebuilt;
    };
    for (;;) {
        // This reference dies when a push reallocates the stack, which is why each push below
        // leads straight to the continue. The call reference points into the input tree and is not
        // affected.
        Frame& top = stack.back();
        const ResolvedExpr& call = *top.call;
        if (top.next < call.args().size()) {
            const ResolvedExpr& arg = call.args()[top.next++];
            const bool under_primitive = top.mode == Mode::Form && !call.head().is_func();
            // Only a function directly below the primitive is lifted here. A nested primitive gets
            // an ordinary frame and in turn lifts its own function arguments.
            if (under_primitive && is_function_call(arg)) {
                stack.push_back(Frame{&arg, Mode::LiftFunction, 0, {}});
            } else if (arg.is_call()) {
                stack.push_back(Frame{&arg, Mode::Form, 0, {}});
            } else {
                top.done.push_back(arg);
            }
            continue;
        }
        ResolvedExpr result = finish(top);
        stack.pop_back();
        // The root has no parent frame, so the container test below is skipped for it. A caller
        // that places the result under a function must make that test itself.
        if (stack.empty()) return result;
        Frame& parent = stack.back();
        // A function's argument that builds a container of e-classes is bound to
        // a variable of its own: its proof comes from the container's table.
        if (is_function_call(*parent.call) && builds_eq_container(result))
            result = bind_fresh(std::move(result), "v", facts, symbols);
        parent.done.push_back(std::move(result));
    }
}

// Containers are not bound here: an argument that builds one is returned as the rebuilt call.
std::vector<ResolvedExpr> proof_form_args(const std::vector<ResolvedExpr>& args, std::vector<ResolvedFact>& facts,
                                          SymbolGen& symbols) {
    std::vector<ResolvedExpr> out;
    out.reserve(args.size());
    for (const ResolvedExpr& a : args) out.push_back(proof_form_expr(a, facts, symbols));
    return out;
}

// Rewrites append their binding facts straight to the output, and the fact itself is pushed
// afterwards, so a variable is bound before the fact that uses it.
std::vector<ResolvedFact> proof_form_facts(const std::vector<ResolvedFact>& facts, SymbolGen& symbols) {
    std::vector<ResolvedFact> out;
    out.reserve(facts.size());
    for (const ResolvedFact& fact : facts) {
        if (const auto* eq = std::get_if<ResolvedFact::Eq>(&fact.node)) {
            // Already in normal form at the top, so only the arguments are rewritten. The mirrored
            // (= v (f x)) does not match and takes the general path, giving (= (f x) @n) and then
            // (= v @n).
            if (is_custom_proof_call(eq->left) && eq->right.is_var()) {
                std::vector<ResolvedExpr> args;
                args.reserve(eq->left.args().size());
                for (const ResolvedExpr& a : eq->left.args()) {
                    args.push_back(proof_form_expr(a, out, symbols));
                    // Each argument was the root of its own rewrite, which leaves a container call
                    // unbound, so it is bound here before the enclosing call is built.
                    if (builds_eq_container(args.back()))
                        args.back() = bind_fresh(std::move(args.back()), "v", out, symbols);
                }
                ResolvedExpr call = ResolvedExpr::call(eq->left.span(), eq->left.head(), std::move(args));
                out.push_back(ResolvedFact::eq(eq->span, std::move(call), eq->right));
                continue;
            }
            // Separate statements fix the order: the left side draws its names and appends its
            // facts before the right side does.
            ResolvedExpr left = proof_form_expr(eq->left, out, symbols);
            ResolvedExpr right = proof_form_expr(eq->right, out, symbols);
            out.push_back(ResolvedFact::eq(eq->span, std::move(left), std::move(right)));
            continue;
        }
        // A bare custom call such as (f x) turns into (= (f x) @n) followed by a fact holding just
        // @n.
        ResolvedExpr e = proof_form_expr(std::get<ResolvedFact::Holds>(fact.node).expr, out, symbols);
        out.push_back(ResolvedFact::holds(std::move(e)));
    }
    return out;
}

namespace {

void normalize_schedule(ResolvedSchedule& root, SymbolGen& symbols) {
    using S = ResolvedSchedule;
    std::vector<S*> stack{&root};
    // Members are visited in order: the names they draw follow the text.
    while (!stack.empty()) {
        S* s = stack.back();
        stack.pop_back();
        if (auto* run = std::get_if<S::Run>(&s->node)) {
            // An absent until stays absent. The new list is complete before it replaces the old
            // one it was read from.
            if (run->config.until) run->config.until = proof_form_facts(*run->config.until, symbols);
        } else if (auto* seq = std::get_if<S::Sequence>(&s->node)) {
            // Pushed last to first because the stack pops from the end: for items a, b, c the next
            // one visited is a. The pointers stay valid since no items vector is resized during
            // the walk.
            for (size_t i = seq->items.size(); i-- > 0;) stack.push_back(&seq->items[i]);
        } else if (auto* sat = std::get_if<S::Saturate>(&s->node)) {
            stack.push_back(&*sat->inner);
        } else {
            // The body is rewritten once, whatever the repeat count.
            stack.push_back(&*std::get<S::Repeat>(s->node).inner);
        }
    }
}

// Nested fails are unwrapped down to the innermost command. Only query facts change: a rule's head
// is left as it is, and so is any command not named below.
void normalize_command(ResolvedNCommand& command, SymbolGen& symbols) {
    ResolvedNCommand* c = &command;
    while (auto* fail = std::get_if<ResolvedFail>(&c->node)) c = &*fail->command;
    if (auto* rule = std::get_if<ResolvedNormRule>(&c->node)) {
        rule->rule.body = proof_form_facts(rule->rule.body, symbols);
    } else if (auto* check = std::get_if<ResolvedCheck>(&c->node)) {
        check->facts = proof_form_facts(check->facts, symbols);
    } else if (auto* run = std::get_if<ResolvedRunSchedule>(&c->node)) {
        normalize_schedule(run->schedule, symbols);
    }
}

}  // namespace

void normalize_query_facts(std::vector<ResolvedNCommand>& commands, SymbolGen& symbols) {
    for (ResolvedNCommand& c : commands) normalize_command(c, symbols);
}

}  // namespace tovelin::zarnic::core
