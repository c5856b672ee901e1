"""Benchmark: reading instance data as a compiler is made, in ms, best of 5.

Each form is the data of one placeholder, read by Compiler.from_problem:
  dict      a dict of 10^6 floats keyed by (int, int) tuples (read in one pass)
  np-dict   the same dict with NumPy float64 values (the general reading)
  list      a list of 10^7 floats
  array     a NumPy float64 array of 10^7 elements
  view      every other element of a NumPy float64 array of 2 * 10^7

    python bench/python/data_reading.py [forms...]
"""
import sys
import time

import numpy as np

import tovelin as tv


def vector_problem():
    p = tv.Problem("p")
    c = p.Float("c", ndim=1)
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(c)
    return p


def dict_problem():
    p = tv.Problem("p")
    d = p.PartialDict("d", dtype=float, dict_keys=(int, int))
    x = p.ContinuousVar("x", lower_bound=0, upper_bound=1)
    p += x * tv.sum(d.keys(), lambda i, j: d[i, j])
    return p


def forms():
    n = 10**6
    yield "dict", dict_problem, lambda: {(k, k % 5): 0.5 * k for k in range(n)}
    yield "np-dict", dict_problem, lambda: {(k, k % 5): np.float64(0.5 * k) for k in range(n)}
    yield "list", vector_problem, lambda: [0.25 * k for k in range(10 * n)]
    yield "array", vector_problem, lambda: np.arange(10 * n, dtype=np.float64)
    yield "view", vector_problem, lambda: np.arange(20 * n, dtype=np.float64)[::2]


def main():
    wanted = set(sys.argv[1:])
    for name, problem, data in forms():
        if wanted and name not in wanted:
            continue
        p, value = problem(), data()
        name_of = "d" if "dict" in name else "c"
        best = float("inf")
        for _ in range(5):
            start = time.perf_counter()
            tv.Compiler.from_problem(p, {name_of: value})
            best = min(best, time.perf_counter() - start)
        print(f"{name:8s} {best * 1e3:8.1f} ms")


if __name__ == "__main__":
    main()
