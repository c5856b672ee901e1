"""LaTeX of declarations and types: exact texts, and every rendered document
compiled by a real TeX engine."""
import shutil
import subprocess
import unicodedata

import pytest

import tovelin
from example_models import build_example as example
from tovelin import Expression

INTEGER, CONTINUOUS, BINARY, SEMI_CONTINUOUS = 1, 2, 0, 4


def declarations(probes):
    """(object, expected LaTeX) for decision variables and named expressions."""
    d, n = probes.decision_var, probes.named_expr
    rng = tovelin.range
    return [
        (d("x", INTEGER, shape=(3,), lower=0, upper=10),
         r"$$x\in \mathbb{Z},0\leq {x}_{i}\leq 10,\quad \text{a }1\text{-dim array of }\text{integer}"
         r"\text{ decision variables}$$"),
        (d("b", BINARY, shape=(2, 3)),
         r"$$b\in \left\{0,1\right\},\quad \text{a }2\text{-dim array of }\text{binary}\text{ decision variables}$$"),
        (d("z", SEMI_CONTINUOUS, lower=0, upper=5, latex=r"\zeta", description=r"the $\zeta$ part"),
         r"$$\zeta\in {\mathbb{R}}_{\geq 0},0\leq \zeta\leq 5,\quad \text{a semi-continuous decision variable},"
         r"\text{the $\zeta$ part}$$"),
        (d("y_1", INTEGER, lower=-2.5, upper=4),
         r"$$y\_{}1\in \mathbb{Z},-2.5\leq y\_{}1\leq 4,\quad \text{a integer decision variable}$$"),
        # A bound written as a function names the indices after its parameters.
        (d("w", CONTINUOUS, shape=(3, 4), lower=lambda p, q: p + q, upper=100),
         r"$$w\in \mathbb{R},p+q\leq {w}_{p,q}\leq 100,\quad \text{a }2\text{-dim array of }\text{continuous}"
         r"\text{ decision variables}$$"),
        (d("v", CONTINUOUS, shape=(2,), lower=0, upper=[1, 2]),
         r"$$v\in \mathbb{R},0\leq {v}_{i}\leq {\left[1,2\right]}_{i},\quad \text{a }1\text{-dim array of }"
         r"\text{continuous}\text{ decision variables}$$"),
        # Upper bounds are refined: 5-1 prints as 4.
        (n("total", tovelin.sum(rng(5), lambda i: i * i), description="squares"),
         r"$$total = \sum _{i=0}^{4}{i\cdot i}\text{squares}$$"),
        (n("grid", tovelin.sum(tovelin.flat_map(lambda i: tovelin.map(lambda j: i * j, rng(4)), rng(3)))),
         r"$$grid = \sum _{i=0}^{2}{\sum _{j=0}^{3}{i\cdot j}}$$"),
        (n("odd", tovelin.sum(tovelin.map(lambda i: 2 * i, tovelin.filter(lambda k: k != 2, rng(1, 5))))),
         r"$$odd = \sum _{\substack{i=1\\i\neq 2}}^{4}{2i}$$"),
        (n("shadow", tovelin.sum(rng(3), lambda i: tovelin.sum(rng(3), lambda i: i))),
         r"$$shadow = \sum _{i=0}^{2}{\left(\sum _{{i}_{1}=0}^{2}{{i}_{1}}\right)}$$"),
        # A sum over a whole array runs over the array's index range.
        (n("all", tovelin.sum([1, 2, 3])), r"$$all = \sum _{i=0}^{2}{{\left[1,2,3\right]}_{i}}$$"),
        (n("frac", (Expression(1) + 2) / 3 * tovelin.sqrt(2) - tovelin.abs(-4), latex=r"\phi"),
         # Folded as far as a form without a negative literal goes: 1.414...-4, not -2.585....
         r"$$\phi = 1.4142135623730951-4$$"),
    ]


TYPES = [
    (Expression(1) + 2, r"$$\mathbb{N}$$"),
    ([1.5, 2], r"$$\mathop{\mathrm{Array}}\left[2;\mathbb{R}\right]$$"),
    ((1, "a"), r"$$\left\{0, 1\right\}\times \left\{a\right\}$$"),
    (Expression(1) <= 2, r"$$\mathrm{Bool}$$"),
    (tovelin.range(5), r"$$\mathop{\mathrm{Stream}}\left[\mathbb{N}\right]$$"),
]


