"""Long work stops on signals; exhausted memory and sizes past the system's limits are Python errors, not panics."""
import ctypes
import functools
import gc
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import tovelin as tv
from tovelin._tovelin import _testing


class Stop(Exception):
    pass


def huge_binary_compile():
    # Registering the variables is quick (their bounds are one pair); writing
    # 10^8 of them into the instance is the long work.
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x[0]
    tv.Compiler.from_problem(p, {"N": 10**8}).eval_problem(p)


def huge_range_sum():
    p = tv.Problem("p")
    z = p.ContinuousVar("z", lower_bound=0, upper_bound=1)
    p += z + tv.sum(tv.range(-2**62, 2**62))
    p.eval({})


def huge_range_product():
    # The same stream summed as a coefficient of a decision variable.
    p = tv.Problem("p")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += tv.sum(tv.range(-2**62, 2**62)) * x
    p.eval({})


def small_problem_compiles():
    p = tv.Problem("q")
    m = p.Natural("M")
    y = p.BinaryVar("y", shape=(m,))
    p += tv.sum(m, lambda i: y[i])
    return len(p.eval({"M": 3}).decision_variables)


@pytest.mark.parametrize("work", [huge_binary_compile, huge_range_sum, huge_range_product],
                         ids=["variables", "stream", "coefficient"])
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


def one_hot_rows():
    p = tv.Problem("rows")
    r = p.Natural("R")
    x = p.BinaryVar("x", shape=(r, 10))
    p += tv.sum(r, lambda i: tv.sum(10, lambda k: (k + 1) * x[i, k]))
    p += p.Constraint("row", lambda i: tv.sum(10, lambda k: x[i, k]) == 1, domain=r)
    return p


def test_a_signal_handler_stops_a_compile_while_its_detection_runs():
    # Detection runs beside the assembly and the compile waits for it at its
    # step; the timer fires at points spread over both. However the compile
    # was stopped, the next one gives the same instance, hints included.
    p = one_hot_rows()
    data = {"R": 10**4}
    expected = tv.Compiler.from_problem(p, data).eval_problem(p).SerializeToString(deterministic=True)

    # A signal that lands once the compile is over is left alone: Python may
    # run its handler only some way into the code after the call.
    armed = [False]

    def handler(*_):
        if armed[0]:
            raise Stop()

    previous = signal.signal(signal.SIGALRM, handler)
    outcomes = []
    try:
        for delay in (1e-4, 1e-3, 0.01, 0.03, 0.06, 0.1):
            compiler = tv.Compiler.from_problem(p, data)
            try:
                try:
                    armed[0] = True
                    signal.setitimer(signal.ITIMER_REAL, delay)
                    compiler.eval_problem(p)
                    outcome = "finished"
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    armed[0] = False
            except Stop:
                outcome = "stopped"
            outcomes.append(outcome)
    finally:
        armed[0] = False
        signal.signal(signal.SIGALRM, previous)
    assert "stopped" in outcomes, outcomes
    again = tv.Compiler.from_problem(p, data).eval_problem(p)
    assert again.SerializeToString(deterministic=True) == expected
    assert len(again.constraint_hints.one_hot_constraints) == 10**4


def run_script(body):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(body)], capture_output=True, text=True, timeout=120)


# A child started from a background job inherits SIGINT ignored, and Python then
# installs no KeyboardInterrupt handler: the child installs it itself. "ready" is
# printed inside the try, so that however late the child runs on, a Ctrl-C sent
# after it lands where it is caught.
CTRL_C_CHILD = """
    import signal, tovelin as tv
    signal.signal(signal.SIGINT, signal.default_int_handler)
    p = tv.Problem("p"); n = p.Natural("N"); x = p.BinaryVar("x", shape=(n,))
    p += x[0]
    try:
        print("ready", flush=True)
        tv.Compiler.from_problem(p, {"N": 10**8}).eval_problem(p)
    except KeyboardInterrupt:
        print("interrupted")
"""


