#!/usr/bin/python3
"""The cohort against its panel: per chromosome a picture and the figures of
the page, then one self-contained HTML page of them all.

    qc_report.py chrom --af-difference 0.2 --name NAME --summary SUMMARY \
        --counts COUNTS --flagged FLAGGED --tally TALLY --samples SAMPLES \
        --facts FACTS [--stats CALLSPLIT_STATS ...]
    qc_report.py report --out report.html FACTS ...

SUMMARY, COUNTS, FLAGGED and TALLY are what freqgauge writes of the
chromosome's annotated table (with -p, -s, and -d the same difference, -f
and -g): its rows, each sample's counts, the rows past the difference, and
the counts and frequency grid of the rows. With --ranges, --range-counts,
--range-flagged and --range-tallies, those of the chromosome's ranges in
order, they are made here first, from them. SAMPLES names the table's
samples, one a line, in column order. CALLSPLIT_STATS are the files of
callsplit --stats of the chromosome (callsplit_stats.py reads them): what
callsplit left out, by reason, whatever its words. The rows are read here
only where they are few enough to be drawn one by one. FACTS (JSON) holds what the page
shows of the chromosome, its picture included. The chromosomes' steps run
side by side; the page only puts them together. Needs matplotlib (Debian's
python3-matplotlib) for the chromosomes' step.
"""

import signal
import sys
import threading

# The picture's libraries take longer to load than the rest of the step: they load from the start,
# beside it, and nothing else imports them until they are loaded. The thread is no daemon: the
# interpreter ends only after the import, whichever way the step ends (an interpreter that ends
# under it can crash, status -11 for an error's 1), even before the step's own modules are loaded.
_LOADING = threading.Thread(target=lambda: __import__("matplotlib.figure"))
if __name__ == "__main__" and sys.argv[1:2] == ["chrom"]:
    # Ctrl-C ends the step at once, as a termination does: a KeyboardInterrupt can strike inside an
    # import and leave its lock held, for the thread to wait on forever, and the step for it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    _LOADING.start()


def load_matplotlib():
    if _LOADING.is_alive():
        _LOADING.join()
    import matplotlib.figure  # noqa: F401

import argparse
import base64
import html
import io
import json
import os
import shutil

import callsplit_stats

NA = "NA"
# Up to this many points the frequency plot draws each; beyond, their density.
MAX_POINTS = 5000
# The figure's background: the test finds the panels as the runs across it
# that are not this colour.
FIGURE_COLOUR = "#d9d9d9"


class Tally:
    """What freqgauge -g counts of a table's rows: rows, sites the panel does
    not hold, rows without a called sample, rows with both frequencies and
    flagged rows; and the grid of the rows with both, by the panel's cell of
    0.01 then the cohort's."""

    FIELDS = ("rows", "no_panel", "no_call", "both", "flagged")

    def __init__(self, path=None):
        self.counts = dict.fromkeys(self.FIELDS, 0)
        self.grid = [[0] * 100 for _ in range(100)]
        if path is not None:
            self.add(path)

    def add(self, path):
        with open(path) as f:
            lines = f.read().splitlines()
        if len(lines) != 102 or tuple(lines[0].split("\t")) != self.FIELDS:
            raise SystemExit("qc_report: %s is no tally of freqgauge -g" % path)
        for k, v in zip(self.FIELDS, lines[1].split("\t")):
            self.counts[k] += int(v)
        self.grid = [list(map(sum, zip(row, map(int, line.split("\t"))))) for row, line in zip(self.grid, lines[2:])]

    def write(self, path):
        with open(path, "w") as f:
            f.write("\t".join(self.FIELDS) + "\n" + "\t".join(str(self.counts[k]) for k in self.FIELDS) + "\n")
            f.writelines("\t".join(map(str, row)) + "\n" for row in self.grid)


def frequencies(path):
    """The panel's and the cohort's frequency of each row of a summary (or
    of flagged rows) that has both."""
    panel, cohort = [], []
    with open(path) as f:
        f.readline()
        for line in f:
            fields = line.split("\t")
            if fields[6] != NA + "\n":
                panel.append(float(fields[5]))
                cohort.append(float(fields[4]))
    return panel, cohort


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


