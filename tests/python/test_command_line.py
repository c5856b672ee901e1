"""The command line: tovelin._tovelin.__main__ and `python -m tovelin`."""

import os
import pathlib
import subprocess
import sys

import pytest

import tovelin
from tovelin import _tovelin

PLUGIN_FILES = [
    "plugins/tovelin/plugin.json",
    "plugins/tovelin/skills/tovelin/SKILL.md",
    ".claude-plugin/marketplace.json",
]


def run(monkeypatch, capsys, *args, program="anything"):
    monkeypatch.setattr(sys, "argv", [program, *args])
    status = _tovelin.__main__()
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def package(tmp_path, monkeypatch):
    """A package directory holding every bundled file; tovelin.__file__ points into it."""
    root = tmp_path / "pkg"
    for relative in PLUGIN_FILES:
        (root / relative).parent.mkdir(parents=True, exist_ok=True)
        (root / relative).write_text("{}")
    (root / "__init__.py").write_text("")
    monkeypatch.setattr(tovelin, "__file__", str(root / "__init__.py"))
    return root


def test_installed_package_carries_the_plugin_files():
    package_dir = pathlib.Path(tovelin.__file__).resolve().parent
    for relative in PLUGIN_FILES:
        assert (package_dir / relative).is_file(), relative


@pytest.mark.parametrize(
    "args, suffix",
    [
        (["plugin", "path"], ["plugins", "tovelin"]),
        (["plugin", "path", "tovelin"], ["plugins", "tovelin"]),
        (["plugin", "marketplace", "path"], []),
        (["skill", "path"], ["plugins", "tovelin", "skills"]),
        (["skill", "path", "tovelin"], ["plugins", "tovelin", "skills", "tovelin"]),
    ],
)
def test_paths_are_printed_resolved(monkeypatch, capsys, package, tmp_path, args, suffix):
    # Reached through a symbolic link, the printed path is the resolved one.
    link = tmp_path / "link"
    link.symlink_to(package, target_is_directory=True)
    monkeypatch.setattr(tovelin, "__file__", str(link / "." / "__init__.py"))
    status, out, err = run(monkeypatch, capsys, *args)
    assert (status, err) == (0, "")
    assert out == os.path.join(str(package.resolve()), *suffix) + "\n"


@pytest.mark.parametrize(
    "args, to_stdout, status, first_line",
    [
        ([], False, 2, "Usage: tovelin <COMMAND>"),
        (["plugin"], False, 2, "Discover the bundled agent plugin"),
        (["--help"], True, 0, "Usage: tovelin <COMMAND>"),
        (["help", "skill"], True, 0, "Discover bundled agent skills"),
        (["--version"], True, 0, "tovelin 2.9.0"),
        (["plugin", "path", "other"], False, 2, "error: invalid value 'other' for '[NAME]'"),
    ],
)
def test_displays_go_to_their_stream_without_touching_files(monkeypatch, capsys, args, to_stdout, status, first_line):
    # A package file that does not exist proves that displays never look at it.
    monkeypatch.setattr(tovelin, "__file__", "/nonexistent/tovelin/__init__.py")
    got, out, err = run(monkeypatch, capsys, *args)
    shown, silent = (out, err) if to_stdout else (err, out)
    assert got == status
    assert silent == ""
    assert shown.splitlines()[0] == first_line