# SIG_IGN: what a background job of a shell hands down to its commands.
@pytest.mark.parametrize("parent_sigint", [signal.SIG_DFL, signal.SIG_IGN], ids=["default", "ignored"])
def test_ctrl_c_raises_keyboard_interrupt(parent_sigint):
    # The child is exec'd from a process that set SIGINT's disposition, which exec keeps.
    launcher = (f"import os, signal, sys; signal.signal(signal.SIGINT, signal.{parent_sigint.name}); "
                "os.execv(sys.executable, [sys.executable, '-c', sys.argv[1]])")
    child = subprocess.Popen([sys.executable, "-c", launcher, textwrap.dedent(CTRL_C_CHILD)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert (out.strip(), err, child.returncode) == ("interrupted", "", 0)


# On one processor the compile's threads take turns, so its phases fall at other
# moments than on many.
@pytest.mark.parametrize("cpus", ["all", "one"])
def test_keyboard_interrupt_stops_the_compile_at_every_moment(cpus):
    # The timer fires at points spread over the compile; each must end in
    # KeyboardInterrupt. The compile alone needs more memory than the limit, so
    # an interrupt that was lost (or seen only after a long stretch without a
    # poll) ends in MemoryError instead of a long run; it runs well past the
    # last moment before memory runs out.
    result = run_script("""
        import os, resource, signal
        if "CPUS" == "one":
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        import tovelin as tv
        p = tv.Problem("p"); n = p.Natural("N"); x = p.BinaryVar("x", shape=(n,))
        p += x[0]
        signal.signal(signal.SIGALRM, signal.default_int_handler)
        for delay in (1e-5, 1e-4, 1e-3, 0.01, 0.03, 0.1, 0.2, 0.4):
            try:
                signal.setitimer(signal.ITIMER_REAL, delay)
                tv.Compiler.from_problem(p, {"N": 10**9}).eval_problem(p)
                print(delay, "finished")
            except KeyboardInterrupt:
                print(delay, "interrupted")
            except MemoryError:
                print(delay, "out of memory")
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
    """.replace("CPUS", cpus))
    lines = result.stdout.split("\n")[:-1]
    assert len(lines) == 8 and all(line.endswith(" interrupted") for line in lines), (result.stdout, result.stderr)


class InterruptingIndex:
    def __index__(self):
        raise KeyboardInterrupt


class InterruptingFloat:
    def __float__(self):
        raise KeyboardInterrupt


class InterruptingLength:
    def __len__(self):
        raise KeyboardInterrupt

    def __getitem__(self, i):
        if i > 0:
            raise IndexError(i)
        return 1.0


class InterruptingIteration(list):
    def __iter__(self):
        raise KeyboardInterrupt


# A KeyboardInterrupt raised by Python code that reading the data runs (a
# signal handler runs at any such point) goes on as itself, never as "not a number".
@pytest.mark.parametrize("data", [
    {"N": InterruptingIndex(), "a": [1.0]},
    {"N": 1, "a": [InterruptingFloat()]},
    {"N": 1, "a": InterruptingLength()},
    {"N": 1, "a": InterruptingIteration([1.0])},
], ids=["index", "float", "length", "iteration"])
def test_keyboard_interrupt_while_reading_data_goes_on(data):
    p = tv.Problem("p")
    n = p.Natural("N")
    a = p.Float("a", ndim=1)
    x = p.BinaryVar("x", shape=(n,))
    p += x[0] * tv.sum(a)
    with pytest.raises(KeyboardInterrupt):
        tv.Compiler.from_problem(p, data).eval_problem(p)
    # Nothing is left broken behind.
    assert small_problem_compiles() == 3


# The same for the fixed values of decision variables: a key or a value whose
# conversion is interrupted is not "an invalid key" or "not numeric".
@pytest.mark.parametrize("fixed", [
    {"x": InterruptingFloat()},
    {"x": {0: InterruptingFloat()}},
    {"x": {InterruptingIndex(): 1.0}},
    {"x": {(InterruptingIndex(),): 1.0}},
], ids=["scalar value", "element value", "key", "key in a tuple"])
def test_keyboard_interrupt_while_reading_fixed_values_goes_on(fixed):
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    p += x[0]
    with pytest.raises(KeyboardInterrupt):
        tv.Compiler.from_problem(p, {"N": 2}, fixed_variables=fixed)
    assert small_problem_compiles() == 3


def empty_array_problem(save):
    p = tv.Problem("p")
    n, m = p.Natural("N"), p.Natural("M")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    a = tv.genarray(lambda i, j, k: 1.0 * (i + j + k), (n, n, m))
    if save:
        p.NamedExpr("a", a, save_in_vesk=True)
    p += x * tv.sum(a) + x
    return p


# An axis of length 0 empties an array, however long the axes before it: its size
# is 0, not a product past 2^64 (which was an internal failure).
@pytest.mark.parametrize("save", [False, True], ids=["summed", "saved"])
@pytest.mark.parametrize("data", [{"N": 2**40, "M": 0}, {"N": 0, "M": 2**40}], ids=["last axis", "first axes"])
def test_an_array_with_an_empty_axis_is_empty(save, data):
    instance = empty_array_problem(save).eval(data)
    assert [(t.id, t.coefficient) for t in instance.objective.linear.terms] == [(0, 1.0)]


@pytest.mark.parametrize("save", [False, True], ids=["summed", "saved"])
def test_an_array_of_more_elements_than_can_be_counted_is_an_overflow_error(save):
    # 2^64 elements: an internal failure before, as an empty axis after long ones was.
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    a = tv.genarray(lambda i, j, k, l: 1.0, (n, n, n, n))
    if save:
        p.NamedExpr("a", a, save_in_vesk=True)
    p += x * (1 if save else tv.sum(a))
    with pytest.raises(OverflowError, match="^array shape is too large$"):
        p.eval({"N": 2**16})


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


class DlPhdrInfo(ctypes.Structure):
    _fields_ = [("addr", ctypes.c_void_p), ("name", ctypes.c_char_p), ("phdr", ctypes.c_void_p),
                ("phnum", ctypes.c_uint16), ("adds", ctypes.c_ulonglong), ("subs", ctypes.c_ulonglong),
                ("tls_modid", ctypes.c_size_t), ("tls_data", ctypes.c_void_p)]


def thread_storage_set_up(*libraries):
    """Whether the calling thread's block of each library's thread-local storage is allocated."""
    found = {}

    @ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(DlPhdrInfo), ctypes.c_size_t, ctypes.c_void_p)
    def visit(info, size, _):
        name = os.path.basename((info.contents.name or b"").decode())
        for library in libraries:
            if name.startswith(library) and size >= ctypes.sizeof(DlPhdrInfo):
                found[library] = info.contents.tls_data is not None
        return 0

    ctypes.CDLL(None).dl_iterate_phdr(visit, None)
    return found


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the loader's table of loaded libraries")
def test_a_thread_has_its_per_thread_storage_once_it_calls_into_the_module():
    # Both blocks are allocated on first use; were that a C++ exception thrown for
    # want of memory, the loader would end the process (status 127) instead.
    seen = {}

    def work():
        seen["before"] = thread_storage_set_up("libstdc++", "_tovelin")
        tv.Expression(1)
        seen["after"] = thread_storage_set_up("libstdc++", "_tovelin")

    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    assert seen == {"before": {"libstdc++": False, "_tovelin": False}, "after": {"libstdc++": True, "_tovelin": True}}


# A sub-expression doubled 30 times stands for 2^30 leaves in 31 shared nodes:
# in an objective over a decision variable, and in a coefficient over a placeholder.
DOUBLED = """
    import tovelin as tv
    def doubled(times=30):
        p = tv.Problem("p")
        x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
        e = x * 1
        for _ in range(times):
            e = e + e
        p += e
        p += p.Constraint("c", e <= 2**31)
        return p, e
    def doubled_coefficient():
        q = tv.Problem("q")
        y = q.ContinuousVar("y", lower_bound=0, upper_bound=1)
        c = q.Float("f") * 1
        for _ in range(30):
            c = c + c
        q += y * c
        q += q.Constraint("c", y * c <= 2**31)
        return q
    def doubled_element(times=64):
        r = tv.Problem("r")
        z = r.ContinuousVar("z", shape=(3,), lower_bound=0, upper_bound=1)
        e = z[0]
        for _ in range(times):
            e = e + e
        r += e
        r += r.Constraint("c", e <= 2**70)
        return r
    def doubled_in_lambda(times=60):
        # The doubled part reads the lambda's variable: 2^60 copies per element.
        s = tv.Problem("s")
        w = s.ContinuousVar("w", shape=(3,), lower_bound=0, upper_bound=1)
        a = s.Float("a", shape=(3,))
        def body(i):
            e, c = w[i], a[i] * 1
            for _ in range(times):
                e, c = e + e, c + c
            return e + w[i] * c
        s += tv.sum(3, body)
        s += s.Constraint("c", tv.sum(3, body) <= 2**70)
        return s
    def doubled_bound(times=64):
        # A bound of 2^64 written as 1 doubled 64 times.
        b = tv.Problem("b")
        ub = tv.Expression(1)
        for _ in range(times):
            ub = ub + ub
        v = b.ContinuousVar("v", lower_bound=0, upper_bound=ub)
        b += v
        return b
    def coefficients(instance):
        return [[(t.id, t.coefficient) for t in f.linear.terms]
                for f in (instance.objective, instance.constraints[0].function)]
    p, e = doubled()
"""

LAMBDA_TERMS = str([(i, float(2**60 * (i + 2))) for i in range(3)])

# operation on the doubled problem -> what it prints
SHARED_WORK = [
    ("protobuf", "q = tv.from_protobuf(p.to_protobuf()); print(tv.is_same(q, p), q.to_protobuf() == p.to_protobuf())",
     "True True"),
    ("eval", "print(coefficients(doubled_coefficient().eval({'f': 0.5})))",
     "[[(0, 536870912.0)], [(0, 536870912.0)]]"),
    ("compile", "q = doubled_coefficient(); print(coefficients(tv.Compiler.from_problem(q, {'f': 0.5}).eval_problem(q)))",
     "[[(0, 536870912.0)], [(0, 536870912.0)]]"),
    ("is_same", "q, f = doubled(); g = doubled(29)[1]; print(tv.is_same(e, f), tv.is_same(p, q), tv.is_same(e, g + g + 0))",
     "True True False"),
    ("infer", "print(p.infer(e) == p.infer(e - e))", "True"),
    # 2^64 copies of a decision variable: one term whose coefficient is 2^64.
    ("decision variable eval", "print(coefficients(doubled_element().eval({})))",
     "[[(0, 1.8446744073709552e+19)], [(0, 1.8446744073709552e+19)]]"),
    ("decision variable compile",
     "r = doubled_element(); print(coefficients(tv.Compiler.from_problem(r, {}).eval_problem(r)))",
     "[[(0, 1.8446744073709552e+19)], [(0, 1.8446744073709552e+19)]]"),
    ("bound protobuf", "b = doubled_bound(); print(tv.is_same(tv.from_protobuf(b.to_protobuf()), b))", "True"),
    ("bound eval", "print(doubled_bound().eval({}).decision_variables[0].bound.upper)", "1.8446744073709552e+19"),
    # Per element i: 2^60 copies of w[i] plus w[i] times 2^60 a[i], a = [1, 2, 3].
    ("lambda body eval", "print(coefficients(doubled_in_lambda().eval({'a': [1.0, 2.0, 3.0]})))",
     f"[{LAMBDA_TERMS}, {LAMBDA_TERMS}]"),
    ("lambda body compile",
     "s = doubled_in_lambda(); print(coefficients(tv.Compiler.from_problem(s, {'a': [1.0, 2.0, 3.0]}).eval_problem(s)))",
     f"[{LAMBDA_TERMS}, {LAMBDA_TERMS}]"),
]


@pytest.mark.parametrize("operation, expected", [(op, out) for _, op, out in SHARED_WORK],
                         ids=[name for name, _, _ in SHARED_WORK])
def test_shared_sub_expressions_cost_linear_time(operation, expected):
    # Each operation visits the 31 shared nodes once; one that walked the 2^30
    # leaves would run past the time limit.
    started = time.monotonic()
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(DOUBLED) + operation], capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected
    assert time.monotonic() - started < 20


