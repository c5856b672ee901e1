"""Constraint objects: `Problem.Constraint`, the `Constraint` class, `ConstraintSense`, `+=` of
constraints, and the placeholders that a problem uses."""
import pytest

import tovelin
from tovelin import ConstraintSense, Expression, Problem


def body(e):
    return repr(e)[len("Expression("):-1]


@pytest.fixture
def model():
    p = Problem("p")
    N = p.Length("N")
    x = p.BinaryVar("x", shape=N)
    return p, N, x


def test_a_single_comparison(model):
    p, N, x = model
    c = p.Constraint("c", x.sum() == 1)
    assert (c.name, c.sense, c.is_equality, c.is_inequality) == ("c", ConstraintSense.EQUAL, True, False)
    assert c.sense is ConstraintSense.EQUAL
    assert (body(c.left), body(c.right), body(c.expression)) == ("sum(x)", "1", "sum(x) == 1")
    assert c.expression is not c.expression
    assert repr(c) == 'Constraint(name="c", sense=EQUAL, left=sum(x), right=1)'
    assert p.constraints == {}
    p += c
    assert list(p.constraints) == ["c"] and repr(p.constraints["c"][0]) == repr(c)
    assert repr(p) == ('Problem(name="p", sense=MINIMIZE, objective=0, constraints={c: [Constraint(name="c", '
                       'sense=EQUAL, left=sum(x), right=1),],})')


def test_senses_and_descriptions(model):
    p, N, x = model
    ge = p.Constraint('say "hi"', x.sum() >= 1, description="")
    assert ge.sense is ConstraintSense.GREATER_THAN_EQUAL and ge.is_inequality
    assert repr(ge) == 'Constraint(name="say \\"hi\\"", sense=GREATER_THAN_EQUAL, left=sum(x), right=1, description="")'
    le = p.Constraint("le", 3 >= x.sum(), description=None)
    assert le.sense is ConstraintSense.LESS_THAN_EQUAL and not repr(le).endswith('description="")')
    assert int(ConstraintSense.GREATER_THAN_EQUAL) == 2 and (ConstraintSense.EQUAL == 0) is False
    for bad in (lambda: ConstraintSense.EQUAL < ConstraintSense.LESS_THAN_EQUAL, lambda: ConstraintSense(),
                lambda: tovelin.Constraint()):
        with pytest.raises(TypeError):
            bad()


def test_a_family_over_a_domain(model):
    p, N, x = model
    f = p.Constraint("f", lambda i: x[i] <= 1, domain=N)
    assert f.sense is ConstraintSense.LESS_THAN_EQUAL and f.is_inequality
    assert body(f.left) == "lambda i: x[i]" and body(f.right) == "lambda i: 1"
    assert repr(f) == 'Constraint(name="f", lambda i: x[i] <= 1, domain=stream(N))'
    assert "sense=" not in repr(f)
    p += f
    p += f
    assert len(p.constraints["f"]) == 2


