#!/usr/bin/env python3
"""Turns the benchmark JSON into the tables of the README's performance section (docs/bench_table.md) and the thread-count plot.

usage: bench_report.py BENCH.json OUT.svg  (the markdown goes to standard output)

Every figure is the median of the run's repetitions; every ratio is taken between two medians of
the same run. The SVG is written by hand, so nothing beyond the standard library is needed.
"""
import json
import math
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
THREADS = [1, 2, 4, 8, 16]
IMPLS = ["kx", "raw", "lmdb", "sqlite"]
COLOURS = {"kx": "#d62728", "raw": "#2ca02c", "lmdb": "#1f77b4", "sqlite": "#9467bd"}


def load(path):
    with open(path) as f:
        doc = json.load(f)
    med = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        entry = {"ns": b["real_time"] * UNIT_NS[b.get("time_unit", "ns")],
                 "ips": b.get("items_per_second"), "reps": b.get("repetitions", 1),
                 "p50": b.get("p50_ns"), "p99": b.get("p99_ns")}
        # A run without repetitions has no aggregate: its single figure stands.
        if b.get("run_type") == "aggregate" or name not in med:
            med[name] = entry
    return doc.get("context", {}), med


def fmt_time(ns):
    if ns >= 1e6:
        return "%.2f ms" % (ns / 1e6)
    if ns >= 1e3:
        return "%.2f µs" % (ns / 1e3)
    return "%.0f ns" % ns


def ratio(a, b):
    return a / b if a and b else float("nan")


WORKLOADS = ["point_hit", "point_miss", "scan_text", "scan_numeric", "all_rows_100k"]
IMPL_ORDER = ["kx", "raw", "raw_strtold", "raw_fixed", "memcpy", "lmdb", "sqlite", "sqlite_cast", "sqlite_real"]


def order_key(name):
    wl, impl = name.split("/", 1)
    return (WORKLOADS.index(wl) if wl in WORKLOADS else 99, IMPL_ORDER.index(impl) if impl in IMPL_ORDER else 99, name)


def workload_table(med, out):
    out.append("| workload | implementation | median | ratio to kx |")
    out.append("|---|---|---:|---:|")
    for name in sorted(med, key=order_key):
        if name.startswith("point_threads/") or name.startswith("point_latency/"):
            continue
        wl, impl = name.split("/", 1)
        kx = med.get(wl + "/kx")
        r = ratio(med[name]["ns"], kx["ns"]) if kx else float("nan")
        out.append("| %s | %s | %s | %.2f× |" % (wl, impl, fmt_time(med[name]["ns"]), r))


def latencies(med):
    """{impl: {threads: (p50 ns, p99 ns)}} from the point_latency runs."""
    lat = {}
    for name, e in med.items():
        m = re.match(r"point_latency/(\w+)/real_time/threads:(\d+)$", name)
        if m and e["p50"] and e["p99"]:
            lat.setdefault(m.group(1), {})[int(m.group(2))] = (e["p50"], e["p99"])
    return lat


def latency_table(lat, out):
    out.append("| implementation | p50, 1 thr | p99, 1 thr | p50, 8 thr | p99, 8 thr | p99 at 8 thr / p50 at 1 thr |")
    out.append("|---|---:|---:|---:|---:|---:|")
    for impl in IMPLS:
        if impl not in lat:
            continue
        one, eight = lat[impl].get(1), lat[impl].get(8)
        cells = [fmt_time(v) if v else "-" for v in (one[0] if one else None, one[1] if one else None,
                                                     eight[0] if eight else None, eight[1] if eight else None)]
        r = ratio(eight[1] if eight else None, one[0] if one else None)
        out.append("| %s | %s | %.2f× |" % (impl, " | ".join(cells), r))


def thread_ips(med):
    t = {}
    for name, e in med.items():
        m = re.match(r"point_threads/(\w+)/real_time/threads:(\d+)$", name)
        if m and e["ips"]:
            t.setdefault(m.group(1), {})[int(m.group(2))] = e["ips"]
    return t


