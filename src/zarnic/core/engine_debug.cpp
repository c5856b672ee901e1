/*
 * Turns engine errors, type errors, normalized commands, resolved calls, spans and expressions
 * into one-line debug text. Each public debug_text overload either writes its text directly or
 * visits a variant with a form struct, whose overloads assemble a Record from smaller forms.
 * Errors and commands that contain others of their kind come back in through debug_text, so those
 * nest by recursion. Schedules and expressions are instead walked with an explicit stack and
 * appended to a single string. The names and field order are spelled out by hand, so renaming a
 * C++ type or member leaves the output as it was.
 */
#include "zarnic/core/engine_debug.h"

#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/debug_text.h"
#include "common/visit.h"

namespace tovelin::zarnic::core {

namespace {

// Pieces of one record's form, written in order.
class Record {
public:
    //! `Name(` ... `)`.
    static Record positional(std::string_view name) { return Record(name, false); }
    //! `Name { ` ... ` }`.
    static Record named(std::string_view name) { return Record(name, true); }

    // Appends one field and returns the record for chaining. The name shows only in named records:
    // named("Arity") with expr X and expected 2 gives "Arity { expr: X, expected: 2 }", while a
    // positional record drops the name. The value goes in as it stands, so strings must be quoted
    // by the caller.
    Record& field(std::string_view name, const std::string& value) {
        if (m_fields > 0) m_text += ", ";
        if (m_named) {
            m_text += name;
            m_text += ": ";
        }
        m_text += value;
        ++m_fields;
        return *this;
    }
    // Meant for positional records, since a named one would print a colon with no name before it.
    Record& field(const std::string& value) { return field({}, value); }