@pytest.mark.parametrize("build, error, code, text", [
    (lambda p, N, x: p.Constraint("c", x.sum() + 1), ValueError, "E-MD0007",
     "A constraint must be defined by a comparison expression such as `x + y <= b`, but got `sum(x) + 1`.\n\n"
     "Possible fix: write the constraint as a `<=`, `>=`, or `==` comparison."),
    (lambda p, N, x: p.Constraint("c", p.NamedExpr("e", x.sum() <= 1)), ValueError, "E-MD0007", "but got `e`"),
    # The family refuses the operators that the single comparison refuses, with the same error.
    (lambda p, N, x: p.Constraint("c", x.sum() < 1), tovelin.ModelingError, "E-TE0504", None),
    (lambda p, N, x: p.Constraint("c", lambda i: x[i] < 1, domain=N), tovelin.ModelingError, "E-TE0504",
     "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `"),
    (lambda p, N, x: p.Constraint("c", lambda i: x[i] != 1, domain=N), tovelin.ModelingError, "E-TE0504",
     "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `"),
    (lambda p, N, x: p.Constraint("c", lambda i: x[i] > 1, domain=N), tovelin.ModelingError, "E-TE0504",
     "Invalid comparison for a constraint: expected one of `<=`, `>=`, or `==`, but got `"),
    # A family whose body stands for a comparison without being one is refused when it is declared.
    (lambda p, N, x: (lambda g: p.Constraint("c", lambda i: g, domain=N))(p.NamedExpr("g", x.sum() <= 1)),
     tovelin.TypeError, "E-TE0004", "comparison function"),
    (lambda p, N, x: p.Constraint("c", lambda i: x[i] <= 1, domain=x), tovelin.TypeError, "E-TE0014",
     "Constraint subscript"),
    (lambda p, N, x: p.Constraint("c", lambda i: x <= 1, domain=N), tovelin.TypeError, None, None),
    (lambda p, N, x: p.Constraint("c", Problem("o").Float("F") <= 1), tovelin.TypeError, "E-TE0005", None),
    (lambda p, N, x: p.Constraint(1, x.sum() <= 1), TypeError, None, None),
    (lambda p, N, x: p.Constraint("c", p.Float("J", ndim=2, jagged=True) == p.Float("K", ndim=2, jagged=True)),
     tovelin.ModelingError, "E-MD0004", None),
])
def test_refused_constraints(model, build, error, code, text):
    p, N, x = model
    with pytest.raises(error or Exception) as e:
        build(p, N, x)
    if code is not None:
        assert e.value.error_code == code
    if text is not None:
        assert text in str(e.value)
    if code == "E-MD0007" and text:
        assert "Traceback" not in str(e.value)


def test_a_name_keeps_one_definition(model):
    p, N, x = model
    c = p.Constraint("c", x.sum() == 1)
    p += c
    p += p.Constraint("c", x.sum() == 1)
    assert len(p.constraints["c"]) == 2
    with pytest.raises(tovelin.ModelingError) as e:
        p += p.Constraint("c", x.sum() == 2)
    assert e.value.error_code == "E-MD0005"
    assert "Constraint `c` has a conflicting definition.\n\n  existing: " in str(e.value)
    with pytest.raises(tovelin.ModelingError) as e:
        p += p.Constraint("c", lambda i: x[i] <= 1, domain=N)
    assert e.value.error_code == "E-MD0005"
    p += p.Constraint("f", lambda i: x[i] <= 1, domain=N)
    M = p.Length("M")
    y = p.BinaryVar("y", shape=(N, M))
    with pytest.raises(tovelin.ModelingError) as e:
        p += p.Constraint("f", lambda i, j: y[i, j] <= 1, domain=tovelin.product(N, M))
    assert e.value.error_code == "E-MD0006"
    assert "The existing definition uses 1 subscript(s), but the new one uses 2." in str(e.value)
    assert [len(v) for v in p.constraints.values()] == [2, 1]


def test_constraint_names_print_in_byte_order(model):
    p, N, x = model
    p += p.Constraint("b", x.sum() <= 2)
    p += p.Constraint("a", x.sum() >= 1)
    p += p.Constraint("a", x.sum() >= 1)
    text = repr(p)
    assert text.index("a: [") < text.index("b: [")
    assert ('a: [Constraint(name="a", sense=GREATER_THAN_EQUAL, left=sum(x), right=1),Constraint(name="a", '
            'sense=GREATER_THAN_EQUAL, left=sum(x), right=1),],') in text


def test_used_placeholders():
    p = Problem("p")
    N = p.Length("N")
    p.Float("unused")
    U = p.Float("U")
    x = p.ContinuousVar("x", shape=N, lower_bound=0, upper_bound=U)
    E = p.Float("E")
    e = p.NamedExpr("e", E * 2)
    p.NamedExpr("nobody", p.Float("hidden"))
    b = p.Float("b")
    a = p.Float("a", shape=(p.Length("M"),))
    L = p.CategoryLabel("L")
    p += b + a.sum() + e
    p += p.Constraint("c", x.sum() <= b)
    assert [ph.name for ph in p.used_placeholders] == ["E", "M", "N", "U", "a", "b"]
    del L
