// ast/placeholder_dtype.cpp - text form of placeholder element types.
#include "ast/placeholder_dtype.h"

namespace tovelin::ast {

// Writes the text of a placeholder's element type straight into a sink, choosing the form by the
// alternative the variant holds and calling itself for tuple components; to_string collects the
// same text into a string.
FmtResult print_placeholder_dtype(const PlaceholderDType& d, TextSink& sink) {
    if (auto* s = std::get_if<PlaceholderDType::Scalar>(&d.dtype)) return sink.write(display_word(s->kind));
    if (auto* r = std::get_if<PlaceholderDType::RangeNat>(&d.dtype)) {
        TOVELIN_FMT(sink.write("RangeNat<"));
        TOVELIN_FMT(sink.write(std::to_string(r->upper_bound)));
        return sink.write(">");
    }
    if (auto* c = std::get_if<PlaceholderDType::CategoryLabel>(&d.dtype)) return sink.write(c->name.str());
    const auto& t = std::get<PlaceholderDType::Tuple>(d.dtype);
    TOVELIN_FMT(sink.write("("));
    for (size_t i = 0; i < t.components.size(); ++i) {
        // The separator goes before each component but the first, so an empty tuple gives "()" and
        // a single component gives "(natural)" with no trailing comma.
        if (i > 0) TOVELIN_FMT(sink.write(", "));
        TOVELIN_FMT(print_placeholder_dtype(t.components[i], sink));
    }
    return sink.write(")");
}

std::string to_string(const PlaceholderDType& d) {
    StringSink sink;
    (void)print_placeholder_dtype(d, sink);
    return sink.take();
}

}  // namespace tovelin::ast
