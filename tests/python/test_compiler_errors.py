"""Compiler errors raised into Python: class, code, message and the call-site frames."""
import pytest

import tovelin


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "model.py"
    path.write_text("compiler = Compiler.from_problem(p, data)\nq + 1\n")
    return str(path)


# variant -> (class, code, message body)
CASES = [
    ("MissingPlaceholderValue", tovelin.CompileError, "E-CE0001",
     "Missing value for placeholder `N` (declared as Placeholder(name=N)).\n\nPossible fix: provide a value for it "
     "in the instance data."),
    ("UndefinedInstanceValue", tovelin.ModelingError, "E-CE0002",
     "Unknown instance data entry `M`; expected one of: `a`, `b`"),
    ("StepCannotBeZero", ValueError, "E-CE0010",
     "The step of a range cannot be zero.\n\nPossible fix: use a non-zero step."),
    ("NamespaceError", tovelin.ModelingError, "E-MD0100", None),
    ("ConversionError", ValueError, "E-TE0508", None),
    ("TypeError", tovelin.TypeError, "E-TE0005", None),
]


@pytest.mark.parametrize("variant, cls, code, body", CASES)
def test_class_code_and_text(probes, plain_terminal, source, variant, cls, code, body):
    with pytest.raises(BaseException) as e:
        probes.raise_compiler_error(variant, [(source, 1, 12, 1, 41)])
    exc = e.value
    assert type(exc) is cls
    assert exc.error_code == code
    assert exc.doc_url
    text = str(exc)
    assert text.startswith("Traceback (most recent last):\n")
    if body is not None:
        assert f"error[{code}] {body}\n\nHint: You can read the description and possible fix at " in text


def test_frames_show_the_constructing_call(probes, plain_terminal, source):
    with pytest.raises(tovelin.CompileError) as e:
        probes.raise_compiler_error("MissingPlaceholderValue", [(source, 1, 12, 1, 41)])
    assert str(e.value).startswith(
        "Traceback (most recent last):\n"
        "    while creating compiler,\n"
        f"        defined at File \"{source}\", line 1, col 13-42\n\n"
        f"File \"{source}\", line 1, col 13-42:\n\n"
        "    1  |  compiler = Compiler.from_problem(p, data)\n")


def test_type_error_keeps_its_typing_frame_innermost(probes, plain_terminal, source):
    with pytest.raises(tovelin.TypeError) as e:
        probes.raise_compiler_error("TypeError", [(source, 2, 1, 2, 6), (source, 1, 12, 1, 41)])
    text = str(e.value)
    assert text.index("while creating compiler") < text.index("checking if expression `q + 1` has type `natural`")
    assert f"File \"{source}\", line 2, col 2-7:" in text


def test_internal_errors_ask_for_a_report(probes, plain_terminal):
    with pytest.raises(RuntimeError) as e:
        probes.raise_compiler_error("Impossible", [])
    assert type(e.value) is RuntimeError
    assert e.value.error_code == "E-CE0007"
    assert "error[E-CE0007] Internal error: no value.\n\nThis is a bug in Tovelin" in str(e.value)
