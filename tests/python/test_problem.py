"""The `Problem` class: construction, properties, text, objective updates, declarators."""
import warnings

import numpy as np
import pytest

import tovelin
from tovelin import DataType, DecisionVarKind, Expression, Problem, ProblemSense


def body(e):
    r = repr(e)
    assert r.startswith("Expression(") and r.endswith(")")
    return r[len("Expression("):-1]


def code_of(excinfo):
    return excinfo.value.error_code


# ---- the problem itself -------------------------------------------------------------------

def test_a_new_problem():
    p = Problem("p")
    assert (p.name, p.sense, p.description) == ("p", ProblemSense.MINIMIZE, "")
    assert body(p.objective) == "0"
    assert p.constraints == {} and p.used_placeholders == []
    assert p.placeholders == p.decision_vars == p.named_exprs == p.category_labels == {}
    assert repr(p) == 'Problem(name="p", sense=MINIMIZE, objective=0, constraints=[])'
    q = Problem(name='say "hi"', sense=ProblemSense.MAXIMIZE, description=None)
    assert q.sense is ProblemSense.MAXIMIZE and q.description == ""
    assert repr(q) == 'Problem(name="say \\"hi\\"", sense=MAXIMIZE, objective=0, constraints=[])'
    assert Problem("d", description="the d").description == "the d"


@pytest.mark.parametrize("call", [
    lambda: Problem("p", ProblemSense.MAXIMIZE),
    lambda: Problem("p", sense=1),
    lambda: Problem(3),
    lambda: Problem("p", description=3),
])
def test_constructor_refusals(call):
    with pytest.raises(TypeError):
        call()


def test_problem_sense_members():
    assert int(ProblemSense.MAXIMIZE) == 1 and int(ProblemSense.MINIMIZE) == 0
    assert repr(ProblemSense.MINIMIZE) == "ProblemSense.MINIMIZE"
    assert ProblemSense.MINIMIZE == ProblemSense.MINIMIZE and (ProblemSense.MINIMIZE == 0) is False
    for bad in (lambda: ProblemSense.MINIMIZE < ProblemSense.MAXIMIZE, lambda: hash(ProblemSense.MAXIMIZE),
                lambda: ProblemSense()):
        with pytest.raises(TypeError):
            bad()
    assert ProblemSense.__doc__.startswith("An optimization sense\n\nSpecifies whether the problem is a minization")


def test_dictionary_properties_are_sorted_copies():
    p = Problem("p")
    p.Float("b")
    p.Float("a")
    p.NamedExpr("e", 1)
    first, second = p.placeholders, p.placeholders
    assert list(first) == ["a", "b"] and first is not second
    assert list(p.dependent_vars) == list(p.named_exprs) == ["e"]
    first.clear()
    assert list(p.placeholders) == ["a", "b"]


def test_problem_schema_is_not_available():
    with pytest.raises(NotImplementedError, match="not yet implemented: FIXME: Implement after alpha release"):
        Problem("p").get_problem_schema()


# ---- objective ----------------------------------------------------------------------------

def test_objective_updates():
    p = Problem("p")
    N = p.Length("N")
    W = p.Float("W")
    x = p.BinaryVar("x", shape=N)
    p += x.sum()
    assert body(p.objective) == "sum(x)"
    p += W
    assert body(p.objective) == "sum(x) + W"
    p += 0
    assert body(p.objective) == "sum(x) + W + 0"
    q = Problem("q")
    q += 0
    assert body(q.objective) == "0"
    q -= 0
    q -= 2
    assert body(q.objective) == "- 2"
    q -= 3.5
    assert body(q.objective) == "- 2 - 3.5"
    p.objective = W * 2
    assert body(p.objective) == "W * 2"


