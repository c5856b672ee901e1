// zarnic/core/resolved.cpp - resolved calls and the sorts of resolved expressions.
#include "zarnic/core/resolved.h"

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

// The sort of a literal's kind. Base sorts hold no state, so a fresh object with
// the base sort's name stands for it wherever sorts are compared by name.
class LiteralKindSort final : public Sort {
public:
    explicit LiteralKindSort(std::string_view name) : m_name(name) {}
    std::string_view name() const override { return m_name; }

private:
    std::string_view m_name;
};

bool same_sorts(const std::vector<SortRef>& a, const std::vector<SortRef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->name() != b[i]->name()) return false;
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
    if (a.kind() == ResolvedCall::Kind::Primitive &&
        a.primitive().prim_with_id.primitive != b.primitive().prim_with_id.primitive)
        return false;
    return a.output()->name() == b.output()->name() && same_sorts(a.input(), b.input());
}

SortRef literal_sort(const Literal& literal) {
    switch (literal.kind()) {
        case Literal::Kind::Int: return std::make_shared<LiteralKindSort>("i64");
        case Literal::Kind::Float: return std::make_shared<LiteralKindSort>("f64");
        case Literal::Kind::String: return std::make_shared<LiteralKindSort>("String");
        case Literal::Kind::Bool: return std::make_shared<LiteralKindSort>("bool");
        case Literal::Kind::Unit: return std::make_shared<LiteralKindSort>("Unit");
    }
    throw InternalError("internal error: unknown literal kind");
}

SortRef output_sort(const ResolvedExpr& expr) {
    switch (expr.kind()) {
        case ResolvedExpr::Kind::Var: return expr.var_name().sort;
        case ResolvedExpr::Kind::Lit: return literal_sort(expr.literal());
        case ResolvedExpr::Kind::Call: return expr.head().output();
    }
    throw InternalError("internal error: unknown expression kind");
}

}  // namespace tovelin::zarnic::core
