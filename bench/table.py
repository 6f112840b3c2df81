"""Turns Google Benchmark JSON with names "Case/who" into one table of medians.

Each ratio is peer time / our time: above 1 means we are faster. Our median carries its
spread, the repetitions' coefficient of variation. The last column checks the case
against its speed target (peer, least ratio, and for some a most) and says "ok" or
"MISS". The pseudo-peer "fastest_peer" is the fastest decoder beside ours (the floor not
counted); where a case has a floor, the last column also gives ours / floor.
"Tie_*" rows run the same load twice; the largest gap between the two is the tie noise,
printed, and a memory row ties with its file row when within it.
--fresh FILE adds the rows of a second run (on fresh mappings) with "_fresh" appended to
their case names.
Some cases hold no "ours" row: their rows are judged against another row of the case
(ROW_TARGETS) and by counters they record (COUNTER_TARGETS).
With --cpu the times are CPU times instead of wall-clock ones: on a machine whose cores
are all busy a case's wall-clock time also counts the time it waited for a core. Cases on
several threads ("_threads" in the case's name, "_workers" in a row's) are always
wall-clock.
Usage: table.py bench.json [--fresh fresh.json] [--markdown] [--cpu]
"""
import fnmatch
import json
import sys

# Case name prefix (or fnmatch pattern) -> [(peer, least ratio of peer time to ours[, most
# [, floor]])]. The first entry that matches decides. TIE stands for 1 less the measured tie
# noise. With `floor` the target is also met by ours within that many times the floor: a
# row whose floor itself is short of the peer's ratio is judged against the floor.
PNG_PEERS = ("stb_image", "libspng", "libpng", "devil")
TIE = "tie"
READ_FLOOR = "read"
TARGETS = [
    # Uncompressed formats at 2048: a file load at most 1.3 x the load of the same bytes
    # from memory, or, where reading the file alone ("read") costs more than that leaves,
    # at most 1.1 x the read and the memory load together; and the memory load not slower
    # than the file's.
    ("BMP24_photo_2048_memory", [("file", TIE, 1.3, READ_FLOOR)]),
    ("TGA32_photo_2048_memory", [("file", TIE, 1.3, READ_FLOOR)]),
    ("DDSBGRA_photo_2048_memory", [("file", TIE, 1.3, READ_FLOOR)]),
    # The same from a copy of each file written in one call, as a copy or download makes it.
    ("*_photo_2048_copied_memory", [("file", TIE, 1.3, READ_FLOOR)]),
    # A load from memory against our own load of the same file: a tie or better.
    ("*_memory", [("file", TIE)]),
    ("Tie_", []),
    # Drawings, icons and screenshots: every peer, on both heaps; stb_image or the floor.
    ("PNGart_*", [("stb_image", 1.2, None, 1.1), ("libspng", 1.0), ("libpng", 1.0), ("devil", 1.0)]),
    ("PNG*_photo_*", [("fastest_peer", 1.2), ("stb_image", 1.75), ("libspng", 1.5)]),
    ("BMP24_", [("stb_image", 1.5), ("floor", 0.5)]),
    ("BMP32_", [("stb_image", 1.5)]),
    ("TGA32RLE_", [("stb_image", 1.5)]),
    ("TGA32_", [("stb_image", 1.5)]),
    ("PCX24_", [("devil", 3.0)]),
    ("DDSBGRA_", [("floor", 0.5)]),
    ("DDS_", [("floor", 0.9)]),
    ("GIF256_", [("giflib", 1.2)]),
    ("GIF89a_", [("giflib", 1.2)]),
    ("GIFframes_", [("stb_image", 1.5), ("giflib", 1.5)]),
    ("HDR_", [("stb_image", 1.5)]),
    ("PNG", [("fastest_peer", 1.2)]),
    # Bands on four threads against libjpeg-turbo on one; on one thread a tie or better.
    ("JPEG_restart_rows_24MP_4_threads", [("turbojpeg", 2.5)]),
    ("JPEG_restart_rows_24MP", [("turbojpeg", TIE)]),
    ("JPEG_", [("turbojpeg", 0.97)]),
    ("DXT", [("libsquish", 3.0)]),
    # BC4-BC7 decodes of a 2048 level against Pillow's; the driver's readback is shown.
    ("BC_", [("pillow", 3.0)]),
    ("Mipchain_", [("stb_image_resize", 2.0)]),
    ("Resample_", [("stb_image_resize", 1.0)]),
    ("Normalmap_", [("plain_sobel", 1.0)]),
    # The texture rows' floor is the decode plus the driver's own copy, which SOIL also
    # pays: a DXT1 file is at most 1.1 x it; SOIL's own time is no target for it, since
    # the floor alone is only 1.5-1.7 x SOIL's.
    ("Texture_DXT1_", [("floor", 1 / 1.1)]),
    ("Texture_BC7_", [("floor", 1 / 1.1)]),
    ("Texture_", [("SOIL", 2.0), ("floor", 1 / 1.1)]),
]


# Case -> [(row, base row, most row time / base time)].
ROW_TARGETS = [
    # A set of 64 textures through the loader's four workers against one by one.
    ("TextureSet_64", [("loader_4_workers", "serial", 0.35)]),
    # Chains averaged in linear light, and premultiplied, against plain bytes.
    ("MipChain_2048_RGBA", [("srgb", "plain", 1.5), ("premultiplied", "plain", 1.5)]),
]
# Case -> [(row, counter, most)]: the counter's median across the repetitions.
COUNTER_TARGETS = [
    # No poll with a 2 ms budget longer than 3 ms.
    ("TextureSet_64", [("loader_4_workers", "longest_poll_ms", 3.0)]),
]
SEVERAL_THREADS = ("_threads", "_workers")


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


