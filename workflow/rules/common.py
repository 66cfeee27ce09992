# The settings and the sample sheet read into the names the rules use, the
# checks of both against the data, the tools, the ranges of each chromosome
# and the estimates of what each job needs.

import csv
import decimal
import gzip
import functools
import hashlib
import importlib.util
import json
import math
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

from snakemake.exceptions import WorkflowError
from snakemake.io import get_wildcard_names

# The fields callsplit reads of each sample; a VCF whose header declares
# none of one of them makes no call line.
FIELDS = ("GT", "AD", "DP", "GQ", "PL")
MB = 1 << 20


def _first_bad_line(path):
    """The number of the first line of `path` that is no UTF-8 text."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        return data.count(b"\n", 0, e.start) + 1
    return 0


def _sheet(path):
    """The sample sheet's (sample, vcf) pairs in order; problems go to `errors`."""
    try:
        with open(path, newline="") as f:
            # A quote is part of a name, not the start of a quoted field.
            rows = [r for r in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE)
                    if r and not r[0].startswith("#")]
    except OSError as e:
        errors.append("samples: cannot read the sample sheet %s: %s" % (path, e.strerror))
        return {}
    except UnicodeDecodeError:
        errors.append("samples: %s:%d: the sample sheet is not UTF-8 text" % (path, _first_bad_line(path)))
        return {}
    if rows and rows[0][:2] == ["sample", "vcf"]:
        rows = rows[1:]
    sheet = {}
    for r in rows:
        if len(r) < 2 or not r[0] or not r[1]:
            errors.append("samples: %s: a line needs a sample and a VCF, tab-separated: %r" % (path, "\t".join(r)))
        elif r[0] in sheet:
            errors.append("samples: %s: sample %s is listed twice" % (path, r[0]))
        elif "/" in r[0] or r[0] in (".", ".."):
            errors.append("samples: %s: sample %s cannot name a file" % (path, r[0]))
        # A VCF's path is a job's input pattern, which has no way to quote a brace.
        elif get_wildcard_names(r[0]) or get_wildcard_names(r[1]):
            errors.append("samples: %s: %s holds a {name} in braces, which snakemake reads as a wildcard: "
                          "rename it" % (path, r[0] if get_wildcard_names(r[0]) else r[1]))
        else:
            sheet[r[0]] = r[1]
    if not sheet and not errors:
        errors.append("samples: %s lists no sample" % path)
    return sheet


# Where a header ends: its #CHROM line, or the first line that is no header line; the lines that
# _header reads of it, and what it reads of each. Each is found by the newline before it, which the
# search looks for at once (a pattern that starts at a line's start is tried at every byte).
_HEAD_END, _TEXT_END = re.compile(rb"\n(?:#CHROM|(?!#))"), re.compile(r"\n(?:#CHROM|(?!#))")
_CONTIG_LINE = re.compile(r"\n(##contig=<[^\n]*)(?=(\n?))")
_FORMAT_LINE = re.compile(r"\n(##FORMAT=<[^\n]*)(?=(\n?))")
_ID_KEY, _LENGTH_KEY = re.compile(r"[<,]ID=([^,>]+)"), re.compile(r"[<,]length=([0-9]+)")


def _head(path):
    """A VCF's text, bgzipped or not, as a file opened with universal newlines reads it: from its
    start to the end of its header, and the records after it that _header reads, or to its end."""
    with open(path, "rb") as f:
        packed = f.read(2) == b"\x1f\x8b"
    # `data` starts with a newline of its own, before the first line; `at`: the first line not
    # known to be a header line; `cr`: a CR that ends the piece read, which may start a CR LF.
    data, at, end, cr = bytearray(b"\n"), 1, None, b""
    with gzip.open(path, "rb") if packed else open(path, "rb") as f:
        # In the pieces a text reading takes, and no further than it reads: a file damaged past
        # the lines read stays as readable as before. A lone CR ends a line as LF and CR LF do:
        # the lines are found as a text reading finds them, not only by their LF.
        while chunk := f.read1(8192):
            chunk = cr + chunk
            cr = b"\r" if chunk.endswith(b"\r") else b""
            chunk = chunk[: len(chunk) - len(cr)]
            # Most files hold no CR: a search for one costs less than two replacements.
            data += chunk.replace(b"\r\n", b"\n").replace(b"\r", b"\n") if b"\r" in chunk else chunk
            if end is None:
                whole = data.rfind(b"\n") + 1
                m = _HEAD_END.search(data, at - 1, whole)
                at = whole
                if m and m.end() < whole:
                    end = m.start() + 1
            if end is not None and _read_through(data, end):
                break
    return (data[1:] + cr.replace(b"\r", b"\n")).decode(errors="replace")


