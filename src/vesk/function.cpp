// vesk/function.cpp - arithmetic of polynomial functions.
#include "vesk/function.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace tovelin::vesk {
namespace {

// Carries out the in-place arithmetic of Function: the members choose a case by the kinds of the
// operands, and the helpers work on the term maps. Zero and constants are settled in the members,
// so only pairs of maps reach combine_maps and multiply_maps. The rank given to each map type
// decides at compile time which operand can absorb the other, as keys convert only upwards. Sums
// reuse an operand's map, while products of two maps build a fresh one. An overflowing sum is
// stored and reported by accumulate as false, whereas a NaN throws InternalError.
template <typename M>
struct MapTraits;
template <>
struct MapTraits<Linear> {
    using Key = LinearKey;
    static constexpr int kRank = 1;
};
template <>
struct MapTraits<Quadratic> {
    using Key = QuadraticKey;
    static constexpr int kRank = 2;
};
template <>
struct MapTraits<Polynomial> {
    using Key = PolynomialKey;
    static constexpr int kRank = 3;
};

//! The term maps, whose sums and products are maps again.
template <typename T>
concept MapKind = OneOf<T, Linear, Quadratic, Polynomial>;

//! A key converted to the key type of a map of equal or higher degree.
template <typename To, typename From>
To convert_key(const From& k) {
    // QuadraticKey::from takes only a LinearKey and LinearKey has no `from` at all, so equal types
    // need this branch to compile.
    if constexpr (std::is_same_v<To, From>) {
        return k;
    } else {
        return To::from(k);
    }
}

template <typename M>
typename MapTraits<M>::Key constant_key() {
    return MapTraits<M>::Key::constant();
}

//! Adds every term of `from` (sign flipped when `negate`) into `into`; false
//! when a coefficient written is not finite.
template <typename Into, typename From>
bool add_terms_into(Into& into, const From& from, bool negate) {
    using Key = typename MapTraits<Into>::Key;
    bool finite = true;
    for (const auto& [key, c] : from) {
        const double s = into.add_term(convert_key<Key>(key), negate ? Coefficient::unchecked(-c.value()) : c);
        // The comparison is false for infinity and NaN alike. The loop goes on after a failure, so
        // the remaining terms are still added.
        finite &= std::fabs(s) <= std::numeric_limits<double>::max();
    }
    return finite;
}

//! Sum (or difference, when `subtract`) of two term maps, consuming both: the
//! smaller (or lower) map is added into the larger (or higher) one, which
//! becomes the result. When the right operand's map becomes the result it is
//! negated first, so each term is walked once more only in that case.
template <typename A, typename B>
Function::Variant combine_maps(A&& a, B&& b, bool subtract, bool& finite) {
    constexpr bool kIntoB = MapTraits<B>::kRank > MapTraits<A>::kRank;
    bool into_b = kIntoB;
    // Ranks are equal here, so size decides and a tie keeps `a`. With unequal ranks the choice is
    // fixed, because the lower map has no key for the higher one's terms.
    if constexpr (std::is_same_v<A, B>) into_b = b.size() > a.size();
    if constexpr (MapTraits<B>::kRank >= MapTraits<A>::kRank) {
        if (into_b) {
            // a - b is computed as -b + a, and the negation must come first or a's terms would
            // change sign too. For x1 - (2*x1 + x2), `b` becomes -2*x1 - x2, and adding x1 leaves
            // -x1 - x2.
            if (subtract) b.map_coefficients([](double v) { return -v; });
            finite = add_terms_into(b, a, false);
            return std::move(b);
        }
    }
    if constexpr (MapTraits<A>::kRank >= MapTraits<B>::kRank) {
        finite = add_terms_into(a, b, subtract);
        return std::move(a);
    }
    throw InternalError("internal error: function sum chose no result map");
}

PolynomialKey::Ids ids_of(const LinearKey& k) {
    return k.is_constant() ? PolynomialKey::Ids{} : PolynomialKey::Ids{k.id};
}
PolynomialKey::Ids ids_of(const QuadraticKey& k) {
    switch (k.tag) {
        case QuadraticKey::Tag::Pair: return PolynomialKey::Ids{k.first, k.second};
        case QuadraticKey::Tag::Variable: return PolynomialKey::Ids{k.first};
        case QuadraticKey::Tag::Constant: return PolynomialKey::Ids{};
    }
    return {};
}
PolynomialKey::Ids ids_of(const PolynomialKey& k) { return PolynomialKey::Ids(k.ids().begin(), k.ids().end()); }

// Two variables form a Pair even when they are the same: x1 times x1 gives pair(1, 1). The pair is
// ordered by id, so x3*x1 and x1*x3 share one key.
QuadraticKey linear_product_key(const LinearKey& a, const LinearKey& b) {
    if (a.is_constant()) return b.is_constant() ? QuadraticKey::constant() : QuadraticKey::variable(b.id);
    if (b.is_constant()) return QuadraticKey::variable(a.id);
    return QuadraticKey::pair(a.id, b.id);
}

//! Product of two term maps: every pair of terms, accumulated into one fresh map.
template <typename A, typename B>
Function::Variant multiply_maps(const A& a, const B& b) {
    Polynomial out;
    for (const auto& [ka, ca] : a) {
        const PolynomialKey::Ids left = ids_of(ka);
        for (const auto& [kb, cb] : b) {
            PolynomialKey::Ids ids = left;
            for (VariableID id : ids_of(kb)) ids.push_back(id);
            // from_ids sorts the joined ids, so x2 times x1*x3 lands on the same key as x1 times
            // x2*x3 and add_term merges them.
            out.add_term(PolynomialKey::from_ids(std::move(ids)), checked_coefficient(ca.value() * cb.value()));
        }
    }
    return out;
}
//! Two linear maps multiply into a quadratic one.
Function::Variant multiply_maps(const Linear& a, const Linear& b) {
    // For two Linear operands this non-template overload is preferred to the template. In (x1 +
    // x2)*(x1 - x2) the pair (1, 2) first gets -1 and then +1, so add_term removes it and x1*x1 -
    // x2*x2 remains.
    Quadratic out;
    for (const auto& [ka, ca] : a)
        for (const auto& [kb, cb] : b) out.add_term(linear_product_key(ka, kb), checked_coefficient(ca.value() * cb.value()));
    return out;
}

}  // namespace

