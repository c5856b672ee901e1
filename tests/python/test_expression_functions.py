"""Module functions and methods of expressions: nodes, argument errors and signatures."""
import inspect
import linecache
import re
import warnings

import pytest

import tovelin
from tovelin import Expression

MATH = ["abs", "sqrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh",
        "atanh", "exp", "ln", "log10", "log2", "ceil", "floor"]


def body(f):
    text = repr(Expression(f))
    return re.fullmatch(r"Expression\(lambda \(x, y\): (.*)\)", text).group(1)


@pytest.mark.parametrize("name", MATH)
def test_each_math_function_is_a_method_and_a_module_function_building_one_node(name):
    x = Expression(lambda v: v)
    method = getattr(x, name)()
    function = getattr(tovelin, name)(x)
    keyword = getattr(tovelin, name)(expr=x)
    assert tovelin.is_same(method, function) and tovelin.is_same(function, keyword)
    assert not tovelin.is_same(method, x)
    with pytest.raises(TypeError):
        getattr(x, name)(1)
    with pytest.raises(TypeError):
        getattr(tovelin, name)()


@pytest.mark.parametrize("name", MATH)
def test_math_documentation_starts_with_the_signature(name):
    function, method = getattr(tovelin, name), getattr(Expression, name)
    assert function.__text_signature__ == "(expr)"
    assert method.__text_signature__ == "($self)"
    assert function.__doc__ == method.__doc__
    if name == "floor":
        assert function.__doc__ is None
    elif name == "exp":
        assert function.__doc__.startswith("Returns an expression representing the application of the exponential")
    elif name != "ceil":
        assert function.__doc__.startswith("Returns an expression representing the ")
        assert function.__doc__.endswith("is currently unsupported.")


BUILT = [
    (lambda x, y: tovelin.exp(tovelin.ln(x)), "exp(ln(x))"),
    (lambda x, y: tovelin.abs([x, y]), "[x, y].abs()"),
    (lambda x, y: tovelin.max(x), "max(x)"),
    (lambda x, y: tovelin.max(x, axis=None), "max(x)"),
    (lambda x, y: tovelin.max(x, axis=0), "x.max(0)"),
    (lambda x, y: tovelin.max(x, axis=(0, 1)), "x.max(0, 1)"),
    (lambda x, y: tovelin.max(x, axis=[]), "x.max()"),
    (lambda x, y: tovelin.min(x, y), "min(x, y)"),
    (lambda x, y: tovelin.min(y, x), "min(y, x)"),
    (lambda x, y: tovelin.max(3, x), "max(3, x)"),
    (lambda x, y: tovelin.max([1, 2, 3]), "max([1, 2, 3])"),
    (lambda x, y: x.max(y), "max(x, y)"),
    (lambda x, y: x.min(axis=True), "x.min(1)"),
    (lambda x, y: x.sum(), "sum(x)"),
    (lambda x, y: x.sum(None), "sum(x)"),
    (lambda x, y: x.sum(0), "x.sum(0)"),
    (lambda x, y: x.sum((0, 1)), "x.sum(0, 1)"),
    (lambda x, y: x.sum([]), "x.sum()"),
    (lambda x, y: tovelin.sum(5), "sum(5)"),
    (lambda x, y: tovelin.sum(x, lambda i: i * y), "sum(stream(x).map(lambda i: i * y))"),
    (lambda x, y: tovelin.sum(x, lambda i: i, 7), "sum(stream(x).map(lambda i: i))"),
    (lambda x, y: tovelin.sum(x, lambda i: i, axis=0), "sum(stream(x).map(lambda i: i))"),
    (lambda x, y: tovelin.prod(operand=x, axis=1), "x.prod(1)"),
    (lambda x, y: tovelin.map(lambda i: i, x), "x.map(lambda i: i)"),
    (lambda x, y: x.flat_map(lambda i: i), "x.flat_map(lambda i: i)"),
    (lambda x, y: tovelin.filter(lambda i: i, x), "x.filter(lambda i: i)"),
    (lambda x, y: x.filter(predicate=lambda i: i), "x.filter(lambda i: i)"),
    (lambda x, y: tovelin.roll(x, 1), "x.roll(1)"),
    (lambda x, y: x.roll(2, axis=0), "x.roll(2, axis=0)"),
    (lambda x, y: x.roll(2, axis=None), "x.roll(2)"),
    (lambda x, y: (x.rows(), tovelin.indices(x), x.enumerate(), tovelin.ndenumerate(x), x.unique()),
     "(x.rows(), x.indices(), x.enumerate(), x.ndenumerate(), unique(x))"),
    (lambda x, y: (x.keys(), tovelin.values(x), x.items(), tovelin.stream(x)),
     "(x.keys(), x.values(), x.items(), stream(x))"),
    (lambda x, y: tovelin.range(x), "range(x)"),
    (lambda x, y: tovelin.range(1, x), "range(1, x)"),
    (lambda x, y: tovelin.range(1, x, 2), "range(1, x, 2)"),
    (lambda x, y: tovelin.product(x, y), "stream((x, y))"),
    (lambda x, y: tovelin.product(), "stream(())"),
    (lambda x, y: tovelin.product(x), "stream((x, ))"),
    (lambda x, y: tovelin.genarray(lambda i, j: i + j, (2, x)), "genarray(lambda (i, j): i + j, (2, x))"),
    (lambda x, y: tovelin.gendict(lambda k: k, x), "gendict(lambda k: k, (x))"),
    (lambda x, y: (x.shape(), x.len_at(1)), "(x.shape(), x.len_at(1))"),
    (lambda x, y: (x(1), x(1, y), x()), "(x(1), x(1)(y), x)"),
]


