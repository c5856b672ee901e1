"""Call-site capture and the rendering of source lines under a captured range."""
import linecache
import os
import subprocess
import sys

import pytest


def run_source(probes, tmp_path, source, name="site.py"):
    """Runs `source` from a real file; it calls `capture()` and stores the result in `site`."""
    path = tmp_path / name
    path.write_text(source)
    scope = {"capture": probes.capture}
    exec(compile(source, str(path), "exec"), scope)
    return str(path), scope


def test_capture_gives_the_range_of_the_call(probes, tmp_path):
    path, scope = run_source(probes, tmp_path, "x = 1\nsite = capture()\n")
    assert scope["site"] == (path, 2, 7, 2, 16)


def test_capture_over_several_lines(probes, tmp_path):
    path, scope = run_source(probes, tmp_path, "site = capture(\n\n)\n")
    assert scope["site"] == (path, 1, 7, 3, 1)


def test_columns_count_utf8_bytes(probes, tmp_path):
    path, scope = run_source(probes, tmp_path, "é = 0; site = capture()\n")
    assert scope["site"] == (path, 1, 15, 1, 24)


def test_each_call_site_in_a_loop_and_a_function(probes, tmp_path):
    source = (
        "def f():\n"
        "    return capture()\n"
        "sites = [capture() for _ in range(3)] + [f(), f()]\n"
    )
    path, scope = run_source(probes, tmp_path, source)
    inner = (path, 3, 9, 3, 18)
    assert scope["sites"] == [inner, inner, inner, (path, 2, 11, 2, 20), (path, 2, 11, 2, 20)]


def test_the_capture_of_the_test_itself_names_this_file(probes):
    site = probes.capture()
    assert site[0] == __file__ and site[1] == sys._getframe().f_lineno - 1


def test_code_without_position_tables_gives_no_range(probes, tmp_path):
    script = "import tovelin._tovelin as m; print(m._testing.capture())"
    env = dict(os.environ, PYTHONNODEBUGRANGES="1")
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "None"


def test_read_source_renders_the_lines_of_a_range(probes, tmp_path):
    path = tmp_path / "m.py"
    path.write_text("".join(f"line{k}\n" for k in range(1, 9)) + "y = f(a,\n      b,\n  c)\n")
    assert probes.read_source(str(path), 9, 4, 11, 4) == (
        "    09  |  y = f(a,\n"
        "               ^^^^\n"
        "    10  |        b,\n"
        "                 ^^\n"
        "    11  |    c)\n"
        "             ^^"
    )


def test_read_source_of_missing_or_short_files(probes, tmp_path):
    assert probes.read_source(str(tmp_path / "absent.py"), 3, 0, 3, 4) == ""
    path = tmp_path / "short.py"
    path.write_text("only = 1\n")
    assert probes.read_source(str(path), 1, 0, 1000000000, 4) == "    0000000001  |  only = 1\n                   ^^^^^^^^"


def test_read_source_when_linecache_fails(probes, monkeypatch):
    def broken(*args):
        raise OSError("unreadable")
    monkeypatch.setattr(linecache, "getline", broken)
    assert probes.read_source("m.py", 4, 2, 4, 5) == "    4  |  <No Code Info Available>\n            ^^^"