def _read_through(data, end):
    """Whether `data` holds all that _header reads of a VCF whose header ends at `end`: the line
    there, and after a #CHROM line its first FIRST_RECORDS records, up to one of another CHROM."""
    if not data.startswith(b"#CHROM", end):
        return True
    at, first = data.find(b"\n", end) + 1, None
    for _ in range(FIRST_RECORDS):
        nl = data.find(b"\n", at)
        if nl < 0:
            return False
        chrom = data[at:nl].decode(errors="replace").split("\t", 1)[0]
        if first is None:
            first = chrom
        if chrom != first:
            return True
        at = nl + 1
    return True


def _contig_lengths(lines):
    """{name: length or None} of a header's ##contig lines, the last line of a name holding. The
    VCFs of a sheet mostly share theirs, thousands of lines in some, read once here. They are kept
    by a digest of the lines: kept by the lines themselves, each header that no other VCF shares
    would be held twice, its lines beside its contigs."""
    key = hashlib.blake2b("".join(lines).encode(errors="surrogatepass"), digest_size=16).digest()
    contigs = _CONTIGS_READ.get(key)
    if contigs is None:
        contigs = _CONTIGS_READ[key] = {}
        for line in lines:
            name = _ID_KEY.search(line)
            length = _LENGTH_KEY.search(line)
            if name:
                contigs[name.group(1)] = int(length.group(1)) if length else None
    return contigs


_CONTIGS_READ = {}


@functools.lru_cache(maxsize=None)
def _header(path):
    """A VCF header's contigs ({name: length or None}), FORMAT keys and sample names, and the FORMAT
    of the first FIRST_RECORDS records of the file's first chromosome: (CHROM, {FORMAT: records}),
    or None where no record follows the header."""
    text = _head(path)
    m = _TEXT_END.search("\n" + text)
    end = m.start() if m else len(text)
    head = "\n" + text[:end]
    contigs = _contig_lengths([line + nl for line, nl in _CONTIG_LINE.findall(head)])
    formats = {key.group(1) for key in (_ID_KEY.search(line + nl) for line, nl in _FORMAT_LINE.findall(head)) if key}
    samples, first = None, None
    if text.startswith("#CHROM", end):
        nl = text.find("\n", end) + 1 or len(text)
        samples = text[end:nl].rstrip("\r\n").split("\t")[9:]
        # The records of a contig stand together: these are the first ones of the file's first
        # chromosome that a region query of it gives.
        counts = {}
        for _ in range(FIRST_RECORDS):
            if nl >= len(text):
                break
            at, nl = nl, text.find("\n", nl) + 1 or len(text)
            cols = text[at:nl].rstrip("\r\n").split("\t", 9)
            if first is None:
                first = (cols[0], counts)
            if cols[0] != first[0]:
                break
            if len(cols) > 8:
                counts[cols[8]] = counts.get(cols[8], 0) + 1
    return contigs, formats, samples, first


def _index(path):
    """The index beside a bgzipped VCF that bcftools and callsplit read, or None: of a .csi and a
    .tbi, the .csi (the other may be left from an earlier VCF of the same name)."""
    for suffix in (".csi", ".tbi"):
        if os.path.isfile(path + suffix):
            return path + suffix
    return None


