"""Python values into expressions: what the conversion accepts, builds and refuses."""
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tovelin
from tovelin import Expression

X = Expression(lambda i: i)


def literal_kind(expr, probes):
    """The kind of a literal node, read from the tree's record notation."""
    match = re.match(r"Located \{ inner: Literal \{ literal: Located \{ inner: (\w+) ", probes.debug(expr))
    return match.group(1) if match else None


# value -> (printed expression, literal kind or None)
ACCEPTED = [
    (3, "3", "Integer"),
    (True, "1", "Integer"),
    (False, "0", "Integer"),
    (np.int64(5), "5", "Integer"),
    (1.5, "1.5", "Float"),
    (np.float32(0.25), "0.25", "Float"),
    (float("inf"), "inf", "Float"),
    (2**70, "1180591620717411300000", "Float"),
    (2**63 - 1, "9223372036854775807", "Integer"),
    (-(2**63), "-9223372036854775808", "Integer"),
    (2**63, "9223372036854776000", "Float"),
    (np.uint64(2**63), "9223372036854776000", "Float"),
    (np.str_("12"), '"12"', "String"),
    ("abc", '"abc"', "String"),
    ((X, 1), "(lambda i: i, 1)", None),
    ((), "()", None),
    ([1, 2], "[1, 2]", None),
    (range(3), "[0, 1, 2]", None),
    (range(5, 2**24 + 5, 2**23), "[5, 8388613]", None),
    (np.array([1, 2, 3]), "[1, 2, 3]", None),
    (np.array([[1, 2], [3, 4]]), "[[1, 2], [3, 4]]", None),
    ({"a": 1, "b": [1]}, '{"a": 1, "b": [1]}', None),
    (slice(1, None, 2), "1::2", None),
    (slice(None), ":", None),
    (lambda i, j: i + j, "lambda (i, j): i + j", None),
    (lambda *args: args, "lambda args: (args, )", None),
    (lambda i: lambda j: i * j, "lambda i: lambda j: i * j", None),
]


@pytest.mark.parametrize("value,text,kind", ACCEPTED)
def test_accepted_values_build_their_nodes(probes, value, text, kind):
    expr = Expression(value)
    assert repr(expr) == f"Expression({text})"
    if kind is not None:
        assert literal_kind(expr, probes) == kind


def test_an_expression_converts_to_itself_with_its_latex():
    named = X.with_latex("N")
    copy = Expression(named)
    assert copy.custom_latex == "N"
    assert tovelin.is_same(copy, named)


def test_a_dict_key_met_again_keeps_its_place_and_takes_the_later_value():
    class Key:
        """Two distinct Python keys that convert into the same expression."""

        def __init__(self, n):
            self.n = n

        def __index__(self):
            return self.n

    assert repr(Expression({Key(1): "a", 2: "b", 1: "c"})) == 'Expression({1: "c", 2: "b"})'


def test_fresh_variable_names_differ_between_conversions():
    names = set()

    def f(i):
        names.add(repr(i))
        return i

    Expression(f)
    Expression(f)
    assert len(names) == 2
    assert all(re.fullmatch(r"Expression\(i_\d{1,20}\)", n) for n in names)


class Unconvertible:
    pass


# value -> (code, type name in the message, built-in class)
REFUSED = [
    (None, "E-TE0600", "NoneType"),
    (Unconvertible(), "E-TE0600", "Unconvertible"),
    ({1, 2}, "E-TE0600", "set"),
    ([X, None], "E-TE0600", "list"),
    ({"a": None}, "E-TE0600", "NoneType"),
    (slice(1, object()), "E-TE0600", "slice"),
    # Complex numbers and byte strings are no numbers, whatever their float conversion does.
    (1 + 5j, "E-TE0600", "complex"),
    (np.complex128(1 + 5j), "E-TE0600", "complex128"),
    (np.complex64(2), "E-TE0600", "complex64"),
    (np.array([1 + 5j, 2]), "E-TE0600", "ndarray"),
    (b"ab", "E-TE0600", "bytes"),
    (bytearray(b"ab"), "E-TE0600", "bytearray"),
    (np.bytes_(b"12"), "E-TE0600", "bytes_"),
]


@pytest.mark.parametrize("value,code,type_name", REFUSED)
def test_refused_values_raise_not_an_expression(plain_terminal, value, code, type_name):
    with pytest.raises(TypeError) as info:
        Expression(value)
    exc = info.value
    assert type(exc) is TypeError
    assert exc.error_code == code
    assert str(exc).startswith(f"error[{code}] Cannot interpret a value of type `{type_name}` as an expression.")
    assert exc.__notes__ == ["while processing 'obj'"]