def test_declarations_render_their_documents(probes):
    for obj, expected in declarations(probes):
        assert obj._repr_latex_() == expected, obj.name


@pytest.mark.parametrize("value,expected", TYPES)
def test_types_render_as_sets_and_headings(probes, value, expected):
    assert probes.infer(Expression(value))._repr_latex_() == expected


def test_expressions_render_as_display_math():
    # Constants are folded before printing.
    assert (Expression(1) + 2)._repr_latex_() == "$$3$$"
    assert (Expression(2) * 3 - 1)._repr_latex_() == r"$$5$$"
    e = tovelin.Problem("p").Natural("e")
    assert (e - 2 - 3)._repr_latex_() == r"$$e-5$$"


def test_repr_latex_has_no_arguments(probes):
    for cls in (tovelin.DecisionVar, tovelin.NamedExpr, tovelin.Type, tovelin.Placeholder, tovelin.Expression,
                tovelin.Problem, tovelin.Constraint):
        assert cls._repr_latex_.__text_signature__ == "($self)"


def compile_with_tex(directory, displays):
    """Compiles the displays in one document; any TeX error fails the test."""
    pdflatex = shutil.which("pdflatex")
    assert pdflatex, "pdflatex is missing: scripts/bootstrap installs texlive-latex-base"
    source = directory / "doc.tex"
    source.write_text("\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{amssymb}\n"
                      "\\begin{document}\n" + "\n\n".join(displays) + "\n\\end{document}\n")
    run = subprocess.run([pdflatex, "-interaction=nonstopmode", "-halt-on-error", source.name],
                         cwd=directory, capture_output=True, text=True, timeout=120)
    errors = [line for line in run.stdout.splitlines() if line.startswith("!")]
    assert run.returncode == 0 and not errors, "\n".join(errors) or run.stdout[-2000:]


def test_rendered_documents_compile_with_tex(probes, tmp_path):
    displays = [obj._repr_latex_() for obj, _ in declarations(probes)]
    displays += [probes.infer(Expression(v))._repr_latex_() for v, _ in TYPES]
    compile_with_tex(tmp_path, displays)


# ---- problems and constraints ------------------------------------------------------------------

EXAMPLE_NAMES = ["knapsack", "dense_lp", "scheduling"]




def constraints_of(problem):
    return [c for cs in problem.constraints.values() for c in (cs if isinstance(cs, list) else [cs])]


def test_the_knapsack_document():
    p = example("knapsack")
    assert p._repr_latex_() == (
        "$$\\begin{array}{rl}\n"
        r"\text{Problem}\colon &\text{knapsack}\\"
        r"&\text{Pick items of the largest total value that fit the capacity.}\\"
        r"\displaystyle \max &\displaystyle \sum _{i=0}^{N-1}{{\left(v\cdot x\right)}_{i}}\\"
        r"&\\\text{s.t.}&\\&\begin{aligned}" "\n"
        r"\text{capacity}&\quad \displaystyle \sum _{i=0}^{N-1}{{\left(w\cdot x\right)}_{i}}"
        r"\leq W\end{aligned}" "\n"
        r"\\&\\\text{where}&\\&\text{Decision Variables:}\\&\qquad \begin{alignedat}{2}"
        r"{x}_{i}&\in \left\{0,1\right\}&\qquad &\text{a }1\text{-dim array of }\text{binary}"
        r"\text{ decision variables}\\&\forall i\in \left\{0,\ldots ,N-1\right\}&&\text{1 when the item is taken}\\"
        r"\end{alignedat}\\&\\&\text{Placeholders:}\\&\qquad \begin{alignedat}{2}"
        r"N&\in \mathbb{N}&\qquad &\text{a scalar placeholder in }\mathbb{N}\\&&&\text{number of items}\\&&&\\"
        r"{v}_{i}&\in \mathbb{R}&\qquad &\text{a }1\text{-dim array of placeholders with elements in }\mathbb{R}\\"
        r"&\forall i\in \left\{0,\ldots ,N-1\right\}&&\text{value of each item}\\&&&\\"
        r"W&\in \mathbb{R}&\qquad &\text{a scalar placeholder in }\mathbb{R}\\&&&\text{capacity of the knapsack}\\"
        r"&&&\\{w}_{i}&\in \mathbb{R}&\qquad &\text{a }1\text{-dim array of placeholders with elements in }"
        r"\mathbb{R}\\&\forall i\in \left\{0,\ldots ,N-1\right\}&&\text{weight of each item}\\"
        "\\end{alignedat}\\end{array}\n$$")


