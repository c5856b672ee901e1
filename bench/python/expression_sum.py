"""Benchmark: building a sum of 10^5 terms from Python, in ns per node.

Each form builds the same kind of model expression that users write in a loop:
  chained  e = e + x           (one Add node per term, a 10^5-deep tree)
  literal  e = e + 1           (an Add node and a literal node per term)
  scaled   e = e + 2 * x       (a Mul, a literal and an Add node per term)
  indexed  e = e + x[i]        (a Subscript, a literal and an Add node per term; the
                               subscript's source position is found once per call site)
  summed   tovelin.sum(n, lambda i: x * i)   (one lambda, a handful of nodes)
For scale it also times creating 10^5 small Python objects (`object()` and a
two-field instance), the cost that building one node should stay close to.

    python bench/python/expression_sum.py [terms]
"""
import sys
import time

import tovelin


class Pair:
    __slots__ = ("a", "b")

    def __init__(self, a, b):
        self.a = a
        self.b = b


def timed(build, n):
    start = time.perf_counter()
    result = build(n)
    return time.perf_counter() - start, result


def chained(n):
    x = tovelin.Expression(1)
    e = x
    for _ in range(n):
        e = e + x
    return e


def literal(n):
    e = tovelin.Expression(0)
    for _ in range(n):
        e = e + 1
    return e


def scaled(n):
    x = tovelin.Expression(1)
    e = x
    for _ in range(n):
        e = e + 2 * x
    return e


def indexed(n):
    x = tovelin.Expression(1)
    e = x
    for i in range(n):
        e = e + x[i]
    return e


def objects(n):
    out = None
    for _ in range(n):
        out = object()
    return out


def pairs(n):
    out = None
    for _ in range(n):
        out = Pair(out, None)
    return out


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    rows = [("object()", objects, 1), ("Pair(a, b)", pairs, 1), ("chained e = e + x", chained, 1),
            ("literal e = e + 1", literal, 2), ("scaled e = e + 2 * x", scaled, 3),
            ("indexed e = e + x[i]", indexed, 3)]
    print(f"{n} terms")
    for _, build, _ in rows:  # warm up: call-site caches, the allocator's pages
        del_me = build(n)
        del del_me
    for name, build, nodes in rows:
        seconds, result = timed(build, n)
        print(f"  {name:24s} {seconds / (n * nodes) * 1e9:8.0f} ns per node ({seconds * 1e3:.1f} ms)")
        if isinstance(result, tovelin.Expression):
            start = time.perf_counter()
            text = repr(result)
            print(f"  {'':24s} repr: {len(text)} characters in {(time.perf_counter() - start) * 1e3:.1f} ms")
        del result
    x = tovelin.Expression(1)
    tovelin.sum(n, lambda i: x * i)  # the first call imports `inspect`
    start = time.perf_counter()
    tovelin.sum(n, lambda i: x * i)
    print(f"  {'sum(n, lambda i: x * i)':24s} {(time.perf_counter() - start) * 1e6:8.0f} us in all")


if __name__ == "__main__":
    main()
