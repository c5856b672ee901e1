// Visits that must not compile; tests/cpp/ast/CMakeLists.txt compiles this file
// once per case and expects the message of the visit's check.
//   MISSING_KIND: a visitor without a case for GenDict.
//   SILENT_CATCH_ALL: a visitor whose last case takes any type unannounced.
#include <type_traits>

#include "ast/visit.h"

struct TestPhase {};

// An expression with the listed kinds and nothing else, so that this file
// compiles without the tree's headers.
template <>
class tovelin::ast::AstExpr<TestPhase> {
public:
#define TOVELIN_TEST_KIND(K) \
    struct K {};
    TOVELIN_EXPR_KINDS(TOVELIN_TEST_KIND)
#undef TOVELIN_TEST_KIND
    using Node = typename detail::VariantOf<void TOVELIN_EXPR_KINDS(TOVELIN_COMMA_KIND)>::type;
    const Node& node() const { return m_node; }

private:
    Node m_node;
};

using E = tovelin::ast::AstExpr<TestPhase>;
#define TOVELIN_TEST_COMMA_E_KIND(K) , E::K

void visit(const E& e) {
#if defined(MISSING_KIND)
    tovelin::ast::visit_expr(e, []<typename V>(const V&)
                                    requires tovelin::OneOf<V TOVELIN_EXPR_KINDS(TOVELIN_TEST_COMMA_E_KIND)> &&
                                             (!std::is_same_v<V, E::GenDict>)
                             {});
#elif defined(SILENT_CATCH_ALL)
    tovelin::ast::visit_expr(e, tovelin::Overloaded{[](const E::Literal&) {}, [](const auto&) {}});
#endif
}
