# Each chromosome in ranges, each range's annotated rows (and its table rows,
# when tables are kept) made by one callsplit command, the chromosome's table
# its ranges' parts in order. The parts are scratch. On a cluster a job per
# range, and a job per chromosome puts the parts together. A run on the cores
# of one machine makes each chromosome in one job on all of them, which runs
# the ranges itself, several at once, and appends each part to the table as
# soon as the ranges before it are in: the table is written once, mostly
# while later ranges still run, and snakemake starts a job per chromosome
# rather than per range.


# How callsplit reads calls beyond diploid ones on numbered chromosomes.
CALLSPLIT_READING = (["--haploid"] if config["haploid"] else []) + (
    ["--chrom-numbers", config["chrom_numbers"]] if config.get("chrom_numbers") else [])


def _panel(wildcards):
    return config["panel"].format(chrom=wildcards.chrom)


def _region(wildcards):
    return region(wildcards.chrom, wildcards.range)


def region(chrom, name):
    """The range as callsplit reads it; the last one open at its end, so that records past a
    ##contig length are not lost."""
    if name == range_names(chrom)[-1]:
        return "%s:%s" % (chrom, name.split("-")[0])
    return "%s:%s" % (chrom, name)


_PART = OUT + "/parts/{chrom}/{range}"
# With compress, a range's annotated rows are packed as they are made, into
# BGZF members ending in BGZF's end-of-file block, and the chromosome's table
# is its parts as they are, one after the other: a reader of BGZF takes each
# part's end block as the empty block it is. bgzip's fastest level: on a table
# of 100 samples it packs some 450 MB a second into 18% of the text, where its
# default takes ten times as long for 15%.
_GZ = ".gz" if COMPRESS else ""
_ANNOTATED = _PART + ".annotated" + _GZ
_PACK = shlex.join([BGZIP, "-@", "1", "-l", "1", "-c"])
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
_QC_FILES = {k: _QC_PART + "." + x for k, x in
             (("summary", "summary"), ("counts", "samples"), ("flagged", "flagged"), ("tally", "tally"))} if QC else {}
_QC_OUT = {k: temp(v) for k, v in _QC_FILES.items()}
_QC_LOG = {"freqgauge": OUT + "/logs/freqgauge.{chrom}.{range}.log"} if QC else {}
_RANGE_LOG = OUT + "/logs/callsplit.{chrom}.{range}.log"


def range_share_mb(chrom):
    """The memory of one range's callsplit beyond a job's base: its samples' cells, the chromosome's
    panel, and over several VCFs about a block of 64 kB and its reading for each open VCF."""
    return len(ORDER) / 100 + (len(VCFS) / 8 if len(VCFS) > 1 else 0) + panel_mb(chrom)


def range_command(region, part, stats, log, samples, panel, table=None, qc=None):
    """The shell command of a range: its annotated rows into `part`, the table rows into `table` when
    tables are kept, the QC figures into qc's summary, counts, flagged and tally where asked, the
    counts of what callsplit left out into `stats`, its diagnostics into `log`. Packed, callsplit
    writes the table rows on descriptor 3, the pipe out of the braces to their bgzip."""
    extra = ((["--merged-table", "/dev/fd/3" if COMPRESS else table] if KEEP_TABLES else [])
             + (["--qc-summary", qc["summary"], "--qc-samples", qc["counts"], "--af-difference",
                 AF_DIFFERENCE_TEXT, "--qc-flagged", qc["flagged"], "--qc-tally", qc["tally"]] if QC else []))
    reads = ["-s", samples, VCFS[0]] if len(VCFS) == 1 else ["--sheet", samples]
    command = (shlex.join([CALLSPLIT, "--table", "--panel", panel] + extra + CALLSPLIT_READING + reads
                          + ["-r", region, "--regions-overlap", "pos", "--stats", stats])
               + " 2> " + shlex.quote(log) + (" | " + _PACK if COMPRESS else "") + " > " + shlex.quote(part))
    if COMPRESS and KEEP_TABLES:
        return "{ " + command + "; } 3>&1 | " + _PACK + " > " + shlex.quote(table)
    return command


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