def _index_contigs(index):
    """The contigs that hold records by a bgzipped VCF's index (.tbi, or .csi): those whose
    summary bin counts records, as bcftools index -s lists them. Each is read here, which spares
    a bcftools process for each VCF of a sheet."""
    with open(index, "rb") as f:
        packed, data, at = f.read(), [], 0
    # Its BGZF blocks inflated; one cut short ends them, and the reading below finds what is missing
    # (no more than the empty block that ends the file, which bcftools does without). As bcftools
    # does, it reads no further than the blocks, and an index not compressed at all as it is.
    if packed[:4] in (b"TBI\1", b"CSI\1"):
        data, at = [packed], len(packed)
    while at < len(packed):
        block = zlib.decompressobj(31)
        try:
            data.append(block.decompress(packed[at:]))
        except zlib.error:
            if data:
                break
            raise ValueError("it is no BGZF file, as an index is")
        if not block.eof:
            break
        at = len(packed) - len(block.unused_data)
    data = b"".join(data)
    # A tabix index: its contigs' names in its header, then each contig's bins and linear index. A
    # CSI index: the same header among its other data, its bins holding their first offset too,
    # and no linear index. Each header: format, col_seq, col_beg, col_end, meta, skip, the names.
    if data[:4] == b"TBI\1":
        (n_ref,), meta, bin_head, linear, summary = struct.unpack_from("<I", data, 4), data[8:], _TBI_BIN, True, 37450
        at = 36 + (struct.unpack_from("<I", meta, 24)[0] if len(meta) >= 28 else 0)
    elif data[:4] == b"CSI\1":
        depth, l_aux = struct.unpack_from("<2i", data, 8)
        (n_ref,), meta = struct.unpack_from("<I", data, 16 + l_aux), data[16:16 + l_aux]
        # The summary bin's number as htslib writes it, shifting a 32-bit int: past 9 levels the shift
        # wraps, as the processor's does (10 levels give bin 1, 11 give bin 3).
        bin_head, linear, summary, at = _CSI_BIN, False, ((1 << ((3 * depth + 3) & 31)) - 1) // 7 + 1, 20 + l_aux
    else:
        raise ValueError("no tabix or CSI index")
    names = meta[28:28 + struct.unpack_from("<I", meta, 24)[0]].split(b"\0") if len(meta) >= 28 else []
    if len(names) <= n_ref:
        raise ValueError("it names fewer contigs than it indexes")
    held, binned, counted = [], False, False
    for name in names[:n_ref]:
        (n_bin,), at = struct.unpack_from("<I", data, at), at + 4
        records = 0
        for _ in range(n_bin):
            head = bin_head.unpack_from(data, at)
            at += bin_head.size
            if head[0] == summary:
                # Its second chunk: the records placed and those without a position.
                records, counted = _COUNT.unpack_from(data, at + 16)[0], True
            at += 16 * head[-1]
        binned |= n_bin > 0
        if linear:
            at += 4 + 8 * struct.unpack_from("<I", data, at)[0]
        if records:
            held.append(name.decode(errors="replace"))
    if at > len(data):
        raise struct.error
    if binned and not counted:
        raise ValueError("it holds no counts of records: index the VCF again with bcftools index")
    return held


# A bin's number and its chunks' count (with its first offset between them in a CSI index); a count.
# Counts are read unsigned: a damaged one (-1) then runs past the end, where read signed it would lead
# back to the bins already read, over and over.
_TBI_BIN, _CSI_BIN, _COUNT = struct.Struct("<II"), struct.Struct("<IQI"), struct.Struct("<Q")


def _index_names(paths):
    """{VCF: the contigs that hold records by its index, or the reason it cannot be read}."""

    def one(path):
        try:
            return _index_contigs(_index(path))
        except (OSError, ValueError, struct.error) as e:
            why = e.strerror if isinstance(e, OSError) else "it is cut short" if isinstance(e, struct.error) else e
            return "%s: %s" % (_index(path), why)

    return {path: one(path) for path in paths}


# The check reads the FORMAT of so many of a VCF's first records, on the first chromosome asked for
# that the VCF holds: a header may define a key that no record carries.
FIRST_RECORDS = 20


def _first_formats(pairs):
    """{(VCF, chromosome): {FORMAT: records}} of the chromosome's first FIRST_RECORDS records, as
    bcftools reads them; a shell runs it on a share of the pairs, as for the indexes."""
    run_share = (r'while [ $# -gt 1 ]; do bcftools query -f "%%FORMAT\n" -r "$2" "$1" 2> /dev/null | head -n %d'
                 r' | cut -f1 | sort | uniq -c; printf "\0"; shift 2; done' % FIRST_RECORDS)
    shares = [pairs[i::8] for i in range(min(8, len(pairs)))]

    def one(share):
        args = [x for path, chrom in share for x in ("./" + path if path.startswith("-") else path, chrom)]
        out = subprocess.run(["sh", "-c", run_share, "sh"] + args, capture_output=True, text=True, errors="replace")
        return zip(share, out.stdout.split("\0"))

    read = {}
    with ThreadPoolExecutor(max_workers=8) as pool:
        for results in pool.map(one, shares):
            for pair, text in results:
                read[pair] = {f: int(n) for n, f in (line.split() for line in text.splitlines() if line.strip())}
    return read


