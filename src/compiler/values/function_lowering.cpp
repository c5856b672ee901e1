// compiler/values/function_lowering.cpp - function terms lowered into functions of the exchange format.
//
// All algebra on terms happens here, once per finished term. Sums are the hot
// path: a sum whose entries are constants, variables and products of at most
// two variables with constant factors is classified into one flat scratch
// list, like terms are merged once (through a dense coefficient vector keyed
// by variable id when the ids are compact), and the function's term map is
// filled pre-sized, without a function per term. Other sums add their lowered
// terms one by one. A Shared sub-term is lowered once per lowering and its
// function reused wherever the term holds it; a lowering kept from one row of
// a family to the next (SharedLowerings) knows the rows' shared parts by what
// they hold, and lowers the parts the rows have in common once.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "ast/conversion_error.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "common/visit.h"
#include "compiler/values/function_term.h"
#include "compiler/values/linear_row.h"
#include "vesk/function.h"

namespace tovelin::compiler {

namespace {

using ast::ConversionError;
using vesk::Coefficient;
using vesk::Function;
using vesk::LinearKey;
using vesk::QuadraticKey;
using vesk::VariableID;
using Lowered = Result<Function, ConversionError>;

constexpr double kZeroThreshold = LinearRowLowering::kZeroThreshold;

ConversionError could_not_convert_value(std::string from, std::string to) {
    return ConversionError{ConversionError::CouldNotConvertValue{std::move(from), std::move(to)}};
}

ConversionError coefficient_error(vesk::CoefficientError e) {
    switch (e) {
        case vesk::CoefficientError::Zero: return ast::from_coefficient_problem(ast::CoefficientProblem::Zero);
        case vesk::CoefficientError::Infinite: return ast::from_coefficient_problem(ast::CoefficientProblem::Infinite);
        case vesk::CoefficientError::NaN: return ast::from_coefficient_problem(ast::CoefficientProblem::NaN);
    }
    return ast::from_coefficient_problem(ast::CoefficientProblem::NaN);
}

//! The largest magnitude among the coefficients of `f`, or the first
//! coefficient that is not finite (a NaN or an infinity). Zero for zero.
double largest_magnitude(const Function& f) {
    return std::visit(Overloaded{
                          [](const vesk::Zero&) { return 0.0; },
                          [](const Coefficient& c) { return std::fabs(c.value()); },
                          [](const auto& map) {
                              double largest = 0.0;
                              for (const auto& [key, c] : map) {
                                  const double m = std::fabs(c.value());
                                  if (!(m <= std::numeric_limits<double>::max())) return m;
                                  largest = std::max(largest, m);
                              }
                              return largest;
                          },
                      },
                      f.variant());
}

//! The error of a coefficient that is not finite: a NaN as NaN, an overflow as infinite.
ConversionError non_finite_coefficient(double x) {
    return ast::from_coefficient_problem(std::isnan(x) ? ast::CoefficientProblem::NaN : ast::CoefficientProblem::Infinite);
}

//! A computed float as the constant function, checked as a coefficient.
Lowered checked_constant(double x) {
    auto c = Coefficient::try_from(x);
    if (!c) return Err(coefficient_error(c.error()));
    return Function(*c);
}

double unary_value(ast::UnaryNumericOp op, double x) {
    using Op = ast::UnaryNumericOp;
    switch (op) {
        case Op::Neg: return -x;
        case Op::Abs: return std::fabs(x);
        case Op::Sqrt: return std::sqrt(x);
        case Op::Sin: return std::sin(x);
        case Op::Cos: return std::cos(x);
        case Op::Tan: return std::tan(x);
        case Op::Asin: return std::asin(x);
        case Op::Acos: return std::acos(x);
        case Op::Atan: return std::atan(x);
        case Op::Sinh: return std::sinh(x);
        case Op::Cosh: return std::cosh(x);
        case Op::Tanh: return std::tanh(x);
        case Op::Asinh: return std::asinh(x);
        case Op::Acosh: return std::acosh(x);
        case Op::Atanh: return 0.5 * std::log1p(2.0 * x / (1.0 - x));
        case Op::Exp: return std::exp(x);
        case Op::Ln: return std::log(x);
        case Op::Log10: return std::log10(x);
        case Op::Log2: return std::log2(x);
        case Op::Ceil: return std::ceil(x);
        case Op::Floor: return std::floor(x);
    }
    return std::numeric_limits<double>::quiet_NaN();
}

//! The product of two linear functions, straight into a quadratic map.
Function linear_times_linear(const vesk::Linear& a, const vesk::Linear& b) {
    vesk::Quadratic out;
    // Pre-sized for every pair, within reason: like terms merge, so a huge
    // product of sums rarely needs a slot per pair.
    out.reserve(std::min<size_t>(a.size() * b.size(), size_t{1} << 20));
    for (const auto& [ka, ca] : a) {
        for (const auto& [kb, cb] : b) {
            QuadraticKey key = ka.is_constant()   ? (kb.is_constant() ? QuadraticKey::constant() : QuadraticKey::variable(kb.id))
                               : kb.is_constant() ? QuadraticKey::variable(ka.id)
                                                  : QuadraticKey::pair(ka.id, kb.id);
            out.add_term(key, vesk::checked_coefficient(ca.value() * cb.value()));
        }
    }
    return Function(std::move(out));
}

Function multiply(Function a, Function b) {
    if (a.kind() == Function::Kind::Linear && b.kind() == Function::Kind::Linear) {
        return linear_times_linear(std::get<vesk::Linear>(a.variant()), std::get<vesk::Linear>(b.variant()));
    }
    a *= std::move(b);
    return a;
}

class Lowering {
public:
    //! Every lowered part has finite coefficients: arithmetic on finite ones
    //! can overflow to an infinity (1e308 * 10), which the instance cannot hold
    //! and which would turn into NaN where it meets another. Each node checks
    //! the coefficients it writes (merged sums, scaled terms, products), not the
    //! ones it takes over from its parts, and refuses an overflow once all of
    //! its parts are lowered, as a check of its whole result would.
    Lowered lower(const FunctionTerm& t) {
        return with_stack_room([&]() -> Lowered { return std::visit([&](const auto& v) { return lower_node(v); }, t.node()); });
    }

private:
    Lowered lower_node(const FunctionTerm::DecVar& v) {
        vesk::Linear map;
        map.add_term(LinearKey::variable(VariableID(v.id)), Coefficient::one());
        return Function(std::move(map));
    }

    Lowered lower_node(const FunctionTerm::Constant& c) { return FunctionTerm::constant_to_vesk(c.value); }

