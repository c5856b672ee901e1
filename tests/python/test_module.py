import importlib
import inspect
import sys

import pytest

import tovelin
import tovelin._tovelin as native

# The body's order of names; `__all__` lists those that exist, in this order.
BODY_ORDER = (
    ["__version__", "__main__", "ModelingError", "TypeError", "CompileError", "ProtobufError", "Type"]
    + "is_same abs ceil floor log2 log10 ln min max map genarray gendict sum prod cos sin tan cosh sinh tanh "
    "acos asin atan acosh asinh atanh exp roll filter flat_map stream set rows indices enumerate unique "
    "ndenumerate keys values items product count diff range neg sqrt band bor xor bnot to_protobuf "
    "from_protobuf".split()
    + "DataType Expression Placeholder CategoryLabel DecisionVar DecisionVarKind NamedExpr Problem "
    "ProblemSense Constraint ConstraintSense Namespace Compiler ConstraintDetectionConfig ConstraintHintName "
    "DecoratedProblem DesugaredProblemBuilder".split()
    + ["DependentVar", "generation", "core"]
)

EXCEPTIONS = ["ModelingError", "TypeError", "CompileError", "ProtobufError"]


def test_version_and_package():
    assert tovelin.__version__ == "2.9.0"
    assert native.__version__ == "2.9.0"
    assert native.__doc__ == ""
    assert tovelin.ModelingError is native.ModelingError
    assert set(tovelin.__all__) <= set(native.__all__)


def test_all_follows_the_body_order_and_names_only_what_exists():
    names = native.__all__
    assert len(BODY_ORDER) == 79
    positions = [BODY_ORDER.index(name) for name in names]
    assert positions == sorted(positions)
    assert len(set(names)) == len(names)
    for name in names:
        assert hasattr(native, name), name
    assert names[-2:] == ["generation", "core"]


def test_submodules_and_their_keys_in_sys_modules():
    assert sys.modules["tovelin._tovelin._core"] is native.core
    assert native.core.__name__ == "core"
    assert sys.modules["tovelin.generation"] is native.generation
    assert sys.modules["tovelin.generation.value"] is native.generation.value
    assert sys.modules["tovelin.generation.size"] is native.generation.size
    assert native.generation.__all__[-2:] == ["value", "size"]
    assert importlib.import_module("tovelin.generation.size") is native.generation.size


@pytest.mark.parametrize("name", EXCEPTIONS)
def test_exception_classes(name):
    cls = getattr(native, name)
    assert cls.__module__ == "tovelin._tovelin"
    assert cls.__name__ == name
    assert f"{cls.__module__}.{cls.__qualname__}" == f"tovelin._tovelin.{name}"
    assert cls.__doc__ == ""
    assert cls.__bases__ == (Exception,)


def test_module_type_error_is_not_the_builtin_one():
    assert not issubclass(native.TypeError, TypeError)
    with pytest.raises(native.TypeError):
        try:
            raise native.TypeError("x")
        except TypeError:  # the built-in handler must not catch it
            pytest.fail("caught by the built-in TypeError handler")


def test_a_new_module_object_shares_the_process_wide_classes():
    saved = {key: sys.modules[key] for key in list(sys.modules) if key.startswith(("tovelin._tovelin",
                                                                                     "tovelin.generation"))}
    try:
        del sys.modules["tovelin._tovelin"]
        fresh = importlib.import_module("tovelin._tovelin")
        assert fresh is not native
        for name in EXCEPTIONS:
            assert getattr(fresh, name) is getattr(native, name)
        assert fresh.core is not native.core
        assert sys.modules["tovelin._tovelin._core"] is fresh.core
    finally:
        sys.modules.update(saved)
        tovelin._tovelin = native
