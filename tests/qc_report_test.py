#!/usr/bin/python3
"""workflow/scripts/qc_report.py on freqgauge's files of tables drawn here:
the page's counts against counts made here from the drawn genotypes, the
ranges' files put together against the whole table's, and the page's
pictures decoded, one per chromosome, each with its two panels.
Usage: qc_report_test.py SOURCE_DIR, with FREQGAUGE naming the program
(with matplotlib; skipped, status 77, without)."""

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
REASONS = ["uncalled", "phased", "not diploid", "multi-allelic", "missing field"]

try:
    import matplotlib.image
except ImportError:
    print("skipped: no matplotlib")
    sys.exit(77)


def draw(rng, rows, n):
    """An annotated table of n samples and its panel, with rows whose
    difference sits on the threshold, and the counts a reader should find."""
    table, panel = [], []
    want = {"rows": rows, "no_panel": 0, "no_call": 0, "flagged": 0, "both": 0}
    pos = 100
    for _ in range(rows):
        pos += rng.randint(1, 30)
        called = rng.randint(0, n) if rng.random() > 0.05 else 0
        who = set(rng.sample(range(n), called))
        alleles, quals, alt = [], [], 0
        for k in range(n):
            a, b = (rng.randint(0, 1), rng.randint(0, 1)) if k in who else (0, 0)
            alt += a + b
            alleles += [str(a), str(b)]
            quals.append("30.0000" if k in who else "-1.0000")
        held = rng.random() > 0.2
        p = rng.choice([0, rng.randint(0, 1000)]) if held else 0
        if held and called and rng.random() < 0.1:
            # A panel frequency 0.2 off the cohort's, or as near as three decimals come.
            cohort = round(1000 * alt / (2 * called))
            p = cohort - 200 if cohort >= 200 else cohort + 200
        if held:
            panel.append("1 %d %.3f\n" % (pos, p / 1000))
        table.append(" ".join(["1", str(pos)] + alleles + quals + ["%.3f" % (p / 1000)]) + "\n")
        want["no_panel"] += not held
        want["no_call"] += called == 0
        if held and called:
            want["both"] += 1
            want["flagged"] += abs(Fraction(alt, 2 * called) - Fraction(p, 1000)) > Fraction(1, 5)
    return "".join(table), "".join(panel), want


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


FILES = ("summary", "counts", "flagged", "tally")


