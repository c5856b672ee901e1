// vesk/function.h - polynomial functions of decision variables.
//
// A Function is Zero, a non-zero Constant, or one of three term maps (Linear,
// Quadratic, Polynomial) of growing degree. Arithmetic consumes its operands,
// reuses the larger map and never changes a variant by removing terms: a linear
// function whose terms cancel stays Linear with an empty map.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <absl/container/btree_set.h>

#include "common/result.h"
#include "common/visit.h"
#include "vesk/coefficient.h"
#include "vesk/function_terms.h"
#include "vesk/ids.h"

namespace tovelin::vesk {

struct Zero {
    friend bool operator==(Zero, Zero) { return true; }
};

class Function {
public:
    enum class Kind : uint8_t { Zero = 0, Constant = 1, Linear = 2, Quadratic = 3, Polynomial = 4 };
    using Variant = std::variant<Zero, Coefficient, Linear, Quadratic, Polynomial>;

    Function() = default;
    Function(Zero) {}
    Function(Coefficient c) : m_value(c) {}
    Function(Linear m) : m_value(std::move(m)) {}
    Function(Quadratic m) : m_value(std::move(m)) {}
    Function(Polynomial m) : m_value(std::move(m)) {}

    //! Zero for +0 and -0, a constant for other finite numbers; NaN and
    //! infinities fail (tested in that order).
    static Result<Function, CoefficientError> try_from(double x);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    const Variant& variant() const { return m_value; }
    Variant& variant() { return m_value; }

    //! Adds a number in place; a constant that sums to exactly zero becomes Zero.
    //! False when the coefficient it wrote is not finite (the sum overflowed).
    bool add_constant(Coefficient c);

    //! f += g, or f -= g when `subtract`; false when a coefficient it wrote is
    //! not finite (a sum of two finite ones that overflowed). Only the terms of
    //! the smaller operand are written, and only those are looked at.
    [[nodiscard]] bool accumulate(Function g, bool subtract);

    //! Multiplies every coefficient by `b` in place (nothing to do for exactly
    //! 1); false when a product is not finite. Each product rounds as in
    //! `f * Function(b)`.
    [[nodiscard]] bool scale(double b);

    Function& operator+=(Function g);
    Function& operator-=(Function g);
    Function& operator*=(Function g);
    friend Function operator+(Function f, Function g) { return std::move(f += std::move(g)); }
    friend Function operator-(Function f, Function g) { return std::move(f -= std::move(g)); }
    friend Function operator*(Function f, Function g) { return std::move(f *= std::move(g)); }
    friend Function operator-(Function f) {
        f.negate();
        return f;
    }

    //! Flips the sign of every coefficient.
    void negate();

    //! The variables that the function's terms use, ascending, without repeats.
    absl::btree_set<VariableID> required_ids() const;

    //! Calls `f(VariableID)` for every id of every term key, repeats included,
    //! in term order; allocates nothing.
    template <typename F>
    void for_each_id(F&& f) const {
        std::visit(Overloaded{
                       []<typename T>(const T&) requires OneOf<T, Zero, Coefficient> {},
                       [&](const Linear& v) {
                           for (const auto& [key, c] : v)
                               if (!key.is_constant()) f(key.id);
                       },
                       [&](const Quadratic& v) {
                           for (const auto& [key, c] : v) {
                               if (key.tag != QuadraticKey::Tag::Constant) f(key.first);
                               if (key.tag == QuadraticKey::Tag::Pair) f(key.second);
                           }
                       },
                       [&](const Polynomial& v) {
                           for (const auto& [key, c] : v)
                               for (VariableID id : key.ids()) f(id);
                       },
                   },
                   m_value);
    }

    //! The readable text: 2*x1*x2 - x3 + 5 (terms sorted by falling degree, then ids).
    std::string text() const;

    //! Applies `f(double) -> double` to every coefficient, the constant's included.
    template <typename F>
    void map_coefficients(F&& f) {
        std::visit(Overloaded{
                       [](Zero&) {},
                       [&](Coefficient& v) { v = checked_coefficient(f(v.value())); },
                       [&]<typename T>(T& v) requires OneOf<T, Linear, Quadratic, Polynomial> { v.map_coefficients(f); },
                   },
                   m_value);
    }

    friend bool operator==(const Function& a, const Function& b) { return a.m_value == b.m_value; }

private:
    Variant m_value;
};

}  // namespace tovelin::vesk
