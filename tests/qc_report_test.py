#!/usr/bin/python3
"""workflow/scripts/qc_report.py on freqgauge's files of tables drawn here:
the page's counts against counts made here from the drawn genotypes and
from callsplit's counts drawn here (sites and genotypes, whatever the
reasons' words), the ranges' files put together against the whole table's,
the warning of a panel that holds under half of the rows, and the page's
pictures decoded, one per chromosome, each with its two panels.
Usage: qc_report_test.py SOURCE_DIR, with FREQGAUGE naming the program
(with matplotlib; skipped, status 77, without)."""

import base64
import html.parser
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from fractions import Fraction

SRC = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
SCRIPT = os.path.join(SRC, "workflow", "scripts", "qc_report.py")
# Reasons of words the report has never seen: it shows whatever callsplit gives.
REASONS = ["uncalled", "phased", "not diploid", "missing field", "a reason of new words"]
SITE_REASONS = ["repeated position", "multi-allelic", "another site reason"]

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


def stats(rng, names):
    """A callsplit --stats file of the samples `names` (one range of one VCF) and what it left out,
    by reason: ({reason: sites}, {reason: genotypes}). Each sample's lines count the sites again, as
    callsplit writes them; the lines come in any order."""
    sites = {r: rng.randint(1, 9) for r in rng.sample(SITE_REASONS, rng.randint(0, 2))}
    genotypes, lines = {}, ["\t%s\t%d" % kv for kv in sites.items()]
    for name in names:
        own = {r: rng.randint(1, 50) for r in rng.sample(REASONS, rng.randint(0, len(REASONS)))}
        for r, k in own.items():
            genotypes[r] = genotypes.get(r, 0) + k
        lines += ["%s\t%s\t%d" % (name, r, k) for r, k in list(own.items()) + list(sites.items())]
    rng.shuffle(lines)
    return "".join(x + "\n" for x in ["sample\treason\tcount"] + lines), sites, genotypes


