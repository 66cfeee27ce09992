#!/usr/bin/python3
"""workflow/scripts/qc_report.py on summaries drawn here: the flagged list and
the page's counts against counts made here from the drawn rows, and the
page's pictures decoded, one per chromosome, each with its two panels.
Usage: qc_report_test.py SOURCE_DIR (with matplotlib; skipped, status 77, without)."""

import base64
import html.parser
import io
import os
import random
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

SRC = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
SCRIPT = os.path.join(SRC, "workflow", "scripts", "qc_report.py")
HEADER = "chrom\tpos\tcalled\talt\tcohort_af\tpanel_af\tdifference\n"
REASONS = ["uncalled", "phased", "not diploid", "multi-allelic", "missing field"]

try:
    import matplotlib.image
except ImportError:
    print("skipped: no matplotlib")
    sys.exit(77)


def draw(rng, chrom, rows, n):
    """A summary as freqgauge writes it, with rows whose difference sits on
    the threshold, and the counts a reader should find in it."""
    lines, want = [], {"rows": rows, "no_panel": 0, "no_call": 0, "flagged": []}
    called_by = [0] * n
    pos = 100
    for r in range(rows):
        pos += rng.randint(1, 30)
        called = rng.randint(0, n) if rng.random() > 0.05 else 0
        for k in rng.sample(range(n), called):
            called_by[k] += 1
        alt = rng.randint(0, 2 * called)
        held = rng.random() > 0.2
        panel = rng.choice([0, rng.randint(0, 1000)]) / 1000
        af = alt / (2 * called) if called else None
        if held and af is not None and rng.random() < 0.1:
            # A panel frequency 0.2 off the cohort's, or as near as three decimals come.
            panel = round(af - 0.2 if af >= 0.2 else af + 0.2, 3)
        cohort = "NA" if af is None else "%.4f" % af
        panel_text = "%.3f" % panel if held else "NA"
        diff = "%.4f" % (af - panel) if held and af is not None else "NA"
        line = "%s\t%d\t%d\t%d\t%s\t%s\t%s\n" % (chrom, pos, called, alt, cohort, panel_text, diff)
        lines.append(line)
        want["no_panel"] += not held
        want["no_call"] += af is None
        if diff != "NA" and abs(Fraction(alt, 2 * called) - Fraction(panel_text)) > Fraction(1, 5):
            want["flagged"].append(line)
    counts = "sample\tcalled\tmissing\n" + "".join("%d\t%d\t%d\n" % (k + 1, c, rows - c) for k, c in enumerate(called_by))
    return HEADER + "".join(lines), counts, want


class Page(html.parser.HTMLParser):
    """The counts tables (data-chrom, data-count), the sections and the
    pictures of the report, and anything that would reach the network."""

    def __init__(self):
        super().__init__()
        self.counts, self.sections, self.images, self.remote = {}, [], [], []
        self._chrom = self._label = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table" and "data-chrom" in a:
            self._chrom = a["data-chrom"]
            self.counts[self._chrom] = {}
        if tag == "td" and "data-count" in a:
            self._label = a["data-count"]
        if tag == "section":
            self.sections.append(a.get("id"))
        if tag == "img":
            self.images.append(a["src"])
        for key in ("src", "href"):
            if key in a and not (a[key].startswith("data:") or a[key].startswith("#")):
                self.remote.append(a[key])
        if tag in ("script", "link"):
            self.remote.append(tag)

    def handle_data(self, data):
        if self._label is not None:
            self.counts[self._chrom][self._label] = int(data.replace(",", ""))
            self._label = None

    def handle_endtag(self, tag):
        if tag == "table":
            self._chrom = None


