#include "zarnic/core/engine_debug.h"

#include <utility>
#include <vector>

#include "common/debug_text.h"

namespace tovelin::zarnic::core {

namespace {

// Pieces of one record's form, written in order.
class Record {
public:
    //! `Name(` ... `)`.
    static Record positional(std::string_view name) { return Record(name, false); }
    //! `Name { ` ... ` }`.
    static Record named(std::string_view name) { return Record(name, true); }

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
    Record& field(const std::string& value) { return field({}, value); }

    std::string done() const {
        if (m_fields == 0) return std::string(m_name);
        return std::string(m_name) + (m_named ? " { " : "(") + m_text + (m_named ? " }" : ")");
    }

private:
    Record(std::string_view name, bool named) : m_name(name), m_named(named) {}
    std::string_view m_name;
    bool m_named;
    std::string m_text;
    size_t m_fields = 0;
};

template <typename T, typename F>
std::string list(const std::vector<T>& items, F&& form) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += form(items[i]);
    }
    return out + "]";
}

std::string sort_form(const SortRef& sort) { return sort ? sort->debug() : "None"; }

std::string fact_form(const Fact& fact) {
    if (auto* eq = std::get_if<Fact::Eq>(&fact.node))
        return Record::positional("Eq").field(debug_text(eq->span)).field(debug_text(eq->left)).field(debug_text(eq->right)).done();
    return Record::positional("Fact").field(debug_text(std::get<Fact::Holds>(fact.node).expr)).done();
}

std::string named_at(std::string_view variant, const std::string& name, const Span& span) {
    return Record::positional(variant).field(debug_quote(name)).field(debug_text(span)).done();
}

struct TypeErrorForm {
    std::string operator()(const type_errors::Arity& e) const {
        return Record::named("Arity").field("expr", debug_text(e.expr)).field("expected", std::to_string(e.expected)).done();
    }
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

    static std::string primitive_at(std::string_view variant, const type_errors::PrimitiveAt& e) {
        return Record::named(variant)
            .field("name", debug_quote(e.name))
            .field("ctx", std::string(context_name(e.ctx)))
            .field("span", debug_text(e.span))
            .done();
    }
};

struct EngineErrorForm {
    std::string operator()(const ParseError& e) const {
        std::string inner =
            Record::named("ParseError").field("span", debug_text(e.span)).field("message", debug_quote(e.message)).done();
        return Record::positional("ParseError").field(inner).done();
    }
    std::string operator()(const engine_errors::NotFound& e) const {
        return Record::positional("NotFoundError")
            .field(Record::positional("NotFoundError").field(debug_quote(e.what)).done())
            .done();
    }
    std::string operator()(const TypeError& e) const { return Record::positional("TypeError").field(debug_text(e)).done(); }
    std::string operator()(const engine_errors::Api& e) const {
        return Record::positional("ApiError").field(e.debug()).done();
    }
    std::string operator()(const engine_errors::TypeErrors& e) const {
        return Record::positional("TypeErrors")
            .field(list(e.errors, [](const TypeError& t) { return debug_text(t); }))
            .done();
    }
    std::string operator()(const engine_errors::CheckFailed& e) const {
        return Record::positional("CheckError").field(list(e.facts, fact_form)).field(debug_text(e.span)).done();
    }
    std::string operator()(const engine_errors::NoSuchRuleset& e) const { return named_at("NoSuchRuleset", e.name, e.span); }
    std::string operator()(const engine_errors::CombinedRuleset& e) const {
        return named_at("CombinedRulesetError", e.name, e.span);
    }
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
    std::string operator()(const DesugarError& e) const {
        return Record::positional("DesugarError").field(debug_text(e.span)).field(debug_quote(e.message)).done();
    }
    std::string operator()(const engine_errors::InputFileFormat& e) const {
        return Record::positional("InputFileFormatError").field(debug_quote(e.file)).done();
    }
    std::string operator()(const engine_errors::ProofsIncompatibleApi& e) const {
        return Record::named("ProofsIncompatibleApi")
            .field("api", debug_quote(e.api))
            .field("reason", debug_quote(e.reason))
            .done();
    }
};

}  // namespace

std::string debug_text(const Span& span) {
    switch (span.kind()) {
        case Span::Kind::Panic: return "Panic";
        case Span::Kind::Source: {
            const Span::Source* s = span.as_source();
            const auto& name = s->file->name;
            return Record::named("Source")
                .field("file", name ? debug_some(debug_quote(*name)) : debug_none())
                .field("start", std::to_string(s->start))
                .field("end", std::to_string(s->end))
                .done();
        }
        case Span::Kind::Host: {
            const HostLocation* h = span.as_host();
            return Record::named("Host")
                .field("file", debug_quote(h->file))
                .field("line", std::to_string(h->line))
                .field("column", std::to_string(h->column))
                .done();
        }
    }
    return {};
}

std::string debug_text(const Expr& expr) {
    // Opened calls wait on the stack while their arguments are written.
    struct Frame {
        const Expr* call;
        size_t next;
    };
    std::string out;
    std::vector<Frame> stack;
    auto enter = [&](const Expr& e) {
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
        if (top.next == top.call->args().size()) {
            out += "])";
            stack.pop_back();
            continue;
        }
        if (top.next > 0) out += ", ";
        enter(top.call->args()[top.next++]);
    }
    return out;
}

std::string debug_text(const TypeError& error) { return std::visit(TypeErrorForm{}, error.variant()); }

std::string debug_text(const EngineError& error) { return std::visit(EngineErrorForm{}, error.variant()); }

}  // namespace tovelin::zarnic::core