def test_empty_argv_is_no_arguments(monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", [])
    assert _tovelin.__main__() == 2
    assert capsys.readouterr().err.startswith("Usage: tovelin <COMMAND>")


MISSING = ("error: The bundled plugin is missing from this installation. "
           "Reinstall the same Tovelin version in this Python environment.")


def test_missing_manifest_fails_plugin_path_but_not_skill_path(monkeypatch, capsys, package):
    (package / "plugins/tovelin/plugin.json").unlink()
    status, out, err = run(monkeypatch, capsys, "plugin", "path")
    assert (status, out) == (2, "")
    assert err.splitlines()[0] == MISSING
    status, out, _ = run(monkeypatch, capsys, "skill", "path")
    assert status == 0 and out.endswith("skills\n")


@pytest.mark.parametrize("kind", ["directory", "dangling link"])
def test_a_required_file_that_is_not_a_regular_file_counts_as_missing(monkeypatch, capsys, package, kind):
    marketplace = package / ".claude-plugin/marketplace.json"
    marketplace.unlink()
    if kind == "directory":
        marketplace.mkdir()
    else:
        marketplace.symlink_to(package / "nowhere.json")
    status, _, err = run(monkeypatch, capsys, "plugin", "marketplace", "path")
    assert status == 2
    assert err.splitlines()[0] == MISSING


def test_a_link_to_a_regular_file_counts_as_present(monkeypatch, capsys, package):
    marketplace = package / ".claude-plugin/marketplace.json"
    marketplace.rename(package / "real.json")
    marketplace.symlink_to(package / "real.json")
    assert run(monkeypatch, capsys, "plugin", "marketplace", "path")[0] == 0


def test_an_inaccessible_package_file_is_a_usage_error(monkeypatch, capsys):
    monkeypatch.setattr(tovelin, "__file__", "/nonexistent/tovelin/__init__.py")
    status, out, err = run(monkeypatch, capsys, "skill", "path")
    assert (status, out) == (2, "")
    assert err.splitlines()[0] == "error: Cannot access the bundled plugin: No such file or directory"


@pytest.mark.parametrize(
    "argv, message",
    [
        ("plugin path", "Can't extract `str` to `Vec`"),
        (["tovelin", 3], "'int' object cannot be converted to 'PyString'"),
        (42, "'int' object cannot be converted to 'Sequence'"),
    ],
)
def test_argv_that_is_not_a_list_of_texts_raises(monkeypatch, argv, message):
    monkeypatch.setattr(sys, "argv", argv)
    with pytest.raises(TypeError, match="^" + message.replace("(", r"\(") + "$"):
        _tovelin.__main__()


def test_signature_and_module_entry():
    assert _tovelin.__main__.__doc__ == "Run the Tovelin command-line interface and return its exit status."
    assert str(__import__("inspect").signature(_tovelin.__main__)) == "()"
    done = subprocess.run([sys.executable, "-m", "tovelin", "skill", "path", "tovelin"],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.strip()).is_dir()


WRITE_FAILED = "error: cannot write to standard output: "
USAGE_AFTER_BAD_BYTES = ("error: invalid UTF-8 was detected in one or more arguments\n\n"
                         "Usage: tovelin plugin <COMMAND>\n\nFor more information, try '--help'.\n")


@pytest.mark.parametrize(
    "args, stdout, status, stderr",
    [
        # Standard output closed, or on a full device: one line on stderr, status 1.
        (["plugin", "path"], "closed", 1, WRITE_FAILED + "Bad file descriptor\n"),
        (["plugin", "path"], "/dev/full", 1, WRITE_FAILED + "No space left on device\n"),
        (["--help"], "closed", 1, WRITE_FAILED + "Bad file descriptor\n"),
        (["--version"], "/dev/full", 1, WRITE_FAILED + "No space left on device\n"),
        # A usage error goes to stderr whatever happened to stdout.
        (["frobnicate"], "closed", 2, None),
        # Arguments that are not UTF-8 are a usage error.
        ([b"plugin", b"pa\xffth"], "pipe", 2, USAGE_AFTER_BAD_BYTES),
        ([b"plugin", b"\xff", b"--help"], "pipe", 2, USAGE_AFTER_BAD_BYTES),
    ],
)
def test_output_that_cannot_be_written_and_arguments_that_are_not_text(args, stdout, status, stderr):
    command = [sys.executable, "-m", "tovelin", *args]
    if stdout == "closed":
        command = ["sh", "-c", 'exec "$0" "$@" >&-', *command]
    with open(stdout if stdout.startswith("/dev/") else os.devnull, "wb") as sink:
        done = subprocess.run(command, stdout=subprocess.PIPE if stdout == "pipe" else sink,
                              stderr=subprocess.PIPE, check=False)
    assert done.returncode == status, done.stderr
    text = done.stderr.decode()
    assert "Traceback" not in text
    if stderr is None:
        assert text.startswith("error: unrecognized subcommand 'frobnicate'")
    else:
        assert text == stderr
    if stdout == "pipe":
        assert done.stdout == b""


def test_a_missing_stdout_is_a_write_failure_in_process(capsys, monkeypatch):
    # capsys comes first, so that monkeypatch hands its stream back before it ends.
    monkeypatch.setattr(sys, "stdout", None)
    status, _, err = run(monkeypatch, capsys, "skill", "path")
    assert (status, err) == (1, WRITE_FAILED + "Bad file descriptor\n")