@pytest.mark.parametrize("build,text", BUILT)
def test_functions_and_methods_build_their_nodes(build, text):
    assert body(build) == text


def test_set_is_stream_with_a_deprecation_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert tovelin.is_same(tovelin.set(3), tovelin.stream(3))
    assert [(w.category, str(w.message)) for w in caught] == [
        (DeprecationWarning, "tovelin.set is deprecated, use tovelin.stream instead")]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            tovelin.set(3)
        with pytest.raises(TypeError) as info:
            tovelin.set(None)
        assert info.value.error_code == "E-TE0600"


class Opaque:
    pass


# call -> (code, text in the message, note or None)
ARGUMENT_ERRORS = [
    (lambda x: tovelin.max(x, 1, axis=0), "E-TE0605", "`axis` cannot be specified when calling `tovelin.max`", None),
    (lambda x: tovelin.max(Opaque(), Opaque(), axis=0), "E-TE0605", "`tovelin.max`", None),
    (lambda x: tovelin.max(x, 1, axis=[]), "E-TE0605", "`tovelin.max`", None),
    (lambda x: x.max(1, axis=0), "E-TE0605", "`tovelin.max`", None),
    (lambda x: tovelin.min(), "E-TE0606", "`tovelin.min` takes one or two positional arguments.", None),
    (lambda x: tovelin.max(x, x, x, axis=0), "E-TE0606", "`tovelin.max`", None),
    (lambda x: x.max(1, 2), "E-TE0606", "`tovelin.max`", None),
    (lambda x: tovelin.max(axis=-1), "E-TE0603", "but got `-1`.", "axis"),
    (lambda x: x.sum(1.5), "E-TE0603", "but got `1.5`.", "axis"),
    (lambda x: x.sum("0"), "E-TE0603", "but got `'0'`.", "axis"),
    (lambda x: x.sum([0, -1]), "E-TE0603", "but got `[0, -1]`.", "axis"),
    (lambda x: x.sum([-1] + list(range(40))), "E-TE0603", "but got `" + repr([-1] + list(range(40)))[:77] + "...`.",
     "axis"),
    (lambda x: tovelin.sum(x, 3), "E-TE0604", "Unexpected extra positional arguments to `tovelin.sum`.", None),
    (lambda x: tovelin.prod(x, 3), "E-TE0604", "  - `prod(index_set, callable)`", None),
    (lambda x: tovelin.sum(x, lambda i: i, axis="a"), "E-TE0603", "but got `'a'`.", "axis"),
    (lambda x: tovelin.sum(None), "E-TE0600", "`NoneType`", "operand"),
    (lambda x: tovelin.range(), "E-TE0607", "`tovelin.range` takes one, two, or three positional arguments.", None),
    (lambda x: tovelin.range(1, 2, 3, 4), "E-TE0607", "  - `range(start, stop, step)`", None),
    (lambda x: tovelin.range(1, None), "E-TE0600", "`NoneType`", None),
    (lambda x: tovelin.map(3, None), "E-TE0609", "Expected a callable object, but got `int`.", "func"),
    (lambda x: tovelin.filter(3, x), "E-TE0609", "`int`", "predicate"),
    (lambda x: x.filter(3), "E-TE0609", "`int`", "predicate"),
    (lambda x: x.map(None), "E-TE0609", "`NoneType`", "func"),
    (lambda x: tovelin.map(lambda i: i, None), "E-TE0600", "`NoneType`", "arg"),
    (lambda x: tovelin.genarray(3, 2), "E-TE0609", "`int`", "func"),
    (lambda x: tovelin.gendict(lambda k: k, None), "E-TE0600", "`NoneType`", "keys"),
    (lambda x: tovelin.band(None, Opaque()), "E-TE0600", "`NoneType`", "lhs"),
    (lambda x: tovelin.bor(x, Opaque()), "E-TE0600", "`Opaque`", "rhs"),
    (lambda x: x.diff(None), "E-TE0600", "`NoneType`", "rhs"),
    (lambda x: tovelin.sqrt(None), "E-TE0600", "`NoneType`", "expr"),
    (lambda x: x.roll(Opaque()), "E-TE0600", "`Opaque`", None),
    (lambda x: x.map(lambda: 1), "E-TE0602", "must take at least one argument", None),
    (lambda x: x[Opaque()], "E-TE0600", "`Opaque`", None),
    (lambda x: x(Opaque()), "E-TE0600", "`Opaque`", None),
]