def panels(png):
    """The panels across the middle of a picture: the runs of at least a
    sixth of its width that are not the figure's background colour, gaps of
    two pixels or fewer (a line's antialiasing) bridged."""
    img = matplotlib.image.imread(io.BytesIO(png), format="png")
    row = img[img.shape[0] // 2, :, :3]
    back = [0xD9 / 255] * 3
    other = [any(abs(px[c] - back[c]) > 1e-3 for c in range(3)) for px in row]
    runs, start, gap = [], None, 0
    for x, o in enumerate(other + [False] * 3):
        if o:
            start = x if start is None else start
            gap = 0
        elif start is not None:
            gap += 1
            if gap > 2:
                runs.append(x - gap - start + 1)
                start, gap = None, 0
    return sum(1 for r in runs if r >= len(row) / 6)


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def path(self, name, text):
        p = os.path.join(self.dir, name)
        with open(p, "w") as f:
            f.write(text)
        return p

    def run_script(self, *args, ok=True, env=None):
        r = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True, env=env)
        if ok:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def chrom(self, chrom, summary, counts, names, logs=(), ok=True, env=None):
        """The chromosome's step; returns its flagged rows and its facts' path."""
        flagged, facts = (os.path.join(self.dir, "%s.%s" % (x, chrom)) for x in ("flagged", "facts"))
        r = self.run_script("chrom", "--af-difference", "0.2", "--name", chrom,
                            "--summary", self.path("s.%s" % chrom, summary), "--counts", self.path("c.%s" % chrom, counts),
                            "--samples", self.path("n.%s" % chrom, names), "--flagged", flagged, "--facts", facts,
                            *logs, ok=ok, env=env)
        if not ok:
            return r
        with open(flagged) as f:
            return f.read(), facts

    def test_flagged_rows_are_those_past_the_threshold(self):
        rng = random.Random(7)
        for rows in (0, 1, 500):
            summary, counts, want = draw(rng, "3", rows, 5)
            got, _ = self.chrom("3", summary, counts, "a\nb\nc\nd\ne\n")
            self.assertEqual(got, HEADER + "".join(want["flagged"]), "%d rows" % rows)

    def test_differences_at_the_threshold_are_those_of_the_counts(self):
        # 26 of 42 alleles is 0.61905, 0.20005 past 0.419: printed 0.2000, but
        # more than 0.2. 9 of 10 against 0.700 is 0.2 exactly, though 0.9 - 0.7
        # is a hair above 0.2 in floating point.
        rows = ["1\t5\t21\t26\t0.6190\t0.419\t0.2000\n", "1\t6\t21\t16\t0.3810\t0.581\t-0.2000\n",
                "1\t7\t5\t9\t0.9000\t0.700\t0.2000\n", "1\t8\t5\t3\t0.3000\t0.500\t-0.2000\n"]
        counts = "sample\tcalled\tmissing\n1\t4\t0\n"
        got, _ = self.chrom("1", HEADER + "".join(rows), counts, "A\n")
        self.assertEqual(got, HEADER + rows[0] + rows[1])

    def test_counts_and_pictures_of_every_chromosome(self):
        rng = random.Random(11)
        # Chromosomes of many rows (drawn as a density), few, none, and
        # without samples.
        shapes = {"1": (6000, 40), "2": (300, 1000), "7": (0, 3), "22": (50, 0), "X1": (20, 1)}
        args, want_all = [], {}
        for chrom, (rows, n) in shapes.items():
            summary, counts, want = draw(rng, chrom, rows, n)
            # Names that mean something to matplotlib ($...$) and to HTML.
            names = "".join("S%s_%d $^$ <i>&\n" % (chrom, k) for k in range(n))
            logs, left = [], dict.fromkeys(REASONS, 0)
            for v in range(2):
                picked = rng.sample(REASONS, rng.randint(0, len(REASONS)))
                text = "callsplit: v%d.vcf.gz: 10 records, 2 samples: 3 calls written\n" % v
                parts = []
                for reason in picked:
                    k = rng.randint(1, 50)
                    left[reason] += k
                    parts.append("%d %s" % (k, reason))
                if parts:
                    text += "callsplit: left out: %s\ncallsplit: most left out: S1, 9 of 10 records\n" % ", ".join(parts)
                logs.append(self.path("log.%s.%d" % (chrom, v), text))
            flagged, facts = self.chrom(chrom, summary, counts, names, ["--logs"] + logs)
            self.assertEqual(flagged, HEADER + "".join(want["flagged"]), chrom)
            args.append(facts)
            want_all[chrom] = (want, left)
        out = os.path.join(self.dir, "report.html")
        self.run_script("report", "--out", out, *args)
        page = Page()
        with open(out) as f:
            text = f.read()
        page.feed(text)
        self.assertNotIn("<i>", text)
        self.assertEqual(page.remote, [])
        self.assertEqual(page.sections, ["chrom-" + c for c in shapes])
        self.assertEqual(sorted(page.counts), sorted(shapes))
        for chrom, (want, left) in want_all.items():
            got = page.counts[chrom]
            self.assertEqual(got["rows"], want["rows"], chrom)
            self.assertEqual(got["rows without a panel frequency"], want["no_panel"], chrom)
            self.assertEqual(got["rows without a called sample"], want["no_call"], chrom)
            self.assertEqual(got["flagged rows"], len(want["flagged"]), chrom)
            for reason, k in left.items():
                self.assertEqual(got.get("left out by callsplit: " + reason, 0), k, (chrom, reason))
        self.assertEqual(len(page.images), len(shapes))
        for src in page.images:
            self.assertTrue(src.startswith("data:image/png;base64,"))
            png = base64.b64decode(src.split(",", 1)[1], validate=True)
            self.assertEqual(panels(png), 2)

    @unittest.skipUnless(os.environ.get("FREQGAUGE"), "FREQGAUGE names no program")
    def test_the_summary_made_by_freqgauge_in_the_step(self):
        table = self.path("t", "1 5 0 1 0 0 45.0000 -1.0000 0.144\n1 6 1 1 1 1 3.0000 4.0000 0.900\n")
        panel = self.path("p", "1 5 0.1437\n1 6 0.9\n")
        files = {x: os.path.join(self.dir, x) for x in ("summary", "counts", "flagged", "facts")}
        args = ["chrom", "--name", "1", "--samples", self.path("n", "A\nB\n")]
        for x, path in files.items():
            args += ["--" + x, path]
        self.run_script(*args, "--gauge", os.environ["FREQGAUGE"], "-p", panel, "-s", files["counts"], "2", table)
        with open(files["summary"]) as f:
            self.assertEqual(f.read(), HEADER + "1\t5\t1\t1\t0.5000\t0.144\t0.3560\n1\t6\t2\t4\t1.0000\t0.900\t0.1000\n")
        with open(files["flagged"]) as f:
            self.assertEqual(f.read(), HEADER + "1\t5\t1\t1\t0.5000\t0.144\t0.3560\n")
        # A table of another sample count: freqgauge's diagnostic, and the step fails.
        r = self.run_script(*args, "--gauge", os.environ["FREQGAUGE"], "-p", panel, "-s", files["counts"], "3", table,
                            ok=False)
        self.assertEqual(r.returncode, 1)
        self.assertIn("a row of 3 samples has 12 fields", r.stderr)
        self.assertIn("ended with status 1", r.stderr)

    @unittest.skipUnless(os.environ.get("FREQGAUGE"), "FREQGAUGE names no program")
    def test_the_ranges_put_together_are_the_whole_table(self):
        rows = ["1 5 0 1 0 0 45.0000 -1.0000 0.144\n", "1 6 1 1 1 1 3.0000 4.0000 0.900\n",
                "1 7 0 0 1 0 -1.0000 -1.0000 0.500\n", "1 9 1 0 0 1 2.0000 -1.0000 0.300\n",
                "1 12 1 1 0 0 -1.0000 8.0000 0.000\n"]
        panel = self.path("p", "1 5 0.1437\n1 6 0.9\n1 7 0.5\n1 12 0.2\n")

        def gauge(name, text):
            counts = os.path.join(self.dir, name + ".counts")
            with open(os.path.join(self.dir, name + ".summary"), "w") as out:
                subprocess.run([os.environ["FREQGAUGE"], "-p", panel, "-s", counts, "2", self.path(name, text)],
                               stdout=out, check=True)
            return out.name, counts

        whole = gauge("whole", "".join(rows))
        # A range without a row among them, as a cut chromosome has.
        ranges = [gauge("r%d" % k, "".join(part)) for k, part in enumerate([rows[:2], [], rows[2:4], rows[4:]])]
        files = {x: os.path.join(self.dir, x) for x in ("summary", "counts", "flagged", "facts")}
        args = ["chrom", "--name", "1", "--samples", self.path("n", "A\nB\n")]
        for x, path in files.items():
            args += ["--" + x, path]
        self.run_script(*args, "--ranges", *[s for s, _ in ranges], "--range-counts", *[c for _, c in ranges])
        for made, want in ((files["summary"], whole[0]), (files["counts"], whole[1])):
            with open(made) as f, open(want) as g:
                self.assertEqual(f.read(), g.read(), made)

    def test_names_in_utf_8_whatever_the_locale(self):
        # The page says it is UTF-8; a locale of another encoding (ASCII here)
        # must neither fail on the names nor write them in its own.
        env = dict(os.environ, LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
        names = ["Zo\u00eb", "\u540d\u524d", "N\u00c5"]
        summary, counts, _ = draw(random.Random(5), "1", 20, len(names))
        with open(os.path.join(self.dir, "n.1"), "w", encoding="utf-8") as f:
            f.write("".join(n + "\n" for n in names))
        flagged, facts = (os.path.join(self.dir, x) for x in ("flagged", "facts"))
        self.run_script("chrom", "--name", "1", "--summary", self.path("s", summary), "--counts", self.path("c", counts),
                        "--samples", os.path.join(self.dir, "n.1"), "--flagged", flagged, "--facts", facts, env=env)
        out = os.path.join(self.dir, "report.html")
        self.run_script("report", "--out", out, facts, env=env)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        for name in names:
            self.assertIn('<td class="name">%s</td>' % name, text)

    def test_names_that_do_not_fit_the_counts_are_refused(self):
        summary, counts, _ = draw(random.Random(3), "1", 10, 3)
        r = self.chrom("1", summary, counts, "A\nB\n", ok=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("counts 3 samples, but", r.stderr)


if __name__ == "__main__":
    unittest.main()