def test_constraint_documents():
    texts = {c.name: c._repr_latex_() for name in ("dense_lp", "scheduling") for c in constraints_of(example(name))}
    # Declarations' custom LaTeX is unknown to a constraint on its own: A is written by name.
    assert texts["rows"] == (
        r"$$\text{rows}\colon \quad \sum _{j=0}^{N-1}{{A}_{i,j}\cdot {x}_{j}}\geq {b}_{i}\quad \forall i\;"
        r"\text{s.t.}\;i\in \left\{0,\ldots ,M-1\right\}$$")
    assert texts["one_machine"] == (
        r"$$\text{one\_{}machine}\colon \quad \sum _{k\in K}{{y}_{j,k}}=1\quad \forall j\;\text{s.t.}\;j\in J$$")


def objective_latex(problem):
    """The objective's LaTeX as the problem document writes it."""
    text = problem._repr_latex_()
    start = text.index(r"&\displaystyle ", text.index(r"\displaystyle \m")) + len(r"&\displaystyle ")
    return text[start:text.index("\\\\", start)]


def test_example_objectives():
    assert {name: objective_latex(example(name)) for name in EXAMPLE_NAMES} == {
        "knapsack": r"\sum _{i=0}^{N-1}{{\left(v\cdot x\right)}_{i}}",
        # A's custom LaTeX stands for it in the index clauses; the objective has none of A.
        "dense_lp": r"\sum _{i=0}^{N-1}{{\left(c\cdot x\right)}_{i}}",
        "scheduling": r"\sum _{j\in J}{\left(\sum _{k\in K}{{cost}_{j,k}\cdot {y}_{j,k}}\right)}",
    }


WHOLE_ARRAY_FOLDS = [
    (lambda x: x.sum(), r"\sum _{i=0}^{N-1}{\sum _{j=0}^{M-1}{{x}_{i,j}}}"),
    (lambda x: x.sum(axis=[0, 1]), r"\sum _{i=0}^{N-1}{\sum _{j=0}^{M-1}{{x}_{i,j}}}"),
    # Along one axis: an array over the other index of the sums along it.
    (lambda x: x.sum(axis=1)[0],
     r"{{\left( \sum _{j=0}^{M-1}{{x}_{i,j}}\right) }_{i\in \left\{0,\ldots ,N-1\right\}}}_{0}"),
    # A sum in another's body takes the next suffix of its first index.
    (lambda x: x.sum(axis=0).sum(),
     r"\sum _{i=0}^{M-1}{{{\left( \sum _{{i}_{1}=0}^{N-1}{{x}_{{i}_{1},j}}\right) }"
     r"_{j\in \left\{0,\ldots ,M-1\right\}}}_{i}}"),
]


def fold_problem(objective):
    p = tovelin.Problem("folds")
    x = p.ContinuousVar("x", shape=(p.Length("N"), p.Length("M")), lower_bound=0, upper_bound=1)
    p += objective(x)
    return p


@pytest.mark.parametrize("objective,expected", WHOLE_ARRAY_FOLDS)
def test_folds_over_whole_arrays_show_their_index_ranges(objective, expected):
    assert objective_latex(fold_problem(objective)) == expected


