"""The `Namespace` class, `Problem.namespace` and the type queries `type_of` and `infer`."""
import pytest

import tovelin
from tovelin import DataType, Expression, Namespace, Problem


def test_an_empty_namespace():
    ns = Namespace()
    with pytest.raises(tovelin.ModelingError) as e:
        ns.type_of("q")
    assert e.value.error_code == "E-MD0100"
    assert ("No placeholder, named expression, decision variable, or category label named `q` is defined.\n\n"
            "Currently defined names:\n  - decision variables: []\n  - placeholders: []\n  - named expressions: []\n"
            "  - category labels: []") in str(e.value)
    with pytest.raises(TypeError):
        Namespace(1)


@pytest.mark.parametrize("declare, text", [
    (lambda ns: ns.Placeholder("a", dtype=DataType.NATURAL), "Placeholder(name=a, ndim=0, dtype=Scalar(Natural), jagged=false, )"),
    (lambda ns: ns.Placeholder("a", dtype=float, ndim=2), "Placeholder(name=a, ndim=2, dtype=Scalar(Float), jagged=false, )"),
    (lambda ns: ns.Placeholder("a", dtype=float, shape=[ns.Placeholder("N", dtype=DataType.NATURAL), None]),
     "Placeholder(name=a, ndim=2, shape=[N, :], dtype=Scalar(Float), jagged=false, )"),
    (lambda ns: ns.Placeholder("a", dtype=float, shape=[]), "Placeholder(name=a, ndim=0, shape=[], dtype=Scalar(Float), jagged=false, )"),
    (lambda ns: ns.Placeholder("a", dtype=float, jagged=True), "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=true, )"),
])
def test_namespace_placeholders(declare, text):
    ns = Namespace()
    assert repr(declare(ns)) == text
    assert ns.type_of("a") is not None


def test_a_tuple_shape_item_is_not_expanded_in_a_namespace():
    ns = Namespace()
    A = ns.Placeholder("A", dtype=float, ndim=2)
    with pytest.raises(tovelin.TypeError):
        ns.Placeholder("C", dtype=float, shape=[Expression((A.len_at(0), A.len_at(1)))])


@pytest.mark.parametrize("declare, error, code", [
    (lambda ns: ns.Placeholder("a", dtype=float, ndim=2, shape=[3]), tovelin.ModelingError, "E-MD0000"),
    (lambda ns: ns.Placeholder("a", dtype=float, ndim=1, shape=[]), tovelin.ModelingError, "E-MD0000"),
    (lambda ns: ns.Placeholder("a", dtype=float, shape=[Problem("o").Length("M")]), tovelin.TypeError, "E-TE0005"),
    (lambda ns: ns.Placeholder("a", dtype=Problem("o").CategoryLabel("L")), tovelin.ModelingError, "E-MD0102"),
    (lambda ns: (ns.Placeholder("a", dtype=float), ns.Placeholder("a", dtype=float)), tovelin.ModelingError, "E-MD0101"),
])
def test_namespace_placeholder_refusals(declare, error, code):
    ns = Namespace()
    with pytest.raises(error) as e:
        declare(ns)
    assert e.value.error_code == code


def test_namespace_argument_errors():
    ns = Namespace()
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`") as e:
        ns.Placeholder("a", dtype=float, shape="ab")
    assert "while processing 'shape'" in e.value.__notes__
    with pytest.raises(OverflowError, match="an array has at most 64 dimensions, but ndim is 9223372036854775808") as e:
        ns.Placeholder("a", dtype=float, ndim=2**63)
    assert "while processing 'ndim'" in e.value.__notes__
    with pytest.raises(TypeError):
        ns.add_placeholder(1)
    with pytest.raises(TypeError):
        ns.Placeholder("a", dtype=float, dict_keys=3)


def test_records_are_added_without_checks():
    p = Problem("p")
    N = p.Length("N")
    A = p.Float("A", shape=N)
    x = p.BinaryVar("x", shape=N)
    L = p.CategoryLabel("L")
    ns = Namespace()
    assert ns.add_placeholder(A) is None
    ns.add_decision_var(x)
    ns.add_category_label(L)
    assert str(ns.type_of("A")) == "Array[N; float]" and ns.type_of("L") is None
    with pytest.raises(tovelin.ModelingError) as e:
        ns.add_decision_var(p.BinaryVar("A"))
    assert e.value.error_code == "E-MD0101"
    ns.Placeholder("B", dtype=L)
    with pytest.raises(tovelin.ModelingError) as e:
        Namespace().Placeholder("B", dtype=L)
    assert e.value.error_code == "E-MD0102"


def test_snapshots_share_nothing_with_their_problem():
    p = Problem("p")
    N = p.Length("N")
    x = p.BinaryVar("x", shape=N)
    p += p.Constraint("c", x.sum() <= 1)
    snapshot, other = p.namespace(), Namespace.from_problem(p)
    p.Float("later")
    snapshot.add_decision_var(p.BinaryVar("y"))
    with pytest.raises(tovelin.ModelingError):
        snapshot.type_of("later")
    assert str(snapshot.type_of("y")) == "binary!"
    with pytest.raises(tovelin.ModelingError):
        other.type_of("y")
    assert "y" in p.decision_vars and "later" in p.placeholders
    with pytest.raises(TypeError):
        Namespace.from_problem(1)


def test_type_queries():
    p = Problem("p")
    N = p.Length("N")
    x = p.BinaryVar("x", shape=N)
    y = p.IntegerVar("y", shape=N, lower_bound=0, upper_bound=10)
    e = p.NamedExpr("e", x.sum())
    L = p.CategoryLabel("L")
    assert str(p.infer(x.sum())) == "natural!" and str(p.infer(y.sum())) == "int!"
    assert [str(p.type_of(n)) for n in ("N", "x", "e")] == ["natural", "Array[N; binary!]", "natural!"]
    assert p.type_of("L") is None
    assert str(p.infer(1)) == "binary" and str(p.infer(N)) == "natural"
    with pytest.raises(tovelin.ModelingError) as err:
        p.type_of("q")
    assert "  - decision variables: [`x`, `y`]\n  - placeholders: [`N`]\n  - named expressions: [`e`]\n  - category labels: [`L`]" \
        in str(err.value)
    with pytest.raises(tovelin.TypeError):
        p.infer(Problem("o").Float("F"))
    ns = p.namespace()
    assert str(ns.infer(Expression(1))) == "binary" and str(ns.infer(Expression(N) + 1)) == "natural"
    for value in (1, N, lambda i: i):
        with pytest.raises(TypeError) as err:
            ns.infer(value)
        assert "while processing 'expr'" in err.value.__notes__
    with pytest.raises(TypeError):
        p.type_of(1)
    assert list(p.placeholders) == ["N"] and list(p.decision_vars) == ["x", "y"]
    del e, L


def test_undefined_name_lists_names_quoted_in_the_order_of_their_quoted_text():
    # The closing backquote takes part in the order: `x_1` before `x`, `xy` after it.
    p = Problem("p")
    p.BinaryVar("x")
    p.BinaryVar("x_1")
    p.BinaryVar("xy")
    p.Length("N")
    p.Length("M")
    with pytest.raises(tovelin.ModelingError) as err:
        p.type_of("q")
    assert err.value.error_code == "E-MD0100"
    assert ("  - decision variables: [`x_1`, `x`, `xy`]\n  - placeholders: [`M`, `N`]\n  - named expressions: []\n"
            "  - category labels: []") in str(err.value)