@pytest.mark.parametrize("operation, error, code, text", [
    (lambda p, x: p.__iadd__(object()), TypeError, "E-TE0616",
     "Unsupported operand type(s) for `+=`: `Problem` and `object`.\n\nOnly a `Constraint` or an expression can be "
     "added to a problem."),
    # A str is a string literal, which the objective's type check refuses.
    (lambda p, x: p.__iadd__("abc"), tovelin.TypeError, "E-TE0004", "Literal[\"abc\"]"),
    (lambda p, x: p.__iadd__(Problem("o")), TypeError, "E-TE0616", "`Problem` and `Problem`"),
    (lambda p, x: p.__isub__(p.Constraint("c", x.sum() == 1)), TypeError, "E-TE0617",
     "Unsupported operand type(s) for `-=`: `Problem` and `Constraint`"),
    (lambda p, x: p.__iadd__(x.sum() == 1), tovelin.TypeError, "E-TE0004", None),
    (lambda p, x: p.__iadd__((x[0], x[1])), tovelin.TypeError, None, None),
    (lambda p, x: p.__iadd__(Problem("o").Float("F")), tovelin.ModelingError, "E-MD0100",
     "No placeholder, named expression, decision variable, or category label named `F` is defined.\n\nCurrently "
     "defined names:\n  - decision variables: [`x`]\n  - placeholders: [`N`]\n  - named expressions: []\n  - category "
     "labels: []"),
    (lambda p, x: setattr(p, "objective", Problem("o").Float("F")), tovelin.TypeError, "E-TE0005", None),
])
def test_objective_refusals_leave_the_problem_unchanged(operation, error, code, text):
    p = Problem("p")
    N = p.Length("N")
    x = p.BinaryVar("x", shape=N)
    p += x.sum()
    before = repr(p)
    with pytest.raises(error) as e:
        operation(p, x)
    if code is not None:
        assert e.value.error_code == code
    if text is not None:
        assert text in str(e.value)
    assert repr(p) == before


def test_a_callable_operand_cannot_reenter_the_problem():
    p = Problem("p")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    # The borrow error of the operand's conversion is the conversion's failure:
    # the operand is then neither an expression nor a constraint.
    with pytest.raises(TypeError) as e:
        p += lambda i: p.objective
    assert e.value.error_code == "E-TE0616"
    assert body(p.objective) == "0"
    # The setter converts before it borrows, so its callable may read the problem;
    # the function that results is no objective.
    seen = []
    with pytest.raises(tovelin.TypeError) as e:
        p.objective = lambda i: seen.append(repr(p.objective)) or i
    assert e.value.error_code == "E-TE0004" and seen == ["Expression(0)"]
    assert body(p.objective) == "0"
    del x


# ---- placeholders -------------------------------------------------------------------------

@pytest.fixture
def p():
    return Problem("p")


