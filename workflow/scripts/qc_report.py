#!/usr/bin/python3
"""The cohort against its panel: per chromosome the flagged rows, a picture
and the figures of the page, then one self-contained HTML page of them all.

    qc_report.py chrom --af-difference 0.2 --name NAME --summary SUMMARY \
        --counts COUNTS --samples SAMPLES --flagged FLAGGED --facts FACTS [CALLSPLIT_LOG ...]
    qc_report.py report --out report.html FACTS ...

SUMMARY and COUNTS are freqgauge's per-row summary (with -p, so that sites
the panel does not hold read NA) and its per-sample counts; SAMPLES names
the table's samples, one a line, in column order. With --gauge the
summary is made here first, by the freqgauge command that follows; with
--ranges and --range-counts, from freqgauge's summaries and counts of the
chromosome's ranges, in order. FACTS (JSON) holds what
the page shows of the chromosome, its picture included. The chromosomes'
steps run side by side; the page only puts them together. Needs matplotlib
(Debian's python3-matplotlib) for the chromosomes' step.
"""

import sys
import threading

# The picture's libraries take longer to load than the rest of the step: they load from the start,
# beside it, and nothing else imports them until they are loaded.
_LOADING = threading.Thread(target=lambda: __import__("matplotlib.figure"), daemon=True)
if __name__ == "__main__" and sys.argv[1:2] == ["chrom"]:
    _LOADING.start()


def load_matplotlib():
    if _LOADING.is_alive():
        _LOADING.join()
    import matplotlib.figure  # noqa: F401

import argparse
import array
import base64
import fractions
import html
import io
import json
import re
import shutil
import subprocess

NA = "NA"
# Up to this many points the frequency plot draws each; beyond, their density.
MAX_POINTS = 5000
# The figure's background: the test finds the panels as the runs across it
# that are not this colour.
FIGURE_COLOUR = "#d9d9d9"


class Summary:
    """One chromosome's rows as freqgauge summarizes them, read once."""

    def __init__(self, path, threshold):
        self.rows = 0
        self.no_panel = 0  # sites the panel does not hold
        self.no_call = 0  # rows without a called sample
        # The frequencies of the rows that have both, 8 bytes each.
        self.cohort, self.panel = array.array("d"), array.array("d")
        self.flagged = []  # the flagged rows' lines
        with open(path) as f:
            self.header = f.readline()
            for line in f:
                fields = line.rstrip("\n").split("\t")
                self.rows += 1
                if fields[5] == NA:
                    self.no_panel += 1
                if fields[4] == NA:
                    self.no_call += 1
                if fields[6] == NA:
                    continue
                self.cohort.append(float(fields[4]))
                self.panel.append(float(fields[5]))
                if flagged(fields, threshold):
                    self.flagged.append(line)


def flagged(fields, threshold):
    """Whether a summary row's cohort frequency differs from the panel's by more
    than the threshold. Near it the printed difference cannot tell (0.2000 may
    be 0.20005), nor can floating point (0.9 - 0.7 is past 0.2): there the
    counts and the panel's three decimals decide, exactly."""
    if fields[6] == NA:
        return False
    difference = abs(float(fields[6]))
    if abs(difference - threshold) > 0.001:
        return difference > threshold
    cohort = fractions.Fraction(int(fields[3]), 2 * int(fields[2]))
    return abs(cohort - fractions.Fraction(fields[5])) > fractions.Fraction(str(threshold))


def left_out(logs):
    """What callsplit left out, by reason, summed over its logs: from lines
    "callsplit: left out: 3 uncalled, 1 phased"."""
    by = {}
    for path in logs:
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"(?:\S+: )?left out: (.+)$", line.rstrip("\n"))
                if not m:
                    continue
                for part in m.group(1).split(", "):
                    n, _, reason = part.partition(" ")
                    if n.isdigit():
                        by[reason] = by.get(reason, 0) + int(n)
    return by