def thread_table(t, out):
    out.append("| implementation | " + " | ".join("%d thr" % n for n in THREADS) + " | 8 thr / 1 thr | 16 thr / 8 thr |")
    out.append("|---|" + "---:|" * (len(THREADS) + 2))
    for impl in IMPLS:
        if impl not in t:
            continue
        row = ["%.2f M/s" % (t[impl][n] / 1e6) if n in t[impl] else "-" for n in THREADS]
        s8 = ratio(t[impl].get(8), t[impl].get(1))
        s16 = ratio(t[impl].get(16), t[impl].get(8))
        out.append("| %s | %s | %.2f× | %.2f× |" % (impl, " | ".join(row), s8, s16))


def targets(med, t, lat, out):
    def ns(name):
        return med[name]["ns"] if name in med else float("nan")

    kx, sq, lm = t.get("kx", {}), t.get("sqlite", {}), t.get("lmdb", {})
    kx_lat = lat.get("kx", {})
    p50_1 = kx_lat.get(1, (None, None))[0]
    p99_8 = kx_lat.get(8, (None, None))[1]
    rows = [
        ("kx throughput, 8 threads / 1 thread", ratio(kx.get(8), kx.get(1)), "≥ 6×", lambda v: v >= 6),
        ("kx throughput, 16 threads / 8 threads", ratio(kx.get(16), kx.get(8)), "≥ 1.0×", lambda v: v >= 1.0),
        ("throughput at 8 threads: kx / SQLite", ratio(kx.get(8), sq.get(8)), "≥ 2.5×", lambda v: v >= 2.5),
        ("throughput at 8 threads: kx / LMDB", ratio(kx.get(8), lm.get(8)), "≥ 1.0×", lambda v: v >= 1.0),
        ("point query hit, one thread: kx / raw", ns("point_hit/kx") / ns("point_hit/raw"), "≤ 1.3×", lambda v: v <= 1.3),
        ("point query hit, one thread: kx / LMDB", ns("point_hit/kx") / ns("point_hit/lmdb"), "≤ 1.0×",
         lambda v: v <= 1.0),
        ("kx point hit: p99 at 8 threads / p50 at 1 thread", ratio(p99_8, p50_1), "≤ 2.0×", lambda v: v <= 2.0),
        ("AllDataOutput 100k: kx / raw text assembly", ns("all_rows_100k/kx") / ns("all_rows_100k/raw"), "≤ 1.2×",
         lambda v: v <= 1.2),
        ("text-term scan: kx / raw scan", ns("scan_text/kx") / ns("scan_text/raw"), "≤ 1.1×", lambda v: v <= 1.1),
        ("numeric range scan: kx / raw fixed-point scan", ns("scan_numeric/kx") / ns("scan_numeric/raw_fixed"),
         "≤ 1.2×", lambda v: v <= 1.2),
    ]
    out.append("| target | measured | wanted | met |")
    out.append("|---|---:|---:|---|")
    for label, v, want, ok in rows:
        met = "-" if math.isnan(v) else ("yes" if ok(v) else "**no**")
        out.append("| %s | %.2f× | %s | %s |" % (label, v, want, met))
    out.append("")
    out.append("Also measured, no target: point hit SQLite / kx %.2f×; point miss kx / raw %.2f×, kx / LMDB %.2f×, "
               "SQLite / kx %.2f×; text scan SQLite / kx %.2f×; numeric scan SQLite (CAST) / kx %.2f×, "
               "SQLite (REAL column) / kx %.2f×, raw scan with strtold / kx %.2f×; "
               "AllDataOutput kx / memcpy of its text %.2f×."
               % (ns("point_hit/sqlite") / ns("point_hit/kx"),
                  ns("point_miss/kx") / ns("point_miss/raw"), ns("point_miss/kx") / ns("point_miss/lmdb"),
                  ns("point_miss/sqlite") / ns("point_miss/kx"),
                  ns("scan_text/sqlite") / ns("scan_text/kx"),
                  ns("scan_numeric/sqlite_cast") / ns("scan_numeric/kx"),
                  ns("scan_numeric/sqlite_real") / ns("scan_numeric/kx"),
                  ns("scan_numeric/raw_strtold") / ns("scan_numeric/kx"),
                  ns("all_rows_100k/kx") / ns("all_rows_100k/memcpy")))


