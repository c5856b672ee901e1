#!/usr/bin/env python3
"""Where detection's search goes on one model: its run report, per rule set and per rule.

The search is run once through the test build's `_testing` module with its report
written (the report keeps a figure per rule, which the compile itself does not), and the
report is summed up:
  per rule set   steps (rule-set steps in which a rule of the set ran), steps that
                 changed the database, rule runs (a rule run is one semi-naive variant
                 of a rule searched in one step), runs that found no match, matches,
                 search-and-apply time, and the time of the runs that found nothing
  per rule       (--rules N) the N rules of most time: runs, matches, time
  per step       (--steps) each step's rule set, runs, matches, time and whether it
                 changed anything
Rules of no rule set of their own (the named rules of the model's analysis and of
detection's predicates) are listed under "(named)". Times come from one run and carry
the cost of keeping the figures; use them to rank, and callgrind for instructions.

    python bench/detection/search_profile.py assign 25
    python bench/detection/search_profile.py onehot 1000 --rules 20 --steps

Needs the test build's `_testing` module. Not a test.
"""
import argparse
import collections
import json
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import detection_bench  # noqa: E402

RULESET = re.compile(r":ruleset ([^\s)]+)[\s)]*(<=|=>)?\s*$")


def ruleset_of(description):
    """The rule set a rule's description names (a birewrite's direction kept), or "(named)"."""
    found = RULESET.search(" ".join(description.split()))
    return found.group(1) + (found.group(2) or "") if found else "(named)"


def nanos(duration):
    return duration["secs"] * 1_000_000_000 + duration["nanos"]


def run_report(model, size):
    import tovelin as tv

    testing = getattr(tv._tovelin, "_testing", None)
    if testing is None:
        sys.exit("the installed build has no _testing module")
    build, _, _ = detection_bench.MODELS[model](size)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.json")
        testing.detection_egraph_tables(build(), None, path)
        with open(path, encoding="utf-8") as f:
            return json.load(f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("model", choices=sorted(detection_bench.MODELS))
    parser.add_argument("size", type=int)
    parser.add_argument("--rules", type=int, default=15, help="rules of most time to list (0: none)")
    parser.add_argument("--steps", action="store_true", help="one line per rule-set step")
    args = parser.parse_args()
    report = run_report(args.model, args.size)

    fields = ("steps", "changed", "runs", "empty", "matches", "time", "empty_time")
    by_set = collections.defaultdict(lambda: dict.fromkeys(fields, 0))
    by_rule = collections.defaultdict(lambda: [0, 0, 0])
    for step, iteration in enumerate(report["iterations"]):
        rule_set_report = iteration["rule_set_report"]
        seen, runs, matches, time = set(), 0, 0, 0
        for description, runs_of_rule in rule_set_report["rule_reports"].items():
            name = ruleset_of(description)
            seen.add(name)
            for run in runs_of_rule:
                t, n = nanos(run["search_and_apply_time"]), run["num_matches"]
                entry = by_set[name]
                entry["runs"] += 1
                entry["matches"] += n
                entry["time"] += t
                if n == 0:
                    entry["empty"] += 1
                    entry["empty_time"] += t
                rule = by_rule[description]
                rule[0] += 1
                rule[1] += n
                rule[2] += t
                runs += 1
                matches += n
                time += t
        for name in seen:
            by_set[name]["steps"] += 1
            by_set[name]["changed"] += int(rule_set_report["changed"])
        if args.steps:
            print(f"step {step:>3} {'changed' if rule_set_report['changed'] else '       '} runs {runs:>4} "
                  f"matches {matches:>8} {time / 1e3:>9.0f} us  {', '.join(sorted(seen)) or '-'}")

    print(f"{'rule set':28} {'steps':>5} {'chg':>4} {'runs':>5} {'empty':>5} {'matches':>9} {'us':>8} {'empty us':>9}")
    for name, e in sorted(by_set.items(), key=lambda item: -item[1]["time"]):
        print(f"{name:28} {e['steps']:>5} {e['changed']:>4} {e['runs']:>5} {e['empty']:>5} {e['matches']:>9} "
              f"{e['time'] / 1e3:>8.0f} {e['empty_time'] / 1e3:>9.0f}")
    total = {f: sum(e[f] for e in by_set.values()) for f in fields}
    never = [r for r in by_rule.values() if r[1] == 0]
    print(f"{len(report['iterations'])} steps, {total['runs']} rule runs ({total['empty']} found nothing), "
          f"{total['matches']} matches, {total['time'] / 1e3:.0f} us; {len(by_rule)} rules ran, {len(never)} of them "
          f"never matched ({sum(r[0] for r in never)} runs, {sum(r[2] for r in never) / 1e3:.0f} us)")
    if args.rules:
        print(f"\n{'us':>7} {'runs':>5} {'matches':>8}  rule")
        for description, (runs, matches, time) in sorted(by_rule.items(), key=lambda item: -item[1][2])[:args.rules]:
            print(f"{time / 1e3:>7.0f} {runs:>5} {matches:>8}  {' '.join(description.split())[:120]}")


if __name__ == "__main__":
    main()
