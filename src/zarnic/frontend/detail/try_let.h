// zarnic/frontend/detail/try_let.h - early return on error with a declaration.
//
// FRONTEND_TRY_LET(Type name, expr) evaluates `expr` (a Result); on error it
// returns the error from the enclosing function, otherwise it initialises the
// declaration (or assigns the target) with the value. Private to the front end.
#pragma once

#include "common/result.h"

#define FRONTEND_CAT2(a, b) a##b
#define FRONTEND_CAT(a, b) FRONTEND_CAT2(a, b)
#define FRONTEND_TRY_LET(target, expr)                                                   \
    auto FRONTEND_CAT(_frontend_r, __LINE__) = (expr);                                   \
    if (!FRONTEND_CAT(_frontend_r, __LINE__).ok())                                       \
        return ::tovelin::Err{std::move(FRONTEND_CAT(_frontend_r, __LINE__)).error()};  \
    target = std::move(FRONTEND_CAT(_frontend_r, __LINE__)).value()
