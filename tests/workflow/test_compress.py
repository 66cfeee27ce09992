"""compress: true against the plain run of the same layout in the ranges of
cut.*: each table BGZF whose text is the plain table's byte for byte, read
by bgzip (htslib) whole, checked, and from an offset through its index,
and by Python's gzip; the ranges' parts put together as they were packed;
the QC step's files the same as the plain run's."""
import gzip
import subprocess

import pytest

from workflow_data import LAYOUTS

# BGZF's end-of-file block, which ends every part.
EOF_BLOCK = bytes.fromhex("1f8b08040000000000ff0600424302001b0003000000000000000000")

# One VCF (callsplit --table | panelstamp), and several (scripts/chain.py).
layouts = pytest.mark.parametrize("layout", ["chr", "mixed"])


@pytest.fixture(scope="session")
def packed_run(shared, workflow):
    def get(layout):
        pre, _, sheetf = LAYOUTS[layout]
        name = f"{layout}.compress.yaml"

        def make(d):
            workflow.workdir(d)
            workflow.config(d, name, sheetf, f"[{pre}1, {pre}2]", "keep_tables: true", "compress: true")
            workflow.ran(d, name)
        return shared.get(f"runs/{name}", make) / f"out.{name}"
    return get


def bgzip(*args):
    return subprocess.run(["bgzip", *map(str, args)], check=True, capture_output=True).stdout


def tables(layout):
    pre = LAYOUTS[layout][0]
    return [(kind, f"{pre}{n}") for kind in ("annotated", "tables") for n in (1, 2)]


@layouts
def test_packed_tables_hold_the_plain_tables(layout, layout_run, packed_run, tmp_path):
    plain, packed = layout_run(layout), packed_run(layout)
    wrong = []
    for kind, c in tables(layout):
        text = (plain / kind / f"{c}.txt").read_bytes()
        table = packed / kind / f"{c}.txt.gz"
        assert not (packed / kind / f"{c}.txt").exists()
        bgzip("-t", table)
        # A stretch from the middle, through the index of the blocks (written apart from the run's files).
        copy = tmp_path / f"{kind}.{c}.txt.gz"
        copy.write_bytes(table.read_bytes())
        bgzip("-r", copy)
        start = len(text) // 3
        if bgzip("-dc", table) != text or gzip.decompress(table.read_bytes()) != text \
                or bgzip("-d", "-b", start, "-s", len(text) // 3, copy) != text[start:start + len(text) // 3]:
            wrong.append(f"{kind}/{c}")
        assert (packed / kind / f"{c}.samples").read_text() == "A\nB\nC\nD\n"
    assert not wrong


@layouts
def test_tables_are_the_ranges_parts_as_packed(layout, packed_run):
    # Each part ends in an end-of-file block; a table packed again would hold one alone, and a
    # chromosome in one range would not show that readers go on past one.
    out = packed_run(layout)
    for kind, c in tables(layout):
        data = (out / kind / f"{c}.txt.gz").read_bytes()
        ranges = len(list((out / "logs").glob(f"callsplit.{c}.*.stats")))
        assert (data.endswith(EOF_BLOCK), ranges > 1, data.count(EOF_BLOCK)) == (True, True, ranges), f"{kind}/{c}"


@layouts
def test_qc_files_are_the_plain_runs(layout, layout_run, packed_run):
    plain, packed = layout_run(layout) / "qc", packed_run(layout) / "qc"
    names = sorted(p.name for p in plain.iterdir())
    assert sorted(p.name for p in packed.iterdir()) == names
    assert [n for n in names if (plain / n).read_bytes() != (packed / n).read_bytes()] == []
