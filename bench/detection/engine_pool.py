#!/usr/bin/env python3
"""Compile time with constraint detection, with and without the rule engine's worker pool.

Settings, taking turns within one process (each compile on a fresh problem and compiler,
so that nothing detected before is reused):
  serial    no pool (the default)
  pool N    a pool of N threads at the process's parallel cut-offs: steps of many rows
            go to the pool, the others stay on the calling thread
  forced N  a pool of N threads with every cut-off at 0, so that every step that can go
            to the pool does (what the tests use to reach the parallel paths; not a
            setting to run with)

Models: assign n (detection_bench.py's), onehot R (the same), one_by_one n
(one_by_one.py's). The columns are the best compile time of each setting over --repeat
turns and whether the instance bytes of every setting are those of the serial run.

    taskset -c 6,7 python bench/detection/engine_pool.py
    python bench/detection/engine_pool.py --threads 2,4 --models assign:25,onehot:3000 --repeat 9

Needs the test build's `_testing` module. Not a test: timings are noisy.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import detection_bench  # noqa: E402
import one_by_one  # noqa: E402

DEFAULT_MODELS = "assign:25,assign:60,assign:100,onehot:3000,one_by_one:4000,one_by_one:20000"


def compile_once(tv, model, size):
    """Seconds to read the data and build the instance of a fresh problem, and the bytes."""
    if model == "one_by_one":
        problem, data = one_by_one.build(size), {}
    else:
        build, data, _ = detection_bench.MODELS[model](size)
        problem = build()
    start = time.perf_counter()
    instance = tv.Compiler.from_problem(problem, data).eval_problem(problem)
    return time.perf_counter() - start, instance.to_bytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default=DEFAULT_MODELS, help="comma-separated model:size")
    parser.add_argument("--threads", default="2", help="comma-separated pool sizes")
    parser.add_argument("--repeat", type=int, default=7, help="turns of every setting")
    parser.add_argument("--no-forced", action="store_true", help="leave out the forced settings")
    args = parser.parse_args()
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    import tovelin as tv
    from tovelin._tovelin import _testing

    settings = [("serial", 1, True)]
    for t in (int(x) for x in args.threads.split(",")):
        settings.append((f"pool {t}", t, False))
        if not args.no_forced:
            settings.append((f"forced {t}", t, True))
    print(f"{'model':>10} {'size':>6} " + " ".join(f"{name:>10}" for name, _, _ in settings) + "  bytes")
    for entry in args.models.split(","):
        model, size = entry.split(":")
        size = int(size)
        repeat = max(1, args.repeat // 3) if model == "one_by_one" and size > 10000 else args.repeat
        best = {name: float("inf") for name, _, _ in settings}
        same = True
        serial_bytes = None
        compile_once(tv, model, size)  # the engine's first declaration and plans, untimed
        for _ in range(repeat):
            for name, threads, forced in settings:
                was = _testing.set_engine_pool(threads, forced)
                try:
                    seconds, data = compile_once(tv, model, size)
                finally:
                    _testing.set_engine_pool(was)
                best[name] = min(best[name], seconds)
                if serial_bytes is None:
                    serial_bytes = data
                same = same and data == serial_bytes
        print(f"{model:>10} {size:>6} " + " ".join(f"{best[name]:>10.4f}" for name, _, _ in settings) +
              f"  {'same' if same else 'DIFF'}", flush=True)


if __name__ == "__main__":
    main()
