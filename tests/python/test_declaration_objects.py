"""Declaration objects (decision variables, placeholders, named expressions, category
labels) and their enumerations, built through the test probes until the problem's
declarators exist."""
import collections.abc
import inspect
import re

import pytest

import tovelin
from tovelin import DataType, DecisionVarKind, Expression


@pytest.fixture
def decl(probes):
    return probes


def test_enumerations_have_one_object_per_member(decl):
    assert [int(m) for m in (DataType.INTEGER, DataType.FLOAT, DataType.BINARY, DataType.NATURAL)] == [0, 1, 2, 3]
    assert repr(DecisionVarKind.SEMI_INTEGER) == "DecisionVarKind.SEMI_INTEGER"
    assert int(DecisionVarKind.SEMI_CONTINUOUS) == 4
    assert DataType.INTEGER == DataType.INTEGER and DataType.INTEGER != DataType.FLOAT
    assert (DataType.BINARY == 2) is False and (DecisionVarKind.BINARY == 0) is False
    assert (DataType.INTEGER == DecisionVarKind.BINARY) is False
    with pytest.raises(TypeError):
        DataType.INTEGER < DataType.FLOAT  # noqa: B015
    with pytest.raises(TypeError, match="unhashable"):
        {DataType.FLOAT}
    with pytest.raises(TypeError):
        DataType()
    assert decl.decision_var("x", 1).kind is DecisionVarKind.INTEGER
    assert decl.placeholder("W", 1, 1).dtype is DataType.FLOAT


# ---- decision variables ------------------------------------------------------------------

def test_decision_variable_attributes_and_text(decl):
    x = decl.decision_var("x", 2, shape=(2, 3), lower=-1, upper=1, description="the x", latex="X")
    assert (x.name, x.ndim, x.description, x.custom_latex) == ("x", 2, "the x", "X")
    assert [repr(e) for e in x.shape] == ["Expression(2)", "Expression(3)"]
    assert repr(x.lower_bound) == "Expression(-1)" and isinstance(x.upper_bound, Expression)
    assert repr(x) == "DecisionVariable(name=x, kind=CONTINUOUS, shape=2, 3, lower_bound=-1, upper_bound=1, " \
                      "latex=X, description=the x, )"
    z = decl.decision_var("z", 2, lower=-1, upper=1)
    assert (z.ndim, z.shape, z.description, z.custom_latex) == (0, (), None, None)
    assert repr(z) == "DecisionVariable(name=z, kind=CONTINUOUS, shape=, lower_bound=-1, upper_bound=1, )"
    with pytest.raises(TypeError):
        tovelin.DecisionVar()


def body(f):
    return re.fullmatch(r"Expression\((.*)\)", repr(f)).group(1)


def test_declarations_build_the_same_nodes_as_expressions(decl):
    x = decl.decision_var("x", 2, shape=(3,))
    W = decl.placeholder("W", 1, 1)
    y = decl.named_expr("y", Expression(2) * 3)
    c = decl.category_label("colors")
    cases = [
        (x + 1, "x + 1"), (1 - x, "1 - x"), (x ** 2, "x ** 2"), (pow(x, 2, 3), "x ** 2 % 3"), (-x, "- x"),
        (x[0], "x[0]"), (x.sum(), "sum(x)"), (x.sum(0), "x.sum(0)"), (x.max(W), "max(x, W)"), (x <= 3, "x <= 3"),
        (3 >= x, "x <= 3"), (x.abs(), "x.abs()"), (x.map(lambda i: i), "x.map(lambda i: i)"), (x.keys(), "x.keys()"),
        (W & 1, "W && 1"), (W.diff(x), "diff(W, x)"), (W.bnot(), "! W"), (W.len_at(0, latex="n"), "W.len_at(0)"),
        (y + 1, "y + 1"), (3 + y, "3 + y"), (y.max(), "max(y)"), (y[1, 2], "y[1, 2]"), (y.diff(1), "diff(y, 1)"),
        (c & 1, "colors && 1"), (c == "a", 'colors == "a"'), (c.count(), "colors.count()"),
        (c.filter(func=lambda l: l == "a"), 'colors.filter(lambda l: l == "a")'), (c.bnot(), "! colors"),
        (tovelin.count(c), "colors.count()"), (tovelin.sum(x), "sum(x)"), (Expression(c), "colors"),
        (Expression(y), "y"), (Expression((x, W)), "(x, W)"),
    ]
    for built, text in cases:
        assert body(built) == text