    Lowered lower_node(const FunctionTerm::Shared& s) {
        const FunctionTerm* key = key_of(s.term);
        if (auto it = m_shared.find(key); it != m_shared.end()) return it->second;
        if (auto it = m_shared_failed.find(key); it != m_shared_failed.end()) return Err(it->second);
        Lowered lowered = lower(*s.term);
        if (!lowered.ok()) {
            m_shared_failed.emplace(key, lowered.error());
            return lowered;
        }
        Function f = std::move(lowered).value();
        m_weight += term_count(f);
        m_shared.emplace(key, f);
        const auto* a = s.term->get_if<FunctionTerm::AssocOp>();
        if (a != nullptr && a->op == AssocOpKind::Add && m_sum_folded) m_folded.insert(key);
        return f;
    }

    Lowered lower_node(const FunctionTerm::Unary& u) {
        TOVELIN_TRY_ASSIGN(Function f, lower(*u.arg));
        if (u.op == ast::UnaryNumericOp::Neg) {
            f.negate();
            return f;
        }
        TOVELIN_TRY_ASSIGN(double x, FunctionTerm::as_constant(f));
        if (u.op == ast::UnaryNumericOp::Abs) return Function(Coefficient::unchecked(std::fabs(x)));
        return checked_constant(unary_value(u.op, x));
    }

    Lowered lower_node(const FunctionTerm::NonAssocBinary& b) {
        TOVELIN_TRY_ASSIGN(Function l, lower(*b.lhs));
        TOVELIN_TRY_ASSIGN(Function r, lower(*b.rhs));
        switch (b.op) {
            case NonAssocBinaryOp::Sub:
                if (!l.accumulate(std::move(r), true)) return Err(overflow());
                return l;
            case NonAssocBinaryOp::Div: {
                if (r.kind() == Function::Kind::Zero) {
                    return Err(ConversionError{ConversionError::DivideByZero{l.text()}});
                }
                TOVELIN_TRY_ASSIGN(double c, FunctionTerm::as_constant(r));
                auto inverse = Function::try_from(1.0 / c);
                if (!inverse) return Err(coefficient_error(inverse.error()));
                if (inverse->kind() == Function::Kind::Zero) return Function();
                return scaled(std::move(l), 1.0 / c);
            }
            case NonAssocBinaryOp::Rem: {
                TOVELIN_TRY_ASSIGN(double x, FunctionTerm::as_constant(l));
                TOVELIN_TRY_ASSIGN(double y, FunctionTerm::as_constant(r));
                return checked_constant(std::fmod(x, y));
            }
            case NonAssocBinaryOp::Pow: {
                if (auto n = integral_exponent(r)) return expand_power(std::move(l), *n, *n);
                TOVELIN_TRY_ASSIGN(double x, FunctionTerm::as_constant(l));
                TOVELIN_TRY_ASSIGN(double y, FunctionTerm::as_constant(r));
                return checked_constant(std::pow(x, y));
            }
        }
        throw InternalError("internal error: unknown binary operator");
    }

    //! An exponent that is a constant within 1e-10 of a natural number up to 1000.
    static std::optional<uint64_t> integral_exponent(const Function& r) {
        const auto* c = std::get_if<Coefficient>(&r.variant());
        if (!c) return std::nullopt;
        double x = c->value();
        if (!(x >= 0)) return std::nullopt;
        double rounded = std::round(x);
        if (std::fabs(x - rounded) > 1e-10) return std::nullopt;
        uint64_t n = rounded >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(rounded);
        if (n > kMaxSymbolicExponent) return std::nullopt;
        return n;
    }

    Lowered lower_node(const FunctionTerm::AssocOp& a) {
        switch (a.op) {
            case AssocOpKind::Add: return sum(a.terms);
            case AssocOpKind::Mul: return product(a.terms);
            case AssocOpKind::Min:
            case AssocOpKind::Max: return min_max(a.op, a.terms);
        }
        throw InternalError("internal error: entered unreachable code: handled above");
    }

    static ConversionError overflow() { return ast::from_coefficient_problem(ast::CoefficientProblem::Infinite); }

    //! `f` times the finite constant `b`, scaled in place; refused when a
    //! product overflows (each is checked as it is written).
    static Lowered scaled(Function f, double b) {
        if (!f.scale(b)) return Err(overflow());
        return f;
    }

    //! The product of two functions with finite coefficients. When the largest
    //! coefficients multiply to an infinity, that term of the product overflows
    //! (it is refused); otherwise every pairwise product is finite, and a sum of
    //! them can at worst overflow, never become NaN: `overflowed` tells so, for
    //! the caller to refuse once its other factors are lowered.
    static Lowered checked_multiply(Function a, Function b, bool& overflowed) {
        overflowed = false;
        if (b.kind() == Function::Kind::Constant && a.kind() != Function::Kind::Zero) {
            return scaled(std::move(a), std::get<Coefficient>(b.variant()).value());
        }
        if (a.kind() == Function::Kind::Constant && b.kind() != Function::Kind::Zero) {
            return scaled(std::move(b), std::get<Coefficient>(a.variant()).value());
        }
        const double bound = largest_magnitude(a) * largest_magnitude(b);
        if (!(bound <= std::numeric_limits<double>::max())) return Err(non_finite_coefficient(bound));
        Function f = multiply(std::move(a), std::move(b));
        overflowed = !(largest_magnitude(f) <= std::numeric_limits<double>::max());
        return f;
    }

    Lowered product(const std::vector<FunctionTerm>& factors) {
        bool overflowed = false;
        if (factors.size() == 2 && factors[0] == factors[1]) {
            TOVELIN_TRY_ASSIGN(Function f, lower(factors[0]));
            Function copy = f;
            TOVELIN_TRY_ASSIGN(Function square, checked_multiply(std::move(f), std::move(copy), overflowed));
            if (overflowed) return Err(overflow());
            return square;
        }
        if (factors.empty()) throw InternalError("AssocOp term list is non-empty");
        // The constant factors first, as the numbers they are: 0 * inf is NaN,
        // and is refused as NaN rather than for its infinite factor.
        std::optional<double> constants;
        for (const FunctionTerm& factor : factors) {
            const auto* c = factor.get_if<FunctionTerm::Constant>();
            if (!c) continue;
            const double x = c->value.is_integer() ? static_cast<double>(c->value.as_integer()) : c->value.as_float();
            constants = constants ? *constants * x : x;
        }
        if (constants && !std::isfinite(*constants)) return Err(non_finite_coefficient(*constants));
        TOVELIN_TRY_ASSIGN(Function acc, lower(factors[0]));
        for (size_t i = 1; i < factors.size(); ++i) {
            TOVELIN_TRY_ASSIGN(Function g, lower(factors[i]));
            // An infinite coefficient times the next factor: infinite, or NaN for a zero factor.
            if (overflowed) return Err(non_finite_coefficient(std::numeric_limits<double>::infinity() * largest_magnitude(g)));
            TOVELIN_TRY_ASSIGN(acc, checked_multiply(std::move(acc), std::move(g), overflowed));
        }
        if (overflowed) return Err(overflow());
        return acc;
    }