def test_problem_document_sections_and_order():
    p = tovelin.Problem("a_b", description="")
    assert p._repr_latex_() == (
        "$$\\begin{array}{rl}\n"
        r"\text{Problem}\colon &\text{a\_{}b}\\&\text{}\\\displaystyle \min &\displaystyle 0" "\\end{array}\n$$")
    n = p.Natural("n")
    x = p.IntegerVar("x", shape=(n, n), lower_bound=0, upper_bound=n)
    p.Float("b")
    p.Float("A")
    p.Float("a", latex=r"\alpha")
    p += p.Constraint("B", lambda i, j: x[i, j] <= n, domain=tovelin.filter(lambda i, j: i != j, x.indices()))
    p += p.Constraint("a", x[0, 0] >= 1)
    p += p.Constraint("c", x[1, 1] == 1, description="again")
    text = p._repr_latex_()
    # Constraints in byte order of their names, a description on a row of its own.
    assert text.index(r"\text{B}") < text.index(r"\text{a}&") < text.index(r"\text{c}&")
    assert r"\text{c}&\quad \displaystyle {x}_{1,1}=1\\&\text{again}" in text
    # The filter's variables merge into the family's, which their definition binds.
    assert (r"{x}_{i,j}\leq n\quad \forall \left(i,j\right)\;\text{s.t.}\;"
            r"\left\langle i,j\right\rangle \in \mathop{\mathtt{indices}}\left(x\right),i\neq j") in text
    # Declarations sorted case-insensitively, ties by the name.
    assert text.index(r"{2}A&") < text.index(r"\\\alpha&") < text.index(r"\\b&") < text.index(r"\\n&")
    assert r"\text{Decision Variables:}\\&\qquad \begin{alignedat}{2}{x}_{i,j}&\in \mathbb{Z}\;" \
           r"\left(0\leq {x}_{i,j}\leq n\right)" in text


def test_declarations_sort_by_their_full_lowercase():
    # Letters beyond ASCII are lowered too: "éa" sorts before "Éz", and both after "Ea".
    p = tovelin.Problem("p")
    names = ["\u00c9z", "\u00e9a", "Ea"]
    for name in names:
        p.BinaryVar(name)
    text = p._repr_latex_()
    listed = text[text.index("Decision Variables:"):]
    # A name beyond ASCII is written as text.
    places = {name: listed.index(name if name.isascii() else "\\text{" + name + "}") for name in names}
    assert sorted(names, key=places.get) == ["Ea", "\u00e9a", "\u00c9z"]


def family_domains():
    """(constraint, the LaTeX of its quantifier and domain) for families over filtered
    streams, array indices and dictionary keys."""
    p = tovelin.Problem("families")
    n = p.Natural("n")
    x = p.IntegerVar("x", shape=(n, n), lower_bound=0, upper_bound=n)
    d, e = p.CategoryLabel("D"), p.CategoryLabel("E")
    y = p.BinaryVar("y", dict_keys=(d, e))
    z = p.BinaryVar("z", dict_keys=d)
    # Sets below the length of a placeholder's axis, a natural number.
    W = p.Float("W", ndim=1)
    w = p.BinaryVar("w", shape=(W.len_at(0),))
    v = p.BinaryVar("v", dict_keys=W.len_at(0))
    below_length = (r"\forall i\;\text{s.t.}\;i\in "
                    r"\left\{0,\ldots ,\mathop{\mathtt{len\_{}at}}\left(W,0\right)-1\right\}")
    return [
        (p.Constraint("filtered", lambda i, j: x[i, j] <= n, domain=tovelin.filter(lambda i, j: i != j, x.indices())),
         r"\forall \left(i,j\right)\;\text{s.t.}\;\left\langle i,j\right\rangle \in "
         r"\mathop{\mathtt{indices}}\left(x\right),i\neq j"),
        # The indices of an array range over its axes.
        (p.Constraint("indices", lambda i, j: x[i, j] <= n, domain=x.indices()),
         r"\forall \left(i,j\right)\;\text{s.t.}\;i\in \left\{0,\ldots ,n-1\right\},"
         r"j\in \left\{0,\ldots ,n-1\right\}"),
        # The keys of a dictionary range over the components of its key type.
        (p.Constraint("pairs", lambda a, b: y[a, b] <= 1, domain=y.keys()),
         r"\forall \left(a,b\right)\;\text{s.t.}\;a\in D,b\in E"),
        (p.Constraint("single", lambda a: z[a] <= 1, domain=z.keys()), r"\forall a\;\text{s.t.}\;a\in D"),
        (p.Constraint("lengths", lambda i: w[i] <= 1, domain=w.indices()), below_length),
        (p.Constraint("length_keys", lambda i: v[i] <= 1, domain=v.keys()), below_length),
    ]


