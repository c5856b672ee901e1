import importlib

import tovelin


def test_version_and_submodule():
    assert tovelin.__version__ == "2.9.0"
    native = importlib.import_module("tovelin._tovelin")
    assert native.__version__ == tovelin.__version__
