import pathlib
import sys

import pytest

# The example models (examples/example_models.py loads them by name).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))

import tovelin._tovelin as native


@pytest.fixture
def probes():
    """The private probes of test builds (the module built with TOVELIN_BUILD_TESTS)."""
    testing = getattr(native, "_testing", None)
    if testing is None:
        pytest.skip("tovelin._tovelin was built without its test probes (TOVELIN_BUILD_TESTS=OFF)")
    return testing


@pytest.fixture
def plain_terminal(monkeypatch):
    """No hyperlinks, no colour: neither TERM nor TERM_PROGRAM, and no notebook."""
    monkeypatch.delenv("TERM", raising=False)
    monkeypatch.delenv("TERM_PROGRAM", raising=False)
    monkeypatch.delitem(sys.modules, "IPython", raising=False)
    return monkeypatch