def case_and_who(run_name):
    # A case's own settings show in its name ("/min_time:0.200", "/iterations:3",
    # "/real_time", "/manual_time" for a time measured elsewhere); not part of it.
    parts = [p for p in run_name.split("/")
             if not p.startswith(("min_time:", "iterations:")) and p not in ("process_time", "real_time", "manual_time")]
    return "/".join(parts[:-1]), parts[-1]


def read_rows(path, suffix, clock, cases, order, spread, counters):
    rows = json.load(open(path))["benchmarks"]
    threaded = {case for case, who in map(case_and_who, (b["run_name"] for b in rows))
                if any(part in case or part in who for part in SEVERAL_THREADS)}
    for b in rows:
        name = b.get("aggregate_name")
        if name not in ("median", "cv"):
            continue
        case, who = case_and_who(b["run_name"])
        # Cases on several threads are judged by the wall clock: their CPU time is the
        # calling thread's alone, or every thread's together.
        measure = "real_time" if case in threaded else clock
        case += suffix
        if case not in cases:
            cases[case] = {}
            # Interleaved runs come in a random order; the table keeps the registration's.
            order.append((suffix, b.get("family_index", len(order)), case))
        if name == "median":
            cases[case][who] = b[measure]
            counters[case, who] = b
        elif who == "ours":
            spread[case] = b[measure]


def main():
    args = sys.argv[1:]
    markdown = "--markdown" in args
    clock = "cpu_time" if "--cpu" in args else "real_time"
    cases, order, spread, counters = {}, [], {}, {}
    read_rows(args[0], "", clock, cases, order, spread, counters)
    if "--fresh" in args:
        read_rows(args[args.index("--fresh") + 1], "_fresh", clock, cases, order, spread, counters)

    ctx = json.load(open(args[0]))["context"]
    load = ctx.get("load_avg", [])
    print(f"machine: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} cpus, "
          f"date {ctx.get('date', '?')}, load average at start {load}, {clock.replace('_', ' ')}, "
          f"heap {ctx.get('heap', '?')}")
    ties = [abs(1 - row["again"] / row["ours"]) for case, row in cases.items()
            if case.startswith("Tie_") and row.get("ours") and row.get("again")]
    tie = max(ties) if ties else 0.0
    print(f"tie noise (largest gap between two runs of the same load): {100 * tie:.1f} %")
    print()
    rows = []
    misses = 0
    for _, _, case in sorted(order):
        row = cases[case]
        ours = row.get("ours")
        # Peers in one order on every row, the floor last.
        known = ("stb_image",) + PNG_PEERS[1:]
        peers = sorted(((who, t) for who, t in row.items() if who != "ours"),
                       key=lambda p: (p[0] == "floor", known.index(p[0]) if p[0] in known else len(known), p[0]))
        cells = []
        for who, t in peers:
            cells.append(f"{who} {t:.3f}" + (f" (x{t / ours:.2f})" if ours else ""))
        verdicts = []
        for target in targets_for(case):
            who, least = target[0], target[1]
            most = target[2] if len(target) > 2 else None
            atFloor = target[3] if len(target) > 3 else None
            if least == TIE:
                least = 1 - tie
            t = peer_time(row, who)
            if t is None or ours is None:
                continue
            ratio = t / ours
            good = ratio >= least and (most is None or ratio <= most)
            if atFloor == READ_FLOOR:
                # The peer (the file load) against the read plus the memory load.
                floorGood = "read" in row and t <= 1.1 * (ours + row["read"])
            else:
                floorGood = atFloor is not None and "floor" in row and ours <= atFloor * row["floor"]
            misses += not (good or floorGood)
            bound = f"{least:.2f}" if most is None else f"{least:.2f}..{most:.2f}"
            verdict = f"{who} in {bound}" if most else f"{who} >= {bound}"
            if atFloor == READ_FLOOR:
                verdict += " or file <= 1.10 x (read + ours)"
            elif atFloor is not None:
                verdict += f" or ours/floor <= {atFloor:.2f}"
            verdicts.append(f"{verdict}: {'ok' if good else 'ok at the floor' if floorGood else 'MISS'}")
        for pattern, targets in ROW_TARGETS:
            for who, base, most in targets if case == pattern else []:
                if who in row and row.get(base):
                    ratio = row[who] / row[base]
                    misses += ratio > most
                    verdicts.append(f"{who}/{base} x{ratio:.2f} <= {most:.2f}: {'ok' if ratio <= most else 'MISS'}")
        for pattern, targets in COUNTER_TARGETS:
            for who, counter, most in targets if case == pattern else []:
                value = counters.get((case, who), {}).get(counter)
                if value is not None:
                    misses += value > most
                    verdicts.append(f"{who} {counter} {value:.2f} <= {most:.2f}: {'ok' if value <= most else 'MISS'}")
        if case.startswith("PNG") and "floor" in row and ours:
            verdicts.append(f"ours/floor {ours / row['floor']:.2f}")
        ours_cell = "-"
        if ours is not None:
            ours_cell = f"{ours:.3f}" + (f" ±{100 * spread[case]:.0f}%" if case in spread else "")
        rows.append((case, ours_cell, cells, verdicts))

    if markdown:
        print("| case | ours ms | peers ms (peer / ours) | target |")
        print("|---|---:|---|---|")
        for case, ours, cells, verdicts in rows:
            print(f"| {case} | {ours} | {'; '.join(cells)} | {'; '.join(verdicts)} |")
    else:
        print(f"{'case':40} {'ours ms':>14}  {'peers ms (peer / ours)':54} target")
        for case, ours, cells, verdicts in rows:
            print(f"{case:40} {ours:>14}  {'   '.join(cells):54} {'; '.join(verdicts)}")
    print()
    print(f"targets missed: {misses}")


main()
