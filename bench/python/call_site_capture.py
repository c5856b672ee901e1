"""Benchmark: cost of the call-site capture that runs at the start of nearly every API call.

Needs a test build of the module (TOVELIN_BUILD_TESTS=ON), whose private `_testing`
submodule exposes the capture directly. Prints microseconds per capture for a hot call
site (a model built in a loop), for call sites spread over a large generated module, and,
for scale, for two calls of `inspect.stack()` (what a naive capture would do).

    python bench/python/call_site_capture.py [repetitions]
"""
import inspect
import sys
import time

import tovelin._tovelin as native


def per_call_us(fn, n):
    start = time.perf_counter()
    fn(n)
    return (time.perf_counter() - start) / n * 1e6


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    testing = getattr(native, "_testing", None)
    if testing is None:
        sys.exit("the module was built without TOVELIN_BUILD_TESTS; nothing to measure")
    capture = testing.capture

    def hot(count):
        for _ in range(count):
            capture()

    # A module with many distinct call sites, each run once per pass.
    sites = 2_000
    source = "def run(capture):\n" + "".join(f"    capture(); x{i} = {i}\n" for i in range(sites))
    scope = {}
    exec(compile(source, "<generated model>", "exec"), scope)
    run = scope["run"]

    def spread(count):
        for _ in range(max(1, count // sites)):
            run(capture)

    def naive(count):
        for _ in range(count):
            inspect.stack()
            inspect.stack()

    print(f"hot call site:       {per_call_us(hot, n):8.3f} us/capture")
    print(f"{sites} call sites:    {per_call_us(spread, n) :8.3f} us/capture")
    print(f"inspect.stack() x2:  {per_call_us(naive, max(1, n // 1000)):8.3f} us/capture")


if __name__ == "__main__":
    main()
