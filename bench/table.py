"""Turns Google Benchmark JSON with names "Case/who" into one table of medians.

Each ratio is peer time / our time: above 1 means we are faster. The last column checks
the case against its speed target (peer, least ratio) and says "ok" or "MISS". The
pseudo-peer "fastest_peer" is the fastest decoder beside ours (the floor not counted);
where a case has a floor, the last column also gives ours / floor.
With --cpu the times are CPU times instead of wall-clock ones: on a machine whose cores
are all busy a case's wall-clock time also counts the time it waited for a core.
Usage: table.py bench.json [--markdown] [--cpu]
"""
import fnmatch
import json
import sys

# Case name prefix (or fnmatch pattern) -> [(peer, least ratio of peer time to ours)].
# The first entry that matches decides.
PNG_PEERS = ("stb_image", "libspng", "libpng")
TARGETS = [
    # A load from memory against our own load of the same file.
    ("*_memory", [("file", 1.0)]),
    ("PNG*_photo_*", [("fastest_peer", 1.2), ("stb_image", 1.75), ("libspng", 1.5)]),
    ("BMP24_", [("stb_image", 1.5), ("floor", 0.5)]),
    ("BMP32_", [("stb_image", 1.5)]),
    ("TGA32RLE_", [("stb_image", 1.5)]),
    ("TGA32_", [("stb_image", 1.5)]),
    ("PCX24_", [("devil", 3.0)]),
    ("DDS_", [("floor", 0.9)]),
    ("GIF256_", [("giflib", 1.2)]),
    ("GIF89a_", [("giflib", 1.2)]),
    ("PNG", [("fastest_peer", 1.2)]),
    ("JPEG_", [("turbojpeg", 0.97)]),
    ("DXT", [("libsquish", 3.0)]),
    ("Mipchain_", [("stb_image_resize", 2.0)]),
    ("Resample_", [("stb_image_resize", 1.0)]),
    ("Normalmap_", [("plain_sobel", 1.0)]),
    ("Texture_", [("SOIL", 2.0), ("stb_gluBuild2DMipmaps", 2.0)]),
]


def targets_for(case):
    for pattern, targets in TARGETS:
        if fnmatch.fnmatchcase(case, pattern if "*" in pattern else pattern + "*"):
            return targets
    return []


def peer_time(row, who):
    if who == "fastest_peer":
        times = [t for w, t in row.items() if w in PNG_PEERS]
        return min(times) if times else None
    return row.get(who)


def main():
    data = json.load(open(sys.argv[1]))
    markdown = "--markdown" in sys.argv[2:]
    clock = "cpu_time" if "--cpu" in sys.argv[2:] else "real_time"
    cases = {}
    order = []
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        case, who = b["run_name"].rsplit("/", 1)
        if case not in cases:
            cases[case] = {}
            order.append(case)
        cases[case][who] = b[clock]

    ctx = data["context"]
    load = ctx.get("load_avg", [])
    print(f"machine: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} cpus, "
          f"date {ctx.get('date', '?')}, load average at start {load}, {clock.replace('_', ' ')}")
    print()
    rows = []
    misses = 0
    for case in order:
        row = cases[case]
        ours = row.get("ours")
        peers = [(who, t) for who, t in row.items() if who != "ours"]
        cells = []
        for who, t in peers:
            ratio = t / ours if ours else float("nan")
            cells.append(f"{who} {t:.3f} (x{ratio:.2f})")
        verdicts = []
        for who, least in targets_for(case):
            t = peer_time(row, who)
            if t is None or ours is None:
                continue
            ratio = t / ours
            good = ratio >= least
            misses += not good
            verdicts.append(f"{who} >= {least:.2f}: {'ok' if good else 'MISS'}")
        if case.startswith("PNG") and "floor" in row and ours:
            verdicts.append(f"ours/floor {ours / row['floor']:.2f}")
        rows.append((case, f"{ours:.3f}" if ours is not None else "-", cells, verdicts))

    if markdown:
        print("| case | ours ms | peers ms (peer / ours) | target |")
        print("|---|---:|---|---|")
        for case, ours, cells, verdicts in rows:
            print(f"| {case} | {ours} | {'; '.join(cells)} | {'; '.join(verdicts)} |")
    else:
        print(f"{'case':34} {'ours ms':>9}  {'peers ms (peer / ours)':54} target")
        for case, ours, cells, verdicts in rows:
            print(f"{case:34} {ours:>9}  {'   '.join(cells):54} {'; '.join(verdicts)}")
    print()
    print(f"targets missed: {misses}")


main()