def _names(names, chrom):
    """What to tell a user who asked for `chrom` of a VCF holding `names`."""
    if not names:
        return "which names no contig in its header or index"
    bare = chrom[3:] if chrom.lower().startswith("chr") else chrom
    near = [n for n in names if n.lower() in (bare.lower(), "chr" + bare.lower())]
    if near:
        return "which names " + ", ".join(near)
    return "which names " + _listed(names)


def _listed(names):
    """The first few names, and how many more there are."""
    names = list(names)
    shown = ", ".join(names[:8])
    return shown if len(names) <= 8 else "%s and %d more" % (shown, len(names) - 8)


def _tool(name):
    """The program `name` in the directories of `bin` (one or a list), or on PATH."""
    dirs = [os.path.expanduser(str(d)) for d in (BIN if isinstance(BIN, list) else [BIN] if BIN else [])]
    for d in dirs:
        p = os.path.join(d, name)
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return os.path.abspath(p)
    if not dirs and shutil.which(name):
        return shutil.which(name)
    errors.append("bin: no program %s in %s" % (name, ", ".join(dirs) if dirs else "PATH"))
    return name


def _check_vcf(path, members, held, first):
    """What does not fit in one VCF: its index, its chromosomes, its FORMAT keys (of the header, and
    of the first records of a chromosome, `first`: (chromosome, {FORMAT: records})), its samples."""
    found = []
    if not os.path.isfile(path):
        return ["samples: %s names %s, which is not a file" % (config["samples"], path)]
    if _index(path) is None:
        return ["samples: %s has no index (.tbi or .csi) beside it: bgzip it and run bcftools index" % path]
    try:
        contigs, formats, names, _ = _header(path)
        if isinstance(held, str):
            raise OSError(held)
    except (OSError, EOFError) as e:
        return ["samples: cannot read %s or its index: %s" % (path, e)]
    if names is None:
        return ["samples: %s has no #CHROM line: is it a VCF?" % path]
    # The index names the contigs that hold records, which a region query needs.
    known = list(contigs) or held
    for c in CHROMS:
        if c not in known:
            found.append("chromosomes: chromosome %s is not in %s, %s" % (c, path, _names(known, c)))
        elif held and c not in held:
            found.append("chromosomes: chromosome %s has no record in %s, whose index names %s"
                         % (c, path, _listed(held)))
    lacking = [k for k in FIELDS if k not in formats]
    needs = "callsplit makes call lines only of records with %s and %s" % (", ".join(FIELDS[:-1]), FIELDS[-1])
    if lacking:
        found.append("samples: %s has no ##FORMAT line for %s: %s" % (path, ", ".join(lacking), needs))
    if first and first[1]:
        carried = {k for f in first[1] for k in f.split(":")}
        unread = [k for k in FIELDS if k in formats and k not in carried]
        if unread:
            found.append("samples: %s: no record of the first %d of %s carries %s (their FORMAT: %s): %s"
                         % (path, sum(first[1].values()), first[0], ", ".join(unread), ", ".join(first[1]), needs))
    header = set(names)
    for s in members:
        if s not in header:
            near = [n for n in names if n.startswith(s)]
            found.append("samples: sample %s is not in %s, %s" % (
                s, path, "whose samples %s start with its name" % _listed(near) if near
                else "whose samples are " + (_listed(names) or "none")))
    return found


def _check_numbers(path):
    """What callsplit finds wrong in the file of chrom_numbers, read as every range job reads it:
    callsplit is given it and a header without records."""
    if not os.path.isfile(CALLSPLIT):
        return []
    run = subprocess.run([CALLSPLIT, "--chrom-numbers", path, "--table", "-"], capture_output=True, text=True,
                         errors="replace", input="#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS\n")
    if run.returncode == 0:
        return []
    told = [re.sub("^callsplit: ", "", line) for line in run.stderr.splitlines()] or ["status %d" % run.returncode]
    return ["chrom_numbers: " + line for line in told]


