#!/usr/bin/env python3
"""Runs transitive closure and triangle counting in zarnic, SQLite, SWI-Prolog, DuckDB and clingo.

Every engine gets the same generated edge list; the counts must agree before any
time is reported. Times are the engines' own query times (loading excluded where
the engine lets us separate it), single-threaded, and by default processor time:
on a shared machine wall-clock time mostly measures the other load, and every
engine here runs on one thread (--wall compares wall-clock times instead). Runs
shorter than --repeat-under seconds (default 10) are repeated (--repeat times in
all, default 3) and the least time is kept: on a loaded machine the other load
slows a run by a varying amount (shared caches, memory bandwidth, page faults),
and the minimum is what stays put from one run of the script to the next. For
each workload the script prints one row per size, the log-log slope between
consecutive sizes and how many times faster zarnic is than each peer.

    python3 bench/zarnic/compare_engines.py --bench build/dev/bench/zarnic_join_bench
    python3 bench/zarnic/compare_engines.py --bench ... --quick      (small sizes)
    python3 bench/zarnic/compare_engines.py --bench ... --zarnic-run build/dev/tests/cpp/zarnic/core/zarnic_run \
        --threads 1,2,4,8 --only tc-random,tri-random

With --zarnic-run the same workloads also run as rule-language programs through
zarnic_run, once per thread count of --threads (default 1), and a second line
per size gives their wall-clock seconds, loading the edges excluded (a run that
only loads them, on the same thread count, is timed and subtracted), the speed-up over one thread, and the
rule-language time over the direct database time. Beside them, "in-process" is
the time zarnic_run itself measured for the program's run command (zarnic_run
--timings: from the start of the run to its end, loading excluded without a
subtraction), with its speed-up over one thread, how it splits into the rule
set's search, merge and rebuild and what lies outside those timers (planning
the rules on their first run, mostly), and the in-process time over the direct
database time. A zarnic_run without --timings leaves the in-process figures out.
--threads also gives the direct database benchmark its worker pool for those
lines. The repeats of every thread count's runs are taken in turn, so that the
speed-ups compare runs of the same stretch of time. Wall-clock times are only meaningful on an otherwise idle machine;
without --wall the one-thread entry also gives processor seconds in brackets
(zarnic_run's whole process, the run that only loads the edges subtracted,
beside the direct benchmark's).

SWI-Prolog (Debian package swi-prolog-nox) is optional; without `swipl` its
column is left empty. DuckDB (PyPI `duckdb`: a recursive CTE for the closure,
a three-way self-join for the triangles) and clingo (PyPI `clingo`: gringo's
grounding of the same rules, which alone computes them; the facts are parsed
before the clock starts) are optional too and never dependencies of the
project: install them into a venv of their own and run the script with its
python, e.g.

    python3 -m venv /work/venv/bench-engines && /work/venv/bench-engines/bin/pip install duckdb clingo
    /work/venv/bench-engines/bin/python bench/zarnic/compare_engines.py --bench ...

With --zarnic-run, each thread count's entry also gives DuckDB's wall-clock
seconds on that many threads and zarnic_run's time over DuckDB's (clingo
grounds on one thread). Not a test: timings are too noisy for CI.
"""
import argparse
import math
import os
import random
import re
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

try:
    import duckdb
except ImportError:
    duckdb = None
try:
    import clingo
except ImportError:
    clingo = None


def chain(n, seed):
    return [(i, i + 1) for i in range(n - 1)]


def random_digraph(n, seed):
    rng = random.Random(seed)
    edges = set()
    while len(edges) < 3 * n:
        edges.add((rng.randrange(n), rng.randrange(n)))
    return sorted(edges)