def sample_counts(counts, names_path):
    """(name, called, missing) per sample; a count file and a name list that
    disagree on the samples is an error."""
    # The names are the VCF's bytes: read as UTF-8, the page's encoding, whatever the locale's.
    with open(names_path, encoding="utf-8", errors="replace") as f:
        names = [line.rstrip("\n") for line in f if line.strip()]
    rows = []
    with open(counts) as f:
        f.readline()
        for line in f:
            _, called, missing = line.rstrip("\n").split("\t")
            rows.append((int(called), int(missing)))
    if len(rows) != len(names):
        raise SystemExit("qc_report: %s counts %d samples, but %s names %d" % (counts, len(rows), names_path, len(names)))
    return [(name, c, m) for name, (c, m) in zip(names, rows)]


def plain(text):
    """Text as matplotlib draws it literally: a pair of $ would start mathematics."""
    return text.replace("$", r"\$")


def figure(chrom, summary, samples, threshold):
    """The chromosome's two panels as PNG bytes: cohort against panel
    frequency, and each sample's call rate."""
    # The figure without pyplot, whose import costs more than the drawing.
    load_matplotlib()
    import matplotlib.colors
    import matplotlib.ticker
    import numpy as np
    from matplotlib.figure import Figure

    fig = Figure(figsize=(11, 4.6), dpi=72, facecolor=FIGURE_COLOUR)
    freq, rate = fig.subplots(1, 2, gridspec_kw={"width_ratios": [1, 1.5]})
    for ax in (freq, rate):
        ax.set_facecolor("white")

    n = len(summary.cohort)
    x, y = np.frombuffer(summary.panel, dtype=float), np.frombuffer(summary.cohort, dtype=float)
    if n <= MAX_POINTS:
        freq.scatter(x, y, s=6, color="#1f5f9f", alpha=0.6, linewidths=0, label="rows")
    else:
        counts, xe, ye = np.histogram2d(x, y, bins=100, range=[[0, 1], [0, 1]])
        shown = np.ma.masked_equal(counts.T, 0)
        im = freq.imshow(shown, origin="lower", extent=(0, 1, 0, 1), aspect="auto", cmap="viridis",
                         norm=matplotlib.colors.LogNorm(vmin=1, vmax=max(counts.max(), 1)), interpolation="nearest")
        bar = fig.colorbar(im, ax=freq, fraction=0.05, pad=0.02)
        bar.set_label("rows per 0.01 x 0.01 cell")
        # Plain numbers at the powers of ten: their mathematics' typesetting costs more than the picture.
        bar.ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: format(round(v), ",")))
        bar.ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    if summary.flagged and len(summary.flagged) <= MAX_POINTS:
        fx = [float(line.split("\t")[5]) for line in summary.flagged]
        fy = [float(line.split("\t")[4]) for line in summary.flagged]
        freq.scatter(fx, fy, s=10, color="#d62728", linewidths=0, label="flagged")
    line = np.array([0, 1])
    freq.plot(line, line, color="black", linewidth=0.8, label="cohort = panel")
    freq.plot(line, line + threshold, color="#d62728", linewidth=0.8, linestyle="--",
              label="difference %g" % threshold)
    freq.plot(line, line - threshold, color="#d62728", linewidth=0.8, linestyle="--")
    freq.set_xlim(0, 1)
    freq.set_ylim(0, 1)
    freq.set_xlabel("panel alternate-allele frequency")
    freq.set_ylabel("cohort alternate-allele frequency")
    freq.set_title("chromosome %s: %s rows with both frequencies" % (plain(chrom), format(n, ",")), fontsize=10)
    freq.legend(loc="lower right", fontsize=8, framealpha=0.8)
    if n == 0:
        freq.text(0.5, 0.5, "no row with both frequencies", ha="center", va="center", transform=freq.transAxes)

    rows = summary.rows
    rates = [c / rows if rows else 0 for _, c, _ in samples]
    idx = np.arange(len(samples))
    if len(samples) <= 50:
        rate.bar(idx, rates, color="#1f5f9f", width=0.8)
        rate.set_xticks(idx)
        rate.set_xticklabels([plain(s) for s, _, _ in samples], rotation=90, fontsize=7)
    else:
        rate.scatter(idx + 1, rates, s=4, color="#1f5f9f", linewidths=0)
        rate.set_xlabel("sample, in column order")
        rate.set_xlim(0, len(samples) + 1)
    if samples and rows:
        worst = min(range(len(samples)), key=lambda k: rates[k])
        rate.axhline(rates[worst], color="#d62728", linewidth=0.6, linestyle=":")
        rate.annotate("lowest: %s, %.3f" % (plain(samples[worst][0]), rates[worst]), xy=(0.01, 0.02),
                      xycoords="axes fraction", fontsize=8, color="#d62728")
    else:
        rate.text(0.5, 0.5, "no samples" if not samples else "no rows", ha="center", va="center",
                  transform=rate.transAxes)
    rate.set_ylim(0, 1.02)
    rate.set_ylabel("call rate (rows called / rows)")
    rate.set_title("call rate of %s samples" % format(len(samples), ","), fontsize=10)
    # Fixed margins: a layout worked out from the labels costs more than the drawing.
    fig.subplots_adjust(left=0.065, right=0.985, top=0.93, bottom=0.24 if len(samples) <= 50 else 0.12, wspace=0.36)
    out = io.BytesIO()
    fig.savefig(out, format="png", facecolor=FIGURE_COLOUR)
    return out.getvalue()


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1em; }
td, th { border: 1px solid #bbb; padding: 2px 8px; text-align: right; }
th { background: #eee; } td.name, th.name { text-align: left; }
img { max-width: 100%; }
section { margin-bottom: 2em; }
"""


def cell(v, name=False):
    text = format(v, ",") if isinstance(v, int) else str(v)
    return '<td%s>%s</td>' % (' class="name"' if name else "", html.escape(text))


def chrom_facts(name, summary_path, counts_path, names_path, logs, threshold, flagged_path):
    """Reads the chromosome's files once, writes its flagged rows, and returns
    what the page shows of it."""
    summary = Summary(summary_path, threshold)
    samples = sample_counts(counts_path, names_path)
    with open(flagged_path, "w") as f:
        f.write(summary.header)
        f.writelines(summary.flagged)
    png = figure(name, summary, samples, threshold)
    return {
        "name": name,
        "af_difference": threshold,
        "counts": [["rows", summary.rows], ["rows without a panel frequency", summary.no_panel],
                   ["rows without a called sample", summary.no_call], ["flagged rows", len(summary.flagged)]],
        "left_out": list(left_out(logs).items()),
        "samples": len(samples),
        "lowest": sorted(samples, key=lambda s: (s[1], s[0]))[:10],
        "figure": base64.b64encode(png).decode(),
    }


def report(facts, out_path):
    """The page: a table of every chromosome's counts, then each chromosome's
    picture, counts and lowest call rates."""
    reasons = []
    for c in facts:
        for r, _ in c["left_out"]:
            if r not in reasons:
                reasons.append(r)
    parts, overview = [], []
    for c in facts:
        name = c["name"]
        left = dict(c["left_out"])
        counts = c["counts"] + [["left out by callsplit: " + r, left.get(r, 0)] for r in reasons]
        overview.append((name, counts))
        parts.append('<section id="chrom-%s">' % html.escape(name))
        parts.append("<h2>Chromosome %s</h2>" % html.escape(name))
        parts.append('<img alt="chromosome %s: cohort against panel frequency, and call rate per sample" '
                     'src="data:image/png;base64,%s">' % (html.escape(name), c["figure"]))
        parts.append('<table class="counts" data-chrom="%s">' % html.escape(name))
        for label, v in counts:
            parts.append('<tr><th class="name">%s</th><td data-count="%s">%s</td></tr>'
                         % (html.escape(label), html.escape(label), format(v, ",")))
        parts.append("</table>")
        if c["lowest"]:
            parts.append("<h3>Lowest call rates</h3><table><tr><th class=\"name\">sample</th><th>called</th>"
                         "<th>missing</th><th>call rate</th></tr>")
            for s, called, missing in c["lowest"]:
                rate = "%.3f" % (called / (called + missing)) if called + missing else "NA"
                parts.append("<tr>%s%s%s%s</tr>" % (cell(s, True), cell(called), cell(missing), cell(rate)))
            parts.append("</table>")
        parts.append("</section>")

    head = ["<tr><th class=\"name\">chromosome</th>"] + ["<th>%s</th>" % html.escape(l) for l, _ in
                                                        (overview[0][1] if overview else [])] + ["</tr>"]
    body = []
    for name, counts in overview:
        body.append('<tr><td class="name"><a href="#chrom-%s">%s</a></td>%s</tr>'
                    % (html.escape(name), html.escape(name), "".join(cell(v) for _, v in counts)))
    thresholds = sorted({c["af_difference"] for c in facts})
    page = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
            "<title>Cohort against panel</title><style>%s</style></head><body>" % STYLE,
            "<h1>Cohort against panel</h1>",
            "<p>Rows are flagged where the cohort's alternate-allele frequency differs from the panel's by more "
            "than %s. Sites the panel does not hold are counted, not flagged or drawn.</p>"
            % " or ".join("%g" % t for t in thresholds),
            "<table>"] + head + body + ["</table>"] + parts + ["</body></html>"]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


def gauge(command, summary):
    """Runs freqgauge into the summary while the picture's libraries load."""
    with open(summary, "w") as out:
        run = subprocess.Popen(command, stdout=out)
        load_matplotlib()
        status = run.wait()
    if status != 0:
        print("qc_report: %s ended with status %d" % (command[0], status), file=sys.stderr)
    return status == 0


def combine(summaries, counts, summary_path, counts_path):
    """The chromosome's summary and counts from its ranges': the rows one
    range after the other under one header, each sample's counts summed."""
    with open(summary_path, "w") as out:
        for k, path in enumerate(summaries):
            with open(path) as f:
                header = f.readline()
                if k == 0:
                    out.write(header)
                shutil.copyfileobj(f, out)
    header, sums = None, []
    for path in counts:
        with open(path) as f:
            header = f.readline()
            for k, line in enumerate(f):
                _, called, missing = line.split("\t")
                if k == len(sums):
                    sums.append([0, 0])
                sums[k][0] += int(called)
                sums[k][1] += int(missing)
    with open(counts_path, "w") as out:
        out.write(header or "")
        out.writelines("%d\t%d\t%d\n" % (k + 1, c, m) for k, (c, m) in enumerate(sums))


def main(argv):
    p = argparse.ArgumentParser(prog="qc_report.py")
    sub = p.add_subparsers(dest="what", required=True)
    c = sub.add_parser("chrom")
    c.add_argument("--af-difference", type=float, default=0.2)
    for name in ("name", "summary", "counts", "samples", "flagged", "facts"):
        c.add_argument("--" + name, required=True)
    c.add_argument("--logs", nargs="*", default=[], help="callsplit's logs of the chromosome")
    c.add_argument("--gauge", nargs=argparse.REMAINDER, default=[],
                   help="the freqgauge command that writes the summary, run here")
    c.add_argument("--ranges", nargs="*", default=[], help="freqgauge's summaries of the ranges, in order")
    c.add_argument("--range-counts", nargs="*", default=[], help="freqgauge's counts of the ranges")
    r = sub.add_parser("report")
    r.add_argument("--out", required=True)
    r.add_argument("facts", nargs="+", help="the chromosomes' facts, in the page's order")
    a = p.parse_args(argv)
    if a.what == "chrom":
        if a.gauge and not gauge(a.gauge, a.summary):
            return 1
        if a.ranges:
            combine(a.ranges, a.range_counts, a.summary, a.counts)
        facts = chrom_facts(a.name, a.summary, a.counts, a.samples, a.logs, a.af_difference, a.flagged)
        with open(a.facts, "w") as f:
            json.dump(facts, f)
        return 0
    facts = []
    for path in a.facts:
        with open(path) as f:
            facts.append(json.load(f))
    report(facts, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