def _check_data():
    """Every mismatch of the settings with the data, in the sheet's order of the VCFs."""
    numbered = set()  # the names chrom_numbers gives a number
    if config.get("chrom_numbers"):
        if os.path.isfile(config["chrom_numbers"]):
            with open(config["chrom_numbers"], errors="replace") as f:
                numbered = {line.split()[0] for line in f if line.split()}
            errors.extend(_check_numbers(config["chrom_numbers"]))
        else:
            errors.append("chrom_numbers: %s is not a file" % config["chrom_numbers"])
    for c in CHROMS:
        if not re.fullmatch(r"(chr)?[0-9]{1,9}", c) and c not in numbered and re.sub("^chr", "", c) not in numbered:
            errors.append("chromosomes: %s has no number: the tables number chromosomes; give it one in the file "
                          "of chrom_numbers (callsplit --chrom-numbers), lines NAME NUMBER such as X 23, Y 24, "
                          "XY 25, MT 26" % c)
        panel = config["panel"].format(chrom=c)
        if not os.path.isfile(panel):
            errors.append("panel: %s, the panel of chromosome %s, is not a file" % (panel, c))
    if not shutil.which("bcftools"):
        errors.append("bcftools: not on PATH; the checks read a VCF's first records of a chromosome with it")
        return
    held = _index_names([v for v in VCFS if os.path.isfile(v) and _index(v)])
    # The first chromosome asked for that the VCF's index names.
    firsts = {v: next(c for c in CHROMS if c in held[v]) for v in held
              if not isinstance(held[v], str) and any(c in held[v] for c in CHROMS)}
    # Where the chromosome is the file's first, its first records come with the header; the others
    # are read through the index.
    read, query = {}, []
    for v, c in firsts.items():
        try:
            first = _header(v)[3]
        except (OSError, EOFError):
            first = None
        if first and first[0] == c:
            read[(v, c)] = first[1]
        else:
            query.append((v, c))
    read.update(_first_formats(query))
    for v in VCFS:
        first = firsts.get(v)
        errors.extend(_check_vcf(v, BY_VCF[v], held.get(v), first and (first, read.get((v, first)))))


# ranges: auto gives each chromosome of a run on one machine, whose job
# runs on all the cores the run is given, so many ranges for each core: the
# first ranges end early, so that the join of their parts keeps up with the
# ranges still running, and a range held up on a busy core leaves little at
# the end for the others. Over many VCFs each range opens every VCF and its
# index: one a core there. On one core, a range per chromosome. A cluster job
# costs seconds to start: there, ranges of RANGES_ON_A_CLUSTER each.
RANGES_PER_CORE = 4
RANGES_PER_CORE_OVER_VCFS = 1
RANGES_ON_A_CLUSTER = "16M"


def _local_cores():
    """The cores of a run on one machine; None for a run that submits its jobs to a cluster."""
    settings = getattr(workflow, "resource_settings", None)  # snakemake 8 and later
    local = getattr(workflow, "local_exec", True) if settings else workflow.run_local
    cores = settings.cores if settings else workflow.global_resources.get("_cores")
    return cores if local and cores and cores != sys.maxsize else None


def _cut_settings():
    """{chromosome: what callsplit --cut is given}: the number of ranges; or the size, which counts
    the bytes of all VCFs together, taken to the largest VCF's share of them."""
    setting = str(config["ranges"])
    if setting == "auto" and CHROM_JOB:
        return dict.fromkeys(CHROMS, str(1 if CORES == 1 else CORES * (
            RANGES_PER_CORE if len(VCFS) == 1 else RANGES_PER_CORE_OVER_VCFS)))
    if setting == "auto":
        setting = RANGES_ON_A_CLUSTER
    if not setting.isdigit() and len(VCFS) > 1:
        size = int(setting[:-1]) << {"K": 10, "M": 20, "G": 30}[setting[-1]]
        share = os.path.getsize(CUT_VCF) / sum(os.path.getsize(v) for v in VCFS)
        setting = "%dK" % max(1, round(size * share / 1024))
    return dict.fromkeys(CHROMS, setting)