def random_graph(m, seed):
    rng = random.Random(seed)
    n = max(2, m // 5)
    edges = set()
    while len(edges) < m:
        edges.add((rng.randrange(n), rng.randrange(n)))
    return sorted(edges)


def hub(k, seed):
    rng = random.Random(seed)
    edges = set()
    for i in range(1, k + 1):
        edges.add((0, i))
        edges.add((i, 0))
    while len(edges) < 3 * k:  # noise among the spokes
        edges.add((rng.randint(1, k), rng.randint(1, k)))
    return sorted(edges)


def write_edges(edges, path):
    with open(path, "w") as f:
        f.writelines(f"{a} {b}\n" for a, b in edges)


def run_zarnic(bench, program, path, timeout, wall, threads=1):
    out = subprocess.run([bench, program, path, str(threads)], capture_output=True, text=True, timeout=timeout,
                         check=True)
    fields = out.stdout.split()
    key = "seconds" if wall or "cpu" not in fields else "cpu"
    return int(fields[fields.index("count") + 1]), float(fields[fields.index(key) + 1])


ZARNIC_PROGRAMS = {
    "tc": "(relation edge (i64 i64))\n(relation path (i64 i64))\n(input edge \"{path}\")\n"
          "(rule ((edge x y)) ((path x y)))\n(rule ((path x y) (edge y z)) ((path x z)))\n"
          "(run 100000000)\n(print-size path)\n",
    "tri": "(relation edge (i64 i64))\n(relation tri (i64 i64 i64))\n(input edge \"{path}\")\n"
           "(rule ((edge a b) (edge b c) (edge a c)) ((tri a b c)))\n(run 1)\n(print-size tri)\n",
    "load": "(relation edge (i64 i64))\n(input edge \"{path}\")\n(print-size edge)\n",
}


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_zarnic_program(runner, program, tsv, workdir, threads, timeout, wall=True):
    """(count, seconds) of a rule-language program run by zarnic_run on `threads` threads: wall-clock
    seconds, or with wall=False the processor seconds of the zarnic_run process (all its threads)."""
    count, seconds, _ = run_zarnic_timed(runner, program, tsv, workdir, threads, timeout, wall, False)
    return count, seconds


TIMINGS = re.compile(r"^timings: (\d+) run commands, ([0-9.]+)s: search ([0-9.]+)s, merge ([0-9.]+)s, "
                     r"rebuild ([0-9.]+)s, outside ([0-9.]+)s$", re.M)


def run_zarnic_timed(runner, program, tsv, workdir, threads, timeout, wall=True, timings=True):
    """(count, seconds, timings) of run_zarnic_program; with `timings`, zarnic_run --timings also
    gives its own figures of the run commands: a dict of seconds "run", "search", "merge",
    "rebuild" and "outside" (None when the runner does not know the option)."""
    src = os.path.join(workdir, f"{program}.zr")
    with open(src, "w") as f:
        f.write(ZARNIC_PROGRAMS[program].format(path=tsv))
    cmd = [runner, "--threads", str(threads)] + (["--timings"] if timings else []) + [src]
    t0, c0 = time.perf_counter(), child_cpu()
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, None
    if out.returncode == 2 and timings and "usage" in out.stderr:
        # A zarnic_run from before --timings.
        count, seconds = run_zarnic_program(runner, program, tsv, workdir, threads, timeout, wall)
        return count, seconds, None
    if out.returncode != 0:
        return None, None, None
    seconds = time.perf_counter() - t0 if wall else child_cpu() - c0
    found = TIMINGS.search(out.stderr) if timings else None
    figures = None
    if found:
        figures = dict(zip(("run", "search", "merge", "rebuild", "outside"), map(float, found.groups()[1:])))
    return int(out.stdout.split()[-1]), seconds, figures


TC_SQL = """WITH RECURSIVE path(x, y) AS (SELECT x, y FROM edge UNION SELECT p.x, e.y FROM path p JOIN edge e ON e.x = p.y)
SELECT count(*) FROM path"""
TRI_SQL = "SELECT count(*) FROM edge a JOIN edge b ON b.x = a.y JOIN edge c ON c.x = a.x AND c.y = b.y"


def run_sqlite(program, edges, timeout, wall):
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE edge(x INTEGER, y INTEGER)")
    db.executemany("INSERT INTO edge VALUES (?, ?)", edges)
    db.execute("CREATE INDEX exy ON edge(x, y)")
    db.execute("CREATE INDEX eyx ON edge(y, x)")
    db.execute("ANALYZE")
    deadline = time.perf_counter() + timeout
    db.set_progress_handler(lambda: 1 if time.perf_counter() > deadline else 0, 100000)
    clock = time.perf_counter if wall else time.process_time
    t0 = clock()
    try:
        (count,) = db.execute(TC_SQL if program == "tc" else TRI_SQL).fetchone()
    except sqlite3.OperationalError:
        return None, None
    return count, clock() - t0


PROLOG = {
    "tc": ":- table path/2.\npath(X, Y) :- edge(X, Y).\npath(X, Z) :- path(X, Y), edge(Y, Z).\n"
          "count(N) :- aggregate_all(count, path(_, _), N).\n",
    "tri": "tri(A, B, C) :- edge(A, B), edge(B, C), edge(A, C).\n"
           "count(N) :- aggregate_all(count, tri(_, _, _), N).\n",
}


def run_swipl(program, edges, workdir, timeout, wall):
    if shutil.which("swipl") is None:
        return None, None
    src = os.path.join(workdir, f"{program}.pl")
    with open(src, "w") as f:
        f.write(":- dynamic edge/2.\n")
        f.writelines(f"edge({a}, {b}).\n" for a, b in edges)
        f.write(PROLOG[program])
        now = "get_time(T{})" if wall else "statistics(cputime, T{})"
        f.write(f"main :- {now.format(0)}, count(N), {now.format(1)}, T is T1 - T0,\n"
                "        format('~w ~6f~n', [N, T]).\n")
    try:
        out = subprocess.run(["swipl", "-q", "-g", "main", "-t", "halt", src], capture_output=True, text=True,
                             timeout=timeout, check=True)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        return None, None
    count, seconds = out.stdout.split()
    return int(count), float(seconds)


def run_duckdb(program, edges, timeout, wall, threads=1):
    """(count, seconds) of the SQL query in DuckDB on `threads` threads; (None, None) without duckdb."""
    if duckdb is None:
        return None, None
    db = duckdb.connect(":memory:")
    try:
        db.execute(f"SET threads = {threads}")
        db.execute("CREATE TABLE edge(x BIGINT, y BIGINT)")
        db.execute("INSERT INTO edge SELECT unnest(?), unnest(?)", [[a for a, _ in edges], [b for _, b in edges]])
        clock = time.perf_counter if wall else time.process_time
        stop = threading.Timer(timeout, db.interrupt)
        stop.start()
        t0 = clock()
        try:
            (count,) = db.execute(TC_SQL if program == "tc" else TRI_SQL).fetchone()
        except duckdb.InterruptException:
            return None, None
        finally:
            stop.cancel()
        seconds = clock() - t0
    finally:
        db.close()
    return count, seconds


CLINGO = {
    "tc": ("path(X, Y) :- edge(X, Y).\npath(X, Z) :- path(X, Y), edge(Y, Z).\n", ("path", 2)),
    "tri": ("tri(A, B, C) :- edge(A, B), edge(B, C), edge(A, C).\n", ("tri", 3)),
}


CLINGO_CHILD = """import sys, time
import clingo
src, name, arity, wall = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1"
ctl = clingo.Control(["--warn=none"])
with open(src) as f:
    ctl.add("base", [], f.read())
clock = time.perf_counter if wall else time.process_time
t0 = clock()
ctl.ground([("base", [])])
seconds = clock() - t0
print(sum(1 for _ in ctl.symbolic_atoms.by_signature(name, arity)), seconds)
"""


def run_clingo(program, edges, workdir, timeout, wall):
    """(count, seconds) of grounding the rules in clingo, in a process of its own so that the
    timeout holds; (None, None) without clingo or past the timeout."""
    if clingo is None:
        return None, None
    rules, (name, arity) = CLINGO[program]
    src = os.path.join(workdir, f"{program}.lp")
    with open(src, "w") as f:
        f.writelines(f"edge({a},{b}).\n" for a, b in edges)
        f.write(rules)
    try:
        out = subprocess.run([sys.executable, "-c", CLINGO_CHILD, src, name, str(arity), "1" if wall else "0"],
                             capture_output=True, text=True, timeout=timeout, check=True)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError):
        return None, None
    count, seconds = out.stdout.split()
    return int(count), float(seconds)


