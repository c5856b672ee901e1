// tests/cpp/ast/tree_builders.cpp - short constructors of untyped trees, compiled once for every test.
#include "tree_builders.h"

namespace tovelin::ast::testing {

// Two spans made from different line numbers differ in nothing else, so a test can tell by the
// line which one a node carries.
SrcSpan span(uint64_t line) { return SrcSpan::real({"model.py", {line, 0}, {line, 4}}); }

EB fv(const std::string& name, SrcSpan s) { return box<U>(E::FVar{Symbol(name), {}}, s); }

EB bv(uint64_t binder, uint64_t offset) { return box<U>(E::BVar{{binder, offset}, {}}); }

// The span goes on the value, the literal and the node alike, so a test finds it at whichever
// level it looks. The float, string and bool builders take no span.
EB int_lit(int64_t v, SrcSpan s) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Integer{located(v, s), {}}), s), {}}, s);
}

EB float_lit(double v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Float{located(v), {}})), {}});
}

EB str_lit(const std::string& v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::String{located(v), {}})), {}});
}

EB bool_lit(bool v) {
    return box<U>(E::Literal{located(AstLiteral<U>(AstLiteral<U>::Bool{located(v), {}})), {}});
}

// The operator and the whole node share the span; the operands keep the ones they were built with.
EB bin(BinaryNumericOp op, EB a, EB b, SrcSpan s) {
    return box<U>(E::OverloadedBinaryNumeric{located(op, s), std::move(a), std::move(b), {}}, s);
}

EB add(EB a, EB b) { return bin(BinaryNumericOp::Add, std::move(a), std::move(b)); }

EB logic(BinaryLogicalOp op, EB a, EB b) {
    return box<U>(E::OverloadedBinaryLogical{located(op), std::move(a), std::move(b), {}});
}

EB unary(UnaryNumericOp op, EB a) { return box<U>(E::OverloadedUnaryNumeric{located(op), std::move(a), {}}); }

EB lnot(EB a) { return box<U>(E::OverloadedUnaryLogical{located(UnaryLogicalOp::Not), std::move(a), {}}); }

EB cmp(ComparisonOp op, EB a, EB b) {
    return box<U>(E::OverloadedComparison{Comparison<U>{located(op), std::move(a), std::move(b), {}}});
}

EB app(EB f, EB x) { return box<U>(E::App{std::move(f), std::move(x), {}}); }

EB tuple(std::vector<EB> xs) { return box<U>(E::Tuple{std::move(xs), {}}); }

EB list(std::vector<EB> xs) { return box<U>(E::List{std::move(xs), {}}); }

// Entries are inserted one after the other in the order given, so equal keys are left to
// `DictMap::insert` to settle.
EB dict(std::vector<std::pair<EB, EB>> entries) {
    DictMap<U> m;
    for (auto& [k, v] : entries) m.insert(k, v);
    return box<U>(E::Dict{std::move(m), {}});
}

// A null `hint` leaves the name empty, which is how a test asks for an unnamed variable; the check
// also keeps `Symbol` from being built from a null pointer.
Located<Pat> pvar(uint64_t offset, const char* hint) {
    std::optional<Located<IrrelevantName>> h;
    if (hint) h = located(IrrelevantName{Symbol(hint)});
    return located(Pat(Pat::BVar{offset, h, {}}));
}

Located<Pat> ptuple(std::vector<Located<Pat>> ps) {
    std::vector<PatternBox<U>> boxes;
    for (auto& p : ps) boxes.emplace_back(p);
    return located(Pat(Pat::Tuple{std::move(boxes), {}}));
}

// The hint comes last here so that it can be left out, but `E::Lam` takes it between the pattern
// and the body.
EB lam(Located<Pat> p, EB body, std::optional<TB> hint) {
    return box<U>(E::Lam{std::move(p), std::move(hint), std::move(body), {}});
}

EB subscript(EB body, std::vector<EB> subs) {
    return box<U>(E::Subscript{std::move(body), located(std::move(subs)), {}});
}

// The parameters are in the opposite order to the fields of `T::Scalar`, which takes the stage
// first.
TB scalar_t(ScalarKind k, Stage s) { return type_box<U>(T::Scalar{s, k}); }

TB range_t(EB bound) { return type_box<U>(T::RangeNat{std::move(bound)}); }

}  // namespace tovelin::ast::testing