if not CHROM_JOB:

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
            callsplit=_RANGE_LOG,
        params:
            command=lambda w, input, output: range_command(
                _region(w), output.part, output.stats, _RANGE_LOG.format(chrom=w.chrom, range=w.range),
                input.samples, input.panel, getattr(output, "table", None), output if QC else None),
        threads: 1
        resources:
            mem_mb=lambda w, attempt: memory("range_annotated", JOB_MB + range_share_mb(w.chrom), attempt),
            runtime=lambda w, attempt: minutes(range_mb(w), attempt),
            cpus=1,
        shell:
            "{params.command}"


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
            {PYTHON:q} {STATS_SCRIPT:q} --chromosome {wildcards.chrom:q} {params.stats:q} {input.stats:q} | tee /dev/fd/3 >&2
            exit 1
            """


else:

    # A chromosome in one job on the run's cores (scripts/chromosome.py): its
    # ranges' commands so many at once, each part appended to the table in
    # order as soon as the ranges before it are in, then removed; the table
    # is put together beside its final name and moved into place whole, so
    # that a job killed halfway leaves no table short of rows. A range that
    # fails stops the others and fails the job, naming the range and its log.
    # A chromosome in one range writes straight into the table-to-be. The
    # ranges' .stats are no output of the job, which snakemake would remove
    # when it fails: the message of a chromosome without a call names them. The
    # ranges are passed as their names and regions, the command and paths as
    # patterns of them, so that a command line of thousands of ranges stays
    # short.
    CHROMOSOME_SCRIPT = os.path.join(workflow.basedir, "scripts", "chromosome.py")
    _KINDS = ["annotated"] + (["tables"] if KEEP_TABLES else [])

    def _chromosome_job(chrom):
        """The chromosome job's arguments to scripts/chromosome.py, quoted."""
        names, at = range_names(chrom), {"chrom": chrom, "range": "@RANGE@"}
        whole = {k: OUT + "/parts/%s/%s%s" % (chrom, k, TABLE_SUFFIX) for k in _KINDS}
        part = {k: whole[k] if len(names) == 1 else (_PART + "." + k + _GZ).format(**at) for k in _KINDS}
        qc = {k: v.format(**at) for k, v in _QC_FILES.items()}
        command = range_command("@REGION@", part["annotated"], _STATS.format(**at), _RANGE_LOG.format(**at),
                                _SAMPLES, config["panel"].format(chrom=chrom), part.get("tables"), qc)
        args = ["--chrom", chrom, "--command", command, "--log-pattern", _RANGE_LOG.format(**at),
                "--stats-pattern", _STATS.format(**at), "--stats-glob", OUT + "/logs/callsplit.%s.*.stats" % chrom,
                "--empty", str(_EMPTY_BYTES), "--samples", OUT + "/samples.txt"]
        for k in _KINDS:
            args += ["--table", part[k], whole[k], OUT + "/%s/%s%s" % (k, chrom, TABLE_SUFFIX),
                     OUT + "/%s/%s.samples" % (k, chrom)]
        for name in names:
            args += ["--range", name, region(chrom, name)]
        return shlex.join(args)

    def _chromosome_needs(chrom):
        """A chromosome job's resources: a range's memory, as on a cluster, for each range it runs at
        once, and the time of its ranges over its threads."""
        each = range_share_mb(chrom)
        mb = chrom_mb(chrom)
        return dict(mem_mb=lambda w, threads, attempt: memory("chromosome", JOB_MB + threads * each, attempt),
                    runtime=lambda w, threads, attempt: minutes(mb / threads, attempt),
                    cpus=lambda w, threads: threads)

    for _chrom in CHROMS:

        rule:
            name:
                "chromosome_" + _chrom
            input:
                vcfs=VCFS,
                samples=_SAMPLES,
                order=OUT + "/samples.txt",
                panel=config["panel"].format(chrom=_chrom),
            output:
                **{k: OUT + "/%s/%s%s" % (k, _chrom, TABLE_SUFFIX) for k in _KINDS},
                **{k + "_samples": OUT + "/%s/%s.samples" % (k, _chrom) for k in _KINDS},
                **{k: temp(expand(v, chrom=_chrom, range=range_names(_chrom))) for k, v in _QC_FILES.items()},
            log:
                OUT + "/logs/chromosome.%s.log" % _chrom,
            params:
                job=_chromosome_job(_chrom),
            threads: CORES
            resources:
                **_chromosome_needs(_chrom),
            # The script needs the standard library alone: Python starts without site's packages.
            shell:
                "exec {PYTHON:q} -S {CHROMOSOME_SCRIPT:q} {params.job} --threads {threads} --log {log:q}"
