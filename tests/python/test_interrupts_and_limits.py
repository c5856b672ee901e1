"""Long work stops on signals; exhausted memory and sizes past the system's limits are Python errors, not panics."""
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import tovelin as tv


class Stop(Exception):
    pass


def huge_binary_compile():
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    p += tv.sum(n, lambda i: x[i])
    tv.Compiler.from_problem(p, {"N": 10**12})


def huge_range_sum():
    p = tv.Problem("p")
    z = p.ContinuousVar("z", lower_bound=0, upper_bound=1)
    p += z + tv.sum(tv.range(-2**62, 2**62))
    p.eval({})


def small_problem_compiles():
    p = tv.Problem("q")
    m = p.Natural("M")
    y = p.BinaryVar("y", shape=(m,))
    p += tv.sum(m, lambda i: y[i])
    return len(p.eval({"M": 3}).decision_variables)


@pytest.mark.parametrize("work", [huge_binary_compile, huge_range_sum], ids=["variables", "stream"])
def test_signal_handler_stops_long_work(work):
    def handler(*_):
        raise Stop()

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        started = time.monotonic()
        with pytest.raises(Stop):
            work()
        assert time.monotonic() - started < 10
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    # The interrupted operation left nothing broken behind.
    assert small_problem_compiles() == 3


def run_script(body):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True, timeout=120)


def test_ctrl_c_raises_keyboard_interrupt():
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import sys, tovelin as tv
        p = tv.Problem("p"); n = p.Natural("N"); x = p.BinaryVar("x", shape=(n,))
        p += tv.sum(n, lambda i: x[i])
        print("ready", flush=True)
        try:
            tv.Compiler.from_problem(p, {"N": 10**12})
        except KeyboardInterrupt:
            print("interrupted")
    """)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert out.strip() == "interrupted", err


def test_memory_and_size_limits_are_ordinary_errors():
    # Under an address-space limit, so that running out of memory is quick and safe.
    result = run_script("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        import tovelin as tv

        def domain():
            p = tv.Problem("p"); n = p.Natural("N"); x = p.BinaryVar("x", shape=(n, n, n, n))
            p += tv.sum(x)
            p.eval({"N": 2**16})

        def materialised_range():
            tv.Expression(range(10**30))

        def long_sum():
            p = tv.Problem("p"); n = p.Natural("N")
            x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
            p += tv.sum(n, lambda i: i * x)
            p.eval({"N": 10**9})

        for f in (domain, materialised_range, long_sum):
            try:
                f()
                print(f.__name__, "ok")
            except BaseException as e:
                print(f.__name__, type(e).__name__, str(e))
    """)
    lines = result.stdout.splitlines()
    assert lines == [
        "domain OverflowError decision variable domain is too large",
        # A range is refused by its length before any item is made.
        "materialised_range ValueError Value `range(0, 1000000000000000000000000000000)` is out of the valid "
        "range: a `range` converted into an expression has at most 16777216 items",
        "long_sum MemoryError ",
    ], result.stderr