    Lowered min_max(AssocOpKind kind, const std::vector<FunctionTerm>& terms) {
        if (terms.empty()) throw InternalError("AssocOp term list is non-empty");
        TOVELIN_TRY_ASSIGN(Function first, lower(terms[0]));
        TOVELIN_TRY_ASSIGN(double acc, FunctionTerm::as_constant(first));
        for (size_t i = 1; i < terms.size(); ++i) {
            TOVELIN_TRY_ASSIGN(Function f, lower(terms[i]));
            TOVELIN_TRY_ASSIGN(double x, FunctionTerm::as_constant(f));
            acc = kind == AssocOpKind::Min ? std::min(acc, x) : std::max(acc, x);
        }
        return checked_constant(acc);
    }

public:
    // ---- sums ---------------------------------------------------------------------------------

    using Entry = SumEntry;

    using ConstantClass = LinearRowLowering::ConstantClass;
    static ConstantClass classify_constant(const model::Number& n, double& out) {
        return LinearRowLowering::classify_constant(n, out);
    }

    //! Classifies one entry of a sum; nothing when the term leaves the fast path.
    //! An entry kept behind a Shared node (a value the evaluator met twice) is
    //! classified by the term it holds: one variable, constant or product is no
    //! larger shared than written out, and the sum must not depend on whether
    //! the source shared it.
    static std::optional<Entry> classify(const FunctionTerm& t) {
        using K = Entry::Kind;
        // FunctionTerm::share never nests a Shared node in another.
        if (const auto* s = t.get_if<FunctionTerm::Shared>()) return classify(*s->term);
        if (const auto* v = t.get_if<FunctionTerm::DecVar>()) return Entry{K::Linear, v->id, 0, 1.0};
        if (const auto* c = t.get_if<FunctionTerm::Constant>()) {
            double x = 0.0;
            switch (classify_constant(c->value, x)) {
                case ConstantClass::Zero: return Entry{K::Zero, 0, 0, 0.0};
                case ConstantClass::Coefficient: return Entry{K::Constant, 0, 0, x};
                case ConstantClass::Invalid: return std::nullopt;
            }
        }
        const auto* a = t.get_if<FunctionTerm::AssocOp>();
        if (!a || a->op != AssocOpKind::Mul) return std::nullopt;
        uint64_t ids[2] = {0, 0};
        size_t n_vars = 0;
        bool zero = false;
        bool has_constant = false;
        double coefficient = 1.0;
        // One factor; false when the product leaves the fast path.
        auto take = [&](const FunctionTerm& factor) {
            if (const auto* v = factor.get_if<FunctionTerm::DecVar>()) {
                if (n_vars == 2) return false;
                ids[n_vars++] = v->id;
                return true;
            }
            const auto* c = factor.get_if<FunctionTerm::Constant>();
            if (c == nullptr) return false;
            double x = 0.0;
            switch (classify_constant(c->value, x)) {
                case ConstantClass::Zero: zero = true; return true;
                case ConstantClass::Coefficient: break;
                case ConstantClass::Invalid: return false;
            }
            coefficient = has_constant ? coefficient * x : x;
            // An overflowing product is refused by the general road.
            if (!std::isfinite(coefficient)) return false;
            has_constant = true;
            return true;
        };
        for (const FunctionTerm& factor : a->terms) {
            // A shared product stands for its factors, in their places, as
            // assoc takes them over from a product written out.
            const auto* s = factor.get_if<FunctionTerm::Shared>();
            const auto* inner = s != nullptr ? s->term->get_if<FunctionTerm::AssocOp>() : nullptr;
            if (inner != nullptr && inner->op == AssocOpKind::Mul) {
                for (const FunctionTerm& f : inner->terms) {
                    if (!take(f)) return std::nullopt;
                }
            } else if (!take(factor)) {
                return std::nullopt;
            }
        }
        if (zero) return Entry{K::Zero, 0, 0, 0.0};
        if (n_vars == 0) return Entry{K::Constant, 0, 0, coefficient};
        if (n_vars == 1) return Entry{K::Linear, ids[0], 0, coefficient};
        return Entry{K::Quadratic, std::min(ids[0], ids[1]), std::max(ids[0], ids[1]), coefficient};
    }

    //! The classified entries of a sum with like terms merged once. Constants
    //! and variables with compact ids go to slots of a dense coefficient
    //! vector keyed by id (a short sum keeps its few slots inline instead,
    //! read back in the same ascending order); pairs and sparse ids wait in a
    //! flat list whose keys the term map merges. Every slot sums its entries
    //! in list order with the term map's rules (a sum of exactly zero removes
    //! the term, a later entry brings it back), so the result is the one of
    //! adding entry by entry.
    class SumAccumulator {
    public:
        explicit SumAccumulator(size_t n_terms)
            : m_n_terms(n_terms), m_dense_limit(4 * static_cast<uint64_t>(n_terms) + 4096), m_short(n_terms <= kShort) {}

        void add(const Entry& e) {
            switch (e.kind) {
                case Entry::Kind::Zero: return;
                case Entry::Kind::Constant: merge(m_constant, m_has_constant, e.coefficient); return;
                case Entry::Kind::Linear:
                    m_degree = std::max(m_degree, 1);
                    if (e.first <= m_dense_limit && m_short) {
                        size_t k = 0;
                        while (k < m_slots && m_slot_id[k] != e.first) ++k;
                        if (k == m_slots) {
                            m_slot_id[k] = e.first;
                            m_slot_present[k] = 0;
                            ++m_slots;
                        }
                        m_distinct += !m_slot_present[k];
                        merge(m_slot_coefficient[k], m_slot_present[k], e.coefficient);
                    } else if (e.first <= m_dense_limit) {
                        if (e.first >= m_coefficient.size()) grow(e.first);
                        m_distinct += !m_present[e.first];
                        merge(m_coefficient[e.first], m_present[e.first], e.coefficient);
                    } else {
                        push_other(e);
                    }
                    return;
                case Entry::Kind::Quadratic:
                    m_degree = 2;
                    push_other(e);
                    return;
            }
        }

        //! The result into `out` when it is zero, a constant or linear; false for a quadratic sum.
        bool finish_into(LinearRow& out) const {
            if (m_degree == 2) return false;
            if (m_degree == 0) {
                if (m_has_constant) {
                    out.set_constant(Coefficient::unchecked(m_constant));
                } else {
                    out.clear();
                }
                return true;
            }
            // As fill, without searching for the dense range's ids: each comes once.
            out.make_linear(m_distinct + m_others.size() + 1);
            for_each_dense([&](uint64_t id, double c) { out.append_variable(VariableID(id), Coefficient::unchecked(c)); });
            for (const Entry& e : m_others) out.add_term(LinearKey::variable(VariableID(e.first)), Coefficient::unchecked(e.coefficient));
            if (m_has_constant) out.add_term(LinearKey::constant(), Coefficient::unchecked(m_constant));
            return true;
        }

