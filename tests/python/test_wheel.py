"""The portable wheel: it carries a manylinux tag, and installed into a fresh virtual
environment it imports and compiles a model with only the policy's system libraries.

scripts/test builds the wheel from its own build tree with scripts/wheel and names the
folder in TOVELIN_WHEEL_DIR."""
import os
import pathlib
import subprocess
import sys
import venv

import pytest

WHEEL_DIR = os.environ.get("TOVELIN_WHEEL_DIR")
pytestmark = pytest.mark.skipif(not WHEEL_DIR, reason="scripts/test names the wheel folder in TOVELIN_WHEEL_DIR")

# The libraries that every manylinux policy lets a wheel take from the system, with the
# loader's own entries.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "libpthread.so.0", "libdl.so.2",
                    "librt.so.1", "ld-linux-x86-64.so.2", "linux-vdso.so.1"}

TINY_MODEL = """\
import sys
import tovelin

problem = tovelin.Problem("tiny", sense=tovelin.ProblemSense.MAXIMIZE)
n = problem.Length("N")
v = problem.Float("v", shape=(n,))
x = problem.BinaryVar("x", shape=(n,))
problem += (v * x).sum()
problem += problem.Constraint("one", tovelin.sum(n, lambda i: x[i]) <= 1)
instance = problem.eval({"N": 3, "v": [1.0, 2.0, 3.0]})
print(tovelin.__file__)
print(len(instance.decision_variables), len(instance.constraints))
print(tovelin._tovelin.__file__)
"""


@pytest.fixture(scope="module")
def wheel():
    wheels = sorted(pathlib.Path(WHEEL_DIR).glob("tovelin-*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


@pytest.fixture(scope="module")
def fresh_env(wheel, tmp_path_factory):
    """A virtual environment without the system's site packages, with the wheel and its
    declared dependencies installed from the package index."""
    root = tmp_path_factory.mktemp("wheel-env")
    venv.create(root / "env", with_pip=True)
    python = root / "env" / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "-q", "--disable-pip-version-check", str(wheel)],
                   check=True, cwd=root)
    return root, python


def clean_environment():
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_LIBRARY_PATH", "LD_PRELOAD", "PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV")}
    env["PATH"] = "/usr/bin:/bin"
    return env


def test_the_wheel_carries_a_manylinux_abi3_tag(wheel):
    tags = wheel.name[:-len(".whl")].split("-")[-3:]
    assert tags[:2] == ["cp311", "abi3"], wheel.name
    assert all(t.startswith("manylinux_2_") and t.endswith("_x86_64") for t in tags[2].split(".")), wheel.name
    shown = subprocess.run([sys.executable, "-m", "auditwheel", "show", str(wheel)], capture_output=True,
                           text=True, check=True).stdout
    assert '"manylinux_2_' in shown, shown


def test_the_installed_wheel_imports_and_compiles_with_system_libraries_only(fresh_env):
    root, python = fresh_env
    run = subprocess.run([python, "-c", TINY_MODEL], capture_output=True, text=True, cwd=root,
                         env=clean_environment())
    assert run.returncode == 0, run.stderr
    package, counts, extension = run.stdout.splitlines()
    assert pathlib.Path(package).is_relative_to(root / "env"), package
    assert counts == "3 1"
    # Every library the extension loads is either bundled in the wheel or one the
    # policy allows from the system.
    loaded = subprocess.run(["ldd", extension], capture_output=True, text=True, check=True,
                            env=clean_environment()).stdout
    outside = []
    for line in loaded.splitlines():
        first, _, where = line.strip().partition(" => ")
        first = first.split(" (")[0]
        path = (where or first).split(" (")[0]
        if "not found" in where:
            outside.append(line)
        elif pathlib.Path(first).name not in SYSTEM_LIBRARIES and not pathlib.Path(path).is_relative_to(root / "env"):
            outside.append(line)
    assert outside == [], loaded