def figure(chrom, tally, points, flagged, samples, threshold):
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

    n = tally.counts["both"]
    if points is not None:
        freq.scatter(points[0], points[1], s=6, color="#1f5f9f", alpha=0.6, linewidths=0, label="rows")
    else:
        counts = np.array(tally.grid)
        shown = np.ma.masked_equal(counts.T, 0)
        im = freq.imshow(shown, origin="lower", extent=(0, 1, 0, 1), aspect="auto", cmap="viridis",
                         norm=matplotlib.colors.LogNorm(vmin=1, vmax=max(counts.max(), 1)), interpolation="nearest")
        bar = fig.colorbar(im, ax=freq, fraction=0.05, pad=0.02)
        bar.set_label("rows per 0.01 x 0.01 cell")
        # Plain numbers at the powers of ten: their mathematics' typesetting costs more than the picture.
        bar.ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: format(round(v), ",")))
        bar.ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    if flagged is not None and flagged[0]:
        # Over the legend too: in its corner lie the sites whose alleles the panel has swapped.
        freq.scatter(flagged[0], flagged[1], s=10, color="#d62728", linewidths=0, label="flagged", zorder=6)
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

    rows = tally.counts["rows"]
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
p.warning { background: #fdecea; border-left: 4px solid #d62728; padding: 4px 8px; }
"""


def cell(v, name=False):
    text = format(v, ",") if isinstance(v, int) else str(v)
    return '<td%s>%s</td>' % (' class="name"' if name else "", html.escape(text))


def panel_warning(held, rows):
    """What the page says of a chromosome whose panel holds under half of its rows, or None."""
    if 2 * held >= rows:
        return None
    # In thousandths, rounded; a share under half never reads 50.0%.
    share = "%d.%d%%" % divmod(min((2000 * held + rows) // (2 * rows), 499), 10)
    return ("the panel holds %s of the %s rows (%s), under half. Likely causes: the panel names the chromosome "
            "otherwise than the VCF (or its file is another chromosome's), it is of another genome build than "
            "the VCF (the same sites at other positions), or it is another panel (of other sites)"
            % (format(held, ","), format(rows, ","), share))


def chrom_facts(name, summary_path, counts_path, flagged_path, tally_path, names_path, stats, threshold):
    """What the page shows of the chromosome, from freqgauge's files of it and callsplit's counts."""
    try:
        sites, genotypes = callsplit_stats.left_out(stats)
    except callsplit_stats.BadStats as e:
        raise SystemExit("qc_report: %s" % e)
    tally = Tally(tally_path)
    samples = sample_counts(counts_path, names_path)
    c = tally.counts
    points = frequencies(summary_path) if c["both"] <= MAX_POINTS else None
    flagged = frequencies(flagged_path) if c["flagged"] <= MAX_POINTS else None
    png = figure(name, tally, points, flagged, samples, threshold)
    return {
        "name": name,
        "af_difference": threshold,
        "counts": [["rows", c["rows"]], ["rows without a panel frequency", c["no_panel"]],
                   ["rows without a called sample", c["no_call"]], ["flagged rows", c["flagged"]]],
        "sites_left_out": list(sites.items()),
        "genotypes_left_out": list(genotypes.items()),
        "panel_warning": panel_warning(c["rows"] - c["no_panel"], c["rows"]),
        "samples": len(samples),
        "lowest": sorted(samples, key=lambda s: (s[1], s[0]))[:10],
        "figure": base64.b64encode(png).decode(),
    }


def report(facts, out_path):
    """The page: the warnings, a table of every chromosome's counts, then each
    chromosome's picture, warning, counts and lowest call rates."""
    # Every reason that any chromosome shows, as sites or as genotypes, in the order they first appear.
    left = {what: {} for what in ("sites", "genotypes")}
    for c in facts:
        for what, by in left.items():
            for r, _ in c[what + "_left_out"]:
                by.setdefault(r, None)
    parts, overview, warnings = [], [], []
    for c in facts:
        name = c["name"]
        counts = list(c["counts"])
        for what, reasons in left.items():
            got = dict(c[what + "_left_out"])
            counts += [["%s left out by callsplit: %s" % (what, r), got.get(r, 0)] for r in reasons]
        overview.append((name, counts))
        parts.append('<section id="chrom-%s">' % html.escape(name))
        parts.append("<h2>Chromosome %s</h2>" % html.escape(name))
        if c["panel_warning"]:
            said = html.escape(c["panel_warning"])
            warnings.append('<p class="warning" data-chrom="%s"><a href="#chrom-%s">Chromosome %s</a>: %s.</p>'
                            % (html.escape(name), html.escape(name), html.escape(name), said))
            parts.append('<p class="warning" data-chrom="%s">%s.</p>' % (html.escape(name), said[0].upper() + said[1:]))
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
            "<p>Sites and genotypes left out by callsplit are counted by the reasons it gives: a site left out "
            "counts once (in each VCF that holds it), a genotype once for its sample.</p>"] + warnings + [
            "<table>"] + head + body + ["</table>"] + parts + ["</body></html>"]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


