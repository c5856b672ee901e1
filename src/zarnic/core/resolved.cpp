// zarnic/core/resolved.cpp - resolved calls and the sorts of resolved expressions.
#include "zarnic/core/resolved.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

// Two sorts match when they are the same record or bear the same name, so a fresh object from
// literal_sort equals the declared sort of that name. Position counts: (i64, String) differs from
// (String, i64). The size test keeps b[i] in range.
bool same_input_sorts(const std::vector<SortRef>& a, const std::vector<SortRef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && a[i]->name() != b[i]->name()) return false;
    return true;
}

}  // namespace

std::string_view ResolvedCall::name() const {
    if (is_func()) return func_type()->name;
    return primitive().prim_with_id.primitive->name();
}

const SortRef& ResolvedCall::output() const {
    if (is_func()) return func_type()->output;
    return primitive().output;
}

const std::vector<SortRef>& ResolvedCall::input() const {
    if (is_func()) return func_type()->input;
    return primitive().input;
}

bool operator==(const ResolvedCall& a, const ResolvedCall& b) {
    if (a.kind() != b.kind() || a.name() != b.name()) return false;
    // The kinds are equal by now, so testing a alone makes both primitive() reads valid.
    // Implementations sharing a name and sorts still differ unless they are the same record.
    if (a.kind() == ResolvedCall::Kind::Primitive &&
        a.primitive().prim_with_id.primitive != b.primitive().prim_with_id.primitive)
        return false;
    return (a.output() == b.output() || a.output()->name() == b.output()->name()) && same_input_sorts(a.input(), b.input());
}

// No recursion: a call's sort is its head's output, whatever its arguments.
SortRef output_sort(const ResolvedExpr& expr) {
    switch (expr.kind()) {
        case ResolvedExpr::Kind::Var: return expr.var_name().sort;
        case ResolvedExpr::Kind::Lit: return literal_sort(expr.literal());
        case ResolvedExpr::Kind::Call: return expr.head().output();
    }
    throw InternalError("internal error: unknown expression kind");
}

}  // namespace tovelin::zarnic::core
