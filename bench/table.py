"""Turns Google Benchmark JSON with names "Case/who" into one table of medians."""
import json
import sys

data = json.load(open(sys.argv[1]))
cases = {}
order = []
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    case, who = name.rsplit("/", 1)
    if case not in cases:
        cases[case] = {}
        order.append(case)
    cases[case][who] = b["real_time"]

ctx = data["context"]
print(f"machine: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} cpus, date {ctx.get('date', '?')}")
print(f"{'case':34} {'ours ms':>9}  peers (ms, peer/ours)")
for case in order:
    row = cases[case]
    ours = row.get("ours")
    peers = [(who, t) for who, t in row.items() if who != "ours"]
    cells = []
    for who, t in peers:
        ratio = t / ours if ours else float("nan")
        cells.append(f"{who} {t:8.3f} x{ratio:5.2f}")
    print(f"{case:34} {ours if ours is not None else float('nan'):9.3f}  " + "   ".join(cells))