    // A record without fields is just its name, with no brackets. Nothing is consumed, so the
    // record itself stays as it was.
    std::string done() const {
        if (m_fields == 0) return std::string(m_name);
        return std::string(m_name) + (m_named ? " { " : "(") + m_text + (m_named ? " }" : ")");
    }

private:
    Record(std::string_view name, bool named) : m_name(name), m_named(named) {}
    // A view, not a copy: the name's text must live until done() has run. The callers here pass
    // literals, or a view parameter that holds one, and finish the record within one expression.
    std::string_view m_name;
    bool m_named;
    std::string m_text;
    // Counted apart from the text, so that an empty first value is still followed by a comma.
    size_t m_fields = 0;
};

// The transform view is lazy: form runs on an item only as fmt writes it, and the view lives until
// the format call ends. Both plain functions and lambdas fit as form. An empty vector gives "[]".
template <typename T, typename F>
std::string list(const std::vector<T>& items, F form) {
    return fmt::format("[{}]", fmt::join(items | std::views::transform(form), ", "));
}

// A null sort is written as None, but a present one is written bare, without the wrapper that
// optional() adds. Error records can therefore carry a sort that is not known.
std::string sort_form(const SortRef& sort) { return sort ? sort->debug() : "None"; }

// There is no catch-all overload, so a new alternative in Fact fails to compile until it gets a
// form here. The Holds alternative is printed under the name Fact.
std::string fact_form(const Fact& fact) {
    return std::visit(Overloaded{
                          [](const Fact::Eq& eq) {
                              return Record::positional("Eq")
                                  .field(debug_text(eq.span))
                                  .field(debug_text(eq.left))
                                  .field(debug_text(eq.right))
                                  .done();
                          },
                          [](const Fact::Holds& holds) {
                              return Record::positional("Fact").field(debug_text(holds.expr)).done();
                          },
                      },
                      fact.node);
}

// The shape shared by the variants that carry only a name and a span: the quoted name first, then
// the span. Commands and actions put the span first, so this helper does not suit them.
std::string named_at(std::string_view variant, const std::string& name, const RuleSpan& span) {
    return Record::positional(variant).field(debug_quote(name)).field(debug_text(span)).done();
}

// Visitor over the TypeError variant. An alternative without an overload stops the build at
// std::visit. The printed name is the string passed in, so it must be kept in step by hand.
struct TypeErrorForm {
    std::string operator()(const type_errors::Arity& e) const {
        return Record::named("Arity").field("expr", debug_text(e.expr)).field("expected", std::to_string(e.expected)).done();
    }
    // Both sorts go through sort_form, so either may be null and then reads None.
    std::string operator()(const type_errors::Mismatch& e) const {
        return Record::named("Mismatch")
            .field("expr", debug_text(e.expr))
            .field("expected", sort_form(e.expected))
            .field("actual", sort_form(e.actual))
            .done();
    }
    std::string operator()(const type_errors::Unbound& e) const { return named_at("Unbound", e.name, e.span); }
    std::string operator()(const type_errors::Ungrounded& e) const { return named_at("Ungrounded", e.name, e.span); }
    std::string operator()(const type_errors::UndefinedSort& e) const { return named_at("UndefinedSort", e.name, e.span); }
    std::string operator()(const type_errors::UnboundFunction& e) const {
        return named_at("UnboundFunction", e.name, e.span);
    }
    std::string operator()(const type_errors::ProveExistsRequiresConstructor& e) const {
        return named_at("ProveExistsRequiresConstructor", e.name, e.span);
    }
    std::string operator()(const type_errors::FunctionAlreadyBound& e) const {
        return named_at("FunctionAlreadyBound", e.name, e.span);
    }
    std::string operator()(const type_errors::SortAlreadyBound& e) const {
        return named_at("SortAlreadyBound", e.name, e.span);
    }
    std::string operator()(const type_errors::PrimitiveAlreadyBound& e) const {
        return named_at("PrimitiveAlreadyBound", e.name, e.span);
    }
    // Positional, so only the order tells the parts apart: expected output, expected inputs,
    // actual output, actual inputs. The output stands before the inputs on both sides.
    std::string operator()(const type_errors::FunctionTypeMismatch& e) const {
        return Record::positional("FunctionTypeMismatch")
            .field(sort_form(e.expected_output))
            .field(list(e.expected_inputs, sort_form))
            .field(sort_form(e.actual_output))
            .field(list(e.actual_inputs, sort_form))
            .done();
    }
    std::string operator()(const type_errors::PresortNotFound& e) const {
        return named_at("PresortNotFound", e.name, e.span);
    }
    std::string operator()(const type_errors::BadPresortArguments& e) const {
        return named_at("BadPresortArguments", e.name, e.span);
    }
    std::string operator()(const type_errors::InferenceFailure& e) const {
        return Record::positional("InferenceFailure").field(debug_text(e.expr)).done();
    }
    std::string operator()(const type_errors::AlreadyDefined& e) const { return named_at("AlreadyDefined", e.name, e.span); }
    std::string operator()(const type_errors::ConstructorOutputNotSort& e) const {
        return named_at("ConstructorOutputNotSort", e.name, e.span);
    }
    std::string operator()(const type_errors::LookupInRuleDisallowed& e) const {
        return named_at("LookupInRuleDisallowed", e.name, e.span);
    }
    std::string operator()(const type_errors::SetConstructorDisallowed& e) const {
        return named_at("SetConstructorDisallowed", e.name, e.span);
    }
    // Each failed alternative is a whole TypeError and goes back through debug_text, so one such
    // error may hold another and the recursion is as deep as that nesting.
    std::string operator()(const type_errors::AllAlternativeFailed& e) const {
        return Record::positional("AllAlternativeFailed")
            .field(list(e.errors, [](const TypeError& t) { return debug_text(t); }))
            .done();
    }
    std::string operator()(const type_errors::NonEqsortUnion& e) const {
        return Record::positional("NonEqsortUnion").field(sort_form(e.sort)).field(debug_text(e.span)).done();
    }
    std::string operator()(const type_errors::NonUnionableSort& e) const {
        return Record::positional("NonUnionableSort").field(sort_form(e.sort)).field(debug_text(e.span)).done();
    }
    std::string operator()(const type_errors::TermConstructorNoInputs& e) const {
        return named_at("TermConstructorNoInputs", e.name, e.span);
    }
    std::string operator()(const type_errors::NonGlobalPrefixed& e) const {
        return Record::named("NonGlobalPrefixed").field("name", debug_quote(e.name)).field("span", debug_text(e.span)).done();
    }
    std::string operator()(const type_errors::GlobalMissingPrefix& e) const {
        return Record::named("GlobalMissingPrefix")
            .field("name", debug_quote(e.name))
            .field("span", debug_text(e.span))
            .done();
    }
    std::string operator()(const type_errors::AmbiguousPrimitive& e) const { return primitive_at("AmbiguousPrimitive", e); }
    std::string operator()(const type_errors::UnresolvedPrimitive& e) const {
        return primitive_at("UnresolvedPrimitive", e);
    }

