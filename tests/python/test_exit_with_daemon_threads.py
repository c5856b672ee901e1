"""The process exits cleanly while daemon threads are inside the module.

When the interpreter finalises, it ends each daemon thread as soon as that thread
asks for the interpreter's lock again; a thread inside a compile is then unwound
through the module's frames, without the lock. That must neither end the process
(a handler that keeps the unwind) nor touch Python objects on the way out.
"""
import ast
import subprocess
import sys

import pytest

CHILD = r"""
import sys, threading, time
import tovelin
from tovelin import Compiler, Problem

def problem():
    p = Problem("exiting")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", x.sum() == 1)
    p += p.Constraint("pair", x[0] + x[1] <= 1)
    p += p.Constraint("rows", lambda i: x[i] + x[i + 1] <= 1, domain=tovelin.filter(lambda i: i + 1 < n, n))
    return p

shared = problem()
shared_compiler = Compiler.from_problem(shared, {"N": 30})

def detecting():
    # A new problem each time: its detection is searched, not remembered.
    problem().eval({"N": 30}, constraint_detection=True)

def plain():
    problem().eval({"N": 30}, constraint_detection=False)

def turns():
    # Two threads on one compiler: one of them waits for its turn without the lock.
    shared_compiler.eval_problem(shared)

def texts():
    p = problem()
    p._repr_latex_()
    p.to_protobuf()

work = globals()[sys.argv[1]]
started = threading.Barrier(3)

def loop():
    work()
    started.wait()
    while True:
        work()

for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
started.wait()
time.sleep(0.2)
print("exit", flush=True)
"""


@pytest.mark.parametrize("work", ["detecting", "plain", "turns", "texts"])
def test_the_process_exits_cleanly_while_daemon_threads_run(work):
    # Repeated: where a thread is when the interpreter exits varies from run to run.
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", CHILD, work], capture_output=True, text=True, timeout=120)
        assert (done.returncode, done.stdout) == (0, "exit\n"), done.stderr
        assert "FATAL" not in done.stderr and "terminate" not in done.stderr, done.stderr


# Compiles on a thread of their own, in an exit callback that runs after the
# module's (registered before the import) or after a sub-interpreter that
# imported the module has ended: the process goes on running Python code on
# other threads then, and they drop what they took as ever.
COUNTS = r"""
import atexit, sys, threading

class Length(int):
    pass

def counts():
    import tovelin
    p = tovelin.Problem("counted")
    n = p.Length("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x.sum()
    p += p.Constraint("one", x.sum() == 1)
    data = {"N": Length(30)}
    taken = []
    for _ in range(5):
        p.eval(data, constraint_detection=True)
        taken.append((sys.getrefcount(data), sys.getrefcount(data["N"])))
    return taken

def on_a_thread():
    out = []
    t = threading.Thread(target=lambda: out.append(counts()))
    t.start()
    t.join()
    return out[0]

if sys.argv[1] == "exit_callback":
    atexit.register(lambda: print(on_a_thread(), flush=True))
    import tovelin
else:
    import _xxsubinterpreters as interpreters
    import tovelin
    sub = interpreters.create()
    interpreters.run_string(sub, "import tovelin")
    interpreters.destroy(sub)
    print(on_a_thread(), flush=True)
"""


@pytest.mark.parametrize("when", ["exit_callback", "after_sub_interpreter"])
def test_references_are_dropped_while_the_process_goes_on(when):
    if when == "after_sub_interpreter":
        pytest.importorskip("_xxsubinterpreters")
    done = subprocess.run([sys.executable, "-c", COUNTS, when], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    taken = ast.literal_eval(done.stdout)
    # The same counts after every compile: none of them kept a reference.
    assert len(taken) == 5 and len(set(taken)) == 1, taken