@unittest.skipUnless(os.environ.get("FREQGAUGE"), "FREQGAUGE names no program")
class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def path(self, name, text):
        p = os.path.join(self.dir, name)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p

    def run_script(self, *args, ok=True, env=None):
        r = subprocess.run([sys.executable, SCRIPT] + list(args), capture_output=True, text=True, env=env)
        if ok:
            self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def gauge(self, name, table, panel, n):
        """freqgauge's files of a table: {summary, counts, flagged, tally: path}."""
        files = {x: os.path.join(self.dir, "%s.%s" % (name, x)) for x in FILES}
        with open(files["summary"], "w") as out:
            subprocess.run([os.environ["FREQGAUGE"], "-p", self.path(name + ".panel", panel), "-s", files["counts"],
                            "-d", "0.2", "-f", files["flagged"], "-g", files["tally"], str(n),
                            self.path(name + ".table", table)], stdout=out, check=True)
        return files

    def chrom(self, chrom, table, panel, n, names, logs=(), ok=True, env=None):
        """The chromosome's step on freqgauge's files of the table; returns its facts' path."""
        files = self.gauge("g" + chrom, table, panel, n)
        facts = os.path.join(self.dir, "facts.%s" % chrom)
        args = ["chrom", "--af-difference", "0.2", "--name", chrom, "--samples", self.path("n.%s" % chrom, names),
                "--facts", facts]
        for x in FILES:
            args += ["--" + x, files[x]]
        r = self.run_script(*args, *logs, ok=ok, env=env)
        return facts if ok else r

    def test_counts_and_pictures_of_every_chromosome(self):
        rng = random.Random(11)
        # Chromosomes of many rows (drawn as a density), few, none, and
        # without samples.
        shapes = {"1": (6000, 40), "2": (300, 1000), "7": (0, 3), "22": (50, 0), "X1": (20, 1)}
        args, want_all = [], {}
        for chrom, (rows, n) in shapes.items():
            table, panel, want = draw(rng, rows, n)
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
            args.append(self.chrom(chrom, table, panel, n, names, ["--logs"] + logs))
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
            self.assertEqual(got["flagged rows"], want["flagged"], chrom)
            for reason, k in left.items():
                self.assertEqual(got.get("left out by callsplit: " + reason, 0), k, (chrom, reason))
        self.assertGreater(want_all["1"][0]["flagged"], 0)
        self.assertEqual(len(page.images), len(shapes))
        for src in page.images:
            self.assertTrue(src.startswith("data:image/png;base64,"))
            png = base64.b64decode(src.split(",", 1)[1], validate=True)
            self.assertEqual(panels(png), 2)

    def test_the_ranges_put_together_are_the_whole_table(self):
        table, panel, _ = draw(random.Random(13), 400, 30)
        rows = table.splitlines(keepends=True)
        whole = self.gauge("whole", table, panel, 30)
        # A range without a row among them, as a cut chromosome has.
        cuts = [rows[:150], [], rows[150:151], rows[151:]]
        ranges = [self.gauge("r%d" % k, "".join(part), panel, 30) for k, part in enumerate(cuts)]
        made = {x: os.path.join(self.dir, "made." + x) for x in FILES}
        args = ["chrom", "--name", "1", "--samples", self.path("n", "".join("S%d\n" % k for k in range(30))),
                "--facts", os.path.join(self.dir, "facts")]
        for x in FILES:
            args += ["--" + x, made[x]]
        self.run_script(*args, "--ranges", *[r["summary"] for r in ranges], "--range-counts",
                        *[r["counts"] for r in ranges], "--range-flagged", *[r["flagged"] for r in ranges],
                        "--range-tallies", *[r["tally"] for r in ranges])
        for x in FILES:
            with open(made[x]) as f, open(whole[x]) as g:
                self.assertEqual(f.read(), g.read(), x)
        # Ranges that do not pair up are refused.
        r = self.run_script(*args, "--ranges", ranges[0]["summary"], "--range-counts", ranges[0]["counts"],
                            "--range-flagged", "--range-tallies", ranges[0]["tally"], ok=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("name the same ranges", r.stderr)

    def test_names_in_utf_8_whatever_the_locale(self):
        # The page says it is UTF-8; a locale of another encoding (ASCII here)
        # must neither fail on the names nor write them in its own.
        env = dict(os.environ, LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
        names = ["Zo\u00eb", "\u540d\u524d", "N\u00c5"]
        table, panel, _ = draw(random.Random(5), 20, len(names))
        facts = self.chrom("1", table, panel, len(names), "".join(n + "\n" for n in names), env=env)
        out = os.path.join(self.dir, "report.html")
        self.run_script("report", "--out", out, facts, env=env)
        with open(out, encoding="utf-8") as f:
            text = f.read()
        for name in names:
            self.assertIn('<td class="name">%s</td>' % name, text)

    def test_names_that_do_not_fit_the_counts_are_refused(self):
        table, panel, _ = draw(random.Random(3), 10, 3)
        r = self.chrom("1", table, panel, 3, "A\nB\n", ok=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("counts 3 samples, but", r.stderr)

    def test_a_file_that_is_no_tally_is_refused(self):
        table, panel, _ = draw(random.Random(3), 10, 2)
        files = self.gauge("t", table, panel, 2)
        args = ["chrom", "--name", "1", "--samples", self.path("n", "A\nB\n"), "--facts", os.path.join(self.dir, "f")]
        for x in FILES:
            args += ["--" + x, files[x] if x != "tally" else files["summary"]]
        r = self.run_script(*args, ok=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("is no tally of freqgauge -g", r.stderr)


if __name__ == "__main__":
    unittest.main()