def nice_bounds(lo_v, hi_v):
    """The 1-2-5 values just below lo_v and just above hi_v, and every 1-2-5 value between them."""
    steps = []
    d = 10 ** math.floor(math.log10(lo_v))
    while d <= hi_v * 10:
        steps.extend([d, 2 * d, 5 * d])
        d *= 10
    lo = max(v for v in steps if v <= lo_v * 1.0001)
    hi = min(v for v in steps if v >= hi_v * 0.9999)
    return lo, hi, [v for v in steps if lo <= v <= hi]


def svg_plot(t, path, records):
    w, h, left, right, top, bottom = 640, 400, 70, 130, 40, 50
    pw, ph = w - left - right, h - top - bottom
    values = [v for impl in t.values() for v in impl.values()]
    # A log axis from the 1-2-5 value below the smallest figure to the one above the largest.
    lo, hi, ticks = nice_bounds(min(values), max(values))

    def x(n):
        return left + pw * THREADS.index(n) / (len(THREADS) - 1)

    def y(v):
        return top + ph * (1 - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)))

    s = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (w, h),
         '<rect width="100%" height="100%" fill="white"/>',
         '<text x="%d" y="20" font-size="14">Point queries (%s records): total throughput against thread count</text>'
         % (left, records)]
    for v in ticks:
        s.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y(v), left + pw, y(v)))
        s.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' % (left - 6, y(v) + 4, v / 1e6))
    for n in THREADS:
        s.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (x(n), top, x(n), top + ph))
        s.append('<text x="%.1f" y="%d" text-anchor="middle">%d</text>' % (x(n), top + ph + 18, n))
    s.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="black"/>' % (left, top, pw, ph))
    s.append('<text x="%d" y="%d" text-anchor="middle">threads</text>' % (left + pw / 2, h - 10))
    s.append('<text x="16" y="%d" transform="rotate(-90 16 %d)" text-anchor="middle">million queries per second (log)</text>'
             % (top + ph / 2, top + ph / 2))
    for i, impl in enumerate(i for i in IMPLS if i in t):
        pts = [(x(n), y(t[impl][n])) for n in THREADS if n in t[impl]]
        c = COLOURS[impl]
        s.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                 % (c, " ".join("%.1f,%.1f" % p for p in pts)))
        for px, py in pts:
            s.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"/>' % (px, py, c))
        ly = top + 10 + 22 * i
        s.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>' % (left + pw + 12, ly, left + pw + 36, ly, c))
        s.append('<text x="%d" y="%d">%s</text>' % (left + pw + 42, ly + 4, impl))
    s.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(s) + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    context, med = load(sys.argv[1])
    t = thread_ips(med)
    lat = latencies(med)
    out = ["Run: %s, %s CPUs at %s MHz, %s records of %s bytes; medians of %s repetitions."
           % (context.get("date", "?"), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
              context.get("records", "?"), context.get("record_bytes", "?"),
              max((e["reps"] for e in med.values()), default=1)), ""]
    out.append("### Targets")
    out.append("")
    targets(med, t, lat, out)
    out.append("")
    out.append("### Workloads (one thread)")
    out.append("")
    workload_table(med, out)
    out.append("")
    out.append("### Point queries on 1 to 16 threads (total throughput)")
    out.append("")
    thread_table(t, out)
    out.append("")
    out.append("### Point-query latency (each query timed alone; percentiles over every query of all threads)")
    out.append("")
    latency_table(lat, out)
    print("\n".join(out))
    if t:
        svg_plot(t, sys.argv[2], "{:,}".format(int(context["records"])) if "records" in context else "?")


if __name__ == "__main__":
    main()
