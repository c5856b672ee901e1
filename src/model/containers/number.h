// model/containers/number.h - a scalar of instance data: a 64-bit integer or a double.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tovelin::model {

struct Number {
    std::variant<int64_t, double> value;

    static Number integer(int64_t v) { return Number{v}; }
    static Number floating(double v) { return Number{v}; }
    bool is_integer() const { return value.index() == 0; }
    int64_t as_integer() const { return std::get<0>(value); }
    double as_float() const { return std::get<1>(value); }
    //! The value as a double (integers rounded to the nearest double).
    double to_double() const { return is_integer() ? static_cast<double>(as_integer()) : as_float(); }

    //! Integers compare with floats as floats; NaN equals nothing.
    friend bool operator==(const Number& a, const Number& b) {
        if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
        return a.to_double() == b.to_double();
    }
};

//! Integers in decimal; floats in shortest positional form ("2.5", "3", "NaN", "inf").
std::string number_text(const Number& n);

}  // namespace tovelin::model