def test_family_domains_are_simplified(tmp_path):
    displays = []
    for constraint, expected in family_domains():
        text = constraint._repr_latex_()
        assert text[text.index(r"\forall"):-2] == expected, constraint.name
        displays.append(text)
    compile_with_tex(tmp_path, displays)


def test_named_expressions_show_their_type_and_vesk_flag():
    p = tovelin.Problem("p")
    n = p.Natural("n")
    p.NamedExpr("s", tovelin.sum(n, lambda i: i), save_in_vesk=True)
    text = p._repr_latex_()
    assert (r"\text{Named Expressions:}\\&\qquad \begin{alignedat}{2}s&=\sum _{i=0}^{n-1}{i}&\quad &\in \mathbb{N}"
            r"\\&&&\text{\texttt{save\_{}in\_{}vesk=True}}\\\end{alignedat}") in text


def test_rendered_problems_compile_with_tex(tmp_path):
    problems = [example(name) for name in EXAMPLE_NAMES] + [fold_problem(f) for f, _ in WHOLE_ARRAY_FOLDS]
    displays = [p._repr_latex_() for p in problems]
    displays += [c._repr_latex_() for p in problems for c in constraints_of(p)]
    compile_with_tex(tmp_path, displays)


def test_placeholder_index_clauses():
    p = tovelin.Problem("p")
    p.Float("g", ndim=2, jagged=True)
    p.PartialDict("q", dtype=float, dict_keys=(int, str))
    p.Float("i")
    p.Float("m", shape=(1, 2, 3, 4, 5, 6, 7))
    text = p._repr_latex_()
    # A declared name is never an index name: i becomes i_0, the seventh index i_1.
    assert r"{g}_{{i}_{0},j}&\in \mathbb{R}&\qquad &\text{a }2\text{-dim array of placeholders with elements in }" \
           r"\mathbb{R}\\&\forall {i}_{0},j\in \mathop{\mathtt{indices}}\left(g\right)&&" in text
    assert r"\forall {i}_{0},j\in \mathop{\mathtt{keys}}\left(q\right)" in text
    assert r"{m}_{{i}_{0},j,k,l,{m}_{0},n,{i}_{1}}" in text
    assert r",\;\forall {i}_{1}\in \left\{0,\ldots ,7-1\right\}&&" in text
    assert r"i&\in \mathbb{R}&\qquad &\text{a scalar placeholder in }\mathbb{R}" in text


# ---- expressions and placeholders on their own ------------------------------------------------------

def expressions_and_placeholders():
    """(object, expected LaTeX): expressions as written and placeholders' summaries."""
    p = tovelin.Problem("p")
    n = p.Natural("N")
    x = p.Float("x", shape=(n,), description=r"weights $w$")
    y = p.ContinuousVar("y", shape=(n, n), lower_bound=0, upper_bound=1)
    return [
        (n, r"$$N\in \mathbb{N}$$"),
        (p.Float("a_b", latex=r"\beta"), r"$$\beta\in \mathbb{R}$$"),
        (x, r"$$x,\text{a }1\text{-dim array of placeholders with elements in }\mathbb{R},\text{weights $w$}$$"),
        (p.PartialDict("q", dtype=int, dict_keys=(int,)), r"$$q,\text{a dictionary of placeholders in }\mathbb{Z}$$"),
        # A natural placeholder carries the natural set style: a sum over it reads as a range.
        (tovelin.sum(n, lambda i: x[i] * y[i, i]) + 2 * x[0],
         r"$$\sum _{i=0}^{N-1}{{x}_{i}\cdot {y}_{i,i}}+2{x}_{0}$$"),
        ((x.len_at(0, latex="L") - 1) / 2, r"$$\frac{L-1}{2}$$"),
        (Expression(lambda a, b: a + b), r"$$\lambda \left\langle a,b\right\rangle \ldotp a+b$$"),
        (tovelin.sum(tovelin.filter(lambda i: i != 3, tovelin.range(n))),
         r"$$\sum _{\substack{i=0\\i\neq 3}}^{N-1}{i}$$"),
        (tovelin.genarray(lambda i: i * 2, (n,)), r"$${\left( i\cdot 2\right) }_{i\in \left\{0,\ldots ,N-1\right\}}$$"),
        (Expression("a_b") == tovelin.sin(x[0]) ** 2, r"$$a\_{}b={\sin \left({x}_{0}\right)}^{2}$$"),
    ]