@pytest.mark.parametrize("declare, text", [
    (lambda p: p.Integer("a"), "Placeholder(name=a, ndim=0, dtype=Scalar(Integer), jagged=false, )"),
    (lambda p: p.Length("a"), "Placeholder(name=a, ndim=0, dtype=Scalar(Natural), jagged=false, )"),
    (lambda p: p.Dim("a", ndim=None, shape=[None]), "Placeholder(name=a, ndim=1, shape=[:], dtype=Scalar(Natural), jagged=false, )"),
    (lambda p: p.Float("a", shape=10), "Placeholder(name=a, ndim=1, shape=[10], dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Float("a", shape=(10,)), "Placeholder(name=a, ndim=1, shape=[10], dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Float("a", shape=(p.Length("N"), None)),
     "Placeholder(name=a, ndim=2, shape=[N, :], dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Float("a", ndim=2), "Placeholder(name=a, ndim=2, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Float("a", ndim=0, shape=()), "Placeholder(name=a, ndim=0, shape=[], dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Float("a", jagged=True), "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=true, )"),
    (lambda p: p.Float("a", partial_dict=True), "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Natural("a", less_than=p.Length("N")), "Placeholder(name=a, ndim=0, dtype=RangeNat(StaticNaturalExpression(N)), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=5),
     "Placeholder(name=a, ndim=0, dtype=RangeNat(StaticNaturalExpression(5)), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=(int, float)),
     "Placeholder(name=a, ndim=0, dtype=Tuple([Scalar(Integer), Scalar(Float)]), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=tuple[int, float]),
     "Placeholder(name=a, ndim=0, dtype=Tuple([Scalar(Integer), Scalar(Float)]), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=(p.CategoryLabel("L"), (int, int))),
     "Placeholder(name=a, ndim=0, dtype=Tuple([CategoryLabel(L), Tuple([Scalar(Integer), Scalar(Integer)])]), "
     "jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.uint8), "Placeholder(name=a, ndim=0, dtype=Scalar(Natural), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.dtype(np.uint8)),
     "Placeholder(name=a, ndim=0, dtype=Scalar(Natural), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.int64), "Placeholder(name=a, ndim=0, dtype=Scalar(Integer), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.floating), "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=false, )"),
    # The concrete NumPy float and bool types, as classes and as dtype objects.
    (lambda p: p.Placeholder("a", dtype=np.float64), "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.dtype("float32")),
     "Placeholder(name=a, ndim=0, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=np.bool_), "Placeholder(name=a, ndim=0, dtype=Scalar(Binary), jagged=false, )"),
    (lambda p: p.Placeholder("a", dtype=bool, latex="\\alpha"),
     'Placeholder(name=a, ndim=0, dtype=Scalar(Binary), jagged=false, latex="\\\\alpha", )'),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=p.CategoryLabel("L")),
     "Placeholder(name=a, dict, dict_keys=CategoryLabel(L), dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=3),
     "Placeholder(name=a, dict, dict_keys=3, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=("x", "y")),
     'Placeholder(name=a, dict, dict_keys=Literal["x", "y"], dtype=Scalar(Float), jagged=false, )'),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=(p.CategoryLabel("L"), p.CategoryLabel("M"))),
     "Placeholder(name=a, dict, dict_keys=(CategoryLabel(L), CategoryLabel(M)), dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=p.Length("N")),
     "Placeholder(name=a, dict, dict_keys=N, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.PartialDict("a", dtype=float, dict_keys=int),
     "Placeholder(name=a, dict, dict_keys=integer, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.PartialDict("a", dtype=float, dict_keys=str),
     "Placeholder(name=a, dict, dict_keys=String, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.Graph("a"),
     "Placeholder(name=a, ndim=1, dtype=Tuple([Scalar(Natural), Scalar(Natural)]), jagged=false, )"),
    (lambda p: p.Placeholder("", dtype=DataType.NATURAL), "Placeholder(name=, ndim=0, dtype=Scalar(Natural), jagged=false, )"),
])
def test_placeholder_declarations(p, declare, text):
    ph = declare(p)
    assert repr(ph) == text
    assert repr(p.placeholders[ph.name]) == text


def test_a_shape_of_tuple_type_gives_one_axis_per_component(p):
    A = p.Float("A", ndim=2)
    B = p.Float("B", shape=Expression((A.len_at(0), A.len_at(1))))
    assert B.ndim == 2 and [body(e) for e in B.shape_spec] == ["(A.len_at(0), A.len_at(1))[0]",
                                                               "(A.len_at(0), A.len_at(1))[1]"]
    C = p.Float("C", ndim=2, shape=Expression((A.len_at(0), A.len_at(1))))
    assert C.ndim == 2
    with pytest.raises(tovelin.ModelingError) as e:
        p.Float("D", ndim=1, shape=Expression((A.len_at(0), A.len_at(1))))
    assert code_of(e) == "E-MD0000"


