// model/text/texts.cpp - span, bound, interval and fresh-name texts.
#include "model/text/texts.h"

#include <cmath>

#include "common/float_text.h"

namespace tovelin::model {

// Builds the short strings that messages show for source spans, floating-point values and
// intervals, and picks unused names. The text functions only read their argument and return a new
// string. freshen_names also records its choices in the caller's `taken` set, so a later call with
// the same set avoids them.
std::string span_text(const ast::SourceSpan& span) {
    const SourceRange* r = span.range();
    if (!r) return "<location unavailable>";
    std::string out;
    out.append("File \"").append(r->filename).append("\", ");
    auto num = [&](uint64_t n) { out.append(std::to_string(n)); };
    if (r->start.line == r->end.line) {
        out.append("line ");
        num(r->start.line);
        out.append(", col ");
        // Stored columns count from 0 and are shown from 1, so a stored 0 to 8 prints as 1-9;
        // lines print as stored.
        num(r->start.column + 1);
        out.append("-");
        num(r->end.column + 1);
    } else {
        num(r->start.line);
        out.append(":");
        num(r->start.column + 1);
        out.append("-");
        num(r->end.line);
        out.append(":");
        num(r->end.column + 1);
    }
    return out;
}

std::string non_finite_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
    return float_to_positional(v);
}

std::string interval_text(const ValueInterval& v) {
    std::string out;
    switch (v.lower.kind) {
        case IntervalBound::Kind::Included: out.append("[").append(float_to_positional(v.lower.value)).append(", "); break;
        case IntervalBound::Kind::Excluded: out.append("(").append(float_to_positional(v.lower.value)).append(", "); break;
        case IntervalBound::Kind::Unbounded: out.append("(-inf, "); break;
    }
    switch (v.upper.kind) {
        case IntervalBound::Kind::Included: out.append(float_to_positional(v.upper.value)).append("]"); break;
        case IntervalBound::Kind::Excluded: out.append(float_to_positional(v.upper.value)).append(")"); break;
        case IntervalBound::Kind::Unbounded: out.append("inf)"); break;
    }
    return out;
}

std::string NameRequest::full_name() const {
    if (!suffix) return base;
    return base + "_" + std::to_string(*suffix);
}

std::vector<NameRequest> freshen_names(std::vector<NameRequest> requests, const FlatHashSet<Symbol>& in_scope,
                                       FlatHashSet<Symbol>& taken) {
    for (NameRequest& r : requests) {
        for (;;) {
            Symbol name(r.full_name());
            // The scope test comes first, so a name in scope is not added to `taken`. A failed
            // insert means the name is already used, which is how two equal requests in one call
            // end up different.
            if (!in_scope.contains(name) && taken.insert(name).second) break;
            // With x and x_0 in use, a request for plain x moves to suffix 0, then 1, and gets
            // x_1.
            r.suffix = r.suffix ? *r.suffix + 1 : 0;
        }
    }
    return requests;
}

}  // namespace tovelin::model