        Function finish() const {
            if (m_degree == 0) return m_has_constant ? Function(Coefficient::unchecked(m_constant)) : Function();
            if (m_degree == 1) {
                vesk::Linear map;
                fill(map, [](const Entry& e) -> LinearKey {
                    if (e.kind == Entry::Kind::Quadratic) {
                        throw InternalError("internal error: entered unreachable code: degree == 1");
                    }
                    return LinearKey::variable(VariableID(e.first));
                });
                return Function(std::move(map));
            }
            vesk::Quadratic map;
            fill(map, [](const Entry& e) {
                return e.kind == Entry::Kind::Quadratic ? QuadraticKey::pair(VariableID(e.first), VariableID(e.second))
                                                        : QuadraticKey::variable(VariableID(e.first));
            });
            return Function(std::move(map));
        }

    private:
        template <typename Map, typename KeyOf>
        void fill(Map& map, KeyOf key_of) const {
            using Key = std::decay_t<decltype(key_of(std::declval<const Entry&>()))>;
            map.reserve(m_distinct + m_others.size() + 1);
            for_each_dense([&](uint64_t id, double c) { map.add_term(Key::variable(VariableID(id)), Coefficient::unchecked(c)); });
            for (const Entry& e : m_others) map.add_term(key_of(e), Coefficient::unchecked(e.coefficient));
            if (m_has_constant) map.add_term(Key::constant(), Coefficient::unchecked(m_constant));
        }

        //! The dense range's present slots by ascending id.
        template <typename F>
        void for_each_dense(F f) const {
            if (m_short) {
                std::array<uint8_t, kShort> order{};
                for (size_t k = 0; k < m_slots; ++k) {
                    size_t at = k;
                    for (; at > 0 && m_slot_id[order[at - 1]] > m_slot_id[k]; --at) order[at] = order[at - 1];
                    order[at] = static_cast<uint8_t>(k);
                }
                for (size_t k = 0; k < m_slots; ++k) {
                    if (m_slot_present[order[k]]) f(m_slot_id[order[k]], m_slot_coefficient[order[k]]);
                }
                return;
            }
            for (uint64_t id = 0; id < m_coefficient.size(); ++id) {
                if (m_present[id]) f(id, m_coefficient[id]);
            }
        }

        void push_other(const Entry& e) {
            if (m_others.empty()) m_others.reserve(m_n_terms);
            m_others.push_back(e);
        }

        void grow(uint64_t id) {
            uint64_t size = std::min<uint64_t>(std::max<uint64_t>(id + 1, 2 * m_coefficient.size()), m_dense_limit + 1);
            m_coefficient.resize(size, 0.0);
            m_present.resize(size, 0);
        }

        static void merge(double& slot, uint8_t& present, double c) {
            if (!present) {
                slot = c;
                present = 1;
                return;
            }
            double s = slot + c;
            if (s != s) throw InternalError(vesk::kNaNCoefficientMessage);
            if (s == 0.0) {
                present = 0;
                return;
            }
            slot = s;
        }

        //! Sums of at most this many terms keep their dense slots inline.
        static constexpr size_t kShort = 8;
        size_t m_n_terms;
        uint64_t m_dense_limit;
        bool m_short;
        size_t m_slots = 0;
        std::array<uint64_t, kShort> m_slot_id{};
        std::array<double, kShort> m_slot_coefficient{};
        std::array<uint8_t, kShort> m_slot_present{};
        std::vector<double> m_coefficient;
        std::vector<uint8_t> m_present;
        size_t m_distinct = 0;
        double m_constant = 0.0;
        uint8_t m_has_constant = 0;
        std::vector<Entry> m_others;
        int m_degree = 0;
    };

    //! The term a Shared node holds (the key of the tables below); `t` is one.
    const FunctionTerm* shared_key(const FunctionTerm& t) { return key_of(t.get_if<FunctionTerm::Shared>()->term); }

    //! The entries of a sum held behind a Shared node; nothing for any other term.
    static const std::vector<FunctionTerm>* shared_sum(const FunctionTerm& t) {
        const auto* s = t.get_if<FunctionTerm::Shared>();
        if (s == nullptr) return nullptr;
        const auto* a = s->term->get_if<FunctionTerm::AssocOp>();
        return a != nullptr && a->op == AssocOpKind::Add ? &a->terms : nullptr;
    }

    //! A sum whose shared sums, written out, would give it more entries than
    //! this and 16 per entry of its own keeps them as functions where they
    //! stand, each lowered once: a sum doubled n times behind Shared nodes is
    //! 2^n entries written out. Only the order of the terms can tell the two
    //! apart.
    static constexpr uint64_t kMaxWrittenOutEntries = uint64_t{1} << 20;

    //! The number of entries of `terms` written out, each shared sum among
    //! them replaced by its own entries written out (saturating; counted once
    //! per shared sum).
    uint64_t written_out_size(const std::vector<FunctionTerm>& terms) {
        uint64_t n = 0;
        for (const FunctionTerm& t : terms) {
            const auto* inner = shared_sum(t);
            uint64_t k = 1;
            if (inner != nullptr) {
                const FunctionTerm* key = shared_key(t);
                if (auto it = m_written_out.find(key); it != m_written_out.end()) {
                    k = it->second;
                } else {
                    k = with_stack_room([&] { return written_out_size(*inner); });
                    m_written_out.emplace(key, k);
                }
            }
            n = k > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : n + k;
        }
        return n;
    }

    //! Calls `f` on each entry of `terms` written out: the entries of a shared
    //! sum (theirs too) stand where it stands, as assoc takes over the entries
    //! of a sum it meets. Stops at the first false `f` gives.
    template <typename F>
    static bool for_each_written_out(const std::vector<FunctionTerm>& terms, F& f) {
        for (const FunctionTerm& t : terms) {
            const auto* inner = shared_sum(t);
            if (inner == nullptr ? !f(t) : !with_stack_room([&] { return for_each_written_out(*inner, f); })) return false;
        }
        return true;
    }

    //! Every entry of [begin, end) written out takes the flat road (known once
    //! per shared sum, so that a sum does not walk its shared parts to learn
    //! that one of their entries leaves it).
    bool written_out_classifies(const FunctionTerm* begin, const FunctionTerm* end) {
        for (const FunctionTerm* t = begin; t != end; ++t) {
            const auto* inner = shared_sum(*t);
            if (inner == nullptr) {
                if (!classify(*t)) return false;
                continue;
            }
            const FunctionTerm* key = shared_key(*t);
            bool flat;
            if (auto it = m_classifies.find(key); it != m_classifies.end()) {
                flat = it->second;
            } else {
                flat = with_stack_room([&] { return written_out_classifies(inner->data(), inner->data() + inner->size()); });
                m_classifies.emplace(key, flat);
            }
            if (!flat) return false;
        }
        return true;
    }

