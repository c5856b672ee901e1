"""The error road: exception classes, codes, documentation pages and message layouts."""
import builtins
import os
import sys
import types
from collections import Counter

import pytest

import tovelin
import tovelin._tovelin as native

DOC_BASE_SUFFIX = "/en/stable/error_codes/error/"

KIND_CLASSES = [
    (0, RuntimeError), (1, ValueError), (2, builtins.TypeError), (3, SyntaxError), (4, StopIteration),
    (5, native.ModelingError), (6, native.TypeError), (7, native.CompileError), (8, native.ProtobufError),
]


def raised(call, *args):
    with pytest.raises(BaseException) as info:
        call(*args)
    return info.value


def doc_base(exc):
    return exc.doc_url[: -len(exc.error_code + ".html")]


@pytest.mark.parametrize("kind,cls", KIND_CLASSES)
def test_every_kind_raises_its_class_with_code_and_page(probes, kind, cls):
    message = "line one\nline two"
    exc = raised(probes.raise_with_code, kind, "TE", 501, message)
    assert type(exc) is cls
    assert exc.error_code == "E-TE0501"
    assert exc.doc_url.endswith(DOC_BASE_SUFFIX + "E-TE0501.html")
    assert exc.args == (message,)
    assert str(exc) == message


def test_module_classes_are_shared_by_all_raises(probes):
    first = raised(probes.raise_with_code, 5, "MD", 0, "a")
    second = raised(probes.raise_with_code, 5, "MD", 1, "b")
    assert type(first) is type(second) is native.ModelingError
    assert all(issubclass(getattr(native, n), Exception)
               for n in ["ModelingError", "TypeError", "CompileError", "ProtobufError"])


def test_code_text_pads_to_four_digits_and_keeps_longer_numbers(probes):
    for prefix, number, text in [("SE", 5, "E-SE0005"), ("TE", 617, "E-TE0617"), ("IE", 100, "E-IE0100"),
                                 ("CE", 12345, "E-CE12345")]:
        assert raised(probes.raise_with_code, 1, prefix, number, "m").error_code == text


# (enumeration, variant, fields, class, code, internal)
FAMILIES = [
    ("SyntaxErrorMessage", "ComprehensionOutsideDecoratorApi", [], SyntaxError, "E-SE0000", False),
    ("SyntaxErrorMessage", "InvalidDecoratedFunction", ["f"], ValueError, "E-SE0005", False),
    ("SyntaxErrorMessage", "DecoratedFunctionMissingProblemArgument", [], builtins.TypeError, "E-SE0007", False),
    ("SyntaxErrorMessage", "CategoryLabelNotIterable", ["colour"], StopIteration, "E-SE0011", False),
    ("ArgumentErrorMessage", "NotAnExpression", ["object"], builtins.TypeError, "E-TE0600", False),
    ("ArgumentErrorMessage", "UnsupportedIsubOperand", ["str"], builtins.TypeError, "E-TE0617", False),
    ("EvalInputErrorMessage", "UnknownConstraintHintName", ["twohot"], ValueError, "E-CE0603", False),
    ("EvalInputErrorMessage", "InvalidConstraintHintName", ["int"], builtins.TypeError, "E-CE0604", False),
    ("EvalInputErrorMessage", "DetectionSettingOutOfRange", ["ban_length", "0", "an integer from 1 to 9"], ValueError,
     "E-CE0607", False),
    ("GenerationHintErrorMessage", "InvalidInstanceDataHint", ["list"], ValueError, "E-IG0100", False),
    ("GenerationHintErrorMessage", "InvalidSizeRange", ["str"], builtins.TypeError, "E-IG0102", False),
    ("FrontendInternalErrorMessage", "InternalError", ["lost track"], RuntimeError, "E-IE0100", True),
]


@pytest.mark.parametrize("enum,variant,fields,cls,code,internal", FAMILIES)
def test_each_family_raises_its_class_code_and_plain_layout(probes, plain_terminal, enum, variant, fields, cls,
                                                            code, internal):
    exc = raised(probes.raise_frontend_error, enum, variant, fields)
    assert type(exc) is cls
    assert exc.error_code == code
    assert exc.doc_url == doc_base(exc) + code + ".html"
    text = str(exc)
    assert text.startswith(f"error[{code}] ")
    assert text.endswith("\n\nHint: You can read the description and possible fix at " + exc.doc_url)
    assert ("This is a bug in Tovelin" in text) == internal


