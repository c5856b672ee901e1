// vesk/function_text.cpp - the readable text of a function: 2*x1*x2 - x3 + 5.
//
// Terms are sorted by falling degree and then by their ids, so the text does
// not depend on the order of the term maps. Terms whose coefficient is at most
// machine epsilon in magnitude are left out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/float_text.h"
#include "vesk/function.h"

namespace tovelin::vesk {
namespace {

// Turns a Function into text: Function::text answers Zero and constants at once and hands maps to
// map_text, which copies the terms to be shown into a vector, sorts it and writes them one by one.
// The term_ids overloads reduce the three key types to one list of ids, so the same ordering and
// the same writer serve all the maps. map_text writes the signs between terms, and write_term the
// rest.
struct TextTerm {
    PolynomialKey::Ids ids;
    double coefficient;
};

PolynomialKey::Ids term_ids(const LinearKey& k) {
    return k.is_constant() ? PolynomialKey::Ids{} : PolynomialKey::Ids{k.id};
}
PolynomialKey::Ids term_ids(const QuadraticKey& k) {
    switch (k.tag) {
        case QuadraticKey::Tag::Pair: return {k.first, k.second};
        case QuadraticKey::Tag::Variable: return {k.first};
        case QuadraticKey::Tag::Constant: return {};
    }
    return {};
}
PolynomialKey::Ids term_ids(const PolynomialKey& k) { return PolynomialKey::Ids(k.ids().begin(), k.ids().end()); }

void write_term(std::string& out, const TextTerm& t, double c) {
    if (t.ids.empty()) {
        out += float_to_positional(c);
        return;
    }
    // A factor of 1 or -1 is not spelled out. The -1 case serves the first term alone, as map_text
    // passes later negative coefficients with their sign flipped.
    if (c == -1.0) {
        out += '-';
    } else if (c != 1.0) {
        out += float_to_positional(c);
        out += '*';
    }
    for (size_t i = 0; i < t.ids.size(); ++i) {
        if (i) out += '*';
        out += 'x';
        out += std::to_string(t.ids[i].value);
    }
}

template <typename M>
std::string map_text(const M& map) {
    if (map.empty()) return "0";
    std::vector<TextTerm> terms;
    terms.reserve(map.size());
    for (const auto& [key, c] : map)
        if (std::fabs(c.value()) > std::numeric_limits<double>::epsilon()) terms.push_back({term_ids(key), c.value()});
    // The map had terms, but all were too small to show; returning here also keeps terms[0] below
    // valid.
    if (terms.empty()) return "0";
    std::sort(terms.begin(), terms.end(), [](const TextTerm& a, const TextTerm& b) {
        // More ids mean a higher degree, so the constant term, which has none, comes last.
        if (a.ids.size() != b.ids.size()) return a.ids.size() > b.ids.size();
        return std::lexicographical_compare(a.ids.begin(), a.ids.end(), b.ids.begin(), b.ids.end());
    });
    std::string out;
    write_term(out, terms[0], terms[0].coefficient);
    for (size_t i = 1; i < terms.size(); ++i) {
        // The sign goes into the separator: an x3 term with coefficient -1 gives " - " and then
        // "x3", not " + -x3".
        if (terms[i].coefficient < 0) {
            out += " - ";
            write_term(out, terms[i], -terms[i].coefficient);
        } else {
            out += " + ";
            write_term(out, terms[i], terms[i].coefficient);
        }
    }
    return out;
}

}  // namespace

std::string Function::text() const {
    return std::visit(Overloaded{
                          [](const Zero&) -> std::string { return "0"; },
                          [](const Coefficient& v) -> std::string { return float_to_positional(v.value()); },
                          []<typename T>(const T& v) -> std::string requires OneOf<T, Linear, Quadratic, Polynomial> {
                              return map_text(v);
                          },
                      },
                      m_value);
}

}  // namespace tovelin::vesk
