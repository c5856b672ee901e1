// zarnic/core/literal_value.cpp - the database Value of a literal.
#include "zarnic/core/literal_value.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

// The result carries no type of its own: false and the unit literal both give Value(0), so it is
// told apart only by the column type that literal_column_ty gives for the same literal.
Value literal_value(const BaseValues& values, const Literal& lit) {
    switch (lit.kind()) {
        case Literal::Kind::Int: return values.intern<int64_t>(lit.as_int());
        case Literal::Kind::Float: return values.intern<double>(lit.as_float());
        case Literal::Kind::String: return values.intern<std::string>(lit.as_string());
        case Literal::Kind::Bool: return Value(lit.as_bool() ? 1 : 0);
        case Literal::Kind::Unit: return Value(0);
    }
    // Reached only when kind() matches none of the cases above; a new kind needs a case here and
    // in literal_column_ty.
    throw InternalError("internal error: literal kind out of range");
}

// Int, Float and String must name the same C++ types that literal_value interns with, or column
// and value disagree.
bridge::ColumnTy literal_column_ty(const BaseValues& values, const Literal& lit) {
    switch (lit.kind()) {
        case Literal::Kind::Int: return bridge::ColumnTy::base_of(values.get_ty<int64_t>());
        case Literal::Kind::Float: return bridge::ColumnTy::base_of(values.get_ty<double>());
        case Literal::Kind::String: return bridge::ColumnTy::base_of(values.get_ty<std::string>());
        // Bool and Unit look up a registered type too, though literal_value interns nothing for
        // them.
        case Literal::Kind::Bool: return bridge::ColumnTy::base_of(values.get_ty<bool>());
        case Literal::Kind::Unit: return bridge::ColumnTy::base_of(values.get_ty<Unit>());
    }
    throw InternalError("internal error: literal kind out of range");
}

}  // namespace tovelin::zarnic::core
