"""Argument binding of the fast calling convention, through the probe `bind(a, b=None, *args, c, d=2)`."""
import inspect

import pytest


def test_text_signature_and_unbound_function(probes):
    assert str(inspect.signature(probes.bind)) == "(a, b=None, *args, c, d=2)"
    assert probes.bind.__module__ is None
    assert probes.bind.__self__ is None
    assert probes.bind.__doc__ == "Binds its arguments."
    assert probes.map_probe.__doc__ is None


@pytest.mark.parametrize("args,kwargs,bound", [
    ((1,), {"c": 3}, {"a": 1, "args": (), "c": 3}),
    ((1, 2, 5, 6), {"c": 3, "d": 4}, {"a": 1, "b": 2, "args": (5, 6), "c": 3, "d": 4}),
    ((), {"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 2, "args": (), "c": 3}),
])
def test_binding(probes, args, kwargs, bound):
    assert probes.bind(*args, **kwargs) == bound


@pytest.mark.parametrize("call,message", [
    (lambda f: f(c=1), "bind() missing 1 required positional argument: 'a'"),
    (lambda f: f(1), "bind() missing 1 required keyword-only argument: 'c'"),
    (lambda f: f(1, c=1, e=2), "bind() got an unexpected keyword argument 'e'"),
    (lambda f: f(1, c=1, args=2), "bind() got an unexpected keyword argument 'args'"),
    (lambda f: f(1, a=2, c=1), "bind() got multiple values for argument 'a'"),
])
def test_binding_errors(probes, call, message):
    with pytest.raises(TypeError) as info:
        call(probes.bind)
    assert str(info.value) == message


@pytest.mark.parametrize("call,message", [
    (lambda f: f(), "map_probe() missing 2 required positional arguments: 'func' and 'arg'"),
    (lambda f: f(1, 2, 3), "map_probe() takes 2 positional arguments but 3 were given"),
])
def test_binding_errors_without_varargs(probes, call, message):
    with pytest.raises(TypeError) as info:
        call(probes.map_probe)
    assert str(info.value) == message


def test_argument_errors_keep_class_message_and_code_and_gain_a_note(probes, plain_terminal):
    with pytest.raises(TypeError) as info:
        probes.map_probe(3, 4)
    exc = info.value
    assert str(exc).startswith("error[E-TE0609] Expected a callable object, but got `int`.")
    assert exc.error_code == "E-TE0609"
    assert exc.doc_url.endswith("E-TE0609.html")
    assert exc.__notes__ == ["while processing 'func'"]
    with pytest.raises(TypeError) as info:
        probes.require_str(3)
    assert str(info.value) == "'int' object is not an instance of 'PyString'"
    assert info.value.__notes__ == ["while processing 'value'"]
