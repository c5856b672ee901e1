// Printing terms with shared subterms as let lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnic/frontend/term_print.h"

namespace tovelin::zarnic::term_print_test {
namespace {

// A tiny term store: terms are appended and named by their index.
class Store {
public:
    uint32_t var(std::string name) { return add({TermView<uint32_t>::Kind::Var, std::move(name), {}, {}}); }
    uint32_t lit(Literal l) { return add({TermView<uint32_t>::Kind::Lit, "", l, {}}); }
    uint32_t app(std::string head, std::vector<uint32_t> children) {
        return add({TermView<uint32_t>::Kind::App, std::move(head), {}, std::move(children)});
    }
    TermView<uint32_t> view(uint32_t id) const {
        const Term& t = m_terms.at(id);
        return TermView<uint32_t>{t.kind, &t.literal, t.name, t.children};
    }

private:
    struct Term {
        TermView<uint32_t>::Kind kind;
        std::string name;
        Literal literal;
        std::vector<uint32_t> children;
    };
    uint32_t add(Term t) {
        m_terms.push_back(std::move(t));
        return static_cast<uint32_t>(m_terms.size() - 1);
    }
    std::vector<Term> m_terms;
};

std::string print(const Store& store, uint32_t root, SymbolGen& gen) {
    return term_text_with_lets(store, gen, root, std::string("t"));
}

std::string print(const Store& store, uint32_t root) {
    SymbolGen gen("");
    return print(store, root, gen);
}

struct Fixture {
    Store s;
    uint32_t a = s.var("a"), b = s.var("b"), c = s.var("c");
};

TEST(TermPrint, SharedSubtermsBecomeLetLines) {
    Fixture f;
    uint32_t x4 = f.s.app("f", {f.a, f.b, f.c});  // tree size 4
    uint32_t x3 = f.s.app("f", {f.a, f.b});       // tree size 3
    EXPECT_EQ(print(f.s, f.s.app("f", {f.a, f.b})), "\n(f a b)");
    EXPECT_EQ(print(f.s, f.s.app("g", {x4, x4})), "(let t (f a b c))\n\n(g t t)");
    EXPECT_EQ(print(f.s, f.s.app("g", {x3, x3})), "\n(g (f a b) (f a b))");
    uint32_t y = f.s.app("k", {x4, x4});
    EXPECT_EQ(print(f.s, f.s.app("h", {y, y})), "(let t (f a b c))\n(let t1 (k t t))\n\n(h t1 t1)");
    // Used once inside a subterm used twice: counted once, not bound.
    uint32_t once = f.s.app("m", {x4});
    EXPECT_EQ(print(f.s, f.s.app("h", {once, once})), "(let t (m (f a b c)))\n\n(h t t)");
    // Shared by two different parents: bound at its first occurrence.
    EXPECT_EQ(print(f.s, f.s.app("h", {f.s.app("p", {x4}), f.s.app("q", {x4})})),
              "(let t (f a b c))\n\n(h (p t) (q t))");
    EXPECT_EQ(print(f.s, f.a), "\na");
    EXPECT_EQ(print(f.s, f.s.lit(Literal::floating(2))), "\n2.0");
}

TEST(TermPrint, LayoutBreaksAfterEightyColumns) {
    Store s;
    // (f <v> <w>) of exactly 80 characters: 3 + len(v) + 1 + len(w) + 1 = 80.
    std::string v(38, 'v');
    std::string w(37, 'w');
    uint32_t exact = s.app("f", {s.var(v), s.var(w)});
    EXPECT_EQ(print(s, exact), "\n(f " + v + " " + w + ")");
    uint32_t over = s.app("f", {s.var(v + "v"), s.var(w)});
    EXPECT_EQ(print(s, over), "\n(f\n  " + v + "v\n  " + w + ")");
    EXPECT_EQ(print(s, s.app(std::string(100, 'h'), {})), "\n(" + std::string(100, 'h') + ")");
    // Non-ASCII characters count once.
    std::string alpha;
    for (int i = 0; i < 38; ++i) alpha += "\xCE\xB1";
    EXPECT_EQ(print(s, s.app("f", {s.var(alpha), s.var(w)})), "\n(f " + alpha + " " + w + ")");
}

TEST(TermPrint, MultiLineLetsAndLineFeedsInStrings) {
    Store s;
    uint32_t text = s.lit(Literal::string("x\ny"));
    uint32_t shared = s.app("f", {text, s.var("a"), s.var("b")});
    EXPECT_EQ(print(s, s.app("g", {shared, shared})),
              "(let t\n  (f\n      \"x\n  y\"\n      a\n      b))\n\n(g t t)");
    // Unbound, the line feed breaks every enclosing application.
    uint32_t small = s.app("f", {text});
    EXPECT_EQ(print(s, s.app("g", {small})), "\n(g\n  (f\n    \"x\ny\"))");
}

TEST(TermPrint, NamesContinueAcrossTerms) {
    Fixture f;
    uint32_t x4 = f.s.app("f", {f.a, f.b, f.c});
    uint32_t y = f.s.app("k", {x4, x4});
    SymbolGen gen("");
    print(f.s, f.s.app("h", {y, y}), gen);
    EXPECT_EQ(print(f.s, f.s.app("g", {x4, x4}), gen), "(let t2 (f a b c))\n\n(g t2 t2)");
}

TEST(TermPrint, DeepChains) {
    // Each level of a broken layout indents two more spaces, so the text grows
    // with the square of the depth; the walks themselves keep their own stacks.
    Store s;
    const size_t depth = 3000;
    uint32_t t = s.var("x");
    for (size_t i = 0; i < depth; ++i) t = s.app("s", {t});
    std::string text = print(s, t);
    EXPECT_EQ(text.substr(0, 4), "\n(s\n");
    size_t last_line = text.rfind('\n') + 1;
    EXPECT_EQ(text.substr(last_line), std::string(2 * depth, ' ') + "x" + std::string(depth, ')'));
}

}  // namespace
}  // namespace tovelin::zarnic::term_print_test