@pytest.mark.parametrize("declare, error, code, text", [
    (lambda p: p.Length("a", shape=[3]), tovelin.ModelingError, "E-MD0000",
     "Dimension mismatch: placeholder `a` is declared to be of dimension 0, but given inconsistent shape [3]"),
    (lambda p: p.Float("a", ndim=2, shape=[3]), tovelin.ModelingError, "E-MD0000", "dimension 2"),
    (lambda p: p.Length("a", dict_keys=3), ValueError, "E-MD0001",
     "Conflicting placeholder parameters for `a`.\n\nCannot specify both dict-related parameters (dict_keys) and "
     "array-related parameters (ndim)."),
    (lambda p: p.Float("a", jagged=True, partial_dict=False), ValueError, "E-MD0001",
     "dict-related parameters (partial_dict) and array-related parameters (jagged)"),
    (lambda p: p.Float("a", ndim=1, partial_dict=False), ValueError, "E-MD0001", "(partial_dict) and array-related "
     "parameters (ndim)"),
    (lambda p: p.Float("a", dict_keys=3, shape=[3], partial_dict=True), ValueError, "E-MD0001",
     "(dict_keys, partial_dict) and array-related parameters (shape)"),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=int), tovelin.TypeError, "E-TE0500",
     "Could not convert value from unbounded key of type Integer to bounded key"),
    (lambda p: p.TotalDict("a", dtype=float, dict_keys=str), tovelin.TypeError, "E-TE0500",
     "Could not convert value from undeterminate String to bounded key"),
    (lambda p: p.Placeholder("a", dtype=Problem("o").CategoryLabel("M")), tovelin.ModelingError, "E-MD0102",
     "Undefined category label `M`; available category labels: []"),
    (lambda p: p.Natural("a", less_than=p.Float("F")), tovelin.TypeError, "E-TE0004", None),
    (lambda p: p.Float("a", shape=[p.Float("F")]), tovelin.TypeError, "E-TE0004", None),
    # The shape is checked before the element type.
    (lambda p: p.Placeholder("a", dtype=Problem("o").CategoryLabel("M"), shape=[p.Float("G")]), tovelin.TypeError,
     "E-TE0004", None),
    (lambda p: p.Placeholder("a", dtype=[int, float]), TypeError, "E-TE0608",
     "`[<class 'int'>, <class 'float'>]` of type `list` is not a valid placeholder data type."),
    # A str is a string literal: read as the bound of the naturals below it, which the checker refuses.
    (lambda p: p.Placeholder("a", dtype="int"), tovelin.TypeError, "E-TE0004", None),
    (lambda p: (p.Float("a"), p.Float("a")), tovelin.ModelingError, "E-MD0101",
     "The name `a` is already used by a placeholder of type `float`.\n\nPossible fix: choose a different name."),
    (lambda p: (p.BinaryVar("a"), p.Float("a")), tovelin.ModelingError, "E-MD0101",
     "The name `a` is already used by a decision variable"),
])
def test_placeholder_refusals(p, declare, error, code, text):
    before = dict(p.placeholders)
    with pytest.raises(error) as e:
        declare(p)
    if code is not None:
        assert e.value.error_code == code
    if text is not None:
        assert text in str(e.value)
    assert set(p.placeholders) - set(before) <= {"F", "G"} or code == "E-MD0101"


@pytest.mark.parametrize("declare, error, message, argument", [
    (lambda p: p.Float("a", ndim=-1), OverflowError, None, "ndim"),
    (lambda p: p.Float("a", ndim="2"), TypeError, None, "ndim"),
    (lambda p: p.Float("a", ndim=65), OverflowError, "an array has at most 64 dimensions, but ndim is 65", "ndim"),
    (lambda p: p.Float("a", ndim=2**63), OverflowError, "but ndim is 9223372036854775808", "ndim"),
    (lambda p: p.Length("a", ndim=2**64 - 1), OverflowError, "at most 64 dimensions", "ndim"),
    (lambda p: p.Placeholder("a", dtype=int, ndim=100, shape=[1]), OverflowError, "at most 64", "ndim"),
    (lambda p: p.Float("a", ndim=2**64), OverflowError, None, "ndim"),
    (lambda p: p.Float("a", shape="ab"), TypeError, "Can't extract `str` to `Vec`", "shape"),
    (lambda p: p.Float("a", jagged=None), TypeError, None, "jagged"),
    (lambda p: p.Float(3), TypeError, None, "name"),
    (lambda p: p.Float("a", latex=1), TypeError, None, "latex"),
    (lambda p: p.Float("a", "b"), TypeError, None, None),
    (lambda p: p.Placeholder("a"), TypeError, "missing 1 required keyword-only argument: 'dtype'", None),
])
def test_placeholder_argument_errors(p, declare, error, message, argument):
    with pytest.raises(error) as e:
        declare(p)
    if message is not None:
        assert message in str(e.value)
    if argument is not None:
        assert f"while processing '{argument}'" in getattr(e.value, "__notes__", [])
    assert p.placeholders == {}


