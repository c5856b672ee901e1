"""The example models by name, for the tests and benchmarks that build them."""
import importlib.util
import pathlib

import tovelin

FOLDER = pathlib.Path(__file__).resolve().parent


def build_example(name: str) -> tovelin.Problem:
    """Runs examples/<name>.py as a module of its own and returns the problem its `build()` makes.

    Each call loads the file afresh, from its path, so the functions it defines have
    their source on disk (as the decorated API needs) and no earlier call is reused."""
    spec = importlib.util.spec_from_file_location(f"example_{name}", FOLDER / f"{name}.py")
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    problem: tovelin.Problem = module.build()
    return problem