class Page(html.parser.HTMLParser):
    """The counts tables (data-chrom, data-count), the sections, the
    warnings (their chromosomes and text) and the pictures of the report,
    and anything that would reach the network."""

    def __init__(self):
        super().__init__()
        self.counts, self.sections, self.images, self.remote, self.warnings = {}, [], [], [], []
        self._chrom = self._label = self._warning = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "p" and a.get("class") == "warning":
            self._warning = [a["data-chrom"], ""]
            self.warnings.append(self._warning)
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
        if self._warning is not None:
            self._warning[1] += data
        if self._label is not None:
            self.counts[self._chrom][self._label] = int(data.replace(",", ""))
            self._label = None

    def handle_endtag(self, tag):
        if tag == "table":
            self._chrom = None
        if tag == "p":
            self._warning = None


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

    def chrom(self, chrom, table, panel, n, names, more=(), ok=True, env=None):
        """The chromosome's step on freqgauge's files of the table; returns its facts' path."""
        files = self.gauge("g" + chrom, table, panel, n)
        facts = os.path.join(self.dir, "facts.%s" % chrom)
        args = ["chrom", "--af-difference", "0.2", "--name", chrom, "--samples", self.path("n.%s" % chrom, names),
                "--facts", facts]
        for x in FILES:
            args += ["--" + x, files[x]]
        r = self.run_script(*args, *more, ok=ok, env=env)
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
            # Two ranges' counts, of samples of the table's that callsplit names as the VCF does.
            files, left = [], {"sites": {}, "genotypes": {}}
            for v in range(2):
                text, *got = stats(rng, ["S%d" % k for k in range(n)])
                for what, by in zip(left, got):
                    for r, k in by.items():
                        left[what][r] = left[what].get(r, 0) + k
                files.append(self.path("stats.%s.%d" % (chrom, v), text))
            args.append(self.chrom(chrom, table, panel, n, names, ["--stats"] + files))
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
            for what, by in left.items():
                for reason, k in by.items():
                    self.assertEqual(got["%s left out by callsplit: %s" % (what, reason)], k, (chrom, reason))
            # A site's reason is counted as sites, never once more for each sample.
            for reason in SITE_REASONS:
                self.assertEqual(got.get("genotypes left out by callsplit: " + reason, 0), 0, (chrom, reason))
            shown = {label for label, k in got.items() if k and " left out by callsplit: " in label}
            self.assertEqual(shown, {"%s left out by callsplit: %s" % (what, r) for what, by in left.items() for r in by},
                             chrom)
        self.assertTrue(any(left["sites"] for _, left in want_all.values()))
        self.assertEqual(page.warnings, [])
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

    def test_a_panel_that_holds_under_half_of_the_rows_is_warned_of(self):
        # (rows, rows the panel holds, the share the warning gives, or None for no warning)
        cases = [(112, 3, "2.7%"), (9, 4, "44.4%"), (2001, 1000, "49.9%"), (10, 0, "0.0%"),
                 (10, 5, None), (7, 7, None), (0, 0, None)]
        rng = random.Random(17)
        args = []
        for k, (rows, held, _) in enumerate(cases):
            table, _, _ = draw(rng, rows, 2)
            panel = "".join("1 %s 0.500\n" % line.split()[1] for line in table.splitlines()[:held])
            args.append(self.chrom("c%d" % k, table, panel, 2, "A\nB\n"))
        out = os.path.join(self.dir, "report.html")
        self.run_script("report", "--out", out, *args)
        page = Page()
        with open(out) as f:
            page.feed(f.read())
        warned = {}
        for chrom, text in page.warnings:
            warned.setdefault(chrom, []).append(text)
        want = {"c%d" % k: case for k, case in enumerate(cases) if case[2]}
        self.assertEqual(sorted(warned), sorted(want))
        for chrom, (rows, held, share) in want.items():
            # Once at the top of the page and once in the chromosome's section.
            self.assertEqual(len(warned[chrom]), 2, chrom)
            for text in warned[chrom]:
                self.assertIn("holds %s of the %s rows (%s)" % (format(held, ","), format(rows, ","), share), text)
                for cause in ("names the chromosome otherwise", "another genome build", "another panel"):
                    self.assertIn(cause, text)

    def slow_matplotlib(self, seconds=1):
        """An environment of a stand-in matplotlib that takes `seconds` to load, and the file that
        marks that it was loaded whole."""
        fake = os.path.join(self.dir, "fake", "matplotlib")
        os.makedirs(fake, exist_ok=True)
        loaded = os.path.join(self.dir, "loaded")
        if os.path.exists(loaded):
            os.unlink(loaded)
        self.path("fake/matplotlib/__init__.py", "")
        self.path("fake/matplotlib/figure.py", "import time\ntime.sleep(%d)\nopen(%r, 'w').close()\n" % (seconds, loaded))
        return dict(os.environ, PYTHONPATH=os.path.dirname(fake)), loaded

    def test_an_early_error_waits_for_the_pictures_libraries(self):
        # They load beside the step from its start; the step that fails at once must not end the
        # interpreter under that import, which crashed it now and then (-11 for 1).
        env, loaded = self.slow_matplotlib()
        r = self.chrom("1", "", "", 2, "A\nB\n", ["--stats", os.path.join(self.dir, "none.stats")], ok=False, env=env)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("cannot read", r.stderr)
        self.assertTrue(os.path.exists(loaded))

    def test_an_end_before_the_step_starts_waits_for_the_pictures_libraries_too(self):
        # The step's own module missing ends it while its modules load, before its work starts.
        alone = os.path.join(self.dir, "alone")
        os.makedirs(alone)
        shutil.copy(SCRIPT, alone)
        # (case, the script, its arguments, status, what standard error says)
        cases = [("wrong usage", SCRIPT, ["chrom"], 2, "the following arguments are required"),
                 ("a module of its own missing", os.path.join(alone, "qc_report.py"), ["chrom"], 1, "callsplit_stats")]
        for case, script, args, status, said in cases:
            with self.subTest(case):
                env, loaded = self.slow_matplotlib()
                r = subprocess.run([sys.executable, script] + args, capture_output=True, text=True, env=env)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(said, r.stderr)
                self.assertTrue(os.path.exists(loaded))

    def test_an_interrupt_ends_the_step_at_once_while_the_pictures_libraries_load(self):
        # Ctrl-C ends the step by the signal, as it ends any program: no KeyboardInterrupt, which
        # the wait for the import would swallow (status 1), or which may strike inside an import
        # and leave its lock to the loading thread, and the step waiting for that thread forever.
        env, loaded = self.slow_matplotlib(seconds=5)
        names = self.path("n.int", "A\n")
        args = ["chrom", "--name", "1", "--samples", names, "--facts", os.path.join(self.dir, "facts.int")]
        args += [a for x in FILES for a in ("--" + x, os.path.join(self.dir, "none." + x))]
        p = subprocess.Popen([sys.executable, SCRIPT] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, env=env)
        time.sleep(1)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGINT, err)
        self.assertFalse(os.path.exists(loaded))

    def test_files_that_are_not_callsplits_counts_are_refused(self):
        table, panel, _ = draw(random.Random(3), 10, 2)
        for text, message in [("", ":1: expected the header"),
                              ("sample\tcount\n", ":1: expected the header"),
                              ("sample\treason\tcount\nA\tuncalled\n", ":2: expected a sample, a reason and a count"),
                              ("sample\treason\tcount\n\tphased\t3\nA\tuncalled\tmany\n", ":3: expected a sample"),
                              ("sample\treason\tcount\nA\t\t3\n", ":2: expected a sample"),
                              (None, "cannot read")]:
            path = self.path("bad.stats", text) if text is not None else os.path.join(self.dir, "none.stats")
            r = self.chrom("1", table, panel, 2, "A\nB\n", ["--stats", path], ok=False)
            self.assertEqual(r.returncode, 1, text)
            self.assertTrue(r.stderr.startswith("qc_report: "), r.stderr)
            self.assertIn(path if text is None else path + message, r.stderr)
            self.assertIn(message, r.stderr, text)