def test_sixty_four_dimensions_is_the_most(p):
    a = p.Float("a", ndim=64)
    assert a.ndim == 64 and len(a.shape) == 64
    assert p.namespace().type_of("a") is not None


def test_jagged_accepts_numpy_booleans(p):
    assert p.Float("a", ndim=2, jagged=np.bool_(True)).jagged


# ---- decision variables -------------------------------------------------------------------

@pytest.mark.parametrize("declare, text", [
    (lambda p: p.BinaryVar("x"), "DecisionVariable(name=x, kind=BINARY, shape=, lower_bound=0, upper_bound=1, )"),
    (lambda p: p.BinaryVar("x", shape=()), "DecisionVariable(name=x, kind=BINARY, shape=, lower_bound=0, upper_bound=1, )"),
    (lambda p: p.IntegerVar("x", shape=10, lower_bound=0, upper_bound=5),
     "DecisionVariable(name=x, kind=INTEGER, shape=10, lower_bound=0, upper_bound=5, )"),
    (lambda p: p.IntegerVar("x", shape=(10,), lower_bound=0, upper_bound=5),
     "DecisionVariable(name=x, kind=INTEGER, shape=10, lower_bound=0, upper_bound=5, )"),
    (lambda p: p.ContinuousVar("x", lower_bound=-np.inf, upper_bound=float("inf")),
     "DecisionVariable(name=x, kind=CONTINUOUS, shape=, lower_bound=-inf, upper_bound=inf, )"),
    (lambda p: p.DecisionVar("x", kind=DecisionVarKind.BINARY, lower_bound=0, upper_bound=5),
     "DecisionVariable(name=x, kind=BINARY, shape=, lower_bound=0, upper_bound=5, )"),
    (lambda p: p.SemiContinuousVar("x", shape=(2, 2), lower_bound=p.Float("B", ndim=2), upper_bound=9),
     "DecisionVariable(name=x, kind=SEMI_CONTINUOUS, shape=2, 2, lower_bound=B, upper_bound=9, )"),
    (lambda p: p.SemiIntegerVar("x", shape=(2, 3), lower_bound=lambda i, j: i + j, upper_bound=9,
                                description="d", latex="X"),
     "DecisionVariable(name=x, kind=SEMI_INTEGER, shape=2, 3, lower_bound=lambda (i, j): i + j, upper_bound=9, "
     "latex=X, description=d, )"),
    (lambda p: p.ContinuousVar("x", shape=p.Float("A", ndim=2).shape, lower_bound=0, upper_bound=1),
     "DecisionVariable(name=x, kind=CONTINUOUS, shape=A.len_at(0), A.len_at(1), lower_bound=0, upper_bound=1, )"),
])
def test_decision_variable_declarations(p, declare, text):
    x = declare(p)
    assert repr(x) == text
    assert repr(p.decision_vars["x"]) == text


def test_dictionary_variables(p):
    L = p.CategoryLabel("L")
    D = p.TotalDict("D", dtype=float, dict_keys=L)
    x = p.ContinuousVar("x", dict_keys=L, lower_bound=D, upper_bound=lambda l: 5)
    assert x.ndim is None and x.shape is None
    assert "keys=L: CategoryLabel(L)" in repr(x)
    N = p.Length("N")
    y = p.BinaryVar("y", dict_keys=(N, L))
    assert "keys=" in repr(y)
    with pytest.raises(tovelin.TypeError) as e:
        p.ContinuousVar("z", dict_keys=L, lower_bound=p.PartialDict("P", dtype=float, dict_keys=L), upper_bound=1)
    assert e.value.error_code == "E-TE0004" and "A total dictionary placeholder matching keys: " in str(e.value)