@pytest.mark.parametrize("build", [lambda d: d & 1, lambda d: d.bnot(), lambda d: d // 2, lambda d: d.with_latex("a"),
                                   lambda d: d.stream()])
def test_decision_variables_lack_the_logical_operators(decl, build):
    with pytest.raises((TypeError, AttributeError)):
        build(decl.decision_var("x", 0))


def test_a_logical_operator_with_an_expression_reaches_the_expressions_reflected_slot(decl):
    x = decl.decision_var("x", 0)
    assert body(x & Expression(1)) == "x && 1"


@pytest.mark.parametrize("build", [lambda c: c + 1, lambda c: -c, lambda c: c.sum(), lambda c: c[0], lambda c: c.abs(),
                                   lambda c: c.rows()])
def test_category_labels_lack_arithmetic_and_subscripts(decl, build):
    with pytest.raises((TypeError, AttributeError)):
        build(decl.category_label("colors"))


def self_span_line(probes, expr):
    return int(re.search(r"FVar \{ name: \"\w+\", ext: LaTeXMetadata \{[^}]*\} \}, src_span: Real\(RealSrcSpan "
                         r"\{ filename: \"[^\"]*\", start: SrcLoc \{ line: (\d+)", probes.debug(expr)).group(1))


def test_self_stands_at_its_declaration_an_argument_at_the_call(decl):
    declared_at = inspect.currentframe().f_lineno + 1
    x = decl.decision_var("x", 0)
    used_at = inspect.currentframe().f_lineno + 1
    as_self, as_argument = x.abs(), tovelin.abs(x)
    assert self_span_line(decl, as_self) == declared_at
    assert self_span_line(decl, as_argument) == used_at
    assert tovelin.is_same(as_self, as_argument)


@pytest.mark.parametrize("make,name", [
    (lambda p: p.decision_var("x", 0), "DecisionVar"),
    (lambda p: p.placeholder("W", 0, 1), "Placeholder"),
    (lambda p: p.named_expr("y", 1), "NamedExpr"),
    (lambda p: p.category_label("colors"), "CategoryLabel"),
])
def test_declarations_have_no_truth_value(decl, plain_terminal, make, name):
    with pytest.raises(TypeError) as info:
        bool(make(decl))
    assert info.value.error_code == "E-TE0611"
    assert str(info.value).startswith(f"error[E-TE0611] A `{name}` has no truth value")


@pytest.mark.parametrize("make", [lambda p: p.decision_var("x", 0), lambda p: p.placeholder("W", 0, 1),
                                  lambda p: p.named_expr("y", 1)])
def test_declarations_cannot_be_iterated(decl, make):
    with pytest.raises(SyntaxError) as info:
        list(make(decl))
    assert info.value.error_code == "E-SE0000"


@pytest.mark.parametrize("iterate", [list, lambda c: [i for i in c], lambda c: sum(1 for _ in c),
                                     lambda c: next(iter(c))])
def test_iterating_a_category_label_raises_its_error(decl, plain_terminal, iterate):
    with pytest.raises(StopIteration) as info:
        iterate(decl.category_label("colors"))
    assert info.value.error_code == "E-SE0011"
    assert str(info.value).startswith("error[E-SE0011] The category label `colors` supports comprehension syntax "
                                      "only inside the decorator API.")


def test_category_label_methods(decl):
    c = decl.category_label("colors", description="the colors", latex="C")
    assert (c.name(), c.description(), c.custom_latex()) == ("colors", "the colors", "C")
    assert repr(c) == 'CategoryLabel(name="colors")'
    assert callable(c.name) and not isinstance(c.name, str)
    assert isinstance(c.count(), Expression)
    assert str(inspect.signature(tovelin.CategoryLabel.filter)) == "(self, /, func)"
    with pytest.raises(TypeError) as info:
        tovelin.count(decl.placeholder("W", 0, 1))
    assert info.value.__notes__ == ["while processing 'category_label'"]


# ---- placeholders --------------------------------------------------------------------------