TEXT_TOO_LARGE = ("The {form} of this object would pass the limit of {limit}: a part used in several "
                  "places is written out at each of them.\n\nPossible fix: print a smaller part of the model.")


def problem_document(objective):
    q = tv.Problem("q")
    q.ContinuousVar("x", lower_bound=0, upper_bound=1)
    q += objective
    return q._repr_latex_()


@pytest.mark.parametrize("render, form, limit", [
    (repr, "text", "64 MiB"),
    (lambda e: e._repr_latex_(), "LaTeX", "4194304 expression nodes"),
    (problem_document, "LaTeX", "4194304 expression nodes"),
], ids=["text", "latex", "latex-document"])
def test_text_of_a_shared_expression_stops_at_its_limit(render, form, limit):
    p = tv.Problem("p")
    e = p.ContinuousVar("x", lower_bound=0, upper_bound=1) * 1
    for _ in range(30):
        e = e + e
    with pytest.raises(ValueError) as raised:
        render(e)
    assert raised.value.error_code == "E-TE0511"
    assert str(raised.value) == TEXT_TOO_LARGE.format(form=form, limit=limit)
    # Below the limits the same expression prints as before.
    small = p.ContinuousVar("y", lower_bound=0, upper_bound=1) * 1
    for _ in range(3):
        small = small + small
    assert repr(small).count("y * 1") == 8
    assert small._repr_latex_().count("y") == 8