# dict_keys -> the keys as the declaration shows them, or the stream reading's type error
DECISION_VARIABLE_KEYS = [
    (lambda p: (p.Length("N"), p.CategoryLabel("L")), "(N, CategoryLabel(L))"),
    (lambda p: (3, ["a", "b"]), '(3, Literal["a", "b"])'),
    (lambda p: p.Length("N"), "N"),
    (lambda p: ["a", "b"], 'Literal["a", "b"]'),
    (lambda p: tovelin.range(p.Length("N")), "range(N): natural"),
    (lambda p: tovelin.product(tovelin.range(p.Length("N")), p.CategoryLabel("L")),
     "stream((range(N), L)): (natural, CategoryLabel(L))"),
    (lambda p: tovelin.stream(p.Placeholder("S", dtype=(int, int), ndim=1)), "stream(S): (integer, integer)"),
    # A tuple with a component that is no key type is read as a whole, as a stream of keys.
    (lambda p: (p.Length("N"), tovelin.stream(p.Placeholder("S", dtype=(int, int), ndim=1))),
     "Could not match actual type `Tuple[natural, Stream[Tuple[int, int]]]` with expected `Stream`"),
    (lambda p: p.Float("F"), "Could not match actual type `float` with expected `Stream` on an expression `F`"),
]


@pytest.mark.parametrize("keys, text", DECISION_VARIABLE_KEYS)
def test_decision_variable_keys(p, keys, text):
    try:
        x = p.BinaryVar("x", dict_keys=keys(p))
    except tovelin.TypeError as e:
        assert e.error_code == "E-TE0004"
        assert text in str(e)
        assert "x" not in p.decision_vars
    else:
        assert repr(x) == f"DecisionVariable(name=x, kind=BINARY, keys={text}, lower_bound=0, upper_bound=1, )"


# A tuple of key expressions keys a dictionary placeholder as it keys a decision
# variable: one key component each when every component reads as one, else the
# whole tuple is read as a stream of keys, whose error is the one reported.
@pytest.mark.parametrize("declarator", ["TotalDict", "PartialDict"])
@pytest.mark.parametrize("keys, text", [
    (lambda p: (p.Length("N"), p.Length("M")), "dict_keys=(N, M)"),
    (lambda p: (lambda n: (n, n))(p.Length("N")), "dict_keys=(N, N)"),
    (lambda p: (p.Length("N"), p.CategoryLabel("L")), "dict_keys=(N, CategoryLabel(L))"),
    (lambda p: (p.Length("N"), ["a", "b"]), 'dict_keys=(N, Literal["a", "b"])'),
    (lambda p: (p.Length("N"), tovelin.stream(p.Placeholder("S", dtype=(int, int), ndim=1))),
     "Could not match actual type `Tuple[natural, Stream[Tuple[int, int]]]` with expected `Stream`"),
    (lambda p: (p.Length("N"), p.Float("F")),
     "Could not match actual type `Tuple[natural, float]` with expected `Stream`"),
])
def test_placeholder_keys_from_a_tuple_of_expressions(p, declarator, keys, text):
    if not text.startswith("dict_keys="):
        with pytest.raises(tovelin.TypeError) as e:
            getattr(p, declarator)("a", dtype=float, dict_keys=keys(p))
        assert e.value.error_code == "E-TE0004" and text in str(e.value)
        assert "a" not in p.placeholders
        return
    a = getattr(p, declarator)("a", dtype=float, dict_keys=keys(p))
    assert f"dict, {text}, dtype=Scalar(Float)" in repr(a)
    assert repr(p.placeholders["a"]) == repr(a)


def test_tuple_keyed_placeholders_take_their_data():
    p = Problem("p")
    n, labels = p.Length("N"), p.CategoryLabel("L")
    cost = p.TotalDict("cost", dtype=float, dict_keys=(n, labels))
    x = p.BinaryVar("x", dict_keys=(n, labels))
    p += p.Constraint("c", lambda i, l: cost[i, l] * x[i, l] <= 1, domain=tovelin.product(tovelin.range(n), labels))
    data = {"N": 2, "L": ["a", "b"], "cost": {(0, "a"): 1.0, (0, "b"): 2.0, (1, "a"): 3.0, (1, "b"): 4.0}}
    assert len(p.eval(data).constraints) == 4
    del data["cost"][(1, "b")]
    with pytest.raises(ValueError) as e:
        p.eval(data)
    assert 'cost[1, "b"]' in str(e.value)