REPEAT_UNDER = 10.0  # seconds; set from --repeat-under


def best_of(run, repeat):
    """The run's (count, seconds) with the least time of up to `repeat` runs; a run of REPEAT_UNDER
    seconds or more is not repeated."""
    best = run()
    for _ in range(repeat - 1):
        if best[1] is None or best[1] >= REPEAT_UNDER:
            break
        again = run()
        if again[1] is not None and again[1] < best[1]:
            best = again
    return best


def keep_least(best, again):
    """best_of's choice between the best run so far (or None) and another."""
    if best is None:
        return again
    return again if again[1] is not None and (best[1] is None or again[1] < best[1]) else best


def keep_timed(best, again):
    """The choice between runs of run_zarnic_timed: the least wall-clock time and, on their own, the
    figures of the run with the least in-process time."""
    if best is None:
        return again
    count, seconds, figures = best
    if again[1] is None:
        return best
    timed = again[2]
    if timed is not None and (figures is None or timed["run"] < figures["run"]):
        figures = timed
    return count, again[1] if seconds is None else min(seconds, again[1]), figures


def best_interleaved(runs, repeat):
    """The best of up to `repeat` runs of each (run, keep) of `runs`, as `keep` chooses, taken in rounds of one run of each, the order turned by one each round, so that every
    entry is measured across the same stretch of time: on a shared machine the other load drifts
    over seconds, and entries measured one after another (all the repeats of the first, then of
    the next) differ by that drift as much as by anything they do. A run of REPEAT_UNDER seconds or
    more is not repeated."""
    best = [None] * len(runs)
    for r in range(repeat):
        shift = r % len(runs)
        for i in list(range(len(runs)))[shift:] + list(range(len(runs)))[:shift]:
            b = best[i]
            if b is not None and (b[1] is None or b[1] >= REPEAT_UNDER):
                continue
            run, keep = runs[i]
            best[i] = keep(b, run())
    return best


