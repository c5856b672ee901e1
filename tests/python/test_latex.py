"""LaTeX of declarations and types: exact texts, and every rendered document
compiled by a real TeX engine."""
import shutil
import subprocess

import pytest

import tovelin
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
        (n("total", tovelin.sum(rng(5), lambda i: i * i), description="squares"),
         r"$$total = \sum _{i=0}^{5-1}{i\cdot i}\text{squares}$$"),
        (n("grid", tovelin.sum(tovelin.flat_map(lambda i: tovelin.map(lambda j: i * j, rng(4)), rng(3)))),
         r"$$grid = \sum _{i=0}^{3-1}{\sum _{j=0}^{4-1}{i\cdot j}}$$"),
        (n("odd", tovelin.sum(tovelin.map(lambda i: 2 * i, tovelin.filter(lambda k: k != 2, rng(1, 5))))),
         r"$$odd = \sum _{\substack{i=1\\i\neq 2}}^{5-1}{2i}$$"),
        (n("shadow", tovelin.sum(rng(3), lambda i: tovelin.sum(rng(3), lambda i: i))),
         r"$$shadow = \sum _{i=0}^{3-1}{\left(\sum _{{i}_{1}=0}^{3-1}{{i}_{1}}\right)}$$"),
        (n("all", tovelin.sum([1, 2, 3])),
         r"$$all = \sum _{\vec{\imath }}{{{\left(\left[1,2,3\right]\right)}}_{\vec{\imath }}}$$"),
        (n("frac", (Expression(1) + 2) / 3 * tovelin.sqrt(2) - tovelin.abs(-4), latex=r"\phi"),
         r"$$\phi = \frac{1+2}{3}\cdot \sqrt{2}-\left \lvert -4\right \rvert $$"),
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


def test_repr_latex_has_no_arguments(probes):
    for cls in (tovelin.DecisionVar, tovelin.NamedExpr, tovelin.Type):
        assert cls._repr_latex_.__text_signature__ == "($self)"


def test_rendered_documents_compile_with_tex(probes, tmp_path):
    pdflatex = shutil.which("pdflatex")
    assert pdflatex, "pdflatex is missing: scripts/bootstrap installs texlive-latex-base"
    displays = [obj._repr_latex_() for obj, _ in declarations(probes)]
    displays += [probes.infer(Expression(v))._repr_latex_() for v, _ in TYPES]
    body = "\n\n".join(displays)
    source = tmp_path / "doc.tex"
    source.write_text("\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{amssymb}\n"
                      "\\begin{document}\n" + body + "\n\\end{document}\n")
    run = subprocess.run([pdflatex, "-interaction=nonstopmode", "-halt-on-error", source.name],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    errors = [line for line in run.stdout.splitlines() if line.startswith("!")]
    assert run.returncode == 0 and not errors, "\n".join(errors) or run.stdout[-2000:]
