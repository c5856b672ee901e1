// compiler/values/value_debug.h - the debug text of evaluated values, for diagnostics.
//
// Every value prints as its variant name with the payload in parentheses:
// Constant(Integer(3)), Tuple(Tuple([...])), Slice(Slice { start: ..., ... }).
// Lambdas print as λ, a bound name, ". " and the body they give for a quoted
// variable; neutral terms print in the modelling language's surface syntax
// with the fewest parentheses that keep their structure; stream plans print
// as their variant with named fields, on one line or (alternate form) one
// field per indented line.
//
// The printing context chooses the names of bound variables. Every child is
// printed with its own copy, so a name chosen inside one child never reaches
// a sibling. Very deep values print their innermost parts as "…".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "ast/operators.h"
#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

struct ValuePrintContext {
    //! (base name, chosen name) per enclosing binder, outermost first.
    std::vector<std::pair<uint32_t, uint32_t>> names;
    //! How often each base name has been chosen.
    FlatHashMap<uint32_t, uint32_t> uses;
    //! Binder depth of printing (the level of the next quoted variable).
    uint64_t level = 0;
    //! The precedence of the surrounding position; 0 at the top and inside argument lists.
    uint64_t precedence = 0;

    ValuePrintContext at(uint64_t p) const {
        ValuePrintContext c = *this;
        c.precedence = p;
        return c;
    }
};

//! The debug text of a value.
void fmt_value_debug(const EvalValue& v, ValuePrintContext ctx, std::string& out);
std::string value_debug(const EvalValue& v);

//! "λx. body".
void fmt_lambda(const LamPayload& lambda, ValuePrintContext ctx, std::string& out);
//! A neutral term in surface syntax: "x + Constant(Integer(1))", "x.rows()", "map(f, x)".
void fmt_neutral(const NeutralTerm& term, ValuePrintContext ctx, std::string& out);
//! How the bounds of a range plan are written: "Range(10..255)", "Range(a..ff)" or "Range(A..FF)".
enum class IntegerStyle : uint8_t { Decimal, LowerHex, UpperHex };
//! A stream plan: "Map { fun: λx. …, inner: Range(0..5) }"; `alternate` puts each field on its own line.
void fmt_stream_plan(const StreamPlan& plan, ValuePrintContext ctx, std::string& out, bool alternate = false,
                     IntegerStyle ints = IntegerStyle::Decimal);
//! The printer document of the map operation of lowered expressions: a call named "map".
ast::UnaryOpDoc map_op_to_doc();
//! A comparison value, printed as an infix operation at the context's precedence.
void fmt_comparison(const ComparisonValue& c, ValuePrintContext ctx, std::string& out);

}  // namespace tovelin::compiler
