"""Types of expressions, type errors, structural comparison and very deep expressions."""
import pytest

import tovelin
from tovelin import Expression

DEPTH = 100_000


def infer(probes, value):
    return probes.infer(Expression(value))


TYPES = [
    (Expression(1) + 2, "natural"),
    (Expression(1.5) * 2, "float"),
    ([1, 2], "Array[2; natural]"),
    ((1, "a"), 'Tuple[binary, Literal["a"]]'),
    (Expression(1) <= 2, "bool"),
    (Expression(lambda i: i)(3), "natural"),
    (tovelin.sum(3, lambda i: i), "natural"),
    (tovelin.range(5), "Stream[natural]"),
]


@pytest.mark.parametrize("value,text", TYPES)
def test_types_print_as_their_text(probes, value, text):
    t = infer(probes, value)
    assert str(t) == repr(t) == text


def test_types_compare_structurally_and_are_not_hashable(probes):
    a, b = infer(probes, Expression(1) + 2), infer(probes, 3)
    assert a == b and a is not b and not (a != b)
    assert a != infer(probes, 1.5)
    assert (a == "natural") is False and a != 3
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    assert type(a) is tovelin.Type and tovelin.Type.__module__ == "tovelin"
    with pytest.raises(TypeError):
        tovelin.Type()


def test_a_type_error_is_the_modules_type_error_with_its_traceback(probes, plain_terminal):
    x = Expression(1)
    with pytest.raises(tovelin.TypeError) as info:
        probes.infer(x + "a")
    exc = info.value
    assert exc.error_code == "E-TE0015"
    text = str(exc)
    assert text.startswith("Traceback (most recent last):\n    while inferring the type of expression `1 + \"a\"`,\n"
                           f"        defined at File \"{__file__}\", line ")
    assert "error[E-TE0015] `numeric operator +` is not supported between types `binary` and `Literal[\"a\"]`" in text
    assert text.endswith("Hint: You can read the description and possible fix at " + exc.doc_url)


def test_an_unbound_name_is_reported_with_its_code(probes, plain_terminal):
    fresh = []
    Expression(lambda i: fresh.append(i) or i)
    with pytest.raises(tovelin.TypeError) as info:
        probes.infer(fresh[0] * 2)
    assert info.value.error_code == "E-TE0005"
    assert f"Unbound variable `{repr(fresh[0])[len('Expression('):-1]}`." in str(info.value)


class Opaque:
    pass


IS_SAME = [
    (1, 1, True),
    (1.0, 1.0, True),
    ("a", "a", True),
    (1, 2, False),
    (True, 1, True),
    ([], [], True),
    ([1, "a"], [1, "a"], True),
    (lambda i: i + 1, lambda j: j + 1, True),
    (lambda i: i + 1, lambda i: i + 2, False),
]


@pytest.mark.parametrize("src,dst,same", IS_SAME)
def test_is_same_compares_structure(src, dst, same):
    assert tovelin.is_same(src, dst) is same
    assert tovelin.is_same(dst=dst, src=src) is same


def test_is_same_ignores_source_positions_but_not_latex():
    x = Expression(2)
    first = x[1]
    second = x[1]
    assert tovelin.is_same(first, second)
    assert not tovelin.is_same(x.with_latex("a"), x)


# (src, dst) -> (code, message start)
IS_SAME_ERRORS = [
    (None, None, "E-TE0612", "`is_same` does not support values of type `NoneType`."),
    (Opaque(), 3, "E-TE0613", "`is_same` cannot compare a value of type `Opaque` with a value of type `int`."),
    ([None], [None], "E-TE0614", "The elements at position `0` (counting from 0) of the iterables passed to `is_same`"
                                 " cannot be compared (types `NoneType` and `NoneType`)."),
    ([1, Opaque()], (1, 2), "E-TE0614", "The elements at position `1`"),
    ([1, None], [1], "E-TE0615", "The iterables passed to `is_same` have different lengths (the `src` argument is "
                                 "longer)."),
    ([None], [None, None], "E-TE0614", "The elements at position `0`"),
]


@pytest.mark.parametrize("src,dst,code,message", IS_SAME_ERRORS)
def test_is_same_refuses_what_it_cannot_compare(plain_terminal, src, dst, code, message):
    with pytest.raises(TypeError) as info:
        tovelin.is_same(src, dst)
    assert type(info.value) is TypeError and info.value.error_code == code
    assert str(info.value).startswith(f"error[{code}] {message}")


def test_is_same_stops_at_the_first_difference_and_raises_iteration_errors():
    def broken():
        yield 1
        raise KeyError("third")

    assert tovelin.is_same([1, 2, None], [1, 3, None]) is False
    with pytest.raises(KeyError):
        tovelin.is_same(broken(), [1, 2])


@pytest.fixture(scope="module")
def deep_pair():
    x = Expression(1)
    chains = []
    for _ in range(2):
        e = x
        for _ in range(DEPTH):
            e = e + x
        chains.append(e)
    return chains


def test_a_deep_expression_prints_compares_and_types(probes, deep_pair):
    a, b = deep_pair
    assert repr(a) == "Expression(" + " + ".join(["1"] * (DEPTH + 1)) + ")"
    assert tovelin.is_same(a, b)
    assert not tovelin.is_same(a, b + 1)
    assert str(probes.infer(a)) == "natural"
    assert str(probes.infer(a <= b)) == "bool"
    with pytest.raises(TypeError, match="unhashable"):
        hash(a)


def test_a_deep_expression_inside_a_lambda(probes):
    def chain(i):
        e = i
        for _ in range(DEPTH):
            e = e * i
        return e

    f = Expression(chain)
    assert repr(f).startswith("Expression(lambda i: i * i * i")
    assert str(probes.infer(f(2))) == "natural"
    assert tovelin.is_same(f, Expression(chain))