sys.path.insert(0, os.path.dirname(SCRIPT))
import callsplit_stats  # noqa: E402


class Counts(unittest.TestCase):
    """callsplit's counts of several VCFs of a range summed into one file, as a range's job over
    several VCFs writes it, and that file told in words."""

    def test_summed_by_sample_and_reason_sites_first_samples_in_order(self):
        d = tempfile.mkdtemp()
        rng = random.Random(23)
        # "*" is a sample's name like any other, not the sites'.
        vcfs = [["B", "D"], ["A"], ["C", "E", "*"]]
        paths, sites, genotypes = [], {}, {}
        for k, names in enumerate(vcfs):
            text, s, g = stats(rng, names)
            paths.append(os.path.join(d, "s%d" % k))
            with open(paths[-1], "w") as f:
                f.write(text)
            for r, n in s.items():
                sites[r] = sites.get(r, 0) + n
            for r, n in g.items():
                genotypes[r] = genotypes.get(r, 0) + n
        out = os.path.join(d, "sum")
        callsplit_stats.add(paths, out, ["E", "D", "C", "B", "A"])
        summed = callsplit_stats.lines(out)
        by = {}
        for path in paths:
            for sample, reason, n in callsplit_stats.lines(path):
                by[sample, reason] = by.get((sample, reason), 0) + n
        self.assertEqual({(sm, r): n for sm, r, n in summed}, by)
        self.assertEqual(len(summed), len(by))
        order = [sm for sm, _, _ in summed]
        self.assertEqual(sorted(order, key=["", "E", "D", "C", "B", "A", "*"].index), order)
        self.assertIn("", order)
        self.assertEqual(callsplit_stats.left_out([out]), callsplit_stats.left_out(paths))
        got_sites, got_genotypes = callsplit_stats.left_out(paths)
        self.assertEqual((got_sites, got_genotypes), (sites, genotypes))
        self.assertEqual(callsplit_stats.told({"multi-allelic": 3}, {"uncalled": 40, "phased": 2}),
                         "callsplit left out sites: 3 multi-allelic; genotypes: 40 uncalled, 2 phased")
        self.assertEqual(callsplit_stats.told({}, {}), "callsplit left out nothing")


if __name__ == "__main__":
    unittest.main()