PERIOD = _testing.interrupt_poll_period
ELEMENTS = 64 * PERIOD


def drawn_floats():
    p = tv.Problem("p")
    n = p.Natural("N")
    c = p.Float("c", shape=(n,))
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    p += tv.sum(n, lambda i: c[i] * x[i])
    return p, {"N": {"value": ELEMENTS}}


def drawn_labelled():
    p = tv.Problem("p")
    v = p.CategoryLabel("V")
    w = p.Float("w", dict_keys=v)
    x = p.ContinuousVar("x", dict_keys=v, lower_bound=0, upper_bound=1)
    p += tv.sum(v, lambda k: w[k] * x[k])
    return p, {"V": {"size": ELEMENTS}}


def drawn_jagged():
    p = tv.Problem("p")
    a = p.Float("a", ndim=2)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x
    # Lists of sqrt(ELEMENTS) lists of sqrt(ELEMENTS) values.
    return p, {"a": {"size": math.isqrt(ELEMENTS)}}


# Drawing the values, and turning them into Python objects, polls once per
# element: Ctrl-C during the generation of a large dataset stops it at once.
@pytest.mark.parametrize("problem", [drawn_floats, drawn_labelled, drawn_jagged], ids=["array", "labels", "jagged"])
def test_generation_polls_for_interrupts_per_element(problem):
    p, options = problem()
    data, checks = _testing.interrupt_checks(lambda: p.generate_random_dataset(options=options, seed=7))
    # Drawn, then made an object, then placed in the container.
    assert checks >= 2 * ELEMENTS // PERIOD - 2
    # A stop at the third check leaves nothing behind: the same call draws the same data.
    with pytest.raises(KeyboardInterrupt):
        _testing.interrupt_checks(lambda: p.generate_random_dataset(options=options, seed=7), 3)
    again = p.generate_random_dataset(options=options, seed=7)
    assert plain(again) == plain(data)


def plain(data):
    return {name: value.tolist() if isinstance(value, np.ndarray) else value for name, value in data.items()}


def read_vector(values):
    p = tv.Problem("p")
    n = p.Natural("N")
    c = p.Float("c", shape=(n,))
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(n, lambda i: c[i])
    return p, {"N": ELEMENTS, "c": values}, None


