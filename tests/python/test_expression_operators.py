"""Operators on expressions: the nodes they build, operand order, refusals and spans."""
import operator
import re

import numpy as np
import pytest

import tovelin
from tovelin import Expression


def body(f):
    """The printed body of a lambda over the fresh variables x and y."""
    text = repr(Expression(f))
    return re.fullmatch(r"Expression\(lambda \(x, y\): (.*)\)", text).group(1)


OPERATOR_TEXTS = [
    (lambda x, y: x - 1, "x - 1"),
    (lambda x, y: 1 - x, "1 - x"),
    (lambda x, y: 2 / x, "2 / x"),
    (lambda x, y: x * 2, "x * 2"),
    (lambda x, y: 2 ** x, "2 ** x"),
    (lambda x, y: x % 3, "x % 3"),
    (lambda x, y: pow(x, 2, 5), "x ** 2 % 5"),
    (lambda x, y: pow(x, 2, None), "x ** 2"),
    (lambda x, y: -(-x), "- - x"),
    (lambda x, y: x + y * x, "x + y * x"),
    (lambda x, y: x & y | 1 ^ x, "x && y || 1 ^ x"),
    (lambda x, y: x.bnot(), "! x"),
    (lambda x, y: x.diff(y), "diff(x, y)"),
    (lambda x, y: tovelin.band(lhs=x, rhs=y), "x && y"),
    (lambda x, y: tovelin.bor(x, y), "x || y"),
    (lambda x, y: tovelin.xor(x, 1), "x ^ 1"),
    (lambda x, y: tovelin.diff(x, y), "diff(x, y)"),
    (lambda x, y: tovelin.neg(x), "- x"),
    (lambda x, y: tovelin.bnot(x), "! x"),
    (lambda x, y: x <= 3, "x <= 3"),
    (lambda x, y: 3 >= x, "x <= 3"),
    (lambda x, y: 3 < x, "x > 3"),
    (lambda x, y: x == y, "x == y"),
    (lambda x, y: x != y, "x != y"),
    (lambda x, y: x > y, "x > y"),
    (lambda x, y: x == [1, 2], "x == [1, 2]"),
]


@pytest.mark.parametrize("build,text", OPERATOR_TEXTS)
def test_operators_build_one_node_keeping_the_source_order(build, text):
    assert body(build) == text


def test_operands_are_left_unchanged():
    x = Expression(1).with_latex("one")
    y = x + 1
    z = x.sum()
    assert repr(x) == "Expression(1)" and x.custom_latex == "one"
    assert repr(y) == "Expression(1 + 1)" and y.custom_latex is None
    assert z is not x and repr(z) == "Expression(sum(1))"


class Opaque:
    pass


@pytest.mark.parametrize("op", [operator.add, operator.sub, operator.mul, operator.truediv, operator.mod,
                                operator.and_, operator.or_, operator.xor])
def test_two_operand_slots_give_way_for_values_that_do_not_convert(op):
    with pytest.raises(TypeError, match="unsupported operand type"):
        op(Expression(1), Opaque())
    with pytest.raises(TypeError, match="unsupported operand type"):
        op(Opaque(), Expression(1))


@pytest.mark.parametrize("op", [operator.add, operator.sub, operator.mul, operator.truediv, operator.mod,
                                operator.and_, operator.or_, operator.xor])
@pytest.mark.parametrize("nan", [float("nan"), np.float64("nan")], ids=["float", "numpy"])
def test_a_nan_operand_is_refused_as_nan_on_either_side(op, nan):
    x = tovelin.Problem("p").ContinuousVar("x", shape=(2,), lower_bound=0, upper_bound=1)
    pairs = [(x[0], nan), (Expression(1), nan)]
    if op not in (operator.and_, operator.or_, operator.xor):
        pairs.append((x, nan))
    if isinstance(nan, float) and not isinstance(nan, np.floating):
        pairs.append((nan, x[0]))  # NumPy's scalar answers for its own operators first
    for left, right in pairs:
        with pytest.raises(tovelin.TypeError) as info:
            op(left, right)
        assert info.value.error_code == "E-TE0500"
        assert str(info.value) == "Could not convert value from the float `nan` to a number a model can hold"