    //! Every coefficient of an accumulated sum was merged by the accumulator.
    static Lowered checked_sum(const SumAccumulator& acc) {
        Function f = acc.finish();
        const double largest = largest_magnitude(f);
        if (!(largest <= std::numeric_limits<double>::max())) return Err(non_finite_coefficient(largest));
        return f;
    }

    //! A term the evaluator met twice (a sub-term in a variable of the source,
    //! or any equal sub-terms of a problem read back from its bytes) is kept
    //! behind a Shared node; a sum holding a shared sum is lowered as the sum
    //! written out, entry for entry, so that its terms come in the same order
    //! whether or not the source shared them.
    Lowered sum(const std::vector<FunctionTerm>& terms) {
        bool folded = false;
        Lowered f = sum(terms, folded);
        m_sum_folded = folded;
        return f;
    }

    //! `folded`: the result is the first entry's function with the others'
    //! added one by one, written out, as written_out_general_sum adds them.
    Lowered sum(const std::vector<FunctionTerm>& terms, bool& folded) {
        if (terms.empty()) throw InternalError("AssocOp term list must be non-empty");
        SumAccumulator acc(terms.size());
        for (const FunctionTerm& t : terms) {
            auto e = classify(t);
            if (e) {
                acc.add(*e);
                continue;
            }
            const bool has_shared_sum =
                shared_sum(t) != nullptr || std::any_of(&t + 1, terms.data() + terms.size(),
                                                        [](const FunctionTerm& u) { return shared_sum(u) != nullptr; });
            if (!has_shared_sum) {
                folded = true;
                return general_sum(terms);
            }
            const uint64_t n = written_out_size(terms);
            if (n > std::max<uint64_t>(kMaxWrittenOutEntries, 16 * static_cast<uint64_t>(terms.size()))) {
                return general_sum(terms);
            }
            const std::optional<uint64_t> budget = written_out_budget(terms);
            if (budget && written_out_estimate(terms) > *budget) return general_sum(terms);
            if (shared_sum(t) != nullptr && (!budget || n <= *budget) && written_out_classifies(&t, terms.data() + terms.size())) {
                // The entries before `t` classified, and the rest do, written out.
                SumAccumulator written(n);
                auto add = [&](const FunctionTerm& u) {
                    auto entry = classify(u);
                    if (entry) written.add(*entry);
                    return entry.has_value();
                };
                if (!for_each_written_out(terms, add)) throw InternalError("a written-out entry failed to classify");
                return checked_sum(written);
            }
            if (auto written = written_out_general_sum(terms, budget)) {
                folded = true;
                return std::move(*written);
            }
            return general_sum(terms);
        }
        return checked_sum(acc);
    }

private:
    Lowered general_sum(const std::vector<FunctionTerm>& terms) {
        if (terms.empty()) throw InternalError("checked non-empty above");
        TOVELIN_TRY_ASSIGN(Function acc, lower(terms[0]));
        // A merged coefficient that overflowed stays infinite (the others are finite).
        bool finite = true;
        for (size_t i = 1; i < terms.size(); ++i) {
            TOVELIN_TRY_ASSIGN(Function f, lower(terms[i]));
            finite &= acc.accumulate(std::move(f), false);
        }
        if (!finite) return Err(overflow());
        return acc;
    }

    //! The terms a sum written out may copy and add before its shared sums
    //! stay whole: a few times what adding them as functions costs, with the
    //! lowering of each (its entries and the terms of its function, lowered
    //! here, once, as general_sum would), so that a sum does not pay for its
    //! shared parts written out much more than their own lowering paid.
    //! Nothing when a shared sum does not lower: the sum written out then
    //! meets the first fault where it stands.
    std::optional<uint64_t> written_out_budget(const std::vector<FunctionTerm>& terms) {
        uint64_t cost = terms.size();
        for (const FunctionTerm& t : terms) {
            const auto* inner = shared_sum(t);
            if (inner == nullptr) continue;
            const Function* f = shared_function(t);
            if (f == nullptr) return std::nullopt;
            cost += term_count(*f) + inner->size();
        }
        return kWrittenOutWorkFactor * cost + kWrittenOutWorkSlack;
    }

    //! The least written_out_general_sum copies and adds: a shared sum in
    //! front comes in as its function, the others as their entries written
    //! out (written_out_size counted them), any other entry as one term at
    //! least.
    uint64_t written_out_estimate(const std::vector<FunctionTerm>& terms) {
        uint64_t n = 0;
        for (size_t i = 0; i < terms.size(); ++i) {
            const FunctionTerm& t = terms[i];
            uint64_t k = 1;
            if (shared_sum(t) != nullptr) {
                const FunctionTerm* key = shared_key(t);
                k = i == 0 && m_folded.contains(key) ? term_count(m_shared.find(key)->second) : m_written_out.find(key)->second;
            }
            n = k > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : n + k;
        }
        return n;
    }

    //! The memoised function of a Shared term; null when it does not lower.
    const Function* shared_function(const FunctionTerm& t) {
        const FunctionTerm* key = shared_key(t);
        if (auto it = m_shared.find(key); it != m_shared.end()) return &it->second;
        if (m_shared_failed.contains(key)) return nullptr;
        Lowered f = lower(*key);
        if (!f.ok()) {
            m_shared_failed.emplace(key, f.error());
            return nullptr;
        }
        if (shared_sum(t) != nullptr && m_sum_folded) m_folded.insert(key);
        m_weight += term_count(f.value());
        return &m_shared.emplace(key, std::move(f).value()).first->second;
    }

    //! The error of the first entry of the shared sum `t` written out that
    //! does not lower (null: none), learnt once per shared sum, so that the
    //! levels of a chain over a sum that does not lower do not each walk it.
    const ConversionError* first_fault(const FunctionTerm& t) {
        const FunctionTerm* key = shared_key(t);
        if (auto it = m_first_fault.find(key); it != m_first_fault.end()) return it->second ? &*it->second : nullptr;
        std::optional<ConversionError> fault;
        for (const FunctionTerm& u : *shared_sum(t)) {
            if (shared_sum(u) != nullptr) {
                if (const auto* e = with_stack_room([&] { return first_fault(u); })) {
                    fault = *e;
                    break;
                }
            } else if (Lowered f = lower(u); !f.ok()) {
                fault.emplace(std::move(f).error());
                break;
            }
        }
        auto& kept = m_first_fault.emplace(key, std::move(fault)).first->second;
        return kept ? &*kept : nullptr;
    }

    static constexpr uint64_t kWrittenOutWorkFactor = 4;
    static constexpr uint64_t kWrittenOutWorkSlack = 4096;