def test_argument_errors_never_raise_the_module_type_error(probes, plain_terminal):
    exc = raised(probes.raise_frontend_error, "ArgumentErrorMessage", "IsSameTypeMismatch", ["Problem", "int"])
    assert type(exc) is builtins.TypeError and not isinstance(exc, native.TypeError)


def test_plain_layout_exact(probes, plain_terminal):
    exc = raised(probes.raise_frontend_error, "ArgumentErrorMessage", "InvalidTupleOfExpressions", ["2", "object"])
    assert str(exc) == (
        "error[E-TE0601] Expected a tuple of expressions, but the element at position `2` (counting from 0) has "
        "type `object`, which cannot be interpreted as an expression.\n\nPossible fix: make every element of the "
        "tuple a number, a placeholder, a decision variable, or an expression.\n\n"
        "Hint: You can read the description and possible fix at " + exc.doc_url)


def test_doubled_braces_become_single(probes, plain_terminal):
    exc = raised(probes.raise_frontend_error, "GenerationHintErrorMessage", "InvalidInstanceDataHint", ["list"])
    assert "such as `{\"value\": (0.0, 1.0)}`.\n\nHint:" in str(exc)


def test_internal_error_layout_exact(probes, plain_terminal):
    exc = raised(probes.raise_frontend_error, "FrontendInternalErrorMessage", "InternalError", ["lost track"])
    link = str(exc).split("community Discord (")[1].split(")")[0]
    assert str(exc) == (
        "error[E-IE0100] Internal error: lost track.\n\n"
        f"This is a bug in Tovelin - please report it to the developers in community Discord ({link}) with the "
        "full error output.\n\n"
        "Hint: You can read the description and possible fix at " + exc.doc_url)


def test_syntax_error_with_location_shows_the_source(probes, plain_terminal, tmp_path):
    path = tmp_path / "model.py"
    path.write_text("import tovelin\n\n@problem.update\ndef build(p):\n    x = [i for i in p.N]\n")
    exc = raised(probes.raise_frontend_error, "SyntaxErrorMessage", "AsyncComprehension", [],
                 (str(path), 5, 8, 5, 24))
    assert str(exc) == (
        "error[E-SE0003] Async comprehensions are not allowed in the decorator API.\n\n"
        "Possible fix: remove the `async` keyword.\n\n"
        f"File \"{path}\", line 5, col 9-25:\n\n"
        "    5  |      x = [i for i in p.N]\n"
        "                  ^^^^^^^^^^^^^^^^\n\n"
        "Hint: You can read the description and possible fix at " + exc.doc_url)


def test_traceback_layout_exact(probes, plain_terminal, tmp_path):
    path = tmp_path / "model.py"
    path.write_text("p = Problem('knapsack')\np += x[i] <= cap\n")
    frames = [
        ("checking the type of `x[i]`", None),                  # most recent, location unknown
        ("adding constraint `c`", (str(path), 2, 0, 2, 16)),
        ("building problem `knapsack`", (str(path), 1, 4, 1, 23)),
        ("compiling",),                                          # oldest, no location at all
    ]
    exc = raised(probes.raise_with_call_stack, 5, "MD", 3, "Nested constraints are not supported.", frames, False)
    assert type(exc) is native.ModelingError
    assert exc.error_code == "E-MD0003"
    assert str(exc) == (
        "Traceback (most recent last):\n"
        "    while compiling,\n"
        "    while building problem `knapsack`,\n"
        f"        defined at File \"{path}\", line 1, col 5-24\n"
        "    while adding constraint `c`,\n"
        f"        defined at File \"{path}\", line 2, col 1-17\n"
        "    while checking the type of `x[i]`,\n"
        "        defined at <location unavailable>\n\n"
        f"File \"{path}\", line 2, col 1-17:\n\n"
        "    2  |  p += x[i] <= cap\n"
        "          ^^^^^^^^^^^^^^^^\n\n"
        "error[E-MD0003] Nested constraints are not supported.\n\n"
        "Hint: You can read the description and possible fix at " + exc.doc_url)


def test_traceback_layout_without_frames(probes, plain_terminal):
    exc = raised(probes.raise_with_call_stack, 5, "MD", 100, "Undefined parameter `N`.", [], False)
    assert str(exc) == ("Traceback (most recent last):\n\n\nerror[E-MD0100] Undefined parameter `N`.\n\n"
                        "Hint: You can read the description and possible fix at " + exc.doc_url)


