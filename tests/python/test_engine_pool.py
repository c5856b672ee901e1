"""The analyses that run on the rule engine give the same results with the engine's worker pool on and
every step that can go parallel on it, for pools of two, four and eight threads, run after run: the
constraint hints of an instance (a family, constraints added one by one, written-out sums) and LaTeX
documents, refined or not."""
import contextlib
import os
import subprocess
import sys
import textwrap

import pytest

import tovelin as tv
from example_models import build_example as example
from tovelin._tovelin import _testing


@contextlib.contextmanager
def engine_pool(threads, forced=True):
    was = _testing.set_engine_pool(threads, forced)
    try:
        yield
    finally:
        _testing.set_engine_pool(was)


def assignment():
    """Rows, columns and a filtered family of one-hot and SOS1 constraints, and written-out sums."""
    p = tv.Problem("assignment")
    n = p.Length("N")
    y = p.BinaryVar("y", shape=(n, n))
    x = p.BinaryVar("x", shape=(n,))
    p += tv.sum(n, lambda i: x[i])
    p += p.Constraint("rows", lambda i: tv.sum(n, lambda j: y[i, j]) == 1, domain=n)
    p += p.Constraint("cols", lambda j: tv.sum(n, lambda i: y[i, j]) <= 1, domain=n)
    p += p.Constraint("even", lambda i: tv.sum(n, lambda j: y[j, i]) == 1, domain=tv.filter(lambda i: i % 2 == 0, n))
    p += p.Constraint("written_out", x[0] + x[1] + x[2] + x[3] == 1)
    p += p.Constraint("doubled", 2 * x[0] + x[1] <= 1)
    return p


def one_by_one():
    """Constraints added one at a time: one-hot, SOS1 and a sum that is neither."""
    p = tv.Problem("one_by_one")
    x = p.BinaryVar("x", shape=(40,))
    p += tv.sum(40, lambda i: x[i])
    for k in range(0, 40, 4):
        p += p.Constraint(f"hot{k}", x[k] + x[k + 1] + x[k + 2] == 1)
        p += p.Constraint(f"sos{k}", x[k + 1] + x[k + 3] <= 1)
        p += p.Constraint(f"other{k}", x[k] + 3 * x[k + 3] <= 2)
    return p


def one_hot_rows(rows):
    """Rows of ten binaries, one `== 1` row each: enough rows that some steps of the detection run
    pass the process's cut-offs and go to the pool while the others stay on the calling thread."""
    p = tv.Problem("one_hot_rows")
    r = p.Natural("R")
    x = p.BinaryVar("x", shape=(r, 10))
    p += tv.sum(r, lambda i: tv.sum(10, lambda k: (k + 1) * x[i, k]))
    p += p.Constraint("row", lambda i: tv.sum(10, lambda k: x[i, k]) == 1, domain=r)
    return p.eval({"R": rows})


def refined_expressions():
    p = tv.Problem("refined")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=10)
    e = tv.Expression(3)
    return [x + 1 - 1 + 5, (x + 2) * 3 - x, e - 1, e * 2 + x * 0, tv.max(x + 1, x + 1)]


def hints_and_documents():
    out = [assignment().eval({"N": 6}).to_bytes(), one_by_one().eval({}).to_bytes()]
    out += [example(name)._repr_latex_() for name in ("knapsack", "dense_lp", "scheduling")]
    out += [assignment()._repr_latex_()]
    out += [e._repr_latex_() for e in refined_expressions()]
    return out


@pytest.mark.parametrize("threads", [2, 4, 8])
def test_hints_and_documents_are_the_same_with_the_engine_pool_on(threads):
    serial = hints_and_documents()
    hints = one_by_one().eval({}).constraint_hints
    assert (len(hints.one_hot_constraints), len(hints.sos1_constraints)) == (10, 10)
    with engine_pool(threads):
        for _ in range(3):
            assert hints_and_documents() == serial
    assert hints_and_documents() == serial


@pytest.mark.parametrize("threads", [2, 8])
def test_hints_are_the_same_with_the_pool_at_the_process_cut_offs(threads):
    """The pool as a user would run it: small steps on the calling thread, large ones on the pool."""
    serial = one_hot_rows(5000)
    assert len(serial.constraint_hints.one_hot_constraints) == 5000
    documents = hints_and_documents()
    with engine_pool(threads, forced=False):
        for _ in range(2):
            assert one_hot_rows(5000).to_bytes() == serial.to_bytes()
            assert hints_and_documents() == documents


def test_pools_of_a_replaced_size_go_away():
    """The engines kept for a pool size go with it when another size replaces it, and the engines
    of one size share one pool: pools of two, four and eight threads, in turn and twice over, leave
    no thread behind, and fit in 2.5 GB of address space (each kept engine held a pool of its own
    for the process's life: 87 threads and 6.5 GB after one round)."""
    script = textwrap.dedent(f"""
        import os, resource, sys
        sys.path[:0] = {sys.path!r}
        resource.setrlimit(resource.RLIMIT_AS, (2500 << 20, resource.getrlimit(resource.RLIMIT_AS)[1]))
        from test_engine_pool import engine_pool, hints_and_documents
        serial = hints_and_documents()
        threads = len(os.listdir("/proc/self/task"))
        most = 0
        for n in (2, 4, 8, 2, 4, 8):
            with engine_pool(n):
                assert hints_and_documents() == serial, n
                most = max(most, len(os.listdir("/proc/self/task")))
            assert hints_and_documents() == serial, n
        print(threads, most, len(os.listdir("/proc/self/task")))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600,
                          cwd=os.path.dirname(os.path.abspath(__file__)))
    assert done.returncode == 0, done.stderr[-2000:]
    before, most, after = map(int, done.stdout.split())
    # A pool of eight, and the threads that declare engines ahead.
    assert most <= before + 8 + 4
    assert after <= before + 4