    //! general_sum over the entries of `terms` written out; nothing once it
    //! has copied and added more terms than `budget`. A shared sum in front
    //! whose own lowering added its entries written out one by one comes in
    //! as its function: the sum written out adds them first, into nothing.
    std::optional<Lowered> written_out_general_sum(const std::vector<FunctionTerm>& terms, std::optional<uint64_t> budget) {
        std::optional<Function> acc;
        std::optional<ConversionError> error;
        bool finite = true;
        uint64_t work = 0;
        bool over = false;
        auto add = [&](const FunctionTerm& t) {
            Lowered f = lower(t);
            if (!f.ok()) {
                error.emplace(std::move(f).error());
                return false;
            }
            work += term_count(f.value());
            if (budget && work > *budget) {
                over = true;
                return false;
            }
            if (acc) {
                finite &= acc->accumulate(std::move(f).value(), false);
            } else {
                acc.emplace(std::move(f).value());
            }
            return true;
        };
        size_t from = 0;
        if (budget && shared_sum(terms[0]) != nullptr && m_folded.contains(shared_key(terms[0]))) {
            // written_out_budget lowered it.
            acc.emplace(*shared_function(terms[0]));
            work = term_count(*acc);
            from = 1;
        }
        for (size_t i = from; i < terms.size(); ++i) {
            const FunctionTerm& t = terms[i];
            const auto* inner = shared_sum(t);
            if (inner != nullptr && !budget) {
                // Without a budget, the walk stops at the sum's first fault.
                if (const auto* e = first_fault(t)) return Lowered(Err(*e));
            }
            const bool more = inner == nullptr ? add(t) : with_stack_room([&] { return for_each_written_out(*inner, add); });
            if (!more) {
                if (over) return std::nullopt;
                return Lowered(Err(std::move(*error)));
            }
        }
        if (!finite) return Lowered(Err(overflow()));
        return Lowered(std::move(*acc));
    }

    // ---- powers -------------------------------------------------------------------------------

    //! f ** n by binary exponentiation; `exponent` is the power the term asked for.
    Lowered expand_power(Function f, uint64_t n, uint64_t exponent) {
        if (n == 0) return Function(Coefficient::one());
        if (n == 1) return f;
        if (n % 2 == 1) {
            Function copy = f;
            TOVELIN_TRY_ASSIGN(Function rest, expand_power(std::move(copy), n - 1, exponent));
            return power_step(std::move(f), std::move(rest), exponent);
        }
        TOVELIN_TRY_ASSIGN(Function h, expand_power(std::move(f), n / 2, exponent));
        Function copy = h;
        return power_step(std::move(h), std::move(copy), exponent);
    }

    //! One multiplication of a power's expansion, refused past the term cap.
    Lowered power_step(Function a, Function b, uint64_t exponent) {
        if (static_cast<double>(term_count(a)) * static_cast<double>(term_count(b)) > kMaxPowerTermPairs) {
            return Err(ConversionError{ConversionError::PowerExpansionTooLarge{exponent, kMaxPowerTermPairs}});
        }
        const double bound = largest_magnitude(a) * largest_magnitude(b);
        if (!(bound <= std::numeric_limits<double>::max())) return Err(non_finite_coefficient(bound));
        a *= std::move(b);
        // A sum of finite products may still overflow: the next step must not meet it.
        const double largest = largest_magnitude(a);
        if (!(largest <= std::numeric_limits<double>::max())) return Err(non_finite_coefficient(largest));
        return a;
    }

    static size_t term_count(const Function& f) {
        return std::visit(Overloaded{
                              []<typename V>(const V&) -> size_t requires OneOf<V, vesk::Zero, Coefficient> { return 1; },
                              []<typename V>(const V& v) -> size_t
                                  requires OneOf<V, vesk::Linear, vesk::Quadratic, vesk::Polynomial>
                              { return v.size(); },
                          },
                          f.variant());
    }

public:
    //! A lowering kept from one term to the next (SharedLowerings) knows a
    //! shared term by what it holds, not by where it stands: a family's rows
    //! are evaluated one by one, and each row's shared parts are terms of its
    //! own, equal to the last row's.
    void keep_terms() { m_keep = true; }

    //! Starts the lowering of the next term: the terms of the last one may be
    //! gone, and once the kept functions and terms weigh twice what they
    //! weighed after the last drop, those the last term did not meet are
    //! dropped, so that a family whose rows each share parts of their own
    //! keeps about a row's worth. (Dropping those not met since the last drop
    //! kept all that the rows since then had added: a weight that grew by the
    //! slack at every drop.)
    void next_term() {
        m_alias.clear();
        m_met_earlier = false;
        ++m_term;
        if (m_weight <= m_drop_at) return;
        std::vector<const FunctionTerm*> stale;
        for (const auto& [key, kept] : m_kept) {
            if (kept.met + 1 < m_term) stale.push_back(key);
        }
        for (const FunctionTerm* key : stale) {
            if (auto it = m_shared.find(key); it != m_shared.end()) {
                m_weight -= term_count(it->second);
                m_shared.erase(it);
            }
            m_shared_failed.erase(key);
            m_first_fault.erase(key);
            m_written_out.erase(key);
            m_folded.erase(key);
            m_classifies.erase(key);
            auto it = m_kept.find(key);
            m_weight -= it->second.signature.size();
            auto bucket = m_by_signature.find(it->second.hash);
            std::erase(bucket->second, key);
            if (bucket->second.empty()) m_by_signature.erase(bucket);
            m_kept.erase(it);
        }
        m_drop_at = 2 * m_weight + kDropSlack;
    }

    //! Whether the current term met a shared term that an earlier one met.
    bool met_earlier() const { return m_met_earlier; }

private:
    //! The key of the term a Shared node holds in the tables below: the term
    //! itself, or for a kept lowering the first term met that holds the same.
    const FunctionTerm* key_of(const FunctionTerm::Ptr& term) { return m_keep ? kept_key(term) : term.get(); }

    //! A term kept by a lowering kept from term to term. Its signature writes
    //! out its nodes down to the Shared nodes it holds, which stand as their
    //! own keys; the terms of those keys are held with it, so that no other
    //! term takes their addresses while the signature names them.
    struct Kept {
        FunctionTerm::Ptr term;
        std::vector<uint64_t> signature;
        std::vector<FunctionTerm::Ptr> below;
        uint64_t hash = 0;
        //! The last term whose lowering met it.
        uint64_t met = 0;
    };

    const FunctionTerm* kept_key(const FunctionTerm::Ptr& term) {
        if (auto it = m_kept.find(term.get()); it != m_kept.end()) {
            if (it->second.met < m_term) m_met_earlier = true;
            it->second.met = m_term;
            return term.get();
        }
        if (auto it = m_alias.find(term.get()); it != m_alias.end()) return it->second;
        Kept kept;
        sign(*term, kept);
        kept.hash = absl::HashOf(kept.signature);
        std::vector<const FunctionTerm*>& same = m_by_signature[kept.hash];
        for (const FunctionTerm* key : same) {
            Kept& k = m_kept.find(key)->second;
            if (k.signature == kept.signature) {
                if (k.met < m_term) m_met_earlier = true;
                k.met = m_term;
                m_alias.emplace(term.get(), key);
                return key;
            }
        }
        same.push_back(term.get());
        kept.term = term;
        kept.met = m_term;
        m_weight += kept.signature.size();
        m_kept.emplace(term.get(), std::move(kept));
        return term.get();
    }

