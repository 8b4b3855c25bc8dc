#!/usr/bin/env python3
"""Plots round trip against payload size from bench_roundtrip's JSON output.

    bench_roundtrip --benchmark_repetitions=15 --benchmark_out=roundtrip.json \
        --benchmark_out_format=json
    bench/plot.py roundtrip.json [-o bench/roundtrip.svg] [--table] [--codec codec.json]

Writes an SVG (no libraries needed) with one panel per transport and one line
per variant, on logarithmic axes. Medians are used when the run has
repetitions, else each benchmark's single figure. --table also prints the
Markdown table of times and ratios that bench/README.md carries, --codec the
table of bench_codec's JSON output.
"""

import argparse
import json
import math
import re
import statistics
import sys
from collections import defaultdict

VARIANTS = [
    # name in the benchmark, label, colour, dash pattern
    ("raw", "raw cppzmq REQ/REP", "#555555", "4,3"),
    ("raw_json", "raw + JsonCpp work", "#1f77b4", "8,3"),
    ("server", "library server, raw peer", "#2ca02c", ""),
    ("client_server", "library client and server", "#d62728", ""),
]
TRANSPORTS = ["ipc", "tcp"]
# The parts Google Benchmark adds to a name: repeats:10, min_time:0.100, ...
OPTION = re.compile(r"^[a-z_]+:[^:]")
COUNTER_LABELS = {"max_us": "slowest of a run", "wait_us": "wait returned after"}
UNIT_TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def figures_of(data, field="real_time"):
    """{benchmark name without its /key:value parts: median of `field`}."""
    medians, samples = {}, defaultdict(list)
    for b in data["benchmarks"]:
        if b.get("error_occurred") or field not in b:
            continue
        name = "/".join(p for p in b.get("run_name", b["name"]).split("/") if not OPTION.match(p))
        value = b[field]
        if field.endswith("time"):
            value *= UNIT_TO_US[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = value
        else:
            samples[name].append(value)
    figures = dict((n, statistics.median(v)) for n, v in samples.items())
    figures.update(medians)
    return figures


def load(path):
    """{(transport, size, variant): microseconds}, {"stop/ipc": us, ...}."""
    with open(path) as f:
        data = json.load(f)
    figures = figures_of(data)

    counters = dict((c, figures_of(data, c)) for c in COUNTER_LABELS)
    roundtrips, others = {}, {}
    for name, us in figures.items():
        parts = name.split("/")
        if parts[0] == "roundtrip" and len(parts) >= 4:
            # roundtrip/<transport>/<bytes>/<variant>[/<kind of data>], then
            # Google Benchmark's own real_time part.
            parts = [p for p in parts if p not in ("real_time", "manual_time")]
            roundtrips[(parts[1], int(parts[2]), "/".join(parts[3:5]))] = us
        else:
            extra = ", ".join("%s %.0f us" % (COUNTER_LABELS[c], counters[c][name])
                              for c in sorted(counters) if name in counters[c])
            others[name] = (us, extra)
    return data.get("context", {}), roundtrips, others


CODEC_ROWS = [
    "SerializeResult", "EnvelopeText/write", "jsoncpp/SerializeResult", "DeserializeResult",
    "jsoncpp/DeserializeResult",
    "ConnectionDetails::Serialize", "ConnectionDetails::Deserialize",
    "ConnectToQelCommandResponse::Serialize", "ConnectToQelCommandResponse::Deserialize",
]


def duration(us):
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return ("%.0f us" if us >= 100 else "%.1f us" if us >= 10 else "%.2f us") % us


def size_label(size):
    if size >= 1 << 20:
        return "%d MiB" % (size >> 20)
    if size >= 1 << 10:
        return "%d KiB" % (size >> 10)
    return "%d B" % size


def time_label(us):
    if us >= 1000:
        return "%g ms" % (us / 1000)
    return "%g us" % us


def svg(roundtrips, title):
    width, height = 980, 470
    panel_w, panel_h = 380, 300
    left, top = 90, 70
    gap = 100
    sizes = sorted(set(k[1] for k in roundtrips))
    times = [v for v in roundtrips.values() if v > 0]
    if not sizes or not times:
        raise SystemExit("no round-trip figures in the input")
    x_lo, x_hi = math.log10(min(sizes)), math.log10(max(sizes))
    y_lo = math.floor(math.log10(min(times)))
    y_hi = math.ceil(math.log10(max(times)))
    if x_hi == x_lo:
        x_hi = x_lo + 1

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="28" font-size="16">%s</text>' % (left, title)]
    for index, transport in enumerate(TRANSPORTS):
        x0 = left + index * (panel_w + gap)
        y0 = top

        def px(size):
            return x0 + (math.log10(size) - x_lo) / (x_hi - x_lo) * panel_w

        def py(us):
            return y0 + panel_h - (math.log10(us) - y_lo) / (y_hi - y_lo) * panel_h

        out.append('<text x="%d" y="%d" font-size="14">%s</text>' % (x0, y0 - 10, transport))
        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#999"/>'
                   % (x0, y0, panel_w, panel_h))
        for decade in range(y_lo, y_hi + 1):
            y = py(10 ** decade)
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#e5e5e5"/>'
                       % (x0, y, x0 + panel_w, y))
            out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>'
                       % (x0 - 6, y + 4, time_label(10 ** decade)))
        for size in sizes:
            x = px(size)
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e5e5e5"/>'
                       % (x, y0, x, y0 + panel_h))
            out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                       % (x, y0 + panel_h + 18, size_label(size)))
        out.append('<text x="%d" y="%d" text-anchor="middle">payload (message.response.data)</text>'
                   % (x0 + panel_w / 2, y0 + panel_h + 40))
        if index == 0:
            out.append('<text transform="translate(%d,%d) rotate(-90)" text-anchor="middle">'
                       'round trip (median)</text>' % (x0 - 70, y0 + panel_h / 2))
        for variant, _, colour, dash in VARIANTS:
            points = [(px(s), py(roundtrips[(transport, s, variant)]))
                      for s in sizes if roundtrips.get((transport, s, variant), 0) > 0]
            if not points:
                continue
            path = " ".join("%.1f,%.1f" % p for p in points)
            dashing = ' stroke-dasharray="%s"' % dash if dash else ""
            out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"%s/>'
                       % (path, colour, dashing))
            for x, y in points:
                out.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (x, y, colour))
    legend_y = top + panel_h + 62
    x = left
    for variant, label, colour, dash in VARIANTS:
        if not any(k[2] == variant for k in roundtrips):
            continue
        dashing = ' stroke-dasharray="%s"' % dash if dash else ""
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>'
                   % (x, legend_y, x + 28, legend_y, colour, dashing))
        out.append('<text x="%d" y="%d">%s</text>' % (x + 34, legend_y + 4, label))
        x += 34 + 7 * len(label) + 12
    out.append("</svg>")
    return "\n".join(out) + "\n"