def concatenate(paths, out_path):
    """The files one after the other under the first one's header line."""
    with open(out_path, "wb", buffering=0) as out:
        for k, path in enumerate(paths):
            with open(path, "rb") as f:
                header = f.readline()
                if k == 0:
                    out.write(header)
                # In the kernel, page to page, where the file system can.
                start, size = len(header), os.fstat(f.fileno()).st_size
                try:
                    while start < size:
                        n = os.copy_file_range(f.fileno(), out.fileno(), size - start, start)
                        if n == 0:
                            break
                        start += n
                except OSError:
                    f.seek(start)
                    shutil.copyfileobj(f, out, 1 << 20)


def combine(a):
    """The chromosome's summary, counts, flagged rows and tally from its
    ranges': rows one range after the other, counts summed."""
    concatenate(a.ranges, a.summary)
    concatenate(a.range_flagged, a.flagged)
    header, sums = None, []
    for path in a.range_counts:
        with open(path) as f:
            header = f.readline()
            for k, line in enumerate(f):
                _, called, missing = line.split("\t")
                if k == len(sums):
                    sums.append([0, 0])
                sums[k][0] += int(called)
                sums[k][1] += int(missing)
    with open(a.counts, "w") as out:
        out.write(header or "")
        out.writelines("%d\t%d\t%d\n" % (k + 1, c, m) for k, (c, m) in enumerate(sums))
    tally = Tally()
    for path in a.range_tallies:
        tally.add(path)
    tally.write(a.tally)


def main(argv):
    p = argparse.ArgumentParser(prog="qc_report.py")
    sub = p.add_subparsers(dest="what", required=True)
    c = sub.add_parser("chrom")
    c.add_argument("--af-difference", type=float, default=0.2)
    for name in ("name", "summary", "counts", "flagged", "tally", "samples", "facts"):
        c.add_argument("--" + name, required=True)
    c.add_argument("--stats", nargs="*", default=[], help="callsplit's --stats files of the chromosome")
    c.add_argument("--ranges", nargs="*", default=[], help="freqgauge's summaries of the ranges, in order")
    c.add_argument("--range-counts", nargs="*", default=[], help="freqgauge's counts of the ranges")
    c.add_argument("--range-flagged", nargs="*", default=[], help="freqgauge's flagged rows of the ranges")
    c.add_argument("--range-tallies", nargs="*", default=[], help="freqgauge's tallies of the ranges")
    r = sub.add_parser("report")
    r.add_argument("--out", required=True)
    r.add_argument("facts", nargs="+", help="the chromosomes' facts, in the page's order")
    a = p.parse_args(argv)
    if a.what == "chrom":
        if a.ranges:
            if not len(a.ranges) == len(a.range_counts) == len(a.range_flagged) == len(a.range_tallies):
                raise SystemExit("qc_report: --ranges, --range-counts, --range-flagged and --range-tallies "
                                 "name the same ranges")
            combine(a)
        facts = chrom_facts(a.name, a.summary, a.counts, a.flagged, a.tally, a.samples, a.stats, a.af_difference)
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