Result<Function, CoefficientError> Function::try_from(double x) {
    if (std::isnan(x)) return Err(CoefficientError::NaN);
    if (std::isinf(x)) return Err(CoefficientError::Infinite);
    if (x == 0.0) return Function();
    return Function(Coefficient::unchecked(x));
}

bool Function::add_constant(Coefficient c) {
    const double written = std::visit(Overloaded{
                                          [&](Zero&) {
                                              // This assignment ends the life of the Zero being
                                              // visited, so the lambda goes on with `c` alone. The
                                              // next case likewise returns its local `s`, not `v`.
                                              m_value = c;
                                              return c.value();
                                          },
                                          [&](Coefficient& v) {
                                              double s = v.value() + c.value();
                                              if (s != s) throw InternalError(kNaNCoefficientMessage);
                                              if (s == 0.0) {
                                                  m_value = Zero{};
                                              } else {
                                                  v = Coefficient::unchecked(s);
                                              }
                                              return s;
                                          },
                                          [&]<MapKind T>(T& v) { return v.add_term(constant_key<T>(), c); },
                                      },
                                      m_value);
    return std::fabs(written) <= std::numeric_limits<double>::max();
}

Function& Function::operator+=(Function g) {
    // accumulate is nodiscard, so its overflow flag is dropped explicitly; a caller that needs the
    // flag calls accumulate itself.
    static_cast<void>(accumulate(std::move(g), false));
    return *this;
}

Function& Function::operator-=(Function g) {
    static_cast<void>(accumulate(std::move(g), true));
    return *this;
}

bool Function::accumulate(Function g, bool subtract) {
    switch (g.kind()) {
        case Kind::Zero: return true;
        case Kind::Constant: {
            double c = std::get<Coefficient>(g.m_value).value();
            return add_constant(Coefficient::unchecked(subtract ? -c : c));
        }
        case Kind::Linear:
        case Kind::Quadratic:
        case Kind::Polynomial: break;
    }
    // From here on `g` holds a map. Zero takes it over whole, so no sum is formed.
    if (kind() == Kind::Zero) {
        if (subtract) g.negate();
        m_value = std::move(g.m_value);
        return true;
    }
    if (kind() == Kind::Constant) {
        // Copied out before m_value is overwritten. For 5 - (x1 + 2), `g` is negated to -x1 - 2
        // and then 5 is added, giving -x1 + 3.
        Coefficient a = std::get<Coefficient>(m_value);
        if (subtract) g.negate();
        const bool finite = g.add_constant(a);
        m_value = std::move(g.m_value);
        return finite;
    }
    bool finite = true;
    // Moving both variants makes A and B deduce as plain map types, the only ones MapTraits is
    // specialised for. combine_maps returns a new Variant, so m_value is assigned only after the
    // visit has finished with its old map.
    m_value = std::visit(
        Overloaded{
            [subtract, &finite]<MapKind A, MapKind B>(A&& a, B&& b) -> Variant {
                return combine_maps(std::move(a), std::move(b), subtract, finite);
            },
            // Zero and constants were added above.
            [](auto&&, auto&&) -> Variant { throw InternalError("internal error: function sum reached a non-map variant"); },
        },
        std::move(m_value), std::move(g.m_value));
    return finite;
}

bool Function::scale(double b) {
    if (b == 1.0) return true;
    bool finite = true;
    map_coefficients([b, &finite](double a) {
        const double p = a * b;
        finite &= std::fabs(p) <= std::numeric_limits<double>::max();
        return p;
    });
    return finite;
}

Function& Function::operator*=(Function g) {
    if (kind() == Kind::Zero || g.kind() == Kind::Zero) {
        // Zero replaces even a map, so the result has kind Zero and is not a map without terms.
        m_value = Zero{};
        return *this;
    }
    if (g.kind() == Kind::Constant) {
        const double b = std::get<Coefficient>(g.m_value).value();
        if (b != 1.0) map_coefficients([b](double a) { return a * b; });
        return *this;
    }
    if (kind() == Kind::Constant) {
        const double a = std::get<Coefficient>(m_value).value();
        if (a != 1.0) g.map_coefficients([a](double b) { return a * b; });
        m_value = std::move(g.m_value);
        return *this;
    }
    // The operands are only read here, since multiply_maps walks `b` once for each term of `a`.
    // Linear times Linear gives Quadratic; other pairs of maps give Polynomial, whatever degree
    // their terms reach.
    m_value = std::visit(
        Overloaded{
            []<MapKind A, MapKind B>(const A& a, const B& b) -> Variant { return multiply_maps(a, b); },
            // Zero and constants were multiplied above.
            [](const auto&, const auto&) -> Variant {
                throw InternalError("internal error: function product reached a non-map variant");
            },
        },
        m_value, g.m_value);
    return *this;
}

void Function::negate() {
    map_coefficients([](double a) { return -a; });
}

absl::btree_set<VariableID> Function::required_ids() const {
    absl::btree_set<VariableID> ids;
    for_each_id([&](VariableID id) { ids.insert(id); });
    return ids;
}

}  // namespace tovelin::vesk