def kinds_table(roundtrips):
    """client+server against raw for every kind of data, ASCII included."""
    sizes = sorted(set(k[1] for k in roundtrips))
    kinds = ["ascii"] + sorted(set(k[2].split("/")[1] for k in roundtrips if "/" in k[2]))
    lines = ["| transport | data | " + " | ".join(size_label(s) for s in sizes) + " |",
             "|---|---|" + "---|" * len(sizes)]
    for transport in TRANSPORTS:
        for kind in kinds:
            suffix = "" if kind == "ascii" else "/" + kind
            cells = []
            for size in sizes:
                raw = roundtrips.get((transport, size, "raw" + suffix))
                lib = roundtrips.get((transport, size, "client_server" + suffix))
                cells.append("%.2f (%s / %s)" % (lib / raw, duration(lib), duration(raw))
                             if raw and lib else "-")
            lines.append("| %s | %s | %s |" % (transport, kind, " | ".join(cells)))
    lines.append("")
    lines.append("client+server/raw (client+server time / raw time), medians.")
    return "\n".join(lines) + "\n"


def table(roundtrips, others):
    sizes = sorted(set(k[1] for k in roundtrips))
    lines = ["| transport | payload | raw | raw+json | server | client+server | "
             "server/raw | server/raw+json | client+server/raw | client+server/raw+json |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for transport in TRANSPORTS:
        for size in sizes:
            t = dict((v, roundtrips.get((transport, size, v))) for v, _, _, _ in VARIANTS)
            if not t["raw"]:
                continue

            def fig(v):
                return "%.1f" % t[v] if t[v] else "-"

            def ratio(a, b):
                return "%.2f" % (t[a] / t[b]) if t[a] and t[b] else "-"

            lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                transport, size_label(size), fig("raw"), fig("raw_json"), fig("server"),
                fig("client_server"), ratio("server", "raw"), ratio("server", "raw_json"),
                ratio("client_server", "raw"), ratio("client_server", "raw_json")))
    lines.append("")
    lines.append("Times in microseconds (medians). Other rows:")
    lines.append("")
    for name in sorted(others):
        us, extra = others[name]
        lines.append("- %s: %.1f us%s" % (name, us, " (%s)" % extra if extra else ""))
    return "\n".join(lines) + "\n"


def codec_table(path):
    with open(path) as f:
        data = json.load(f)
    times, rates = figures_of(data), figures_of(data, "bytes_per_second")
    rows, sizes, single = [], set(), []
    for name in times:
        if name.count("/") < 2 or not name.rsplit("/", 1)[1].isdigit():
            single.append(name)
            continue
        operation, kind, size = name.rsplit("/", 2)
        sizes.add(int(size))
        if (operation, kind) not in rows:
            rows.append((operation, kind))
    sizes = sorted(sizes)
    lines = ["| operation | data | " + " | ".join(size_label(s) for s in sizes) + " |",
             "|---|---|" + "---|" * len(sizes)]
    def order(row):
        operation, kind = row
        known = operation in CODEC_ROWS
        return (not known, CODEC_ROWS.index(operation) if known else 0, operation, kind)

    for operation, kind in sorted(rows, key=order):
        cells = []
        for size in sizes:
            name = "%s/%s/%d" % (operation, kind, size)
            if name not in times:
                cells.append("-")
                continue
            cells.append("%s, %.0f MB/s" % (duration(times[name]), rates.get(name, 0) / 1e6))
        lines.append("| %s | %s | %s |" % (operation, kind, " | ".join(cells)))
    lines.append("")
    for name in sorted(single):
        lines.append("- %s: %s" % (name, duration(times[name])))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("json", help="output of --benchmark_out=... --benchmark_out_format=json")
    parser.add_argument("-o", "--output", default="bench/roundtrip.svg", help="SVG to write")
    parser.add_argument("--table", action="store_true", help="also print the Markdown table")
    parser.add_argument("--codec", metavar="JSON", help="also print the table of a bench_codec run")
    args = parser.parse_args()

    context, roundtrips, others = load(args.json)
    title = "Request/answer round trip, %s" % context.get("date", "")[:10]
    with open(args.output, "w") as f:
        f.write(svg(roundtrips, title.strip(", ")))
    if args.table:
        sys.stdout.write(table(roundtrips, others))
        sys.stdout.write("\n")
        sys.stdout.write(kinds_table(roundtrips))
    if args.codec:
        sys.stdout.write(codec_table(args.codec))


if __name__ == "__main__":
    main()
