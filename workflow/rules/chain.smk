# Each chromosome in ranges: a job per range makes that range's annotated
# rows (and its table rows, when tables are kept), and a job per
# chromosome puts the parts together in order. The parts are scratch.


# How callsplit reads calls beyond diploid ones on numbered chromosomes.
CALLSPLIT_READING = (["--haploid"] if config["haploid"] else []) + (
    ["--chrom-numbers", config["chrom_numbers"]] if config.get("chrom_numbers") else [])


def _panel(wildcards):
    return config["panel"].format(chrom=wildcards.chrom)


def _region(wildcards):
    """The range as callsplit reads it; the last one open at its end, so that records past a
    ##contig length are not lost."""
    if wildcards.range == range_names(wildcards.chrom)[-1]:
        return "%s:%s" % (wildcards.chrom, wildcards.range.split("-")[0])
    return "%s:%s" % (wildcards.chrom, wildcards.range)


_PART = OUT + "/parts/{chrom}/{range}"
# With compress, a range's annotated rows are packed as they are made, into
# BGZF members ending in BGZF's end-of-file block, and the chromosome's table
# is its parts as they are, one after the other: a reader of BGZF takes each
# part's end block as the empty block it is. bgzip's fastest level: on a table
# of 100 samples it packs some 450 MB a second into 18% of the text, where its
# default takes ten times as long for 15%.
_GZ = ".gz" if COMPRESS else ""
_ANNOTATED = _PART + ".annotated" + _GZ
_PACK = [BGZIP, "-l", "1", "-c"]
_PACK_SHELL = "{BGZIP:q} -@ {threads} " + shlex.join(_PACK[1:])
# A shell rule's annotated rows on standard output into the part.
_INTO_PART = (" | " + _PACK_SHELL if COMPRESS else "") + " > {output.part:q}"
# A part of no row: empty, or the end block alone once packed.
_EMPTY_BYTES = 28 if COMPRESS else 0
# callsplit's counts of what it left out of the range (--stats), by sample and reason: kept in logs/
# beside its log, and read by the QC page and by the message of a chromosome without a call.
_STATS = OUT + "/logs/callsplit.{chrom}.{range}.stats"
STATS_SCRIPT = os.path.join(workflow.basedir, "scripts", "callsplit_stats.py")


def range_stats(wildcards):
    return expand(_STATS, chrom=wildcards.chrom, range=range_names(wildcards.chrom))


# The table rows of a range, written beside its annotated rows only when tables are kept.
_TABLE_PART = {"table": temp(_PART + ".tables" + _GZ)} if KEEP_TABLES else {}
# With the QC step, freqgauge's figures of each range's annotated rows:
# callsplit makes them in its pass over one VCF; over several, freqgauge
# reads the rows as soon as they are written, in the same job (from the
# page cache). A row's figures are its own, and a sample's counts over the
# chromosome are the sums of its counts over the ranges. The panel is read
# too, so that a site it does not hold (0.000 in the table, like a
# frequency of 0) is counted, not flagged.
_QC_PART = _PART + ".qc"
_QC_OUT = {k: temp(_QC_PART + "." + x) for k, x in
           (("summary", "summary"), ("counts", "samples"), ("flagged", "flagged"), ("tally", "tally"))} if QC else {}
_QC_LOG = {"freqgauge": OUT + "/logs/freqgauge.{chrom}.{range}.log"} if QC else {}


localrules:
    sample_list,
    sample_sheet,


# The sheet's order, one name a line: callsplit's choice of samples, and
# the column order written beside every table.
rule sample_list:
    output:
        OUT + "/samples.txt",
    log:
        OUT + "/logs/sample_list.log",
    params:
        names=ORDER,
    shell:
        "printf '%s\\n' {params.names:q} > {output:q} 2> {log:q}"


# The samples of one VCF, or over several VCFs the sheet's samples and the
# VCF that holds each, in its order: callsplit reads every VCF of the range
# at once and merges their records into the one table, with no scratch.
_SAMPLES = OUT + "/samples.txt" if len(VCFS) == 1 else OUT + "/sheet.tsv"


rule sample_sheet:
    output:
        OUT + "/sheet.tsv",
    log:
        OUT + "/logs/sample_sheet.log",
    params:
        lines=["%s\t%s" % (s, SAMPLES[s]) for s in ORDER],
    shell:
        "printf '%s\\n' {params.lines:q} > {output:q} 2> {log:q}"