@pytest.mark.parametrize("value,text", [
    (2**64 - 1, "18446744073709551615"),
    (2**63 + 1, "9223372036854775809"),
    (-(2**63) - 1, "-9223372036854775809"),
    (np.uint64(2**64 - 1), "18446744073709551615"),
    (10**400, "1" + "0" * 400),
    ({"a": 2**64 - 1}, "18446744073709551615"),
])
def test_integers_that_no_number_holds_are_named_not_rounded(value, text):
    with pytest.raises(ValueError) as info:
        Expression(value)
    assert info.value.error_code == "E-TE0501"
    assert str(info.value) == (f"Value `{text}` is out of the valid range: "
                               "signed 64-bit integers, or integers that a 64-bit float holds exactly")


def test_a_tuple_names_the_position_and_type_of_its_bad_element(plain_terminal):
    with pytest.raises(TypeError) as info:
        Expression((X, 1, None))
    assert info.value.error_code == "E-TE0601"
    assert "the element at position `2` (counting from 0) has type `NoneType`" in str(info.value)


def test_a_callable_without_parameters_is_refused(plain_terminal):
    with pytest.raises(TypeError) as info:
        Expression(lambda: 1)
    assert info.value.error_code == "E-TE0602"


def test_errors_of_a_callable_pass_through_unchanged():
    def broken(i):
        raise KeyError("inside")

    with pytest.raises(KeyError, match="inside"):
        Expression(broken)
    with pytest.raises(ValueError, match="no signature found"):
        Expression(iter)


def test_nan_is_a_conversion_error_with_its_own_text():
    with pytest.raises(tovelin.TypeError) as info:
        Expression(float("nan"))
    exc = info.value
    assert exc.error_code == "E-TE0500"
    assert str(exc) == "Could not convert value from the float `nan` to a number a model can hold"


@pytest.mark.parametrize("convert", [
    lambda s: Expression(s),
    lambda s: X.with_latex(s),
    lambda s: X.shape(latex=s),
    lambda s: X == s,
])
def test_a_string_without_utf8_form_is_a_coded_conversion_error(convert):
    with pytest.raises(tovelin.TypeError) as info:
        convert("a\ud800b")
    assert info.value.error_code == "E-TE0500"
    assert str(info.value) == "Could not convert value from a `str` holding a lone surrogate to UTF-8 text"


def test_a_lone_surrogate_no_longer_aborts_the_test_probes(probes):
    with pytest.raises(tovelin.TypeError):
        probes.make_probe_map("\udc80")
    with pytest.raises(tovelin.TypeError):
        probes.maybe_probe("\udc80")


def test_deeply_nested_containers_raise_recursion_error():
    value = 1
    for _ in range(100_000):
        value = [value]
    with pytest.raises(RecursionError):
        Expression(value)


def test_deep_nesting_raises_recursion_error_once_memory_has_run_out():
    """The first thread's stack grows as it is used, only while the address space has room: the
    conversion's depth limit must be met within what the module mapped at import."""
    script = textwrap.dedent("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, resource.getrlimit(resource.RLIMIT_AS)[1]))
        from tovelin import Expression
        value = 1
        for _ in range(100_000):
            value = [value]
        hog = []
        try:
            while True:
                hog.append(bytearray(1 << 20))
        except MemoryError:
            pass
        try:
            Expression(value)
        except RecursionError:
            print("RecursionError")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout) == (0, "RecursionError\n"), done.stderr[-2000:]


@pytest.mark.parametrize("value,text", [
    (range(10**30), "range(0, 1000000000000000000000000000000)"),
    (range(2**24 + 1), "range(0, 16777217)"),
    (range(-(2**62), 2**62), "range(-4611686018427387904, 4611686018427387904)"),
    ({"a": range(10**12)}, "range(0, 1000000000000)"),
])
def test_ranges_too_long_to_hold_are_refused_before_their_items_are_made(value, text):
    with pytest.raises(ValueError) as info:
        Expression(value)
    assert info.value.error_code == "E-TE0501"
    assert str(info.value) == (f"Value `{text}` is out of the valid range: "
                               "a `range` converted into an expression has at most 16777216 items")


@pytest.mark.parametrize("use", [
    lambda p: p.BinaryVar("x", shape=(3,))[range(10**30)],
    lambda p: p.BinaryVar("x", shape=(3,))[range(2**24 + 1)],
    lambda p: p.BinaryVar("y", shape=range(10**30)),
    lambda p: tovelin.sum(range(10**30)),
])
def test_ranges_too_long_are_refused_as_subscripts_shapes_and_operands(use):
    with pytest.raises(ValueError) as info:
        use(tovelin.Problem("p"))
    assert info.value.error_code == "E-TE0501"
    assert "a `range` converted into an expression has at most 16777216 items" in str(info.value)


def test_a_range_too_long_inside_a_list_refuses_the_list():
    with pytest.raises(TypeError) as info:
        Expression([range(10**30)])
    assert info.value.error_code == "E-TE0600"
    assert "`list`" in str(info.value)