def test_placeholder_attributes(decl):
    W = decl.placeholder("W", 2, 1)
    assert (W.name, W.ndim, W.shape_spec, W.jagged, W.description, W.custom_latex) == ("W", 2, None, False, None,
                                                                                        None)
    assert tovelin.is_same(W.shape[0], W.len_at(0)) and tovelin.is_same(W.shape[1], W.len_at(1))
    J = decl.placeholder("J", 3, 0, jagged=True)
    assert J.jagged and [type(e).__name__ for e in J.shape] == ["Expression", "NoneType", "NoneType"]
    S = decl.placeholder("S", 2, (3, 3), shape=(4, None), description="d")
    assert [repr(e) for e in S.shape] == ["Expression(4)", "None"] and S.shape_spec[1] is None
    assert S.shape is not S.shape and S.dtype == (DataType.NATURAL, DataType.NATURAL)
    assert decl.placeholder("s", 0, 1).shape == ()


def test_placeholder_element_types_as_python_objects(decl):
    assert repr(decl.placeholder("R", 0, ("less_than", 5)).dtype) == "Expression(5)"
    label = decl.placeholder("L", 1, ("label", "colors")).dtype
    assert repr(label) == 'CategoryLabel(name="colors")' and label.description() is None


PLACEHOLDER_TEXTS = [
    (lambda p: p.placeholder("W", 1, 1), "Placeholder(name=W, ndim=1, dtype=Scalar(Float), jagged=false, )"),
    (lambda p: p.placeholder("S", 2, 0, shape=(4, None), description="never shown"),
     "Placeholder(name=S, ndim=2, shape=[4, :], dtype=Scalar(Integer), jagged=false, )"),
    (lambda p: p.placeholder("J", 2, 2, jagged=True, latex="\\alpha"),
     'Placeholder(name=J, ndim=2, dtype=Scalar(Binary), jagged=true, latex="\\\\alpha", )'),
    (lambda p: p.placeholder("G", 1, (3, 3)),
     "Placeholder(name=G, ndim=1, dtype=Tuple([Scalar(Natural), Scalar(Natural)]), jagged=false, )"),
    (lambda p: p.placeholder("R", 0, ("less_than", 5)),
     "Placeholder(name=R, ndim=0, dtype=RangeNat(StaticNaturalExpression(5)), jagged=false, )"),
    (lambda p: p.placeholder("L", 0, ("label", "colors")),
     "Placeholder(name=L, ndim=0, dtype=CategoryLabel(colors), jagged=false, )"),
]


@pytest.mark.parametrize("make,text", PLACEHOLDER_TEXTS)
def test_placeholder_texts(decl, make, text):
    assert repr(make(decl)) == text


def test_scalar_natural_placeholders_stand_for_their_set(decl):
    for dtype, natural in [(3, True), (("less_than", 5), True), (0, False)]:
        expr = decl.placeholder("N", 0, dtype) + 1
        assert ("kind: Natural" in decl.debug(expr)) is natural
    assert "kind: Natural" not in decl.debug(decl.placeholder("N", 1, 3) + 1)


def test_placeholder_len_at_arguments(decl):
    W = decl.placeholder("W", 1, 1)
    assert W.len_at(0, latex="n").custom_latex == "n"
    with pytest.raises(OverflowError) as info:
        W.len_at(-1)
    assert info.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError):
        W.len_at(1.0)
    assert isinstance(W.len_at(5), Expression)


# ---- named expressions ---------------------------------------------------------------------

def test_named_expression_attributes_and_text(decl):
    y = decl.named_expr("y", Expression(2) * 3, description="six", latex="y", save_in_vesk=True)
    assert (y.name, y.description, y.custom_latex, y.save_in_vesk) == ("y", "six", "y", True)
    assert repr(y.definition) == "Expression(2 * 3)" and y.definition is not y.definition
    assert repr(y) == 'NamedExpr(name=y, definition=2 * 3, latex="y", description="six", save_in_vesk=true)'
    plain = decl.named_expr("z", 1)
    assert repr(plain) == "NamedExpr(name=z, definition=1)"
    assert (plain.description, plain.custom_latex, plain.save_in_vesk) == (None, None, False)
    assert "custom_latex: None" in decl.debug(y + 1)
    assert tovelin.DependentVar is tovelin.NamedExpr


# ---- the module's surface ------------------------------------------------------------------

