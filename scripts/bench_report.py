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
                 "ips": b.get("items_per_second"), "reps": b.get("repetitions", 1)}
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
        if name.startswith("point_threads/"):
            continue
        wl, impl = name.split("/", 1)
        kx = med.get(wl + "/kx")
        r = ratio(med[name]["ns"], kx["ns"]) if kx else float("nan")
        out.append("| %s | %s | %s | %.2f× |" % (wl, impl, fmt_time(med[name]["ns"]), r))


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


def targets(med, t, out):
    def ns(name):
        return med[name]["ns"] if name in med else float("nan")

    rows = [
        ("point query hit vs raw", ns("point_hit/kx") / ns("point_hit/raw"), "≤ 1.30×", lambda v: v <= 1.3),
        ("point query hit vs LMDB", ns("point_hit/kx") / ns("point_hit/lmdb"), "≤ 1.00×", lambda v: v <= 1.0),
        ("point query hit: SQLite / kx", ns("point_hit/sqlite") / ns("point_hit/kx"), "≥ 2.5×", lambda v: v >= 2.5),
        ("text-term scan vs raw scan", ns("scan_text/kx") / ns("scan_text/raw"), "≤ 1.50×", lambda v: v <= 1.5),
        ("text-term scan: SQLite / kx", ns("scan_text/sqlite") / ns("scan_text/kx"), "≥ 10×", lambda v: v >= 10),
        ("numeric range scan: SQLite (CAST) / kx", ns("scan_numeric/sqlite_cast") / ns("scan_numeric/kx"), "≥ 5×",
         lambda v: v >= 5),
        ("AllDataOutput 100k vs memcpy of its text", ns("all_rows_100k/kx") / ns("all_rows_100k/memcpy"), "≤ 2.0×",
         lambda v: v <= 2.0),
    ]
    kx = t.get("kx", {})
    rows.append(("kx throughput, 8 threads / 1 thread", ratio(kx.get(8), kx.get(1)), "≥ 6×", lambda v: v >= 6))
    rows.append(("kx throughput, 16 threads / 8 threads", ratio(kx.get(16), kx.get(8)), "≥ 1.0×", lambda v: v >= 1.0))
    out.append("| target | measured | wanted | met |")
    out.append("|---|---:|---:|---|")
    for label, v, want, ok in rows:
        met = "-" if math.isnan(v) else ("yes" if ok(v) else "**no**")
        out.append("| %s | %.2f× | %s | %s |" % (label, v, want, met))
    out.append("")
    out.append("Also measured, no target: point miss kx / raw %.2f×, kx / LMDB %.2f×, SQLite / kx %.2f×; "
               "numeric scan SQLite (REAL column) / kx %.2f×, raw scan with strtold / kx %.2f×, "
               "kx / raw fixed-point scan %.2f×; AllDataOutput kx / raw text assembly %.2f×."
               % (ns("point_miss/kx") / ns("point_miss/raw"), ns("point_miss/kx") / ns("point_miss/lmdb"),
                  ns("point_miss/sqlite") / ns("point_miss/kx"),
                  ns("scan_numeric/sqlite_real") / ns("scan_numeric/kx"),
                  ns("scan_numeric/raw_strtold") / ns("scan_numeric/kx"),
                  ns("scan_numeric/kx") / ns("scan_numeric/raw_fixed"),
                  ns("all_rows_100k/kx") / ns("all_rows_100k/raw")))


def svg_plot(t, path):
    w, h, left, right, top, bottom = 640, 400, 70, 130, 40, 50
    pw, ph = w - left - right, h - top - bottom
    values = [v for impl in t.values() for v in impl.values()]
    lo = 10 ** math.floor(math.log10(min(values)))
    hi = 10 ** math.ceil(math.log10(max(values)))

    def x(n):
        return left + pw * THREADS.index(n) / (len(THREADS) - 1)

    def y(v):
        return top + ph * (1 - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)))

    s = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">' % (w, h),
         '<rect width="100%" height="100%" fill="white"/>',
         '<text x="%d" y="20" font-size="14">Point queries (1M records): total throughput against thread count</text>' % left]
    d = lo
    while d <= hi * 1.0001:
        for m in (1, 2, 5):
            v = d * m
            if lo <= v <= hi:
                s.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (left, y(v), left + pw, y(v)))
                s.append('<text x="%d" y="%.1f" text-anchor="end">%g</text>' % (left - 6, y(v) + 4, v / 1e6))
        d *= 10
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
    out = ["Run: %s, %s CPUs at %s MHz, %s records of %s bytes; medians of %s repetitions."
           % (context.get("date", "?"), context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?"),
              context.get("records", "?"), context.get("record_bytes", "?"),
              max((e["reps"] for e in med.values()), default=1)), ""]
    out.append("### Targets")
    out.append("")
    targets(med, t, out)
    out.append("")
    out.append("### Workloads (one thread)")
    out.append("")
    workload_table(med, out)
    out.append("")
    out.append("### Point queries on 1 to 16 threads (total throughput)")
    out.append("")
    thread_table(t, out)
    print("\n".join(out))
    if t:
        svg_plot(t, sys.argv[2])


if __name__ == "__main__":
    main()