    // Takes the part that both primitive errors share, so one body serves the two and only the
    // variant name differs. The context is written as a bare word, unlike the quoted name.
    static std::string primitive_at(std::string_view variant, const type_errors::PrimitiveAt& e) {
        return Record::named(variant)
            .field("name", debug_quote(e.name))
            .field("ctx", std::string(context_name(e.ctx)))
            .field("span", debug_text(e.span))
            .done();
    }
};

// Visitor over the EngineError variant, with the same compile-time check as TypeErrorForm. Several
// printed names differ from the C++ types, such as CheckError for CheckFailed and IoError for Io,
// so take the output name from the string and not from the parameter.
struct EngineErrorForm {
    // The variant and its payload share a name and both are written, giving ParseError(ParseError
    // { span: ..., message: ... }). The inner record is finished first and then passed on as a
    // plain value.
    std::string operator()(const ParseError& e) const {
        std::string inner =
            Record::named("ParseError").field("span", debug_text(e.span)).field("message", debug_quote(e.message)).done();
        return Record::positional("ParseError").field(inner).done();
    }
    // Doubled like the parse error, but with a positional payload:
    // NotFoundError(NotFoundError(...)).
    std::string operator()(const engine_errors::NotFound& e) const {
        return Record::positional("NotFoundError")
            .field(Record::positional("NotFoundError").field(debug_quote(e.what)).done())
            .done();
    }
    std::string operator()(const TypeError& e) const { return Record::positional("TypeError").field(debug_text(e)).done(); }
    // The payload brings its own debug text, which is inserted without quoting. Quoting it here
    // would escape text that is already formatted.
    std::string operator()(const engine_errors::Api& e) const {
        return Record::positional("ApiError").field(e.debug()).done();
    }
    std::string operator()(const engine_errors::TypeErrors& e) const {
        return Record::positional("TypeErrors")
            .field(list(e.errors, [](const TypeError& t) { return debug_text(t); }))
            .done();
    }
    // The facts are printed in the order they are stored, each through fact_form, with the span of
    // the whole check last.
    std::string operator()(const engine_errors::CheckFailed& e) const {
        return Record::positional("CheckError").field(list(e.facts, fact_form)).field(debug_text(e.span)).done();
    }
    std::string operator()(const engine_errors::NoSuchRuleset& e) const { return named_at("NoSuchRuleset", e.name, e.span); }
    std::string operator()(const engine_errors::CombinedRuleset& e) const {
        return named_at("CombinedRulesetError", e.name, e.span);
    }
    // The message is one string even when it came from a chain of backend errors, as in the
    // scheduling code, so the entire chain appears inside a single pair of quotes.
    std::string operator()(const engine_errors::Backend& e) const {
        return Record::positional("BackendError").field(debug_quote(e.message)).done();
    }
    std::string operator()(const engine_errors::Pop& e) const {
        return Record::positional("Pop").field(debug_text(e.span)).done();
    }
    std::string operator()(const engine_errors::ExpectFail& e) const {
        return Record::positional("ExpectFail").field(debug_text(e.span)).done();
    }
    std::string operator()(const engine_errors::Io& e) const {
        return Record::positional("IoError")
            .field(debug_quote(e.path))
            .field(debug_quote(e.os_error))
            .field(debug_text(e.span))
            .done();
    }
    std::string operator()(const engine_errors::SubsumeMerge& e) const {
        return named_at("SubsumeMergeError", e.name, e.span);
    }
    std::string operator()(const engine_errors::Extract& e) const {
        return Record::positional("ExtractError").field(debug_quote(e.message)).done();
    }
    // Two spans follow the name, first and then second. Being positional, they can be told apart
    // only by that order.
    std::string operator()(const engine_errors::Shadowing& e) const {
        return Record::positional("Shadowing")
            .field(debug_quote(e.name))
            .field(debug_text(e.first))
            .field(debug_text(e.second))
            .done();
    }
    std::string operator()(const engine_errors::CommandAlreadyExists& e) const {
        return named_at("CommandAlreadyExists", e.name, e.span);
    }
    std::string operator()(const engine_errors::RuleAlreadyExists& e) const {
        return named_at("RuleAlreadyExists", e.name, e.span);
    }
    std::string operator()(const engine_errors::UnsupportedInputType& e) const {
        return named_at("UnsupportedInputType", e.name, e.span);
    }
    // Here the span precedes the message, the reverse of the name-and-span order that named_at
    // writes, so that helper cannot be used.
    std::string operator()(const DesugarError& e) const {
        return Record::positional("DesugarError").field(debug_text(e.span)).field(debug_quote(e.message)).done();
    }
    std::string operator()(const engine_errors::InputFileFormat& e) const {
        return Record::positional("InputFileFormatError")
            .field(debug_quote(e.file))
            .field(std::to_string(e.line))
            .done();
    }
    // This reason is turned into a word by reason_name and stays unquoted, while the reason of
    // ProofsIncompatibleApi is free text and is quoted.
    std::string operator()(const engine_errors::UnsupportedProofCommand& e) const {
        return Record::named("UnsupportedProofCommand")
            .field("command", debug_quote(e.command))
            .field("reason", std::string(reason_name(e.reason)))
            .done();
    }
    std::string operator()(const engine_errors::ProofsIncompatibleApi& e) const {
        return Record::named("ProofsIncompatibleApi")
            .field("api", debug_quote(e.api))
            .field("reason", debug_quote(e.reason))
            .done();
    }
    std::string operator()(const engine_errors::ProofError& e) const {
        return Record::positional("ProofError").field(e.error.debug()).field(debug_text(e.span)).done();
    }
};

// -- normalized commands ---------------------------------------------------------

std::string quoted(const std::string& s) { return debug_quote(s); }
std::string boolean(bool b) { return b ? "true" : "false"; }
// Applies form only when a value is present, then wraps the result. This keeps an absent value
// distinct from one that is present but empty.
template <typename T, typename F>
std::string optional(const std::optional<T>& v, F&& form) {
    return v ? debug_some(form(*v)) : debug_none();
}
std::string number(uint64_t n) { return std::to_string(n); }
std::string expr_form(const Expr& e) { return debug_text(e); }
std::string exprs(const std::vector<Expr>& es) { return list(es, expr_form); }

// Sorts are plain names at this stage, so they are quoted as strings and do not pass through
// sort_form.
std::string schema_form(const Schema& s) {
    return Record::named("Schema").field("input", list(s.input, quoted)).field("output", quoted(s.output)).done();
}

// The subtype test has two outcomes: whatever is not Constructor prints as Custom, so a further
// subtype would need its own case here and in the ResolvedCall form below.
std::string function_decl_form(const FunctionDecl& d) {
    return Record::named("FunctionDecl")
        .field("name", quoted(d.name))
        .field("subtype", d.subtype == FunctionSubtype::Constructor ? "Constructor" : "Custom")
        .field("schema", schema_form(d.schema))
        .field("merge", optional(d.merge, expr_form))
        .field("cost", optional(d.cost, number))
        .field("unextractable", boolean(d.unextractable))
        .field("internal_hidden", boolean(d.internal_hidden))
        .field("internal_let", boolean(d.internal_let))
        .field("span", debug_text(d.span))
        .field("term_constructor", optional(d.term_constructor, quoted))
        .done();
}

// In each alternative the span comes first and the operands follow. The explicit std::string
// return types give the lambdas one common result, as std::visit requires.
std::string action_form(const Action& action) {
    return std::visit(
        Overloaded{
            [](const Action::Let& a) -> std::string {
                return Record::positional("Let").field(debug_text(a.span)).field(quoted(a.name)).field(expr_form(a.value)).done();
            },
            [](const Action::Set& a) -> std::string {
                return Record::positional("Set")
                    .field(debug_text(a.span))
                    .field(quoted(a.table))
                    .field(exprs(a.args))
                    .field(expr_form(a.value))
                    .done();
            },
            [](const Action::Change& a) -> std::string {
                // Only Delete is tested for; another kind of change prints as Subsume.
                return Record::positional("Change")
                    .field(debug_text(a.span))
                    .field(a.change == ChangeKind::Delete ? "Delete" : "Subsume")
                    .field(quoted(a.table))
                    .field(exprs(a.args))
                    .done();
            },
            [](const Action::Union& a) -> std::string {
                return Record::positional("Union").field(debug_text(a.span)).field(expr_form(a.left)).field(expr_form(a.right)).done();
            },
            [](const Action::Panic& a) -> std::string {
                return Record::positional("Panic").field(debug_text(a.span)).field(quoted(a.message)).done();
            },
            [](const Action::Expr& a) -> std::string {
                return Record::positional("Expr").field(debug_text(a.span)).field(expr_form(a.expr)).done();
            },
        },
        action.node);
}

// With no default label, a compiler that checks switches can point out an enumerator that was
// added but not handled. The return after the switch is reached only by a value outside the listed
// ones.
std::string eval_mode_form(EvalMode mode) {
    switch (mode) {
        case EvalMode::Seminaive: return "Seminaive";
        case EvalMode::Naive: return "Naive";
        case EvalMode::UnsafeSeminaive: return "UnsafeSeminaive";
    }
    return {};
}

// The head is written before the body, so a rule's actions come ahead of the facts that trigger
// them. Both lists keep their stored order.
std::string rule_form(const Rule& r) {
    return Record::named("Rule")
        .field("span", debug_text(r.span))
        .field("head", list(r.head, action_form))
        .field("body", list(r.body, fact_form))
        .field("name", quoted(r.name))
        .field("ruleset", quoted(r.ruleset))
        .field("eval_mode", eval_mode_form(r.eval_mode))
        .field("no_decomp", boolean(r.no_decomp))
        .field("include_subsumed", boolean(r.include_subsumed))
        .done();
}

// A missing until is written as none, whereas an until holding no facts is written as a present,
// empty list.
std::string run_config_form(const RunConfig& c) {
    return Record::named("RunConfig")
        .field("ruleset", quoted(c.ruleset))
        .field("until", optional(c.until, [](const std::vector<Fact>& facts) { return list(facts, fact_form); }))
        .done();
}

// Schedules nest as deep as the program writes them: the walk keeps its own stack.
std::string schedule_form(const Schedule& root) {
    // One opened schedule. For a Sequence, next is the index of the item to write next; for
    // Saturate and Repeat, 0 means the inner schedule is still to come and 1 that it has been
    // written.
    struct Frame {
        const Schedule* node;
        size_t next;
    };
    std::string out;
    std::vector<Frame> stack;
    // A run is written whole; the others open here and close when their frame is done.
    auto enter = [&](const Schedule& s) {
        // Writes the opening text and, except for a Run, pushes a frame that points into the tree,
        // so the schedule must stay in place until the walk ends. It writes no child itself; the
        // loop below does that.
        std::visit(Overloaded{
                       [&](const Schedule::Run& run) {
                           out += "Run(" + debug_text(run.span) + ", " + run_config_form(run.config) + ")";
                       },
                       [&](const Schedule::Sequence& seq) {
                           out += "Sequence(" + debug_text(seq.span) + ", [";
                           stack.push_back(Frame{&s, 0});
                       },
                       [&](const Schedule::Saturate& sat) {
                           out += "Saturate(" + debug_text(sat.span) + ", ";
                           stack.push_back(Frame{&s, 0});
                       },
                       [&](const Schedule::Repeat& rep) {
                           out += "Repeat(" + debug_text(rep.span) + ", " + std::to_string(rep.count) + ", ";
                           stack.push_back(Frame{&s, 0});
                       },
                   },
                   s.node);
    };
    // For a Sequence of Run A and Saturate of Run B, with s for a span, the text grows as
    // "Sequence(s, [", "Run(...)", ", ", "Saturate(s, ", "Run(...)", ")", "])".
    enter(root);
    while (!stack.empty()) {
        // This reference is good only until the next enter(), because a push may move the frames.
        // The branches below therefore update next before the push and do not touch top
        // afterwards.
        Frame& top = stack.back();
        const Schedule* node = top.node;
        if (auto* seq = std::get_if<Schedule::Sequence>(&node->node)) {
            // Testing for the end before writing an item also covers an empty sequence, which is
            // closed at once as "[])".
            if (top.next == seq->items.size()) {
                out += "])";
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out += ", ";
            // The index is raised while the argument is evaluated, before enter() can push. When
            // the child's frame is gone, the loop resumes at the following item.
            enter(seq->items[top.next++]);
            continue;
        }
        // The single child is done: a Run was written straight away, and any other child has had
        // its frame popped before this one is on top again.
        if (top.next == 1) {
            out += ")";
            stack.pop_back();
            continue;
        }
        // Set before enter(), since the frame may have moved by the time it returns. Without this
        // mark the same inner schedule would be opened again and again.
        top.next = 1;
        if (auto* sat = std::get_if<Schedule::Saturate>(&node->node)) {
            enter(*sat->inner);
        } else {
            enter(*std::get<Schedule::Repeat>(node->node).inner);
        }
    }
    return out;
}

// Printed as Sort, with the span named like the other fields. The optional parts are written even
// when absent, so the set of fields is the same for each sort command.
std::string sort_command_form(const SortCommand& c) {
    return Record::named("Sort")
        .field("span", debug_text(c.span))
        .field("name", quoted(c.name))
        .field("presort_and_args", optional(c.presort_and_args,
                                            [](const ContainerSortDecl& d) {
                                                return Record::positional("")
                                                    .field(quoted(d.container))
                                                    .field(exprs(d.args))
                                                    .done();
                                            }))
        .field("uf", optional(c.uf,
                              [](const UnionFindNames& u) {
                                  // Two levels of optional: the names as a whole may be missing,
                                  // and when they are there the index function may still be
                                  // missing on its own.
                                  return Record::named("UnionFindNames")
                                      .field("constructor", quoted(u.constructor))
                                      .field("index_function", optional(u.index_function, quoted))
                                      .done();
                              }))
        .field("proof_func", optional(c.proof_func, quoted))
        .field("container_rebuild", optional(c.container_rebuild,
                                             [](const ContainerRebuildSpec& r) {
                                                 return Record::named("ContainerRebuildSpec")
                                                     .field("internal_rebuild_prim", quoted(r.internal_rebuild_prim))
                                                     .field("internal_rebuild_proof_prim",
                                                            optional(r.internal_rebuild_proof_prim, quoted))
                                                     .done();
                                             }))
        .field("proof_constructors", optional(c.proof_constructors,
                                              [](const ProofConstructorNames& p) {
                                                  return Record::named("ProofConstructorNames")
                                                      .field("congr", quoted(p.congr))
                                                      .field("trans", quoted(p.trans))
                                                      .field("sym", quoted(p.sym))
                                                      .field("normalize", quoted(p.normalize))
                                                      .done();
                                              }))
        .field("unionable", boolean(c.unionable))
        .done();
}

// Visitor over the normalized command variant; a command kind without an overload does not
// compile. The printed names drop the Command suffix of the C++ types, and NFailCommand becomes
// Fail.
struct NCommandForm {
    std::string operator()(const SortCommand& c) const { return sort_command_form(c); }
    // The declaration is itself the variant alternative, so it is wrapped here:
    // Function(FunctionDecl { ... }).
    std::string operator()(const FunctionDecl& c) const {
        return Record::positional("Function").field(function_decl_form(c)).done();
    }
    std::string operator()(const AddRulesetCommand& c) const {
        return Record::positional("AddRuleset").field(debug_text(c.span)).field(quoted(c.name)).done();
    }
    std::string operator()(const UnstableCombinedRulesetCommand& c) const {
        return Record::positional("UnstableCombinedRuleset")
            .field(debug_text(c.span))
            .field(quoted(c.name))
            .field(list(c.subrulesets, quoted))
            .done();
    }
    std::string operator()(const NormRuleCommand& c) const {
        return Record::named("NormRule").field("rule", rule_form(c.rule)).done();
    }
    std::string operator()(const CoreActionCommand& c) const {
        return Record::positional("CoreAction").field(action_form(c.action)).done();
    }
    // The number of variants is an expression and not an integer, so it is printed as one, with
    // its own span.
    std::string operator()(const ExtractCommand& c) const {
        return Record::positional("Extract")
            .field(debug_text(c.span))
            .field(expr_form(c.expr))
            .field(expr_form(c.num_variants))
            .done();
    }
    std::string operator()(const RunScheduleCommand& c) const {
        return Record::positional("RunSchedule").field(schedule_form(c.schedule)).done();
    }
    std::string operator()(const PrintOverallStatisticsCommand& c) const {
        return Record::positional("PrintOverallStatistics")
            .field(debug_text(c.span))
            .field(optional(c.file, quoted))
            .done();
    }
    std::string operator()(const CheckCommand& c) const {
        return Record::positional("Check").field(debug_text(c.span)).field(list(c.facts, fact_form)).done();
    }
    // The row limit and the file are optional independently of each other. A mode other than
    // Default prints as CSV.
    std::string operator()(const PrintFunctionCommand& c) const {
        return Record::positional("PrintFunction")
            .field(debug_text(c.span))
            .field(quoted(c.name))
            .field(optional(c.rows, [](size_t n) { return std::to_string(n); }))
            .field(optional(c.file, quoted))
            .field(c.mode == PrintFunctionMode::Default ? "Default" : "CSV")
            .done();
    }
    std::string operator()(const ProveExistsCommand& c) const {
        return Record::positional("ProveExists").field(debug_text(c.span)).field(quoted(c.constructor)).done();
    }
    std::string operator()(const PrintSizeCommand& c) const {
        return Record::positional("PrintSize").field(debug_text(c.span)).field(optional(c.name, quoted)).done();
    }
    std::string operator()(const OutputCommand& c) const {
        return Record::named("Output")
            .field("span", debug_text(c.span))
            .field("file", quoted(c.file))
            .field("exprs", exprs(c.exprs))
            .done();
    }
    // Only the count is printed, whereas Pop below writes its span ahead of the count.
    std::string operator()(const PushCommand& c) const {
        return Record::positional("Push").field(std::to_string(c.count)).done();
    }
    std::string operator()(const PopCommand& c) const {
        return Record::positional("Pop").field(debug_text(c.span)).field(std::to_string(c.count)).done();
    }
    // The wrapped command goes back through debug_text, so nested fail commands recurse once per
    // level. The pointer is dereferenced directly and must be set.
    std::string operator()(const NFailCommand& c) const {
        return Record::positional("Fail").field(debug_text(c.span)).field(debug_text(*c.command)).done();
    }
    std::string operator()(const InputCommand& c) const {
        return Record::named("Input")
            .field("span", debug_text(c.span))
            .field("name", quoted(c.name))
            .field("file", quoted(c.file))
            .done();
    }
    std::string operator()(const UserDefinedCommand& c) const {
        return Record::positional("UserDefined").field(debug_text(c.span)).field(quoted(c.name)).field(exprs(c.args)).done();
    }
};

}  // namespace

std::string debug_text(const NCommand& command) { return std::visit(NCommandForm{}, command.node); }

// Writes the text by hand instead of using Record. Sorts are dereferenced directly here, unlike in
// sort_form, so the inputs and the output must be non-null.
std::string debug_text(const ResolvedCall& call) {
    auto sorts = [](const std::vector<SortRef>& list) {
        std::string out = "[";
        for (size_t i = 0; i < list.size(); ++i) out += (i > 0 ? ", " : "") + list[i]->debug();
        return out + "]";
    };
    if (call.is_func()) {
        const FuncType& f = *call.func_type();
        return "Func(FuncType { name: " + debug_quote(f.name) + ", subtype: " +
               (f.subtype == FunctionSubtype::Constructor ? "Constructor" : "Custom") + ", input: " + sorts(f.input) +
               ", output: " + f.output->debug() + " })";
    }
    // Reached only when the call is not a function, which is what primitive() relies on. Just the
    // primitive's name is printed from prim_with_id, not the id.
    const SpecializedPrimitive& p = call.primitive();
    return "Primitive(SpecializedPrimitive { primitive: " + debug_quote(p.prim_with_id.primitive->name()) +
           ", input: " + sorts(p.input) + ", output: " + p.output->debug() + " })";
}

// The kind selects which accessor may be used, and its result is dereferenced without a further
// test. Panic carries no place and prints as a bare word.
std::string debug_text(const RuleSpan& span) {
    switch (span.kind()) {
        case RuleSpan::Kind::Panic: return "Panic";
        case RuleSpan::Kind::Source: {
            const RuleSpan::Source* s = span.as_source();
            const auto& name = s->file->name;
            // A source file may have no name, so this field is an optional; the host form below
            // has a plain quoted string. Start and end are printed as the stored numbers.
            return Record::named("Source")
                .field("file", name ? debug_some(debug_quote(*name)) : debug_none())
                .field("start", std::to_string(s->start))
                .field("end", std::to_string(s->end))
                .done();
        }
        case RuleSpan::Kind::Host: {
            const HostLocation* h = span.as_host();
            return Record::named("Host")
                .field("file", debug_quote(h->file))
                .field("line", std::to_string(h->line))
                .field("column", std::to_string(h->column))
                .done();
        }
    }
    // Not reached for the kinds listed above; it gives the function a result for any other value.
    return {};
}

// Uses the same scheme as schedule_form, so the nesting depth of the expression does not use up
// the call stack. With s for a span, f applied to x and y gives Call(s, "f", [Var(s, "x"), Var(s,
// "y")]). The frames point into the expression, which must outlive the walk.
std::string debug_text(const Expr& expr) {
    // Opened calls wait on the stack while their arguments are written.
    struct Frame {
        const Expr* call;
        size_t next;
    };
    std::string out;
    std::vector<Frame> stack;
    auto enter = [&](const Expr& e) {
        // Literals and variables are complete after one append. A call only opens its bracket and
        // leaves a frame, so its arguments and the closing "])" come from the loop below.
        switch (e.kind()) {
            case Expr::Kind::Lit: out += "Lit(" + debug_text(e.span()) + ", " + debug_text(e.literal()) + ")"; return;
            case Expr::Kind::Var: out += "Var(" + debug_text(e.span()) + ", " + debug_quote(e.var_name()) + ")"; return;
            case Expr::Kind::Call:
                out += "Call(" + debug_text(e.span()) + ", " + debug_quote(e.head()) + ", [";
                stack.push_back(Frame{&e, 0});
                return;
        }
    };
    enter(expr);
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Compared before an argument is written, so a call without arguments gets its "])" on the
        // first visit.
        if (top.next == top.call->args().size()) {
            out += "])";
            stack.pop_back();
            continue;
        }
        if (top.next > 0) out += ", ";
        // next is raised before enter() runs, because pushing a nested call may move the frame
        // that top refers to; top is fetched anew on the next round.
        enter(top.call->args()[top.next++]);
    }
    return out;
}

std::string debug_text(const TypeError& error) { return std::visit(TypeErrorForm{}, error.variant()); }

std::string debug_text(const EngineError& error) { return std::visit(EngineErrorForm{}, error.variant()); }

}  // namespace tovelin::zarnic::core
