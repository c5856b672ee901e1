/*
 * Checks the writer that turns a model problem into message bytes, through round trips with the
 * reader, pinned bytes, the order of written declarations and the refusal of a cycle.
 * ProblemBuilder type-checks untyped expressions against the namespace built so far, so names have
 * to be declared before an expression uses them. rich_problem() drives it to make the large
 * problem that three of the tests use, built anew on each call so that no state is shared. The
 * golden file test also needs TOVELIN_SOURCE_DIR to be set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/tree_builders.h"
#include "model/parameters/key_expression.h"
#include "model/parameters/shape_and_bounds.h"
#include "model/problem/checker_typing.h"
#include "model/problem/constraint_builder.h"
#include "protobuf/codec.h"
#include "protobuf/problem_reader.h"
#include "protobuf/problem_writer.h"

namespace tovelin::protobuf::problem_writer_test {
namespace {

using ast::ScalarKind;
using ast::Stage;

//! Builds problems through the model's own declarators, as the Python API does.
class ProblemBuilder {
public:
    ProblemBuilder(const char* name, model::ProblemSense sense) : m_p(name, sense) {}

    // Types e as a dimension, so each name in it must already be declared. The check is
    // EXPECT_TRUE because ASSERT_TRUE expands to a plain return, which does not compile in a
    // function that returns a value.
    TExprBox natural(const UExprBox& e) {
        auto r = model::check_shape_dimension(m_p.ns, e);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().error().message());
        return *r;
    }
    // A failed ASSERT in this and the other void helpers leaves only the helper; the caller goes
    // on to its next statement.
    void label(const char* name, std::optional<std::string> description = {}) {
        ASSERT_TRUE(m_p.ns.add_category_label(model::CategoryLabel{Symbol(name), description, std::nullopt}).ok());
    }
    void placeholder(const char* name, model::PlaceholderRepr repr, model::PlaceholderDType dtype,
                     std::optional<std::string> latex = {}) {
        ASSERT_TRUE(m_p.ns.add_placeholder(ast::located(model::Placeholder{Symbol(name), std::move(repr),
                                                                           std::move(dtype), std::nullopt, latex}))
                        .ok());
    }
    // The two levels of optional differ: a shape of std::nullopt gives no lengths at all, while a
    // std::nullopt entry inside a shape leaves just that axis open. ndim is stated separately and
    // is not compared with the shape here.
    model::PlaceholderRepr array(uint64_t ndim, std::optional<std::vector<std::optional<TExprBox>>> shape,
                                 bool jagged = false) {
        return model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(ndim), std::move(shape), jagged}};
    }
    // Either keys or shape describes the index set. When keys is given the shape argument is
    // ignored, so callers pass {} for it; an empty shape without keys declares a scalar.
    void variable(const char* name, model::DecisionVarKind kind, std::vector<UExprBox> shape,
                  std::optional<model::TotalKeySpec> keys, UExprBox lower, UExprBox upper) {
        model::DecisionVariableArgs args;
        args.name = name;
        args.kind = kind;
        if (keys) {
            args.keys = std::move(keys);
        } else {
            // Dimensions are typed in the current namespace, so a shape that uses N needs N
            // declared first.
            auto typed = model::type_check_shape(m_p.ns, model::ShapeSpec<ast::UntypedPhase>{shape, {}});
            ASSERT_TRUE(typed.ok());
            args.shape = std::move(typed).value();
        }
        args.lower = std::move(lower);
        args.upper = std::move(upper);
        args.description = std::string("the ") + name;
        auto v = model::make_decision_variable(m_p.ns, std::move(args));
        ASSERT_TRUE(v.ok()) << v.error().error().message();
        ASSERT_TRUE(m_p.ns.add_decision_variable(ast::located(std::move(v).value())).ok());
    }
    // The expression is typed before its own name is added, so a definition made here cannot refer
    // to itself. The LaTeX is a backslash and the name: "total" is given \total.
    void named(const char* name, const UExprBox& e, bool save) {
        auto typed = model::infer_in(m_p.ns, e);
        ASSERT_TRUE(typed.ok()) << typed.error().error().message();
        ASSERT_TRUE(m_p.ns.add_named_expr(ast::located(model::NamedExpr{Symbol(name), *typed, std::nullopt,
                                                                         std::string("\\") + name, save}))
                        .ok());
    }
    model::TotalKeySpec key_expression(const UExprBox& keys) {
        auto r = model::make_key_expression(m_p.ns, keys);
        EXPECT_TRUE(r.ok());
        return model::TotalKeySpec{ast::DecisionVarKeys::Expr{ast::Rc<ast::DictKeyExpression>(std::move(r).value())}};
    }
    void objective(const UExprBox& e) { ASSERT_TRUE(m_p.add_to_objective(e).ok()); }
    // The same name may be used more than once, as rich_problem() does with "cap".
    void constraint(const char* name, ast::ComparisonOp op, UExprBox l, UExprBox r) {
        auto c = model::make_constraint(m_p.ns, ast::Comparison<ast::UntypedPhase>{ast::located(op), l, r, {}}, name,
                                        std::string("about ") + name);
        ASSERT_TRUE(c.ok()) << c.error().error().message();
        ASSERT_TRUE(m_p.add_constraint(ast::located(std::move(c).value()), {}).ok());
    }
    // The body is a lambda from an element of the domain to a comparison, so one call states a
    // constraint for each element.
    void family(const char* name, UExprBox domain, UExprBox body) {
        auto c = model::make_constraint_family(m_p.ns, name, domain, body, std::nullopt);
        ASSERT_TRUE(c.ok()) << c.error().error().message();
        ASSERT_TRUE(m_p.add_constraint(ast::located(std::move(c).value()), {}).ok());
    }
    // Gives access to the problem itself, so that it can be edited or moved out; the builder
    // should not be used after a move.
    model::Problem& problem() { return m_p; }

private:
    model::Problem m_p;
};

model::PlaceholderDType scalar(ScalarKind k) { return model::PlaceholderDType{model::PlaceholderDType::Scalar{k}}; }

//! A model that uses every kind of declaration the format stores.
model::Problem rich_problem() {
    using ast::BinaryNumericOp;
    using ast::ComparisonOp;
    // N comes first among the parameters because the shapes, bounds and expressions below are
    // typed against the namespace as it stands at each call. For the same reason y precedes total,
    // and total precedes twice.
    ProblemBuilder b("assign \"jobs\"", model::ProblemSense::Maximize);
    b.label("Colour", "paint colours");
    b.placeholder("N", b.array(0, std::nullopt), scalar(ScalarKind::Natural), "\\mathcal{N}");
    b.placeholder("w", b.array(1, std::vector<std::optional<TExprBox>>{b.natural(trees::var("N"))}),
                  scalar(ScalarKind::Float));
    // The first axis has length N and the second is open. The jagged rows below gives its two axes
    // no lengths at all.
    b.placeholder("grid", b.array(2, std::vector<std::optional<TExprBox>>{b.natural(trees::var("N")), std::nullopt}),
                  scalar(ScalarKind::Integer));
    b.placeholder("rows", b.array(2, std::nullopt, true), scalar(ScalarKind::Binary));
    // Refers to N through its element type and not through a shape, another way for one
    // declaration to depend on another.
    b.placeholder("pick", b.array(0, std::nullopt),
                  model::PlaceholderDType{model::PlaceholderDType::RangeNat{b.natural(trees::var("N"))}});
    model::PlaceholderDType::Tuple pair{{scalar(ScalarKind::Integer),
                                         model::PlaceholderDType{model::PlaceholderDType::CategoryLabel{Symbol("Colour")}}}};
    b.placeholder("pairs", b.array(1, std::nullopt), model::PlaceholderDType{pair});
    using Kind = ast::DictKeyKind;
    // A key of three parts: a number in the range given by N, one of two literal names, and a
    // Colour.
    ast::DictKeySpec<Kind> total{typename ast::DictKeySpec<Kind>::Tuple{
        {Kind{Kind::RangeNat{b.natural(trees::var("N"))}}, Kind{Kind::Literal{ast::Variants({Symbol("b"), Symbol("a")})}},
         Kind{Kind::CategoryLabel{Symbol("Colour")}}}}};
    b.placeholder("cost", model::PlaceholderRepr{model::PlaceholderRepr::TotalDict{
                              model::TotalKeySpec{ast::DecisionVarKeys::Type{total}}}},
                  scalar(ScalarKind::Float));
    using KT = ast::DictKeyType;
    // A partial dictionary may be keyed by strings and plain scalars, which the reader refuses as
    // keys of a total one.
    ast::DictKeySpec<KT> partial{typename ast::DictKeySpec<KT>::Tuple{{KT{KT::String{}}, KT{KT::Scalar{ScalarKind::Integer}}}}};
    b.placeholder("seen", model::PlaceholderRepr{model::PlaceholderRepr::PartialDict{
                              model::PartialKeySpec{model::PartialKeySpec::Type{partial}}}},
                  scalar(ScalarKind::Binary));
    b.variable("x", model::DecisionVarKind::Binary, {trees::var("N")}, std::nullopt, trees::lit(0), trees::lit(1));
    // Each infinity is used in the one direction where it is a valid bound: -inf below and +inf
    // above.
    b.variable("y", model::DecisionVarKind::SemiContinuous, {}, std::nullopt, trees::flit(-INFINITY),
               trees::flit(INFINITY));
    ast::DictKeySpec<Kind> single{typename ast::DictKeySpec<Kind>::Prim{Kind{Kind::CategoryLabel{Symbol("Colour")}}}};
    // Indexed by keys, so the empty shape is ignored. The bounds mix a negative literal with a
    // reference to N.
    b.variable("z", model::DecisionVarKind::Integer, {}, model::TotalKeySpec{ast::DecisionVarKeys::Type{single}},
               trees::lit(-3), trees::var("N"));
    // Stands for y + N * 1.5, so it depends on both a variable and a placeholder.
    b.named("total", trees::add(trees::var("y"), trees::binop(BinaryNumericOp::Mul, trees::var("N"), trees::flit(1.5))), false);
    // Builds on another named expression, which makes the chain y, total, twice that the order
    // test checks. The save flag is true here and false for total, so both values get written.
    b.named("twice", trees::add(trees::var("total"), trees::var("total")), true);
    b.objective(trees::add(trees::var("twice"), trees::sub(trees::var("x"), {trees::lit(0)})));
    b.constraint("cap", ComparisonOp::Leq, trees::var("y"), trees::var("N"));
    // Repeats the constraint above under the same name, so that "cap" is added twice.
    b.constraint("cap", ComparisonOp::Leq, trees::var("y"), trees::var("N"));
    b.constraint("floor", ComparisonOp::Geq, trees::var("total"), trees::flit(-2.5));
    // Over the range up to N this states x[i] <= w[i]. bvar(0, 0) is the variable that the
    // lambda's pattern pvar(0) binds.
    b.family("each", ast::box<ast::UntypedPhase>(UExpr::Range{ast::RangeSpec<ast::UntypedPhase>{ast::RangeSpec<ast::UntypedPhase>::To{trees::var("N")}}, {}}),
             trees::lam(trees::pvar(0), trees::cmp(ComparisonOp::Leq, trees::sub(trees::var("x"), {trees::bvar(0, 0)}),
                                          trees::sub(trees::var("w"), {trees::bvar(0, 0)}))));
    b.problem().description = "";
    // problem() returns a reference, so without std::move the return would copy the problem out of
    // the local builder.
    return std::move(b.problem());
}

// The comparisons grow stricter: the problem's text and description first, then each decision
// variable as formatted, and last the bytes of a second write.
TEST(ProblemRoundTrip, WrittenBytesReadBackIntoTheSameProblem) {
    model::Problem p = rich_problem();
    auto bytes = problem_to_bytes(p);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message();
    auto back = deserialize_problem(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->text(), p.text());
    EXPECT_EQ(back->description, p.description);
    // at() throws when a variable did not come back, so a lost name fails the test as well.
    for (const auto& [name, v] : p.ns.decision_vars)
        EXPECT_EQ(model::format_decision_variable(back->ns.decision_vars.at(name).inner),
                  model::format_decision_variable(v.inner));
    // Everything the format keeps comes back: the problem writes the same bytes again.
    auto again = problem_to_bytes(*back);
    ASSERT_TRUE(again.ok());
    // Equal bytes also cover what the text does not show, and require the writer to give the same
    // order each time.
    EXPECT_EQ(*again, *bytes);
}

// Lower-case pairs, 32 bytes to a line. A line break replaces the space after every 32nd byte and
// after the last one: the bytes 08 02 give "08 02" and a line break, and empty input gives empty
// text.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and a byte of 0x80 or above would then shift to a negative
        // index into digits.
        auto c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
        out += (i % 32 == 31 || i + 1 == bytes.size()) ? '\n' : ' ';
    }
    return out;
}

// The bytes of the rich problem are pinned in tests/data, where the Python tests
// decode them with the stock protobuf runtime against proto/tovelin/problem.proto.
// TOVELIN_WRITE_GOLDEN=1 rewrites the file.
TEST(ProblemWriter, RichProblemBytesArePinned) {
    auto bytes = problem_to_bytes(rich_problem());
    ASSERT_TRUE(bytes.ok());
    const char* root = std::getenv("TOVELIN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::string path = std::string(root) + "/tests/data/problem_rich.hex";
    if (const char* w = std::getenv("TOVELIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is opened again below. A run that rewrites the file therefore compares against what
        // it has just written.
        std::ofstream(path) << hex(*bytes);
    }
    // A file that cannot be opened leaves golden empty, and the comparison fails because the
    // written bytes are not.
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(hex(*bytes), golden.str());
}

TEST(ProblemWriter, PinnedBytesOfTheSmallestProblem) {
    model::Problem p("p", model::ProblemSense::Minimize);
    auto bytes = problem_to_bytes(p);
    ASSERT_TRUE(bytes.ok());
    const unsigned char expected[] = {0x08, 0x02, 0x12, 0x13, 0x0a, 0x01, 0x70, 0x18, 0x01, 0x22, 0x00, 0x2a,
                                      0x0a, 0x12, 0x08, 0x0a, 0x00, 0x12, 0x04, 0x0a, 0x02, 0x08, 0x01};
    // The length is passed explicitly because the array contains zero bytes, and a string built
    // from the pointer alone would end at the first of them.
    EXPECT_EQ(*bytes, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(ProblemWriter, PinnedBytesOfAScalarPlaceholder) {
    model::Placeholder x{Symbol("x"),
                         model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
                         scalar(ScalarKind::Float), std::nullopt, std::nullopt};
    auto m = placeholder_to_message(x);
    ASSERT_TRUE(m.ok());
    Parameter param;
    // placeholder_to_message returns the bare Placeholder, so it is wrapped in the Parameter
    // alternative that a namespace lists before being encoded.
    param.var.value.emplace<static_cast<size_t>(ParameterIndex::Placeholder)>(std::move(m).value());
    const unsigned char expected[] = {0x12, 0x0d, 0x0a, 0x01, 0x78, 0x22, 0x02, 0x08, 0x01,
                                      0x2a, 0x04, 0x08, 0x00, 0x18, 0x00};
    EXPECT_EQ(encode(param), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST(ProblemWriter, DeclarationsFollowWhatTheyReferTo) {
    // The variable is declared before the placeholder its shape uses... which the
    // namespace cannot hold, so the order is checked on the written list instead.
    model::Problem p = rich_problem();
    // Stops at the message, before encoding, so the order can be read straight from the parameter
    // list.
    auto m = problem_to_message(p);
    ASSERT_TRUE(m.ok());
    std::vector<std::string> names;
    for (const Parameter& param : m->ns->parameters) {
        std::visit(
            [&](const auto& v) {
                // An unset declaration is a std::monostate with no name member; if constexpr keeps
                // *v.name from being compiled for it.
                if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) names.push_back(*v.name);
            },
            param.var.value);
    }
    // The index of a name in the written order, or names.size() when it is absent.
    auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    // Each pair is a direct reference: N is in the shapes of w and x, y is in total, and total is
    // in twice.
    EXPECT_LT(pos("N"), pos("w"));
    EXPECT_LT(pos("N"), pos("x"));
    EXPECT_LT(pos("y"), pos("total"));
    EXPECT_LT(pos("total"), pos("twice"));
    // Eight placeholders, three variables and two named expressions. The label Colour is not among
    // the parameters.
    EXPECT_EQ(names.size(), 13u);
}

TEST(ProblemWriter, CyclesAndSignaturesAreRefused) {
    // A named expression whose definition refers to itself.
    model::Problem p("p", model::ProblemSense::Minimize);
    ASSERT_TRUE(p.ns.add_placeholder(ast::located(model::Placeholder{
                    Symbol("N"), model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
                    scalar(ScalarKind::Natural), std::nullopt, std::nullopt})).ok());
    // Typing a plain reference to N supplies the type information that the hand-made reference
    // below reuses. A reference to "loop" could not be typed, as that name is not declared yet.
    auto n = model::infer_in(p.ns, trees::var("N"));
    ASSERT_TRUE(n.ok());
    // Rename the placeholder's reference so that the definition names the expression itself.
    auto self = ast::box(ast::AstExpr<ast::TypedPhase>(ast::AstExpr<ast::TypedPhase>::FVar{
        Symbol("loop"), std::get<ast::AstExpr<ast::TypedPhase>::FVar>((*n)->inner.node()).ext}));
    // The namespace accepts an already typed expression that refers to its own name, so the cycle
    // comes to light only when the problem is written.
    ASSERT_TRUE(p.ns.add_named_expr(ast::located(model::NamedExpr{Symbol("loop"), self, {}, {}, false})).ok());
    auto r = problem_to_bytes(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code().text(), "E-PE0101");
    // The cycle lies in the model, and the message tells the user how to break it, so it must not
    // count as an internal error.
    EXPECT_FALSE(r.error().is_internal());
    EXPECT_EQ(r.error().message(),
              "Cyclic dependency between parameters in the problem namespace.\n\nThe model cannot be serialized.\n\n"
              "Possible fix: break the cycle by removing one of the references forming the cycle.");
}

}  // namespace
}  // namespace tovelin::protobuf::problem_writer_test