def refinement_cases():
    """(expression, expected LaTeX): refinements whose result is a part of the
    input or a literal the input already holds, and integers a double cannot hold."""
    p = tovelin.Problem("p")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    return [
        # The result is a literal met before (2-1 is the 1 it subtracts).
        (Expression(2) - 1, r"$$1$$"),
        (Expression(3) - 1, r"$$2$$"),
        (Expression(4) - 2, r"$$2$$"),
        (Expression(0) + 1, r"$$1$$"),
        (tovelin.max(Expression(3), 5), r"$$5$$"),
        ((Expression(1) < 2) & (Expression(3) < 2), r"$$false$$"),
        # The result is a subterm: x+1-1+1 is x+1.
        (x + 1 - 1 + 1, r"$$x+1$$"),
        (x + 1 - 1 + 5, r"$$x+5$$"),
        # Integers past 2^53 print in their own digits and are never folded.
        (x + 9007199254740993, r"$$x+9007199254740993$$"),
        (Expression(2**63 - 1), r"$$9223372036854775807$$"),
        (Expression(-2**63), r"$$-9223372036854775808$$"),
        (x + Expression(-2**60), r"$$x-1152921504606846976$$"),
        (Expression(2**53 + 1) - 1, r"$$9007199254740993-1$$"),
        # A fold whose value would be 2^53 or more stays as written; below, it folds.
        (Expression(2**53) + 1, r"$$9007199254740992+1$$"),
        (Expression(2**30) * 2**30, r"$$1073741824\cdot 1073741824$$"),
        (Expression(2**52) + 1, r"$$4503599627370497$$"),
        (x + 2**52 + 2**52, r"$$x+4503599627370496+4503599627370496$$"),
    ]


@pytest.mark.parametrize("expression, expected", refinement_cases())
def test_refinements_print_their_result(expression, expected):
    assert expression._repr_latex_() == expected


@pytest.mark.parametrize("terms", [3, 50, 3000])
def test_a_constraint_of_a_long_sum_renders_its_side_as_the_expression_does(terms):
    # The refinement's bound covers all that a constraint's side gives it (the
    # side and the types of its parts, each part written out in full): a sum
    # written term by term renders as it does on its own, however long.
    p = tovelin.Problem("p")
    x = p.ContinuousVar("x", shape=(terms,), lower_bound=0, upper_bound=1)
    e = x[0]
    for i in range(1, terms):
        e = e + x[i]
    alone = e._repr_latex_()
    assert p.Constraint("c", e <= 1)._repr_latex_() == r"$$\text{c}\colon \quad " + alone[2:-2] + r"\leq 1$$"


def test_a_fold_over_a_range_of_a_literal_runs_to_its_last_element():
    p = tovelin.Problem("p")
    y = p.ContinuousVar("y", shape=(3,), lower_bound=0, upper_bound=1)
    p += tovelin.sum(tovelin.range(2), lambda i: y[i])
    assert objective_latex(p) == r"\sum _{i=0}^{1}{{y}_{i}}"


def test_expressions_and_placeholders_render_as_written():
    for obj, expected in expressions_and_placeholders():
        assert obj._repr_latex_() == expected, repr(obj)


def test_expression_displays_compile_with_tex(tmp_path):
    compile_with_tex(tmp_path, [obj._repr_latex_() for obj, _ in expressions_and_placeholders()])