def slope(prev, cur):
    if prev is None or cur is None or prev[0] is None or cur[0] is None or prev[0] <= 0 or cur[0] <= 0:
        return ""
    return f"{math.log(cur[0] / prev[0]) / math.log(cur[1] / prev[1]):.2f}"


WORKLOADS = {
    "tc-chain": ("tc", chain, [256, 512, 1024, 2048], [64, 128]),
    "tc-random": ("tc", random_digraph, [250, 500, 1000, 2000], [50, 100]),
    "tri-random": ("tri", random_graph, [25000, 50000, 100000, 200000], [1000, 2000]),
    "tri-hub": ("tri", hub, [2500, 5000, 10000, 20000, 100000], [100, 200]),
}


def report_threads(args, program, edges, work, size, thread_counts, counts):
    """One line per size: zarnic_run and the direct benchmark per thread count, in wall-clock seconds."""
    tsv = os.path.join(work, "edges.tsv")
    with open(tsv, "w") as f:
        f.writelines(f"{a}\t{b}\n" for a, b in edges)
    entries, ok, base, base_in = [], True, None, None
    runs = []
    for t in thread_counts:
        # Loading the edges is timed on the same thread count as the program it is subtracted from.
        runs += [(lambda t=t: run_zarnic_program(args.zarnic_run, "load", tsv, work, t, args.timeout), keep_least),
                 (lambda t=t: run_zarnic_timed(args.zarnic_run, program, tsv, work, t, args.timeout), keep_timed),
                 (lambda t=t: run_zarnic(args.bench, program, os.path.join(work, "edges.txt"), args.timeout, True, t),
                  keep_least),
                 (lambda t=t: run_duckdb(program, edges, args.timeout, True, t), keep_least)]
    measured = best_interleaved(runs, args.repeat)
    for k, t in enumerate(thread_counts):
        (_, load), (c, total, timed), d, duck = measured[4 * k:4 * k + 4]
        if duck[0] is not None and counts and duck[0] not in counts:
            ok = False
            print(f"  COUNTS DIFFER at size {size}: duckdb {duck[0]} with {t} threads, others {sorted(counts)}")
        if c is None:
            entries.append(f"{t}t: -")
            continue
        if counts and c not in counts:
            ok = False
            print(f"  COUNTS DIFFER at size {size}: zarnic_run {c} with {t} threads, others {sorted(counts)}")
        rules = total - (load or 0.0)
        if timed is not None and rules < timed["run"] / 2:
            # Loading took about as long as the whole program: the difference of the two wall times is
            # their noise, not the run, so only the in-process figures below mean anything.
            entry = f"{t}t: - (load {load or 0:.3f}s, program {total:.3f}s, db {d[1]:.3f}s)"
        else:
            rules = max(rules, 1e-6)
            if t == thread_counts[0]:
                base = rules
            speedup = f" x{base / rules:.2f}" if base else ""
            entry = (f"{t}t: {rules:.3f}s{speedup} (load {load or 0:.3f}s, db {d[1]:.3f}s, "
                     f"run/db {rules / d[1]:.1f})")
        if duck[1] is not None and rules >= 1e-6:
            entry += f" duckdb {duck[1]:.3f}s run/duckdb {rules / duck[1]:.2f}"
        if timed is not None:
            run = max(timed["run"], 1e-6)
            base_in = base_in or run
            entry += (f" in-process {run:.3f}s x{base_in / run:.2f} (search {timed['search']:.3f}s, merge "
                     f"{timed['merge']:.3f}s, rebuild {timed['rebuild']:.3f}s, outside {timed['outside']:.3f}s, "
                     f"run/db {run / d[1]:.1f})")
        if t == 1 and not args.wall:
            # On one thread processor time is comparable across engines, and on a loaded machine it
            # says more than wall-clock time.
            _, cpu = best_of(lambda: run_zarnic_program(args.zarnic_run, program, tsv, work, 1, args.timeout, False),
                             args.repeat)
            _, load_cpu = best_of(lambda: run_zarnic_program(args.zarnic_run, "load", tsv, work, 1, args.timeout,
                                                             False), args.repeat)
            dc = best_of(lambda: run_zarnic(args.bench, program, os.path.join(work, "edges.txt"), args.timeout,
                                            False, 1), args.repeat)
            if cpu is not None and dc[1]:
                rules_cpu = max(cpu - (load_cpu or 0.0), 1e-6)
                entry += f" [processor {rules_cpu:.3f}s, db {dc[1]:.3f}s, run/db {rules_cpu / dc[1]:.1f}]"
        entries.append(entry)
    print(f"  {'':>7} zarnic_run, loading excluded: " + "; ".join(entries), flush=True)
    return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="the zarnic_join_bench executable")
    ap.add_argument("--quick", action="store_true", help="small sizes only")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds per engine and size")
    ap.add_argument("--only", help="comma-separated workload names")
    ap.add_argument("--wall", action="store_true", help="compare wall-clock times instead of processor times")
    ap.add_argument("--repeat", type=int, default=3, help="runs per engine and size (the least time is kept)")
    ap.add_argument("--repeat-under", type=float, default=10.0,
                    help="seconds from which a run is not repeated (default 10)")
    ap.add_argument("--zarnic-run", help="the zarnic_run executable: also run the rule-language programs")
    ap.add_argument("--threads", default="1", help="comma-separated thread counts for the zarnic_run lines")
    ap.add_argument("--sizes", help="comma-separated sizes in place of the workloads' own")
    args = ap.parse_args()
    global REPEAT_UNDER
    REPEAT_UNDER = args.repeat_under
    thread_counts = [int(t) for t in args.threads.split(",")]
    names = args.only.split(",") if args.only else list(WORKLOADS)
    unknown = [n for n in names if n not in WORKLOADS]
    if unknown:
        ap.error(f"unknown workload {', '.join(unknown)}; the workloads are {', '.join(WORKLOADS)}")
    ok = True
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            program, gen, sizes, quick = WORKLOADS[name]
            unit = "wall seconds" if args.wall else "processor seconds"
            print(f"\n{name}: size, count, {unit} (slope) for zarnic | sqlite | swipl | duckdb | clingo; "
                  "each peer's time over zarnic's")
            prev = {"zarnic": None, "sqlite": None, "swipl": None, "duckdb": None, "clingo": None}
            if args.sizes:
                sizes = [int(s) for s in args.sizes.split(",")]
            for size in quick if args.quick and not args.sizes else sizes:
                edges = gen(size, 1)
                path = os.path.join(work, "edges.txt")
                write_edges(edges, path)
                z = best_of(lambda: run_zarnic(args.bench, program, path, args.timeout, args.wall), args.repeat)
                s = best_of(lambda: run_sqlite(program, edges, args.timeout, args.wall), args.repeat)
                p = best_of(lambda: run_swipl(program, edges, work, args.timeout, args.wall), args.repeat)
                k = best_of(lambda: run_duckdb(program, edges, args.timeout, args.wall), args.repeat)
                g = best_of(lambda: run_clingo(program, edges, work, args.timeout, args.wall), args.repeat)
                counts = {c for c, _ in (z, s, p, k, g) if c is not None}
                if len(counts) > 1:
                    ok = False
                    print(f"  COUNTS DIFFER at size {size}: zarnic {z[0]}, sqlite {s[0]}, swipl {p[0]}, "
                          f"duckdb {k[0]}, clingo {g[0]}")
                row = [f"  {size:>7}", f"{z[0]:>10}"]
                for engine, r in (("zarnic", z), ("sqlite", s), ("swipl", p), ("duckdb", k), ("clingo", g)):
                    cur = (r[1], size) if r[1] is not None else None
                    txt = "-" if r[1] is None else f"{r[1]:.3f}"
                    sl = slope(prev[engine], cur)
                    row.append(f"{txt:>9}{'(' + sl + ')' if sl else '':>7}")
                    prev[engine] = cur
                for r in (s, p, k, g):
                    speedup = r[1] / z[1] if r[1] and z[1] else None
                    row.append(f"{speedup:>8.1f}x" if speedup is not None else f"{'-':>9}")
                print(" | ".join(row), flush=True)
                if args.zarnic_run:
                    ok = report_threads(args, program, edges, work, size, thread_counts, {c for c in counts}) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