def _cut(chrom):
    """The ranges of `chrom` as callsplit cuts them by the index of the largest VCF: [(from, to), ...]."""
    setting = CUT_SETTINGS[chrom]
    run = subprocess.run([CALLSPLIT, "--cut", setting, "-r", chrom, CUT_VCF],
                         capture_output=True, text=True, errors="replace")
    if run.returncode != 0:
        raise WorkflowError("ranges: callsplit --cut %s -r %s %s failed (status %d): %s"
                            % (setting, chrom, CUT_VCF, run.returncode, run.stderr.strip()))
    ranges = []
    lines = run.stdout.split()
    for k, line in enumerate(lines):
        # The last range is open at its end: its name ends at the contig's length, where known,
        # else as far past its start as the ranges before it are wide.
        m = re.fullmatch(re.escape(chrom) + r":([0-9]+)-([0-9]*)", line)
        if not m or (m.group(2) == "" and k != len(lines) - 1):
            raise WorkflowError("ranges: callsplit --cut -r %s printed %r, which is no range of it" % (chrom, line))
        start = int(m.group(1))
        ranges.append((start, int(m.group(2)) if m.group(2) else
                       max(start, _header(CUT_VCF)[0].get(chrom) or start + (start - 1) // max(k, 1))))
    if not ranges:
        raise WorkflowError("ranges: callsplit --cut -r %s %s printed no range" % (chrom, CUT_VCF))
    return ranges


def _on_node():
    """Whether this process runs one job that a run submitted (to a cluster node, or a process of
    its own), rather than being the run the user started."""
    # Snakemake 8 and later tell it by remote_exec and subprocess_exec, 7 by its mode.
    if hasattr(workflow, "remote_exec"):
        return bool(workflow.remote_exec or getattr(workflow, "subprocess_exec", False))
    from snakemake.common import Mode

    return workflow.mode in (Mode.subprocess, Mode.cluster)


def _plan_path():
    """Where the run leaves its plan for its jobs: in .snakemake of the directory it runs in (which
    the nodes share), named by its settings and that directory, so that runs of other settings
    keep plans of their own and a changed setting makes a new plan."""
    text = json.dumps(config, sort_keys=True, default=str) + "\0" + os.getcwd()
    return os.path.join(".snakemake", "genochain", "plan.%s.json" % hashlib.sha256(text.encode()).hexdigest()[:32])


def _write_plan(path, plan):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    part = "%s.%d" % (path, os.getpid())
    with open(part, "w") as f:
        json.dump(plan, f)
    os.replace(part, path)


def _read_plan(path):
    try:
        with open(path) as f:
            plan = json.load(f)
    except (OSError, ValueError) as e:
        raise WorkflowError("plan: cannot read %s, which the run that submitted this job writes before any job "
                            "(%s): start the run again from the directory it ran in"
                            % (os.path.abspath(path), getattr(e, "strerror", None) or e))
    return {c: [tuple(r) for r in plan["ranges"][c]] for c in CHROMS}, plan["span"]


errors = []
SAMPLES = _sheet(config["samples"])
ORDER = list(SAMPLES)  # the sample sheet's order is the tables' column order
# Samples by VCF, a VCF named two ways (a.vcf.gz, ./a.vcf.gz) counted once.
BY_VCF, _spelling, _real = {}, {}, {}
for s, v in SAMPLES.items():
    # A path is resolved once, however many samples of the VCF name it.
    if v not in _real:
        _real[v] = os.path.realpath(v)
    SAMPLES[s] = _spelling.setdefault(_real[v], v)
    BY_VCF.setdefault(SAMPLES[s], []).append(s)
VCFS = list(BY_VCF)
# One chromosome may stand alone (chromosomes: 22); a text is one name, not a list of letters.
_chroms = config["chromosomes"]
CHROMS = [str(c) for c in (_chroms if isinstance(_chroms, list) else [] if _chroms is None else [_chroms])]
if not CHROMS:
    errors.append("chromosomes: none given")
OUT = str(config.get("outdir") or "")
# An empty name would put every file under /, and the scratch removed after each job too.
if not OUT:
    errors.append("outdir: no directory given (write . for the one snakemake runs in)")
BIN = config.get("bin") or ""
CALLSPLIT = _tool("callsplit")
DUPSIEVE = _tool("dupsieve")
LOCIWEAVE = _tool("lociweave")
PANELSTAMP = _tool("panelstamp")
QC = config["qc"]
FREQGAUGE = _tool("freqgauge") if QC else "freqgauge"
# The workflow's scripts run on snakemake's own Python; the QC rules draw their pictures there, with matplotlib.
PYTHON = sys.executable
if QC and importlib.util.find_spec("matplotlib") is None:
    errors.append("qc: %s, which draws the QC pictures, has no matplotlib: install python3-matplotlib, or set qc: false"
                  % PYTHON)
# The difference as freqgauge -d reads it, digits and a point: the decimal the setting's number prints as.
AF_DIFFERENCE = config["af_difference"]
AF_DIFFERENCE_TEXT = format(decimal.Decimal(repr(float(AF_DIFFERENCE))), "f")
if QC and len(AF_DIFFERENCE_TEXT.partition(".")[2]) > 18:
    errors.append("af_difference: %s has more than 18 decimals, which freqgauge does not take" % AF_DIFFERENCE_TEXT)
KEEP_TABLES = config["keep_tables"]
# With compress, the tables are BGZF, written by bgzip (Debian's tabix package) from PATH.
COMPRESS = config["compress"]
TABLE_SUFFIX = ".txt.gz" if COMPRESS else ".txt"
BGZIP = shutil.which("bgzip") or "bgzip"
if COMPRESS and not shutil.which("bgzip"):
    errors.append("compress: no bgzip on PATH, which writes the compressed tables: install Debian's tabix, "
                  "or set compress: false")
KEEP_GENO = config["keep_geno"]

# The run the user started checks the settings against the data and cuts the
# ranges, once, and leaves both for its jobs in a plan; a job on a node reads
# the plan, and neither an index nor a header of a VCF.
ON_NODE = _on_node()
PLAN = _plan_path()
# A run on the cores of one machine makes each chromosome in one job on all of them (rules/chain.smk);
# a cluster's jobs, and the jobs on its nodes, are a job per range and one that joins them.
CORES = None if ON_NODE else _local_cores()
CHROM_JOB = CORES is not None
if not ON_NODE:
    _check_data()
if errors:
    raise WorkflowError("the configuration does not fit the data:\n" + "\n".join(errors))

# The ranges come from the largest VCF's index, and every VCF is read in
# the same ranges, so that their tables merge range by range.
CUT_VCF = max(VCFS, key=os.path.getsize)


def _kept_plan():
    """With ranges: auto, the ranges of the run before this one in this directory, of the same
    settings, while its tables or parts are there and no VCF or index is newer than its plan: cut
    again by this run's cores, they would make every job of the tables already made again, for a
    set of parts that is not theirs. None where there is no such plan."""
    if str(config["ranges"]) != "auto" or not os.path.exists(PLAN):
        return None
    made = [OUT + "/annotated/" + c + TABLE_SUFFIX for c in CHROMS] + [OUT + "/parts/" + c for c in CHROMS]
    if not any(os.path.exists(m) for m in made):
        return None
    written = os.path.getmtime(PLAN)
    data = [f for v in VCFS for f in (v, v + ".tbi", v + ".csi") if os.path.exists(f)]
    if any(os.path.getmtime(f) > written for f in data):
        return None
    try:
        return _read_plan(PLAN)
    except (WorkflowError, KeyError, TypeError, ValueError):
        return None


_KEPT = None if ON_NODE else _kept_plan()
if ON_NODE:
    RANGES, _SPAN = _read_plan(PLAN)
elif _KEPT:
    RANGES, _SPAN = _KEPT
else:
    CUT_SETTINGS = _cut_settings()
    with ThreadPoolExecutor(max_workers=8) as _pool:
        RANGES = dict(zip(CHROMS, _pool.map(_cut, CHROMS)))
    # What the ranges' shares are taken of: the chromosomes as cut, or the VCF's contigs by its header.
    _contigs = _header(CUT_VCF)[0].values()
    _SPAN = max(sum(r[-1][1] for r in RANGES.values()), 0 if None in _contigs else sum(_contigs))
    _write_plan(PLAN, {"ranges": RANGES, "span": _SPAN})


def range_names(chrom):
    return ["%d-%d" % r for r in RANGES[chrom]]


# What a job needs, estimated from its inputs. A range's share of a VCF is
# its width over the length of the VCF's contigs (by its header, else the
# chromosomes it was cut of); callsplit
# reads about CALLSPLIT_MB_S compressed megabytes a second per core with
# its writing, and every estimate of time is taken five times over, for a
# busy node. Memory: a block buffer per open file, a row per sample, the
# panel held whole when it is out of order (24 bytes a record, some 15
# bytes a line on disk).
CALLSPLIT_MB_S = 50
_LENGTH = {c: RANGES[c][-1][1] for c in CHROMS}
_VCF_MB = sum(os.path.getsize(v) for v in VCFS) / MB


def range_mb(wildcards):
    """The compressed megabytes of all VCFs that a range of the chromosome holds, by its width."""
    start, end = map(int, wildcards.range.split("-"))
    return _VCF_MB * (end - start + 1) / _SPAN


def chrom_mb(chrom):
    return _VCF_MB * _LENGTH[chrom] / _SPAN


# The memory of a job as a node counts it starts with the job's own
# snakemake process (which reads the Snakefile and the plan) and the shells
# it starts. bench/jobmem.sh found every rule's job completing under a limit
# of 62-63 MB (memory and swap together) on cohorts of 50 x 20,000 and
# 1,000 x 30,000, its programs streaming beside it; without a limit the
# cgroup's peak also holds the page cache of the files read and written,
# which the kernel takes back under a limit. SLURM's cgroup holds a few MB
# more: on the slurm test's cluster the range jobs completed at 66-68 MB and
# were killed below. Twice that, for a node cold for snakemake's libraries
# and a cluster that counts each process's resident memory by sampling
# (shared pages counted in each).
JOB_MB = 128


def _first_asks():
    """For tests only: GENOCHAIN_TEST_FIRST_MB=RULE:MB[,RULE:MB] makes the first attempt of a rule's
    jobs ask for MB of memory, too little on purpose, so that a cluster holding a job to its ask
    kills it and the retry asks for what the rule asks for at its attempt. Unset in real runs."""
    asks = {}
    for item in filter(None, os.environ.get("GENOCHAIN_TEST_FIRST_MB", "").split(",")):
        name, _, mb = item.partition(":")
        asks[name] = int(mb)
    return asks


_FIRST_ASKS = _first_asks()


def memory(name, mb, attempt):
    """The MB a job of the rule `name` asks for at `attempt`: `mb`, its first attempt's need, that
    many times over, so that a job killed for memory and retried asks for more."""
    if attempt == 1 and name in _FIRST_ASKS:
        return _FIRST_ASKS[name]
    return attempt * math.ceil(mb)


def minutes(mb, attempt=1):
    return max(5, math.ceil(5 * attempt * mb / CALLSPLIT_MB_S / 60))


def panel_mb(chrom):
    return os.path.getsize(config["panel"].format(chrom=chrom)) * 24 / 15 / MB


TARGETS = [OUT + "/annotated/%s%s" % (c, x) for c in CHROMS for x in (TABLE_SUFFIX, ".samples")]
if KEEP_TABLES:
    TARGETS += [OUT + "/tables/%s%s" % (c, x) for c in CHROMS for x in (TABLE_SUFFIX, ".samples")]
if KEEP_GENO:
    TARGETS += [OUT + "/geno/%s" % c for c in CHROMS]

def tidy(log):
    """Run when none of this run's jobs is left: the scratch of its jobs killed before they removed
    it, a table killed while it was put together, and the directories left empty; of its own
    chromosomes only, since another run may be at work on others in the same outdir."""
    for c in CHROMS:
        for job in range_names(c) + ["geno"]:
            shutil.rmtree(os.path.join(OUT, "scratch", c, job), ignore_errors=True)
        for kind in ("annotated", "tables"):
            if os.path.isfile(os.path.join(OUT, "parts", c, kind + TABLE_SUFFIX)):
                os.remove(os.path.join(OUT, "parts", c, kind + TABLE_SUFFIX))
        # A chromosome job's parts are no job's output: of a job killed with its run, they are left.
        if CHROM_JOB:
            shutil.rmtree(os.path.join(OUT, "parts", c), ignore_errors=True)
        for d in ("scratch", "parts"):
            for empty in (os.path.join(OUT, d, c), os.path.join(OUT, d)):
                try:
                    os.rmdir(empty)
                except OSError:
                    pass