def test_classes_join_the_module_and_core(decl):
    native = tovelin._tovelin
    names = native.__all__
    order = ["Type", "is_same", "bnot", "DataType", "Expression", "Placeholder", "CategoryLabel", "DecisionVar",
             "DecisionVarKind", "NamedExpr", "DependentVar", "generation", "core"]
    assert [n for n in names if n in order] == order
    core = native.core
    assert core.__all__[:10] == ["DataType", "DecisionVarKind", "ConstraintSense", "ProblemSense", "Expression",
                                 "Placeholder", "CategoryLabel", "DecisionVar", "NamedExpr", "Constraint"]
    assert core.Placeholder is tovelin.Placeholder
    for cls in [tovelin.Placeholder, tovelin.DecisionVar, tovelin.NamedExpr, tovelin.CategoryLabel, DataType]:
        assert cls.__module__ == "tovelin"


def test_type_hint_aliases(decl):
    core = tovelin._tovelin.core
    like = core.ExpressionLike
    for value in [Expression(1), 1, 1.5, [1], (1,), {1: 2}, lambda i: i, decl.placeholder("W", 0, 1),
                  decl.category_label("c")]:
        assert isinstance(value, like)
    assert not isinstance("a", like)
    assert core.ExpressionFunction is collections.abc.Callable


# ---- structural comparison of declarations -------------------------------------------------

def test_is_same_compares_declarations(decl):
    a = decl.placeholder("W", 1, 1, description="a", latex="A")
    assert tovelin.is_same(a, decl.placeholder("W", 1, 1))
    assert not tovelin.is_same(a, decl.placeholder("W", 2, 1))
    assert not tovelin.is_same(a, decl.placeholder("W", 1, 0))
    assert tovelin.is_same([a], [decl.placeholder("W", 2, 1)])
    x = decl.decision_var("x", 2, shape=(3,), lower=0, upper=1, description="d")
    assert tovelin.is_same(x, decl.decision_var("x", 2, shape=(3,), lower=0, upper=1))
    assert not tovelin.is_same(x, decl.decision_var("x", 2, shape=(3,), lower=0, upper=2))
    assert not tovelin.is_same(x, decl.decision_var("x", 1, shape=(3,), lower=0, upper=1))
    assert tovelin.is_same(decl.named_expr("y", 1), decl.named_expr("y", 2))
    assert tovelin.is_same(decl.category_label("c"), decl.category_label("c", description="x"))


def test_a_refused_declaration_raises_its_model_error(decl, plain_terminal):
    with pytest.raises(ValueError) as info:
        decl.decision_var("x", 2, lower=float("inf"), upper=1)
    exc = info.value
    assert type(exc) is ValueError and exc.error_code == "E-MD0009"
    assert str(exc).startswith("Traceback (most recent last):\n\n\nerror[E-MD0009] ")
    with pytest.raises(tovelin.TypeError) as info:
        decl.named_expr("y", Expression(1) + "a")
    assert info.value.error_code == "E-TE0015"
    assert "    while inferring the type of expression `1 + \"a\"`," in str(info.value)


# ---- the text of the typed expression an object holds

def _named_definitions():
    p = tovelin.Problem("p")
    N = p.Length("N")
    x = p.BinaryVar("x", shape=(N,))
    c = p.Float("c", shape=(N,))
    return p, N, x, c


@pytest.mark.parametrize("define, text", [
    (lambda p, N, x, c: p.NamedExpr("a", x[0] + 1), "x[0] + 1"),
    (lambda p, N, x, c: p.NamedExpr("b", tovelin.sum(N, lambda i: c[i] * x[i])),
     "sum(stream(N).map(lambda (i: natural): c[i] * x[i]))"),
    # every text starts from a fresh printing context: the inner binder gets a name of its own
    (lambda p, N, x, c: p.NamedExpr("d", tovelin.sum(N, lambda i: tovelin.sum(N, lambda j: x[i] * x[j]))),
     "sum(stream(N).map(lambda (i: natural): sum(stream(N).map(lambda (j: natural): x[i] * x[j]))))"),
    (lambda p, N, x, c: p.NamedExpr("e", x[0] <= 1), "x[0] <= 1"),
    # objects that hold no typed expression
    (lambda p, N, x, c: x, None),
    (lambda p, N, x, c: N, None),
    (lambda p, N, x, c: p.CategoryLabel("L"), None),
    (lambda p, N, x, c: tovelin.Expression(1), None),
    (lambda p, N, x, c: 3, None),
])
def test_typed_expression_object_text(probes, define, text):
    obj = define(*_named_definitions())
    assert probes.typed_expression_text(obj) == text
    assert probes.typed_expression_text(obj) == text  # the same text on every call