def test_dictionary_decision_variables():
    p = tovelin.Problem("p")
    labels = p.CategoryLabel("J", latex=r"\mathcal{J}")
    d = p.TotalDict("d", dtype=float, dict_keys=labels)
    y = p.IntegerVar("y", dict_keys=labels, lower_bound=0, upper_bound=d)
    z = p.ContinuousVar("z", dict_keys=(labels, labels), lower_bound=lambda a, b: 0, upper_bound=1)
    # A dictionary bound is subscripted like the variable; a function bound names the indices.
    assert y._repr_latex_() == (r"$$y\in \mathbb{Z},0\leq {y}_{i}\leq {d}_{i},\quad \text{a dictionary of }"
                                r"\text{integer}\text{ decision variables}$$")
    assert z._repr_latex_() == (r"$$z\in \mathbb{R},0\leq {z}_{a,b}\leq 1,\quad \text{a dictionary of }"
                                r"\text{continuous}\text{ decision variables}$$")
    text = p._repr_latex_()
    # Keys given as the label set read with the label's name (the set does not carry the
    # label's LaTeX); keys given by type as the label's type.
    assert r"&\forall i\in J&&" in text
    assert r"&\forall a\in \mathrm{J},\;\forall b\in \mathrm{J}&&" in text
    assert "\\begin{array}{rl}\n\\mathcal{J}&\\text{Category Label}\\end{array}\n" in text


def test_very_deep_expressions_render():
    left = right = Expression(0)
    for _ in range(100_000):
        left, right = left + 1, 1 - right
    assert left._repr_latex_() == "$$0" + "+1" * 100_000 + "$$"
    text = right._repr_latex_()
    assert text.startswith(r"$$1-\left(1-\left(") and text.count(r"\left(") == 99_999
    p = tovelin.Problem("p")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    objective = x
    for _ in range(100_000):
        objective = objective + 1
    p += objective
    assert r"\displaystyle x+1+1" in p._repr_latex_()


# ---- names that LaTeX treats specially ---------------------------------------------------------------

HOSTILE_NAMES = [
    "a^b",         # an accent command in text mode
    "a~b\\c",      # a tilde and a backslash
    "x_{1} 50% & $#",
    "caf\u00e9",   # an accented letter
    "a\nb",        # a line break
    "a\n\nb",      # a blank line ends a paragraph
    "t\tab\x01\x7f\u0085",
]


def hostile_displays(name):
    """Every rendering of one hostile name: as the name of each kind of declaration, a category
    label, a constraint, the problem, and a string value."""
    p = tovelin.Problem(name)
    x = p.Float(name)
    y = p.ContinuousVar(name + "v", lower_bound=0, upper_bound=x)
    labels = p.CategoryLabel(name + "l")
    z = p.ContinuousVar(name + "z", dict_keys=(labels, labels), lower_bound=lambda a, b: 0, upper_bound=1)
    e = p.NamedExpr(name + "e", x + 1)
    c = p.Constraint(name + "c", y <= x)
    p += c
    p += y + e
    return [p._repr_latex_(), x._repr_latex_(), y._repr_latex_(), z._repr_latex_(), e._repr_latex_(),
            c._repr_latex_(), (Expression(name) == Expression(name))._repr_latex_()]


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_hostile_names_render_without_raw_control_characters(name):
    for text in hostile_displays(name):
        # Line feeds appear only where environments put them, never from a name.
        assert not any(unicodedata.category(ch) == "Cc" and ch != "\n" for ch in text), repr(text)
        assert "a\nb" not in text, repr(text)


def test_hostile_names_compile_with_tex(tmp_path):
    compile_with_tex(tmp_path, [text for name in HOSTILE_NAMES for text in hostile_displays(name)])


def test_names_that_need_text_mode_render_in_it():
    p = tovelin.Problem("p")
    labels = p.CategoryLabel("L^1")
    p.ContinuousVar("z", dict_keys=(labels,), lower_bound=lambda a: 0, upper_bound=1)
    cases = [
        (p.Float("a^b"), r"$$\text{a\^{}b}\in \mathbb{R}$$"),
        # A name whose escapes math mode takes stays as it was.
        (p.Float("a_b"), r"$$a\_{}b\in \mathbb{R}$$"),
        (p.ContinuousVar("caf\u00e9", lower_bound=0, upper_bound=1),
         "$$\\text{caf\u00e9}\\in \\mathbb{R},0\\leq \\text{caf\u00e9}\\leq 1,\\quad "
         r"\text{a continuous decision variable}$$"),
        (Expression("a\nb") == Expression("x~y"), r"$$\text{a\textbackslash{}nb}=\text{x\~{}y}$$"),
    ]
    for obj, expected in cases:
        assert obj._repr_latex_() == expected
    assert r"&\forall a\in \mathrm{\text{L\^{}1}}&&" in p._repr_latex_()