    //! Appends the nodes of `t` to `kept`'s signature, each as its kind and
    //! fields, a list with its length first, a Shared node as its key.
    void sign(const FunctionTerm& t, Kept& kept) {
        std::vector<uint64_t>& out = kept.signature;
        with_stack_room([&] {
            std::visit(Overloaded{
                           [&](const FunctionTerm::DecVar& v) { out.insert(out.end(), {0, v.id}); },
                           [&](const FunctionTerm::Constant& c) {
                               if (c.value.is_integer()) {
                                   out.insert(out.end(), {1, std::bit_cast<uint64_t>(c.value.as_integer())});
                               } else {
                                   out.insert(out.end(), {2, std::bit_cast<uint64_t>(c.value.as_float())});
                               }
                           },
                           [&](const FunctionTerm::Unary& u) {
                               out.insert(out.end(), {3, static_cast<uint64_t>(u.op)});
                               sign(*u.arg, kept);
                           },
                           [&](const FunctionTerm::NonAssocBinary& b) {
                               out.insert(out.end(), {4, static_cast<uint64_t>(b.op)});
                               sign(*b.lhs, kept);
                               sign(*b.rhs, kept);
                           },
                           [&](const FunctionTerm::AssocOp& a) {
                               out.insert(out.end(), {5, static_cast<uint64_t>(a.op), a.terms.size()});
                               for (const FunctionTerm& u : a.terms) sign(u, kept);
                           },
                           [&](const FunctionTerm::Shared& sh) {
                               const FunctionTerm* key = kept_key(sh.term);
                               out.insert(out.end(), {6, reinterpret_cast<uintptr_t>(key)});
                               kept.below.push_back(m_kept.find(key)->second.term);
                           },
                       },
                       t.node());
            return true;
        });
    }

    static constexpr uint64_t kDropSlack = uint64_t{1} << 16;

