// ast/dict_keys.cpp - texts of dictionary key kinds and decision-variable keys.
#include "ast/dict_keys.h"

#include "ast/print.h"
#include "ast/string_escape.h"

namespace tovelin::ast {

namespace {

// Each name goes through quote_string, so a comma inside a name can be told from a separator. No
// names at all gives Literal[].
FmtResult print_literal_names(const Variants& v, TextSink& sink) {
    TOVELIN_FMT(sink.write("Literal["));
    for (size_t i = 0; i < v.names.size(); ++i) {
        if (i > 0) TOVELIN_FMT(sink.write(", "));
        TOVELIN_FMT(sink.write(quote_string(v.names[i].str())));
    }
    return sink.write("]");
}

// Unlike the names of a Literal, the label is written raw: a symbol x gives CategoryLabel(x).
FmtResult print_label(Symbol name, TextSink& sink) {
    TOVELIN_FMT(sink.write("CategoryLabel("));
    TOVELIN_FMT(sink.write(name.str()));
    return sink.write(")");
}

// `kind` prints one component. A Prim is printed bare, while a Tuple keeps its parentheses at any
// length: a single component k gives (k), and an empty tuple gives ().
template <typename K, typename F>
FmtResult print_spec(const DictKeySpec<K>& s, TextSink& sink, F&& kind) {
    if (auto* p = std::get_if<typename DictKeySpec<K>::Prim>(&s.spec)) return kind(p->kind, sink);
    const auto& t = std::get<typename DictKeySpec<K>::Tuple>(s.spec);
    TOVELIN_FMT(sink.write("("));
    for (size_t i = 0; i < t.kinds.size(); ++i) {
        if (i > 0) TOVELIN_FMT(sink.write(", "));
        TOVELIN_FMT(kind(t.kinds[i], sink));
    }
    return sink.write(")");
}

template <typename T, typename F>
std::string with_string_sink(const T& v, F&& f) {
    // The printer's FmtResult is dropped, so the caller receives whatever text reached the sink.
    StringSink sink;
    (void)f(v, sink);
    return sink.take();
}

}  // namespace

// A range prints only its bound, with no wrapper. The closing std::get relies on the tests before
// it: an alternative added to the variant without a test here would still compile, then throw
// std::bad_variant_access.
FmtResult print_key_kind(const DictKeyKind& k, TextSink& sink) {
    if (auto* r = std::get_if<DictKeyKind::RangeNat>(&k.kind)) return display(r->bound->inner, sink);
    if (auto* l = std::get_if<DictKeyKind::Literal>(&k.kind)) return print_literal_names(l->names, sink);
    return print_label(std::get<DictKeyKind::CategoryLabel>(k.kind).name, sink);
}

FmtResult print_key_type(const DictKeyType& k, TextSink& sink) {
    if (auto* s = std::get_if<DictKeyType::Scalar>(&k.type)) return sink.write(display_word(s->kind));
    if (auto* r = std::get_if<DictKeyType::RangeNat>(&k.type)) return display(r->bound->inner, sink);
    if (std::holds_alternative<DictKeyType::String>(k.type)) return sink.write("String");
    if (auto* l = std::get_if<DictKeyType::Literal>(&k.type)) return print_literal_names(l->names, sink);
    return print_label(std::get<DictKeyType::CategoryLabel>(k.type).name, sink);
}

FmtResult print_key_spec(const DictKeySpec<DictKeyKind>& s, TextSink& sink) {
    return print_spec(s, sink, [](const DictKeyKind& k, TextSink& out) { return print_key_kind(k, out); });
}

FmtResult print_key_spec(const DictKeySpec<DictKeyType>& s, TextSink& sink) {
    return print_spec(s, sink, [](const DictKeyType& k, TextSink& out) { return print_key_type(k, out); });
}

// Keys given by an expression print that expression, a colon and the key type. An expression shown
// as K whose keys pair a string with a range below n gives K: (String, n).
FmtResult print_decision_var_keys(const DecisionVarKeys& k, TextSink& sink) {
    if (auto* t = std::get_if<DecisionVarKeys::Type>(&k.keys)) return print_key_spec(t->spec, sink);
    const DictKeyExpression& e = *std::get<DecisionVarKeys::Expr>(k.keys).keys;
    TOVELIN_FMT(display(e.inner.expr->inner, sink));
    TOVELIN_FMT(sink.write(": "));
    return print_key_spec(e.key_type, sink);
}

std::string to_string(const DictKeyKind& k) { return with_string_sink(k, [](auto& v, auto& s) { return print_key_kind(v, s); }); }
std::string to_string(const DictKeyType& k) { return with_string_sink(k, [](auto& v, auto& s) { return print_key_type(v, s); }); }
std::string to_string(const DictKeySpec<DictKeyKind>& sp) {
    // print_key_spec is overloaded, so its bare name could not deduce F; the generic lambda picks
    // the overload from the type of v.
    return with_string_sink(sp, [](auto& v, auto& s) { return print_key_spec(v, s); });
}
std::string to_string(const DictKeySpec<DictKeyType>& sp) {
    return with_string_sink(sp, [](auto& v, auto& s) { return print_key_spec(v, s); });
}
std::string to_string(const DecisionVarKeys& k) {
    return with_string_sink(k, [](auto& v, auto& s) { return print_decision_var_keys(v, s); });
}

}  // namespace tovelin::ast