@pytest.mark.parametrize("declare, error, code, text", [
    (lambda p: p.BinaryVar("x", shape=(), dict_keys=p.CategoryLabel("L")), ValueError, "E-MD0002",
     "Conflicting decision variable parameters for `x`.\n\nCannot specify both `dict_keys` and `shape`."),
    (lambda p: p.ContinuousVar("x", lower_bound=float("inf"), upper_bound=1), ValueError, "E-MD0009",
     "The lower bound of decision variable `x` is `+inf`, which is not a valid lower bound."),
    (lambda p: p.ContinuousVar("x", lower_bound=0, upper_bound=-np.inf), ValueError, "E-MD0009",
     "The upper bound of decision variable `x` is `-inf`"),
    # A NaN never becomes an expression at all.
    (lambda p: p.ContinuousVar("x", lower_bound=float("nan"), upper_bound=float("nan")), tovelin.TypeError,
     "E-TE0500", "Could not convert value from the float `nan` to a number a model can hold"),
    (lambda p: p.ContinuousVar("x", shape=(2, 2), lower_bound=lambda i: i, upper_bound=1), tovelin.TypeError,
     "E-TE0004", "A function/closure taking 2 arguments and returning a scalar, not including decision variables"),
    (lambda p: p.ContinuousVar("x", shape=3, lower_bound=[[1]], upper_bound=1), tovelin.TypeError, "E-TE0004",
     "A scalar value or array of dimension 1 containing no decision variables"),
    (lambda p: p.ContinuousVar("x", lower_bound=p.BinaryVar("y"), upper_bound=1), tovelin.TypeError, "E-TE0004",
     "A scalar value or array of dimension 0 containing no decision variables"),
    (lambda p: p.ContinuousVar("x", shape=[p.Float("F")], lower_bound=0, upper_bound=1), tovelin.TypeError,
     "E-TE0004", "a tensor shape"),
    (lambda p: (p.Float("x"), p.BinaryVar("x")), tovelin.ModelingError, "E-MD0101",
     "The name `x` is already used by a placeholder of type `float`."),
    (lambda p: (p.BinaryVar("x"), p.BinaryVar("x")), tovelin.ModelingError, "E-MD0101",
     "already used by a decision variable of type"),
])
def test_decision_variable_refusals(p, declare, error, code, text):
    with pytest.raises(error) as e:
        declare(p)
    assert e.value.error_code == code
    assert text in str(e.value)


# A bound function takes one parameter per axis (one for a vector); the bodies
# here are well typed for any parameter count, so only the count can refuse them.
@pytest.mark.parametrize("shape, bound, axes", [
    ((2, 2), lambda i: 1.0, None),
    ((2, 2), lambda i, j: i + j, 2),
    ((2, 2), lambda i, j, k: 1.0, None),
    ((2, 2, 2), lambda i, j: 1.0, None),
    ((2, 2, 2), lambda i, j, k: i * j * k, 3),
    (3, lambda i: i, 1),
    (3, lambda i, j: 1.0, None),
])
def test_bound_functions_take_one_parameter_per_axis(p, shape, bound, axes):
    ndim = len(shape) if isinstance(shape, tuple) else 1
    if axes is not None:
        x = p.ContinuousVar("x", shape=shape, lower_bound=bound, upper_bound=10)
        assert x.ndim == axes == ndim
        return
    with pytest.raises(tovelin.TypeError) as e:
        p.ContinuousVar("x", shape=shape, lower_bound=bound, upper_bound=10)
    assert e.value.error_code == "E-TE0004"
    assert (f"A function/closure taking {ndim} arguments and returning a scalar, not including decision variables"
            in str(e.value))
    assert "x" not in p.decision_vars


def test_decision_variable_argument_errors(p):
    with pytest.raises(TypeError) as e:
        p.ContinuousVar("x", dict_keys=object(), lower_bound=0, upper_bound=1)
    assert str(e.value) == "failed to extract field PyTotalDictKeySpec.0"
    assert e.value.__cause__ is not None and "while processing 'dict_keys'" in e.value.__notes__
    with pytest.raises(TypeError) as e:
        p.DecisionVar("x", kind=1, lower_bound=0, upper_bound=1)
    assert "while processing 'kind'" in e.value.__notes__
    with pytest.raises(TypeError, match="missing 2 required keyword-only arguments"):
        p.IntegerVar("x")
    assert p.decision_vars == {}