    //! The functions of the Shared sub-terms lowered so far, by term (the
    //! terms outlive the lowering, or are held by m_kept).
    FlatHashMap<const FunctionTerm*, Function> m_shared;
    //! The errors of the Shared sub-terms that did not lower, by term.
    FlatHashMap<const FunctionTerm*, ConversionError> m_shared_failed;
    //! first_fault of the shared sums met so far, by term.
    FlatHashMap<const FunctionTerm*, std::optional<ConversionError>> m_first_fault;
    //! written_out_size of the shared sums counted so far, by term.
    FlatHashMap<const FunctionTerm*, uint64_t> m_written_out;
    //! The shared sums whose function folded their entries written out.
    FlatHashSet<const FunctionTerm*> m_folded;
    //! Whether the last sum lowered was folded (see sum).
    bool m_sum_folded = false;
    //! written_out_classifies of the shared sums met so far, by term.
    FlatHashMap<const FunctionTerm*, bool> m_classifies;
    //! A lowering kept from term to term (keep_terms): the terms it keeps by
    //! address, those of each signature's hash, and the terms of the current
    //! term (next_term) known to hold what a kept one holds.
    bool m_keep = false;
    FlatHashMap<const FunctionTerm*, Kept> m_kept;
    FlatHashMap<uint64_t, std::vector<const FunctionTerm*>> m_by_signature;
    FlatHashMap<const FunctionTerm*, const FunctionTerm*> m_alias;
    //! The terms lowered so far.
    uint64_t m_term = 0;
    bool m_met_earlier = false;
    //! The terms of the functions in m_shared and of the signatures kept, and
    //! the weight past which next_term drops what it has not met.
    uint64_t m_weight = 0;
    uint64_t m_drop_at = kDropSlack;
};

}  // namespace

Result<Function, ConversionError> FunctionTerm::to_vesk_function() const { return Lowering().lower(*this); }

//! The kept lowering costs the signing of every shared term a row meets, and
//! pays only where rows meet the same ones. Once kMisses rows in a row have
//! met nothing an earlier row met, it is let go and the rows lower each on
//! their own, as without it; a kept lowering is tried again once the rows
//! have doubled since. Both roads give every row the same function.
struct SharedLowerings::Impl {
    static constexpr uint64_t kMisses = 16;
    std::optional<Lowering> lowering;
    //! The rows lowered, those in a row since the kept lowering's first that
    //! met nothing an earlier row met, and the row at which a kept lowering
    //! is tried again (while there is none).
    uint64_t rows = 0;
    uint64_t misses = 0;
    uint64_t retry_at = 0;
};

SharedLowerings::SharedLowerings() = default;
SharedLowerings::~SharedLowerings() = default;
SharedLowerings::SharedLowerings(const SharedLowerings&) {}
SharedLowerings& SharedLowerings::operator=(const SharedLowerings& other) {
    if (this != &other) m_impl.reset();
    return *this;
}
SharedLowerings::SharedLowerings(SharedLowerings&&) noexcept = default;
SharedLowerings& SharedLowerings::operator=(SharedLowerings&&) noexcept = default;

Result<Function, ConversionError> FunctionTerm::to_vesk_function(SharedLowerings& kept) const {
    if (!kept.m_impl) kept.m_impl = std::make_unique<SharedLowerings::Impl>();
    SharedLowerings::Impl& impl = *kept.m_impl;
    ++impl.rows;
    if (!impl.lowering) {
        if (impl.rows < impl.retry_at) return Lowering().lower(*this);
        impl.lowering.emplace();
        impl.lowering->keep_terms();
        impl.misses = 0;
    }
    Lowering& lowering = *impl.lowering;
    const bool first = impl.rows == 1 || impl.rows == impl.retry_at;
    lowering.next_term();
    Lowered lowered = lowering.lower(*this);
    if (first) return lowered;
    impl.misses = lowering.met_earlier() ? 0 : impl.misses + 1;
    if (impl.misses >= SharedLowerings::Impl::kMisses) {
        impl.lowering.reset();
        impl.retry_at = 2 * impl.rows;
    }
    return lowered;
}

Result<Function, ConversionError> FunctionTerm::constant_to_vesk(model::Number n) {
    if (n.is_integer()) {
        if (n.as_integer() == 0) return Function();
        return checked_constant(static_cast<double>(n.as_integer()));
    }
    double x = n.as_float();
    if (std::fabs(x) < kZeroThreshold) return Function();
    return checked_constant(x);
}

Result<double, ConversionError> FunctionTerm::as_constant(const Function& f) {
    switch (f.kind()) {
        case Function::Kind::Zero: return Err(could_not_convert_value("the constant zero", "a non-zero coefficient"));
        case Function::Kind::Constant: return std::get<Coefficient>(f.variant()).value();
        case Function::Kind::Linear:
        case Function::Kind::Quadratic:
        case Function::Kind::Polynomial: break;
    }
    return Err(could_not_convert_value("an expression containing decision variables", "a constant coefficient"));
}

// ---- rows lowered into flat buffers ---------------------------------------------------------

namespace {

//! Deeper terms are lowered by the general road (which has room for any depth).
constexpr size_t kMaxLinearRowDepth = 64;

}  // namespace

LinearRow& LinearRowLowering::scratch(size_t depth) { return m_scratch[depth]; }

bool LinearRowLowering::difference(const FunctionTerm& a, const FunctionTerm& b, LinearRow& out) {
    // Two constants are folded into one by the term's own arithmetic first.
    if (a.get_if<FunctionTerm::Constant>() && b.get_if<FunctionTerm::Constant>()) return false;
    // Sized once: rows deeper down must not move the ones above.
    if (m_scratch.size() < kMaxLinearRowDepth + 1) m_scratch.resize(kMaxLinearRowDepth + 1);
    LinearRow& rhs = scratch(0);
    if (!lower(a, out, 1) || !lower(b, rhs, 1)) return false;
    out.combine(rhs, true);
    return finite(out);
}

bool LinearRowLowering::finite(const LinearRow& row) {
    switch (row.kind()) {
        case LinearRow::Kind::Zero: return true;
        case LinearRow::Kind::Constant: return std::isfinite(row.constant());
        case LinearRow::Kind::Linear: break;
    }
    for (const LinearRow::Term& t : row.terms()) {
        if (!std::isfinite(t.second.value())) return false;
    }
    return true;
}

bool LinearRowLowering::function(const FunctionTerm& t, LinearRow& out) {
    if (m_scratch.size() < kMaxLinearRowDepth + 1) m_scratch.resize(kMaxLinearRowDepth + 1);
    return lower(t, out, 1);
}

bool LinearRowLowering::lower(const FunctionTerm& t, LinearRow& out, size_t depth) {
    return lower_node(t, out, depth) && finite(out);
}

bool LinearRowLowering::lower_node(const FunctionTerm& t, LinearRow& out, size_t depth) {
    // A shared part is left to the general lowering, which lowers it once: walked
    // here it would be written out at every place it stands.
    if (depth >= kMaxLinearRowDepth || t.get_if<FunctionTerm::Shared>()) return false;
    if (const auto* v = t.get_if<FunctionTerm::DecVar>()) {
        out.set_variable(VariableID(v->id));
        return true;
    }
    if (const auto* c = t.get_if<FunctionTerm::Constant>()) return constant_row(c->value, out);
    if (const auto* u = t.get_if<FunctionTerm::Unary>()) {
        if (u->op != ast::UnaryNumericOp::Neg || !lower(*u->arg, out, depth + 1)) return false;
        out.negate();
        return true;
    }
    LinearRow& other = scratch(depth);
    if (const auto* b = t.get_if<FunctionTerm::NonAssocBinary>()) {
        if (b->op != NonAssocBinaryOp::Sub && b->op != NonAssocBinaryOp::Div) return false;
        if (!lower(*b->lhs, out, depth + 1) || !lower(*b->rhs, other, depth + 1)) return false;
        if (b->op == NonAssocBinaryOp::Sub) {
            out.combine(other, true);
            return true;
        }
        return divide(out, other);
    }
    const auto& a = std::get<FunctionTerm::AssocOp>(t.node());
    if (a.terms.empty()) return false;
    if (a.op == AssocOpKind::Add) {
        Lowering::SumAccumulator acc(a.terms.size());
        for (const FunctionTerm& term : a.terms) {
            auto e = Lowering::classify(term);
            if (e) {
                acc.add(*e);
                continue;
            }
            // Added one lowered entry after another, as the general sum does.
            if (!lower(a.terms[0], out, depth + 1)) return false;
            for (size_t i = 1; i < a.terms.size(); ++i) {
                if (!lower(a.terms[i], other, depth + 1)) return false;
                out.combine(other, false);
            }
            return true;
        }
        return acc.finish_into(out);
    }
    if (a.op != AssocOpKind::Mul) return false;
    using K = LinearRow::Kind;
    if (a.terms.size() == 2 && a.terms[0] == a.terms[1]) {
        // A square: linear only when its factor is a constant.
        if (!lower(a.terms[0], out, depth + 1) || out.kind() == K::Linear) return false;
        if (out.kind() == K::Constant) out.scale(out.constant());
        return true;
    }
    if (!lower(a.terms[0], out, depth + 1)) return false;
    for (size_t i = 1; i < a.terms.size(); ++i) {
        if (!lower(a.terms[i], other, depth + 1) || !multiply(out, other)) return false;
    }
    return true;
}

bool LinearRowLowering::constant_row(const model::Number& n, LinearRow& out) {
    // As constant_to_vesk; numbers that are no coefficient fail there.
    if (n.is_integer()) {
        if (n.as_integer() == 0) {
            out.clear();
        } else {
            out.set_constant(Coefficient::unchecked(static_cast<double>(n.as_integer())));
        }
        return true;
    }
    const double x = n.as_float();
    if (std::fabs(x) < kZeroThreshold) {
        out.clear();
        return true;
    }
    if (!std::isfinite(x)) return false;
    out.set_constant(Coefficient::unchecked(x));
    return true;
}

bool LinearRowLowering::constant_entry(const model::Number& n, SumEntry& out) {
    double x = 0.0;
    switch (Lowering::classify_constant(n, x)) {
        case Lowering::ConstantClass::Zero: out = SumEntry{SumEntry::Kind::Zero, 0, 0, 0.0}; return true;
        case Lowering::ConstantClass::Coefficient: out = SumEntry{SumEntry::Kind::Constant, 0, 0, x}; return true;
        case Lowering::ConstantClass::Invalid: break;
    }
    return false;
}

bool LinearRowLowering::sum_of(std::span<const SumEntry> entries, LinearRow& out) {
    Lowering::SumAccumulator acc(entries.size());
    for (const SumEntry& e : entries) acc.add(e);
    return acc.finish_into(out) && finite(out);
}

bool LinearRowLowering::multiply(LinearRow& out, LinearRow& factor) {
    using K = LinearRow::Kind;
    if (out.kind() == K::Linear && factor.kind() == K::Linear) return false;
    if (out.kind() == K::Zero || factor.kind() == K::Zero) {
        out.clear();
    } else if (factor.kind() == K::Constant) {
        out.scale(factor.constant());
    } else {
        factor.scale(out.constant());
        out.swap(factor);
    }
    return finite(out);
}

bool LinearRowLowering::divide(LinearRow& out, const LinearRow& divisor) {
    // Division by a constant multiplies by its inverse; a zero or variable divisor fails here.
    if (divisor.kind() != LinearRow::Kind::Constant) return false;
    const double inverse = 1.0 / divisor.constant();
    if (!std::isfinite(inverse)) return false;
    if (inverse == 0.0) {
        out.clear();
    } else {
        out.scale(inverse);
    }
    return finite(out);
}

}  // namespace tovelin::compiler
