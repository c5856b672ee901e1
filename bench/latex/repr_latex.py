"""Benchmark: the time `_repr_latex_` takes, in milliseconds (best of several runs).

  examples     the document of each example model (examples/*.py)
  expression   an expression of about 10, 100 and 1000 nodes: a sum of terms
               c * x[k] + k over declared arrays, shown alone and as a problem's objective
  long sum     a sum x[0] + x[1] + ... written term by term, of 100 to 2000 terms,
               alone and as the side of a constraint: both linear in the terms
  hostile      expressions whose equal forms multiply under the refinement rules
               (a chain of constants added one by one, a product of sums), each
               checked against a time bound: the refinement must stop on its own
               limits, never keep rendering busy

Targets: an example document under 100 ms, a 1000-node expression under 1 s.

    python bench/latex/repr_latex.py [repeats]
"""
import os
import pathlib
import sys
import time

import tovelin

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
sys.path.insert(0, str(EXAMPLES))
from example_models import build_example as example  # noqa: E402

HOSTILE_BOUND_S = 10.0


def best_ms(render, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        render()
        times.append(time.perf_counter() - start)
    return 1000 * min(times)




def terms_problem(terms):
    """A problem whose objective is c[0]*x[0] + 0 + c[1]*x[1] + 1 + ...: about 8 nodes per term."""
    p = tovelin.Problem("bench")
    n = p.Length("N")
    c = p.Float("c", shape=(n,))
    x = p.ContinuousVar("x", shape=(n,), lower_bound=0, upper_bound=1)
    e = c[0] * x[0]
    for k in range(1, terms):
        e = e + c[k] * x[k] + k
    p += e
    return p, e


def long_sum(terms):
    p = tovelin.Problem("sum")
    x = p.ContinuousVar("x", shape=(terms,), lower_bound=0, upper_bound=1)
    e = x[0]
    for k in range(1, terms):
        e = e + x[k]
    return e, p.Constraint("c", e <= 1)


def constant_chain(terms):
    e = tovelin.Expression(0)
    for k in range(1, terms):
        e = e + k
    return e


def product_of_sums(terms):
    p = tovelin.Problem("sums")
    x = p.ContinuousVar("x", shape=(terms,), lower_bound=0, upper_bound=1)
    a = x[0]
    b = x[0]
    for k in range(1, terms):
        a = a + x[k]
        b = b - x[k]
    return a * b


def main():
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    print("examples (problem document)")
    for name in sorted(f.stem for f in EXAMPLES.glob("*.py") if "def build(" in f.read_text()):
        problem = example(name)
        print(f"  {name:12s} {best_ms(problem._repr_latex_, repeats):9.1f} ms")
    print("expressions (nodes: alone / as objective)")
    for terms in (1, 12, 125):
        problem, e = terms_problem(terms)
        nodes = 3 + 8 * (terms - 1)
        print(f"  {nodes:5d} nodes  {best_ms(e._repr_latex_, repeats):9.1f} ms"
              f"  /  {best_ms(problem._repr_latex_, repeats):9.1f} ms")
    print("long sum (terms: alone / as a constraint's side)")
    for terms in (100, 400, 1000, 1500, 2000):
        e, c = long_sum(terms)
        print(f"  {terms:5d} terms  {best_ms(e._repr_latex_, repeats):9.1f} ms"
              f"  /  {best_ms(c._repr_latex_, repeats):9.1f} ms")
    print(f"hostile (bound {HOSTILE_BOUND_S:.0f} s)")
    for label, e in (("constant chain of 1000", constant_chain(1000)), ("product of two sums of 200", product_of_sums(200))):
        ms = best_ms(e._repr_latex_, 1)
        verdict = "ok" if ms < 1000 * HOSTILE_BOUND_S else "OVER BOUND"
        print(f"  {label:28s} {ms:9.1f} ms  {verdict}")


if __name__ == "__main__":
    main()