def test_traceback_layout_of_an_internal_error(probes, plain_terminal):
    exc = raised(probes.raise_with_call_stack, 0, "CE", 0, "Dangling bound variable.", [("compiling",)], True)
    assert type(exc) is RuntimeError
    assert "    while compiling,\n\nerror[E-CE0000] Dangling bound variable.\n\nThis is a bug in Tovelin" in str(exc)


def fake_notebook(monkeypatch):
    ZMQInteractiveShell = type("ZMQInteractiveShell", (), {})
    shell = ZMQInteractiveShell()
    monkeypatch.setitem(sys.modules, "IPython", types.SimpleNamespace(get_ipython=lambda: shell))


# (TERM, TERM_PROGRAM, in a notebook, hyperlink, colour); None leaves the variable unset.
TERMINALS = [
    (None, None, False, False, False),
    ("", None, False, False, True),
    ("xterm-256color", None, False, False, True),
    (None, "vscode", False, True, False),
    ("xterm", "iTerm.app", False, True, True),
    (None, "VSCode", False, False, False),
    (None, "Apple_Terminal", False, False, False),
    (None, "vscode", True, False, True),
    (None, None, True, False, True),
]


@pytest.mark.parametrize("term,program,notebook,hyperlink,colour", TERMINALS)
def test_terminal_rules(probes, plain_terminal, term, program, notebook, hyperlink, colour):
    if term is not None:
        plain_terminal.setenv("TERM", term)
    if program is not None:
        plain_terminal.setenv("TERM_PROGRAM", program)
    if notebook:
        fake_notebook(plain_terminal)
    exc = raised(probes.raise_frontend_error, "FrontendInternalErrorMessage", "InternalError", ["x"])
    tag = "[E-IE0100]"
    linked_tag = f"\x1b]8;;{exc.doc_url}\x1b\\{tag}\x1b]8;;\x1b\\"
    header = "error" + (linked_tag if hyperlink else tag)
    if colour:
        header = "\x1b[1;31m" + header + "\x1b[0m"
    assert str(exc).startswith(header + " Internal error: x.\n")
    notice_link = "\x1b\\community Discord\x1b]8;;\x1b\\ with the full error output." in str(exc)
    assert notice_link == hyperlink
    assert ("community Discord (" in str(exc)) == (not hyperlink)


def test_a_term_that_is_not_unicode_gives_no_colour(probes, plain_terminal):
    if not hasattr(os, "environb"):
        pytest.skip("no byte environment on this platform")
    plain_terminal.setitem(os.environb, b"TERM", b"\xff\xfe")
    exc = raised(probes.raise_frontend_error, "ArgumentErrorMessage", "RangeArgumentCount", [])
    assert str(exc).startswith("error[E-TE0607] ")


def test_a_failing_notebook_probe_means_no_notebook(probes, plain_terminal):
    def broken():
        raise OSError("no shell")
    plain_terminal.setitem(sys.modules, "IPython", types.SimpleNamespace(get_ipython=broken))
    exc = raised(probes.raise_frontend_error, "ArgumentErrorMessage", "RangeArgumentCount", [])
    assert str(exc).startswith("error[E-TE0607] ")
    assert exc.__context__ is None


def test_internal_failures_raise_the_panic_exception_and_leave_the_module_usable(probes, plain_terminal):
    exc = raised(probes.panic, "internal error: broken invariant")
    assert not isinstance(exc, Exception)
    assert isinstance(exc, BaseException)
    assert str(exc) == "internal error: broken invariant"
    assert raised(probes.raise_with_code, 1, "TE", 501, "again").error_code == "E-TE0501"


PYTHON_LAYER = {"SyntaxErrorMessage": ("SE", 0, 14), "GenerationHintErrorMessage": ("IG", 100, 8),
                "FrontendInternalErrorMessage": ("IE", 100, 1), "ArgumentErrorMessage": ("TE", 600, 18),
                "EvalInputErrorMessage": ("CE", 600, 8)}


def test_the_catalogue_has_unique_codes(probes):
    entries = probes.catalogue()
    codes = Counter(code for code, _, _, _ in entries)
    assert [code for code, n in codes.items() if n > 1] == []
    prefixes = {}
    for code, enum, _, _ in entries:
        prefixes.setdefault(enum, set()).add(code[2:4])
    assert all(len(p) == 1 for p in prefixes.values()), prefixes