class Answers:
    """A class whose reflected methods take over when Expression gives way."""

    def __radd__(self, other):
        return "radd"

    def __rand__(self, other):
        return "rand"


def test_the_other_operands_reflected_method_gets_its_turn():
    assert Expression(1) + Answers() == "radd"
    assert Expression(1) & Answers() == "rand"


@pytest.mark.parametrize("build", [
    lambda x: x ** Opaque(),
    lambda x: Opaque() ** x,
    lambda x: pow(x, 2, Opaque()),
    lambda x: x == Opaque(),
    lambda x: x != None,  # noqa: E711
    lambda x: x < Opaque(),
])
def test_power_and_comparisons_raise_the_conversion_error(plain_terminal, build):
    with pytest.raises(TypeError) as info:
        build(Expression(1))
    assert info.value.error_code == "E-TE0600"


@pytest.mark.parametrize("build", [lambda x: x // 2, lambda x: +x, lambda x: ~x, lambda x: abs(x), lambda x: x @ x,
                                   lambda x: x << 1, lambda x: divmod(x, 2)])
def test_operators_the_language_lacks_are_refused_by_the_interpreter(build):
    with pytest.raises(TypeError):
        build(Expression(1))


def test_in_place_forms_rebind_to_a_new_expression():
    x = Expression(1)
    y = x
    y += 1
    assert repr(x) == "Expression(1)" and repr(y) == "Expression(1 + 1)"


@pytest.mark.parametrize("use", [bool, lambda x: not x, lambda x: x and 1, lambda x: 0 <= x <= 3,
                                 lambda x: 1 if x == 1 else 0])
def test_expressions_have_no_truth_value(plain_terminal, use):
    with pytest.raises(TypeError) as info:
        use(Expression(1))
    exc = info.value
    assert type(exc) is TypeError and exc.error_code == "E-TE0611"
    assert str(exc).startswith("error[E-TE0611] A `Expression` has no truth value")


@pytest.mark.parametrize("use", [list, iter, lambda x: [i for i in x], lambda x: tuple(*[x]), sum])
def test_expressions_cannot_be_iterated(plain_terminal, use):
    with pytest.raises(SyntaxError) as info:
        use(Expression(1))
    assert info.value.error_code == "E-SE0000"
    assert str(info.value).startswith("error[E-SE0000] Tovelin objects cannot be iterated at runtime.")


def span_of(debug, field):
    """Whether the operator (`op`) or the node itself carries a real span."""
    if field == "op":
        return "NoSrcSpan" not in debug.split("lhs:")[0].split("arg:")[0]
    return not debug.endswith("src_span: NoSrcSpan }")


@pytest.mark.parametrize("build,op_located", [
    (lambda x: x + x, True),
    (lambda x: -x, True),
    (lambda x: x.sqrt(), True),
    (lambda x: x & x, True),
    (lambda x: x ** x, False),
    (lambda x: x <= x, False),
    (lambda x: tovelin.max(x, x), False),
])
def test_nodes_carry_the_call_site_and_their_operators_as_the_language_says(probes, build, op_located):
    debug = probes.debug(build(Expression(1)))
    assert span_of(debug, "node")
    assert span_of(debug, "op") == op_located
    assert '"' + __file__ + '"' in debug


def test_a_power_with_modulo_locates_only_the_outer_node(probes):
    debug = probes.debug(pow(Expression(1), 2, 5))
    inner_power = debug[debug.index("lhs:"):debug.index("rhs: Located { inner: Literal { literal: Located { inner: "
                                                         "Integer { value: Located { inner: 5")]
    assert inner_power.rstrip(", ").endswith("src_span: NoSrcSpan }")
    assert span_of(debug, "node")


def test_two_calls_on_two_lines_record_two_call_sites(probes):
    x = Expression(1)
    first = x.abs()
    second = x.abs()
    line = lambda e: re.search(r"line: (\d+)", probes.debug(e)).group(1)  # noqa: E731
    assert int(line(second)) == int(line(first)) + 1
    assert tovelin.is_same(first, second)