# ---- named expressions and labels ---------------------------------------------------------

def test_named_expressions(p):
    x = p.BinaryVar("x", shape=3)
    e = p.NamedExpr("e", x.sum(), save_in_vesk=True, description="total", latex="E")
    assert repr(e) == 'NamedExpr(name=e, definition=sum(x), latex="E", description="total", save_in_vesk=true)'
    with pytest.raises(TypeError) as err:
        p.NamedExpr("t", (1, 2), save_in_vesk=True)
    assert err.value.error_code == "E-MD0008"
    assert "The named expression `t` has type `Tuple[binary, natural]`" in str(err.value)
    assert repr(p.NamedExpr("t", (1, 2))) == "NamedExpr(name=t, definition=(1, 2))"
    with pytest.raises(TypeError):
        p.NamedExpr("u", 1, save_in_vesk=None)
    with pytest.raises(TypeError, match="positional-only"):
        p.NamedExpr(name="u", definition=1)
    with pytest.raises(tovelin.ModelingError) as err:
        p.NamedExpr("x", 1)
    assert err.value.error_code == "E-MD0101" and "used by a decision variable" in str(err.value)
    with pytest.raises(tovelin.TypeError) as err:
        p.NamedExpr("u", Problem("o").Float("F"))
    assert err.value.error_code == "E-TE0005"


def test_dependent_var_warns_once_per_call(p):
    with pytest.warns(DeprecationWarning, match="DependentVar is deprecated, use NamedExpr instead") as record:
        d = p.DependentVar("d", 1)
    assert len(record) == 1 and repr(d) == "NamedExpr(name=d, definition=1)"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            p.DependentVar("d2", 1)
    assert "d2" not in p.named_exprs


def test_category_labels(p):
    L = p.CategoryLabel("L", latex="\\mathcal{L}", description="labels")
    assert L.name() == "L" and L.custom_latex() == "\\mathcal{L}" and L.description() == "labels"
    assert list(p.category_labels) == ["L"]
    with pytest.raises(tovelin.ModelingError) as e:
        p.CategoryLabel("L")
    assert e.value.error_code == "E-MD0101" and "already used by a category label.\n" in str(e.value)
    p.Float("F")
    with pytest.raises(tovelin.ModelingError) as e:
        p.CategoryLabel("F")
    assert "already used by a placeholder of type `float`" in str(e.value)


@pytest.mark.parametrize("definition, storable", [
    (lambda p: p.decision_vars["x"].sum(), True),
    (lambda p: p.decision_vars["x"] * 2, True),
    (lambda p: p.placeholders["D"], True),
    (lambda p: p.placeholders["P"], False),
    (lambda p: p.placeholders["J"], False),
    (lambda p: p.decision_vars["x"].sum() <= 1, False),
    (lambda p: (1, 2), False),
])
def test_what_an_instance_can_store(definition, storable):
    p = Problem("p")
    L = p.CategoryLabel("L")
    p.BinaryVar("x", shape=3)
    p.TotalDict("D", dtype=float, dict_keys=L)
    p.PartialDict("P", dtype=float, dict_keys=L)
    p.Float("J", ndim=2, jagged=True)
    if storable:
        assert p.NamedExpr("e", definition(p), save_in_vesk=True).save_in_vesk
    else:
        with pytest.raises(TypeError) as e:
            p.NamedExpr("e", definition(p), save_in_vesk=True)
        assert e.value.error_code == "E-MD0008"
        assert "Traceback" not in str(e.value)
        assert p.NamedExpr("e", definition(p)).save_in_vesk is False


def test_unusual_but_valid_argument_values(p):
    assert repr(p.Float("a", shape=np.int64(4))) == \
        "Placeholder(name=a, ndim=1, shape=[4], dtype=Scalar(Float), jagged=false, )"
    assert "dict_keys=Literal[\"x\", \"y\"]" in repr(p.TotalDict("d", dtype=int, dict_keys=["x", "y"]))
    nested = int
    for _ in range(100_000):
        nested = (nested,)
    with pytest.raises(RecursionError):
        p.Placeholder("deep", dtype=nested)
    assert "deep" not in p.placeholders