@pytest.mark.parametrize("call,code,text,note", ARGUMENT_ERRORS)
def test_argument_errors_carry_code_text_and_argument(plain_terminal, call, code, text, note):
    with pytest.raises(TypeError) as info:
        call(Expression(1))
    exc = info.value
    assert type(exc) is TypeError
    assert exc.error_code == code
    assert text in str(exc)
    assert getattr(exc, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


# call -> (exception class, message, note)
BINDING_ERRORS = [
    (lambda x: x.len_at(-1), OverflowError, "can't convert negative int to unsigned", "axis"),
    (lambda x: x.len_at(1.5), TypeError, "'float' object cannot be interpreted as an integer", "axis"),
    (lambda x: x.len_at(0, "N"), TypeError, "len_at() takes 1 positional argument but 2 were given", None),
    (lambda x: x.roll(1, axis=-2), OverflowError, "can't convert negative int to unsigned", "axis"),
    (lambda x: x.with_latex(3), TypeError, "'int' object is not an instance of 'PyString'", "latex"),
    (lambda x: x.shape(latex=[]), TypeError, "'list' object is not an instance of 'PyString'", "latex"),
    (lambda x: x(key=1), TypeError, "Expression.__call__() got an unexpected keyword argument 'key'", None),
    (lambda x: tovelin.range(stop=1), TypeError, "range() got an unexpected keyword argument 'stop'", None),
    (lambda x: tovelin.genarray(lambda i: i, "10"), TypeError, "Can't extract `str` to `Vec`",
     ["a `str` is not a shape: give the length of each axis, e.g. `shape=(3, 4)`", "while processing 'shape'"]),
    (lambda x: tovelin.genarray(lambda i: i, 1.5), TypeError, "'float' object cannot be converted to 'Sequence'",
     "shape"),
    (lambda x: x["a"], TypeError, "Can't extract `str` to `Vec`", None),
    (lambda x: tovelin.sqrt(x, x), TypeError, "sqrt() takes 1 positional argument but 2 were given", None),
]


@pytest.mark.parametrize("call,cls,message,note", BINDING_ERRORS)
def test_binding_errors_keep_their_class_and_name_the_argument(call, cls, message, note):
    with pytest.raises(cls) as info:
        call(Expression(1))
    assert type(info.value) is cls
    assert str(info.value) == message
    if isinstance(note, str):
        note = [f"while processing '{note}'"]
    assert getattr(info.value, "__notes__", None) == note


def test_calling_without_arguments_keeps_the_receivers_location(probes):
    f = Expression(1)
    assert probes.debug(f()) == probes.debug(f)


def test_custom_latex_of_with_latex_shape_and_len_at():
    x = Expression(1)
    assert x.with_latex("N").custom_latex == "N"
    assert x.with_latex("N").with_latex(None).custom_latex is None
    assert x.custom_latex is None
    assert x.len_at(0, latex="N").custom_latex == "N"
    assert x.shape().custom_latex is None and x.shape(None).custom_latex is None
    assert x.shape("S").custom_latex == "S"
    assert not tovelin.is_same(x.with_latex("a"), x)


def subscript_spans(probes, expr):
    """(line, start column, end column) of each subscript of a Subscript node."""
    debug = probes.debug(expr)
    inner = debug[debug.index("subscripts: Located { inner: ["):]
    return [(int(a), int(b), int(d)) for a, b, c, d in re.findall(
        r"src_span: Real\(RealSrcSpan \{ filename: \"[^\"]*\", start: SrcLoc \{ line: (\d+), column: (\d+) \}, "
        r"end: SrcLoc \{ line: (\d+), column: (\d+) \} \}\) \}(?:, Located|\], src_span)", inner)]


def test_subscripts_are_located_at_their_own_text(probes):
    x, i, j = Expression(1), Expression(2), Expression(3)
    line = inspect.currentframe().f_lineno + 1
    one, two, paren = x[i], x[i, j], x[(i,   j)]
    text = linecache.getline(__file__, line)
    at = lambda s: (line, text.index(s), text.index(s) + 1)  # noqa: E731
    assert subscript_spans(probes, one) == [at("i]")]
    assert subscript_spans(probes, two) == [at("i, j]"), at("j]")]
    assert subscript_spans(probes, paren) == [at("i,   j"), at("j)")]
    line = inspect.currentframe().f_lineno + 1
    sliced, é = x[1:3, j], x[
        i,
        j]
    data = linecache.getline(__file__, line).encode()  # columns count bytes: "é" takes two
    assert subscript_spans(probes, sliced) == [(line, data.index(b"1:3"), data.index(b"1:3") + 3),
                                               (line, data.index(b"j]"), data.index(b"j]") + 1)]
    assert subscript_spans(probes, é) == [(line + 1, 8, 9), (line + 2, 8, 9)]


def test_a_subscript_in_a_loop_is_located_every_time(probes):
    x, i = Expression(1), Expression(2)
    line = inspect.currentframe().f_lineno + 1
    built = [x[i] for _ in range(3)] + [x[i, i]]
    data = linecache.getline(__file__, line).encode()
    first = data.index(b"i]")
    assert [subscript_spans(probes, e) for e in built[:3]] == [[(line, first, first + 1)]] * 3
    second = data.index(b"i, i]")
    assert subscript_spans(probes, built[3]) == [(line, second, second + 1), (line, second + 3, second + 4)]


def test_subscripts_keep_their_spans_where_the_source_does_not_match(probes):
    x, i, j = Expression(1), Expression(2), Expression(3)
    t = (i, j)
    for expr in [x[t], x[[i, j]]]:
        assert len(subscript_spans(probes, expr)) == 2
        assert "x[" not in probes.debug(expr)
    assert repr(x[()]) == "Expression(1[])"


# name -> declare(problem, label): declarations whose keys are texts or labels
TEXT_KEYED = {
    "partial dict by str": lambda p, v: p.PartialDict("X", dtype=float, dict_keys=str),
    "partial dict by label": lambda p, v: p.PartialDict("X", dtype=float, dict_keys=v),
    "total dict by label": lambda p, v: p.TotalDict("X", dtype=float, dict_keys=v),
    "binary variable by label": lambda p, v: p.BinaryVar("X", dict_keys=v),
    "placeholder": lambda p, v: p.Placeholder("X", dtype=float, ndim=1),
}


@pytest.mark.parametrize("declare", TEXT_KEYED.values(), ids=TEXT_KEYED.keys())
def test_a_text_key_is_refused_as_a_sequence_while_a_tuple_of_texts_subscripts(declare):
    p = tovelin.Problem("t")
    x = declare(p, p.CategoryLabel("V"))
    for key, text in [(("a",), 'X["a"]'), (["a"], 'X["a"]'), (("a", "b"), 'X["a", "b"]')]:
        assert repr(x[key]) == f"Expression({text})"
    with pytest.raises(TypeError) as info:
        x["a"]
    assert type(info.value) is TypeError and str(info.value) == "Can't extract `str` to `Vec`"
    assert getattr(info.value, "__notes__", None) is None


SIGNATURES = [
    (tovelin.sum, "(operand, *args, axis=None)"),
    (tovelin.prod, "(operand, *args, axis=None)"),
    (tovelin.min, "(*args, axis=None)"),
    (tovelin.roll, "(operand, shift, *, axis=None)"),
    (tovelin.map, "(func, arg)"),
    (tovelin.filter, "(predicate, operand)"),
    (tovelin.genarray, "(func, shape)"),
    (tovelin.gendict, "(func, keys)"),
    (tovelin.range, "(*args)"),
    (tovelin.product, "(*sets)"),
    (tovelin.is_same, "(src, dst)"),
    (tovelin.band, "(lhs, rhs)"),
    (tovelin.keys, "(dictionary)"),
    (tovelin.rows, "(array)"),
    (Expression, "(obj)"),
    (Expression.len_at, "(self, /, axis, *, latex=None)"),
    (Expression.shape, "(self, /, latex=None)"),
    (Expression.with_latex, "(self, /, latex)"),
    (Expression.sum, "(self, /, axis=None)"),
    (Expression.max, "(self, /, *args, axis=None)"),
    (Expression.roll, "(self, /, shift, *, axis=None)"),
    (Expression.filter, "(self, /, predicate)"),
    (Expression.diff, "(self, /, rhs)"),
    (Expression.bnot, "(self, /)"),
]


@pytest.mark.parametrize("obj,signature", SIGNATURES)
def test_text_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


def test_the_class_surface():
    assert Expression.__module__ == "tovelin"
    assert Expression.__doc__ == "" and Expression.__text_signature__ == "(obj)"
    assert Expression.custom_latex.__doc__ == "The custom latex representation of this expression, if defined."
    assert tovelin.is_same.__module__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(Expression(1))
    native = tovelin._tovelin
    assert native.core.Expression is Expression
    all_names = native.__all__
    assert all_names.index("Type") < all_names.index("is_same") < all_names.index("abs") < all_names.index("bnot")
    assert all_names.index("bnot") < all_names.index("Expression")