def test_the_catalogue_lists_the_python_layer(probes):
    entries = probes.catalogue()
    for enum, (prefix, first, count) in PYTHON_LAYER.items():
        codes = sorted(code for code, e, _, _ in entries if e == enum)
        assert codes == [f"E-{prefix}{n:04d}" for n in range(first, first + count)], enum
    internal = {code for code, e, _, flag in entries if e in PYTHON_LAYER and flag}
    assert internal == {"E-IE0100"}


def test_the_catalogue_lists_the_engine_conversion_errors_as_internal(probes):
    rows = sorted((code, bool(flag)) for code, e, _, flag in probes.catalogue() if e == "ZarnicConversionError")
    assert rows == [(f"E-IE{n:04d}", True) for n in range(6)]


# ---- messages that name what was wrong ----------------------------------------------------

def knapsack_like():
    p = tovelin.Problem("p")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += (p.Float("v", shape=(n,)) * x).sum()
    return p


def compile_on_shared_compiler():
    """Eight threads evaluating on one compiler, switching as often as the interpreter can."""
    import threading
    p = knapsack_like()
    compiler = tovelin.Compiler.from_problem(p, {"N": 3, "v": [1.0, 2.0, 3.0]})
    results, errors = [], []

    def work():
        try:
            for _ in range(10):
                results.append(compiler.eval_problem(p).SerializeToString())
        except Exception as e:  # collected for the assertion below
            errors.append(repr(e))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    return errors, len(results), len(set(results))


def random_values_of_the_whole_line():
    import math
    p = tovelin.Problem("p")
    p.Float("a", shape=(50,))
    values = p.generate_random_dataset(default={"value": (-math.inf, math.inf)}, seed=3)["a"]
    return all(math.isfinite(v) for v in values)


def eval_with_mapping_proxy():
    p = knapsack_like()
    data = {"N": 2, "v": [1.0, 2.0]}
    return (p.eval(types.MappingProxyType(data), fixed_variables=types.MappingProxyType({"x": {0: 1}})).SerializeToString()
            == p.eval(data, fixed_variables={"x": {0: 1}}).SerializeToString())


def integer_placeholder_data(value):
    p = tovelin.Problem("p")
    a = p.Integer("a")
    p += a * p.BinaryVar("y")
    return p.eval({"a": value})


# call -> what it gives: a value, or (class, code or None, text in the message, note or None)
MESSAGES = [
    (lambda: tovelin.Compiler.from_problem(knapsack_like(), {"N": 1, "v": [1.0]},
                                           fixed_variables={"x": {(0,): 1, 0: 0}}),
     (ValueError, "E-CE0606", "The key `0` in the dictionary fixing an indexed variable in `fixed_variables` names "
      "an element that another key of the dictionary already fixes.", None)),
    (eval_with_mapping_proxy, True),
    (lambda: tovelin.Problem("p").Float("a", shape="ab"),
     (TypeError, None, "Can't extract `str` to `Vec`", "a `str` is not a shape: give the length of each axis, "
      "e.g. `shape=(3, 4)`")),
    (lambda: tovelin.Problem("p").Float("a", dict_keys=str),
     (tovelin.TypeError, "E-TE0500", "Could not convert value from undeterminate String to bounded key",
      "the keys must be known from the declaration: give `dict_keys` as a length, a list of strings or a category "
      "label (a key type such as `str` or `int` leaves them open)")),
    (lambda: integer_placeholder_data(2**63),
     (ValueError, "E-TE0501", "Value `9223372036854775808` is out of the valid range: signed 64-bit integers", None)),
    (random_values_of_the_whole_line, True),
    (compile_on_shared_compiler, ([], 80, 1)),
    (lambda: tovelin.Expression(memoryview(b"abc")),
     (TypeError, "E-TE0600", "Cannot interpret a value of type `memoryview` as an expression.", None)),
]


@pytest.mark.parametrize("call, expected", MESSAGES)
def test_messages_name_what_was_wrong(plain_terminal, call, expected):
    if not isinstance(expected, tuple) or not isinstance(expected[0], type):
        assert call() == expected
        return
    cls, code, text, note = expected
    with pytest.raises(cls) as e:
        call()
    assert type(e.value) is cls
    assert getattr(e.value, "error_code", None) == code
    assert text in str(e.value)
    if note is not None:
        assert note in e.value.__notes__