def read_nested():
    # Lists of lists: each inner list is first refused as an object array.
    p = tv.Problem("p")
    c = p.Float("c", ndim=2)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(c)
    return p, {"c": [[0.5 * k] * 64 for k in range(ELEMENTS // 64)]}, None


def read_tuples(labelled):
    p = tv.Problem("p")
    v = p.CategoryLabel("V")
    d = p.TotalDict("d", dtype=float, dict_keys=v)
    e = p.Placeholder("E", dtype=(v, int) if labelled else (int, int), ndim=1)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(e, lambda a, b: b)
    labels = ["n%d" % k for k in range(ELEMENTS)]
    edges = [(labels[k] if labelled else k, k % 7) for k in range(ELEMENTS)]
    return p, {"V": labels, "d": {label: 0.5 for label in labels}, "E": edges}, None


def read_keyed(value, elements=ELEMENTS):
    # Floats are read in one pass; NumPy's float64 by the general reading.
    p = tv.Problem("p")
    d = p.PartialDict("d", dtype=float, dict_keys=(int, int))
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(d.keys(), lambda i, j: d[i, j])
    return p, {"d": {(k, k % 5): value for k in range(elements)}}, None


def read_fixed(elements=ELEMENTS, second=False):
    # second: a variable y with fixed values too, whose names' dict outlives x's.
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.BinaryVar("x", shape=(n,))
    fixed = {"x": {k: k % 2 for k in range(elements)}}
    if second:
        y = p.BinaryVar("y", shape=(n,))
        p += x[0] + y[1]
        fixed["y"] = {1: 1}
    else:
        p += x[0]
    return p, {"N": elements}, fixed


# Reading the data a compiler is made of polls once per element, whichever
# way it is read: Ctrl-C while a large input is read stops it at once.
READINGS = {
    "float list": lambda: read_vector([0.25 * k for k in range(ELEMENTS)]),
    "number array": lambda: read_vector(np.arange(ELEMENTS, dtype=np.float64)),
    "iterated array": lambda: read_vector(np.arange(ELEMENTS, dtype=">f8")),
    "object array": lambda: read_vector(np.arange(ELEMENTS, dtype=np.float64).astype(object)),
    "nested lists": read_nested,
    "integer tuples and labels": lambda: read_tuples(False),
    "label tuples": lambda: read_tuples(True),
    "dict of numbers": lambda: read_keyed(1.5),
    "dict of other numbers": lambda: read_keyed(np.float64(1.5)),
    "fixed values": read_fixed,
}


@pytest.mark.parametrize("reading", READINGS.values(), ids=READINGS.keys())
def test_reading_data_polls_for_interrupts_per_element(reading):
    p, data, fixed = reading()

    def make():
        return tv.Compiler.from_problem(p, data, fixed_variables=fixed)
    compiler, checks = _testing.interrupt_checks(make)
    assert checks >= ELEMENTS // PERIOD - 1
    expected = compiler.eval_problem(p).to_bytes()
    # Stopped at its third check, no compiler is made; made again, it is the same.
    with pytest.raises(KeyboardInterrupt):
        _testing.interrupt_checks(make, 3)
    assert make().eval_problem(p).to_bytes() == expected


class TripsInterrupt:
    # Reading its float sends SIGINT through the C library (os.kill would run
    # the handler at once) and returns no float: no Python code runs after
    # the signal, whose handler is left to whatever checks for signals next.
    __float__ = functools.partial(ctypes.CDLL(None).kill, os.getpid(), signal.SIGINT)


# The message that refuses a value names the value's type; making that text
# ran the signal handlers, and their KeyboardInterrupt was only written out
# while the reading went on.
def test_keyboard_interrupt_while_a_refusal_is_written_stops_the_reading():
    p, data, _ = read_vector([TripsInterrupt()])
    data["N"] = 1
    # Python's own SIGINT handler, whatever the process started with (a
    # background job starts with SIGINT ignored, and then none is installed).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            tv.Compiler.from_problem(p, data)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert small_problem_compiles() == 3


DEPTH = 4 * PERIOD


def chain(nested):
    # One expression of DEPTH terms, nested as deep: walks of it run on stack
    # segments of their own, whose checks run on the calling thread.
    p = tv.Problem("p")
    n = p.Natural("N")
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    e = x[0]
    for i in range(1, DEPTH):
        e = (e + x[i]) * 1 if nested and i % 2 else e + x[i]
    return p, e


def with_objective(nested):
    p, e = chain(nested)
    p += e
    return p


# Each walk: (what is made ready, the walk, what the walk gave: of the made and the result).
WALKS = {
    "type check": (lambda: chain(False), lambda made: made[0].__iadd__(made[1]), lambda made, _: made[0].to_protobuf()),
    "latex": (lambda: with_objective(False), lambda p: p._repr_latex_(), lambda _, text: text),
    "lowering": (lambda: with_objective(False), lambda p: tv.Compiler.from_problem(p, {"N": DEPTH}).eval_problem(p),
                 lambda _, instance: instance.to_bytes()),
    "protobuf": (lambda: with_objective(True), lambda p: p.to_protobuf(), lambda _, data: data),
}


@pytest.mark.parametrize("make, walk, shown", WALKS.values(), ids=WALKS.keys())
def test_walks_of_a_deep_expression_poll_for_interrupts(make, walk, shown):
    made = make()
    result, checks = _testing.interrupt_checks(lambda: walk(made))
    assert checks >= DEPTH // PERIOD - 1
    expected = shown(made, result)
    # Stopped at its third check, the walk leaves nothing behind: done again, it gives the same.
    made = make()
    with pytest.raises(KeyboardInterrupt):
        _testing.interrupt_checks(lambda: walk(made), 3)
    assert shown(made, walk(made)) == expected


# A problem summing a variable keyed by the labels of V, the labels it is
# compiled with, and a copy of them that the test may change.
def labelled_sum():
    original = ["n%d" % k for k in range(8 * PERIOD)]
    p = tv.Problem("p")
    v = p.CategoryLabel("V")
    x = p.ContinuousVar("x", dict_keys=v, lower_bound=0, upper_bound=1)
    p += tv.sum(v, lambda a: x[a])
    return original, list(original), p


# A signal handler may shorten a category label's list while it is read, to
# fewer items than were read already: the reading ends there (it read past
# the list's end), with the labels it read.
def test_labels_shortened_by_a_signal_handler_while_they_are_read():
    original, labels, p = labelled_sum()

    def quarter():
        del labels[len(labels) // 4:]

    compiler, _ = _testing.interrupt_checks(lambda: tv.Compiler.from_problem(p, {"V": labels}), 0, quarter)
    assert len(labels) < PERIOD
    made = compiler.eval_problem(p)
    read = len(made.message.decision_variables)
    assert len(labels) < read < len(original)
    assert made.to_bytes() == tv.Compiler.from_problem(p, {"V": original[:read]}).eval_problem(p).to_bytes()


def keyed_reading(value):
    return lambda: read_keyed(value, 8 * PERIOD)


def fixed_reading():
    return read_fixed(8 * PERIOD, second=True)


# Objects the handlers make after dropping others, which mostly take the
# dropped ones' places: a reading that kept a dropped object reads them.
MADE_AFTER = []


def array_reading(dtype, view=False):
    # view: the data is a view of every other element of an array of its own.
    def reading():
        p = tv.Problem("p")
        c = p.Float("c", ndim=1)
        x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
        p += x * tv.sum(c)
        if view:
            return p, {"c": np.arange(16 * PERIOD, dtype=np.float64).astype(dtype)[::2]}, None
        return p, {"c": np.arange(8 * PERIOD, dtype=np.float64).astype(dtype)}, None

    return reading


def resize_array(data, fixed):
    # Its data is cut to 16 elements (the view the reading holds stays as it was).
    data["c"].resize(16, refcheck=False)


def resize_viewed_array(data, fixed):
    # The view is left showing the array's freed memory.
    data["c"].base.resize(16, refcheck=False)


def in_keyed(change):
    return lambda data, fixed: change(data["d"])


def in_fixed(change):
    return lambda data, fixed: change(fixed["x"])


def add_key(d):
    d[-1, 0] = 2.5


def swap_read_key(d):
    # The first key, read already, for a new one: as many entries as before.
    del d[next(iter(d))]
    d[-1, 0] = 2.5


def swap_read_key_rebuilt(d):
    # As swap_read_key, the dict growing past its room meanwhile: it rebuilds
    # its table, and the entries after the dropped one move back a place.
    del d[next(iter(d))]
    extra = [(-k - 1, 0) for k in range(len(d))]
    for key in extra:
        d[key] = 2.5
    for key in extra[1:]:
        del d[key]


CHANGED_SIZE = (RuntimeError, "dictionary changed size during iteration")
KEYS_CHANGED = (RuntimeError, "dictionary keys changed during iteration")
VIEWED_ARRAY_RESIZED = (RuntimeError, "NumPy array resized while a view of it was read")
AFTER = "after"
PASSED = "passed"


def clear_fixed(data, fixed):
    fixed.clear()
    MADE_AFTER.append({"y": -1})


def clear_data(data, fixed):
    data.clear()
    MADE_AFTER.append(8 * PERIOD + 1)


# Each case: the data read (a problem, its data, its fixed values), what a
# signal handler run at the reading's second check changes in them, and what
# the reading then gives: the error Python's own iteration raises for such a
# change, the data as it stands after the handler (AFTER), or as it was passed
# (PASSED: the names' dicts are read at once, before any check).
CHANGES = {
    "key added to a dict read generally": (keyed_reading(np.float64(1.5)), in_keyed(add_key), CHANGED_SIZE),
    "key added to a dict of numbers": (keyed_reading(1.5), in_keyed(add_key), CHANGED_SIZE),
    "read key swapped in a dict read generally": (keyed_reading(np.float64(1.5)), in_keyed(swap_read_key),
                                                  KEYS_CHANGED),
    "read key swapped in a dict of numbers": (keyed_reading(1.5), in_keyed(swap_read_key), KEYS_CHANGED),
    "read key swapped in a rebuilt dict read generally": (keyed_reading(np.float64(1.5)),
                                                          in_keyed(swap_read_key_rebuilt), KEYS_CHANGED),
    "read key swapped in a rebuilt dict of numbers": (keyed_reading(1.5), in_keyed(swap_read_key_rebuilt),
                                                      KEYS_CHANGED),
    "read key swapped in rebuilt fixed values": (fixed_reading, in_fixed(swap_read_key_rebuilt), KEYS_CHANGED),
    "number array resized": (array_reading(np.float64), resize_array, AFTER),
    "object array resized": (array_reading(object), resize_array, AFTER),
    "array under a number view resized": (array_reading(np.float64, view=True), resize_viewed_array,
                                          VIEWED_ARRAY_RESIZED),
    "array under an object view resized": (array_reading(object, view=True), resize_viewed_array,
                                           VIEWED_ARRAY_RESIZED),
    "array under an iterated view resized": (array_reading(">f8", view=True), resize_viewed_array,
                                             VIEWED_ARRAY_RESIZED),
    "fixed values' names cleared": (fixed_reading, clear_fixed, PASSED),
    "data's names cleared while fixed values are read": (fixed_reading, clear_data, PASSED),
}


@pytest.mark.parametrize("reading, change, outcome", CHANGES.values(), ids=CHANGES.keys())
def test_data_changed_by_a_signal_handler_while_it_is_read(reading, change, outcome):
    p, data, fixed = reading()
    checks = []

    def at_second_check():
        checks.append(None)
        if len(checks) == 2:
            change(data, fixed)

    def make():
        return tv.Compiler.from_problem(p, data, fixed_variables=fixed)

    if outcome not in (AFTER, PASSED):
        with pytest.raises(outcome[0], match=outcome[1]):
            _testing.interrupt_checks(make, 0, at_second_check)
        return
    compiler, _ = _testing.interrupt_checks(make, 0, at_second_check)
    assert len(checks) >= 2
    if outcome == PASSED:
        _, data, fixed = reading()
    assert compiler.eval_problem(p).to_bytes() == make().eval_problem(p).to_bytes()


# Both ways of compiling data read at once: by a compiler, and by Problem.eval.
BOTH_COMPILES = pytest.mark.parametrize("compile", [
    lambda p, data: tv.Compiler.from_problem(p, data).eval_problem(p),
    lambda p, data: p.eval(data),
], ids=["from_problem", "eval"])


# Each case: the data read and what a finalizer changes in them, run by a
# collection of the cyclic garbage collector. An allocation of a container (an
# iterator, a tuple, a bound method: the reading makes some, and so does
# NumPy) may start one; the reading starts none, and reads the data as passed.
COLLECTION_CHANGES = {
    "array under an object view resized": (array_reading(object, view=True), resize_viewed_array),
    "array under an iterated view resized": (array_reading(">f8", view=True), resize_viewed_array),
}


@BOTH_COMPILES
@pytest.mark.parametrize("reading, change", COLLECTION_CHANGES.values(), ids=COLLECTION_CHANGES.keys())
def test_data_changed_by_a_collection_while_it_is_read(reading, change, compile):
    p, data, fixed = reading()
    expected = compile(p, {"c": data["c"].copy()}).to_bytes()
    changed = []

    def at_first_collection(phase, info):
        if phase == "start" and not changed:
            changed.append(None)
            change(data, fixed)

    gc.collect()
    threshold = gc.get_threshold()
    gc.callbacks.append(at_first_collection)
    # A collection at every allocation of a container.
    gc.set_threshold(1)
    try:
        made = compile(p, data)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(at_first_collection)
    assert changed
    assert made.to_bytes() == expected


class ChangesWhenRead:
    """A number whose reading (its float or its index) first makes a change."""

    def __init__(self, change, number):
        self.change, self.number = change, number

    def __float__(self):
        self.change()
        return float(self.number)

    def __index__(self):
        self.change()
        return self.number


class MakesCycle:
    """A number (1.0) whose reading leaves a cycle behind, whose end it counts in `freed`."""

    freed = []

    def __init__(self, index):
        self.index = index
        self.freed_before = None

    def make_cycle(self):
        cycle = [Finalized(self.freed)]
        cycle.append(cycle)
        self.freed_before = len(self.freed)

    def __float__(self):
        self.make_cycle()
        return 1.0


class KeyMakesCycle(MakesCycle):
    """A key (`index`) whose reading leaves a cycle behind."""

    def __index__(self):
        self.make_cycle()
        return self.index


class Finalized:
    def __init__(self, freed):
        self.freed = freed

    def __del__(self):
        self.freed.append(None)


def int_keyed_reading():
    p = tv.Problem("p")
    d = p.PartialDict("d", dtype=float, dict_keys=int)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(d.keys(), lambda i: d[i])
    return p


# Each case: the problem, the data read of objects (of the class given) whose
# reading leaves a cycle behind, and the same data of plain numbers.
CYCLE_MAKERS = {
    "list": (lambda: array_reading(">f8")()[0], MakesCycle, lambda values: {"c": values},
             lambda n: {"c": [1.0] * n}),
    "object array": (lambda: array_reading(">f8")()[0], MakesCycle,
                     lambda values: {"c": np.array(values, dtype=object)}, lambda n: {"c": [1.0] * n}),
    "dict's keys": (int_keyed_reading, KeyMakesCycle, lambda values: {"d": dict.fromkeys(values, 1.0)},
                    lambda n: {"d": dict.fromkeys(range(n), 1.0)}),
}


@BOTH_COMPILES
@pytest.mark.parametrize("problem, kind, data, plain", CYCLE_MAKERS.values(), ids=CYCLE_MAKERS.keys())
def test_cycles_made_by_the_users_code_are_collected_while_the_data_are_read(problem, kind, data, plain, compile):
    # The collector runs in the user's calls: cycles they leave are freed
    # while the reading goes on, not all at its end.
    p = problem()
    values = [kind(i) for i in range(2000)]
    MakesCycle.freed.clear()
    gc.collect()
    threshold = gc.get_threshold()
    gc.set_threshold(100)
    try:
        made = compile(p, data(values))
    finally:
        gc.set_threshold(*threshold)
    assert values[-1].freed_before > 0
    assert made.to_bytes() == compile(p, plain(len(values))).to_bytes()


@BOTH_COMPILES
@pytest.mark.parametrize("collector_on, switch, left_on", [
    (True, gc.disable, False),
    (False, gc.enable, True),
    (True, lambda: None, True),
    (False, lambda: None, False),
], ids=["on, turned off", "off, turned on", "on", "off"])
def test_the_collector_is_left_as_the_users_code_switched_it_while_the_data_were_read(
        compile, collector_on, switch, left_on):
    p, _, _ = array_reading(">f8")()
    seen = []

    def first():
        seen.append(gc.isenabled())
        switch()

    was_on = gc.isenabled()
    (gc.enable if collector_on else gc.disable)()
    try:
        made = compile(p, {"c": [ChangesWhenRead(first, 1), ChangesWhenRead(lambda: seen.append(gc.isenabled()), 1)]})
        after = gc.isenabled()
    finally:
        (gc.enable if was_on else gc.disable)()
    # The user's code sees the collector as the user has it, in the next value's reading too.
    assert seen == [collector_on, left_on]
    assert after == left_on
    assert made.to_bytes() == compile(p, {"c": [1.0, 1.0]}).to_bytes()


@BOTH_COMPILES
@pytest.mark.parametrize("collector_on", [True, False], ids=["collector on", "collector off"])
def test_collections_stay_paused_until_the_last_of_two_threads_readings_ends(compile, collector_on):
    # The first reading begins, the second begins while the first reads, the
    # first ends while the second reads: the collector runs in the user's
    # calls as the user has it, and after both ends is as it was before both.
    p, _, _ = array_reading(">f8")()
    first_reading, second_reading, first_ended = threading.Event(), threading.Event(), threading.Event()
    seen = []

    def in_first():
        first_reading.set()
        assert second_reading.wait(60)

    def in_second():
        second_reading.set()
        assert first_ended.wait(60)
        seen.append(gc.isenabled())

    def first():
        try:
            compile(p, {"c": [ChangesWhenRead(in_first, 1), 2.0]})
        finally:
            first_ended.set()

    was_on = gc.isenabled()
    (gc.enable if collector_on else gc.disable)()
    try:
        thread = threading.Thread(target=first)
        thread.start()
        assert first_reading.wait(60)
        made = compile(p, {"c": [ChangesWhenRead(in_second, 1), 2.0]})
        thread.join()
        after = gc.isenabled()
    finally:
        (gc.enable if was_on else gc.disable)()
    assert seen == [collector_on]
    assert after == collector_on
    assert made.to_bytes() == compile(p, {"c": [1.0, 2.0]}).to_bytes()


class ItemsChangeWhenRead(tuple):
    """A tuple key whose items are taken through its own iteration, which first makes a change."""

    def __iter__(self):
        swap_read_key_rebuilt(self.d)
        return super().__iter__()


def key_replaced(d, old, new):
    items = list(d.items())
    d.clear()
    d.update((new if key == old else key, value) for key, value in items)


def value_swaps(d):
    d[5] = ChangesWhenRead(lambda: swap_read_key_rebuilt(d), 1)


def index_swaps(d):
    key_replaced(d, 5, ChangesWhenRead(lambda: swap_read_key_rebuilt(d), 5))


def items_swap(d):
    key = ItemsChangeWhenRead((1, 7))
    key.d = d
    key_replaced(d, (5, 0), key)


# Each case: the data read and the entry put in it whose reading (a value's
# float, a key's index or items) swaps a key read already for a new one, the
# dict rebuilding its table: the entries after the dropped key move back a
# place, and a reading that went on would skip one. It stops as one that the
# signal handlers changed does.
READ_CHANGES = {
    "a fixed value's float": (fixed_reading, in_fixed(value_swaps)),
    "a fixed value's key's index": (fixed_reading, in_fixed(index_swaps)),
    "a data key's items": (keyed_reading(1.5), in_keyed(items_swap)),
}


@pytest.mark.parametrize("reading, plant", READ_CHANGES.values(), ids=READ_CHANGES.keys())
def test_a_dict_changed_by_the_reading_of_an_entry_stops_the_reading(reading, plant):
    p, data, fixed = reading()
    plant(data, fixed)
    with pytest.raises(KEYS_CHANGED[0], match=KEYS_CHANGED[1]):
        tv.Compiler.from_problem(p, data, fixed_variables=fixed)


# A signal handler puts in labels read through their index, the first of which
# empties the list: the reading ends with that label.
def test_labels_emptied_by_the_reading_of_a_label_end_with_it():
    original, labels, p = labelled_sum()
    last = 10**6

    def replace_labels():
        labels[:] = [ChangesWhenRead(labels.clear, last)] * len(labels)

    compiler, _ = _testing.interrupt_checks(lambda: tv.Compiler.from_problem(p, {"V": labels}), 0, replace_labels)
    assert labels == []
    made = compiler.eval_problem(p)
    read = len(made.message.decision_variables)
    assert 1 < read < len(original)
    expected = tv.Compiler.from_problem(p, {"V": original[:read - 1] + [last]}).eval_problem(p).to_bytes()
    assert made.to_bytes() == expected


class ShowsArray:
    """Shows the memory of an array it holds through an array interface of its own."""

    def __init__(self, array):
        self.array = array

    @property
    def __array_interface__(self):
        return self.array.__array_interface__


# Views of every other element of an array, whatever lies between them and it:
# a view of it, NumPy's helper object under as_strided's view, a memoryview,
# an object that shows the array's memory as its own.
VIEWS = {
    "slice": lambda a: a[::2],
    "as_strided": lambda a: np.lib.stride_tricks.as_strided(a, shape=(a.size // 2,), strides=(2 * a.itemsize,)),
    "memoryview": lambda a: np.asarray(memoryview(a))[::2],
    "array interface": lambda a: np.asarray(ShowsArray(a))[::2],
}


# A value read before a view (the row before it) resizes the view's array: the
# view is refused before any of its elements is read.
@pytest.mark.parametrize("view_of", VIEWS.values(), ids=VIEWS.keys())
def test_a_view_whose_array_a_value_resized_is_not_read(view_of):
    viewed = np.arange(8 * PERIOD, dtype=np.float64)
    p, _, _ = read_nested()
    resizes = ChangesWhenRead(lambda: viewed.resize(16, refcheck=False), 1)
    rows = [[resizes] + [0.0] * (4 * PERIOD - 1), view_of(viewed)]
    with pytest.raises(VIEWED_ARRAY_RESIZED[0], match=VIEWED_ARRAY_RESIZED[1]):
        tv.Compiler.from_problem(p, {"c": rows})


class BytesShowingArray(bytearray):
    """Bytes that also show an array interface, which NumPy passes over for their buffer."""

    @property
    def __array_interface__(self):
        return {"version": 3, "shape": (len(self) // 8,), "typestr": "<f8", "data": (0, True)}


# Views of an array made over an object that shows memory of its own, whole or
# in part, none resized: read as passed after Python code ran (the row before).
WHOLE_VIEWS = {
    "array interface": lambda a: np.asarray(ShowsArray(a))[::2],
    "part of a buffer that shows an array interface too": lambda a: np.frombuffer(
        BytesShowingArray(a.tobytes()), dtype=np.float64, count=a.size // 2, offset=a.itemsize),
}


@BOTH_COMPILES
@pytest.mark.parametrize("view_of", WHOLE_VIEWS.values(), ids=WHOLE_VIEWS.keys())
def test_a_view_of_memory_an_object_shows_is_read_when_whole(view_of, compile):
    viewed = np.arange(8 * PERIOD, dtype=np.float64)
    p, _, _ = read_nested()
    runs_code = ChangesWhenRead(lambda: None, 1)
    made = compile(p, {"c": [[runs_code] + [0.0] * (4 * PERIOD - 1), view_of(viewed)]})
    expected = compile(p, {"c": [[1.0] + [0.0] * (4 * PERIOD - 1), np.array(view_of(viewed))]})
    assert made.to_bytes() == expected.to_bytes()


# A fixed value, read before the data, resizes the array a view of the data
# shows: the view is refused, read as the whole value or as a row after another.
@pytest.mark.parametrize("ndim, value_of", [
    (1, lambda view: view),
    (2, lambda view: [[0.0] * view.size, view]),
], ids=["the value", "a row"])
def test_a_view_whose_array_a_fixed_value_resized_is_not_read(ndim, value_of):
    viewed = np.arange(8 * PERIOD, dtype=np.float64)
    p = tv.Problem("p")
    c = p.Float("c", ndim=ndim)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    y = p.ContinuousVar("y", lower_bound=0, upper_bound=1)
    p += x * tv.sum(c) + y
    resizes = ChangesWhenRead(lambda: viewed.resize(16, refcheck=False), 1)
    with pytest.raises(VIEWED_ARRAY_RESIZED[0], match=VIEWED_ARRAY_RESIZED[1]):
        tv.Compiler.from_problem(p, {"c": value_of(viewed[::2])}, fixed_variables={"y": resizes})