# Every sample's range in one pass: callsplit writes the range's annotated
# rows itself (and the table rows, and the QC figures, where asked).
rule range_annotated:
    input:
        vcfs=VCFS,
        samples=_SAMPLES,
        panel=_panel,
    output:
        part=temp(_ANNOTATED),
        stats=_STATS,
        **_TABLE_PART,
        **_QC_OUT,
    log:
        callsplit=OUT + "/logs/callsplit.{chrom}.{range}.log",
    params:
        region=_region,
        extra=lambda w, output: " ".join(shlex.quote(a) for a in (
            (["--merged-table", "/dev/fd/3" if COMPRESS else output.table] if KEEP_TABLES else [])
            + (["--qc-summary", output.summary, "--qc-samples", output.counts, "--af-difference",
                AF_DIFFERENCE_TEXT, "--qc-flagged", output.flagged, "--qc-tally", output.tally] if QC else []))),
        reading=shlex.join(CALLSPLIT_READING),
        samples=lambda w, input: shlex.join(["-s", input.samples, input.vcfs[0]] if len(VCFS) == 1
                                            else ["--sheet", input.samples]),
    threads: 1
    resources:
        # Over several VCFs, each open VCF holds about a block of 64 kB and its reading.
        mem_mb=lambda w, attempt: memory("range_annotated",
                                         JOB_MB + len(ORDER) / 100 + (len(VCFS) / 8 if len(VCFS) > 1 else 0)
                                         + panel_mb(w.chrom), attempt),
        runtime=lambda w, attempt: minutes(range_mb(w), attempt),
        cpus=1,
    shell:
        # Packed, callsplit writes the table rows on descriptor 3, the pipe out of the braces to their bgzip.
        ("{{ " if COMPRESS and KEEP_TABLES else "")
        + "{CALLSPLIT:q} --table --panel {input.panel:q} {params.extra} {params.reading} {params.samples}"
        " -r {params.region:q} --regions-overlap pos --stats {output.stats:q}"
        " 2> {log.callsplit:q}" + _INTO_PART
        + ("; }} 3>&1 | " + _PACK_SHELL + " > {output.table:q}" if COMPRESS and KEEP_TABLES else "")


# The parts in order; a chromosome whose parts are all empty has no call of
# any sample, which is a wrong setting rather than an empty table: the
# message sums what callsplit left out of its ranges, by reason. The table
# is put together beside the parts and moved into place whole, so that a job
# killed halfway leaves no table short of rows. A chromosome in one range
# is not copied at all: its part becomes the table by a second name (a hard
# link). No part is moved or changed, so that a join run twice, by a job of
# a killed run that outlived it and then by the next run's, finds them all.
rule concat:
    input:
        parts=lambda w: expand(_PART + "." + w.kind + _GZ, chrom=w.chrom, range=range_names(w.chrom)),
        samples=OUT + "/samples.txt",
        stats=range_stats,
    output:
        table=OUT + "/{kind}/{chrom}" + TABLE_SUFFIX,
        samples=OUT + "/{kind}/{chrom}.samples",
    wildcard_constraints:
        kind="annotated|tables",
    log:
        OUT + "/logs/concat.{kind}.{chrom}.log",
    params:
        stats=OUT + "/logs/callsplit.{chrom}.*.stats",
        whole=OUT + "/parts/{chrom}/{kind}" + TABLE_SUFFIX,
        empty=_EMPTY_BYTES,
    threads: 1
    resources:
        mem_mb=lambda w, attempt: memory("concat", JOB_MB, attempt),
        runtime=lambda w, attempt: minutes(chrom_mb(w.chrom) / 10, attempt),
        cpus=1,
    shell:
        r"""
        # The commands' diagnostics to the log; the chromosome without a call is told to the run as well.
        exec 3>&2 2> {log:q}
        for part in {input.parts:q}; do
          if [ "$(stat -c %s "$part")" -gt {params.empty} ]; then
            set -- {input.parts:q}
            rm -f {params.whole:q}
            if [ $# -ne 1 ] || ! ln "$1" {params.whole:q} 2> /dev/null; then
              cat "$@" > {params.whole:q}
            fi
            cp {input.samples:q} {output.samples:q}
            mv {params.whole:q} {output.table:q}
            exit 0
          fi
        done
        why=$({PYTHON:q} {STATS_SCRIPT:q} {input.stats:q}) || why="callsplit's counts unread"
        echo "chromosome {wildcards.chrom}: no sample has a call on it: $why (by sample in "{params.stats:q}")" | tee /dev/fd/3 >&2
        exit 1
        """
