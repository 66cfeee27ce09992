#!/usr/bin/python3
"""A chromosome's ranges in one job, THREADS at once, its tables put together
as they finish:

    chromosome.py --chrom C --command CMD --log-pattern LOG --stats-pattern STATS --log JOBLOG
                  --stats-glob GLOB --empty BYTES --samples SAMPLES
                  --table PART WHOLE TABLE TABLE_SAMPLES ...   (annotated first)
                  --range NAME REGION ...                      (in order)
                  --threads N

CMD, LOG, STATS and each PART hold @RANGE@ for the range's name and CMD
@REGION@ for the region callsplit reads. Each range's command runs in bash
as snakemake runs a shell rule's. When a range ends and every range before
it is in, its parts are appended to their WHOLE (the table-to-be, beside the
parts) and removed, while later ranges still run; a PART that is its WHOLE
(a chromosome in one range) is not copied. At the end each WHOLE is moved to
TABLE, and SAMPLES copied to TABLE_SAMPLES. A chromosome whose annotated
parts hold no more than BYTES each has no call of any sample: the job fails
with what callsplit left out. A range that fails stops the others, its
job's parts and tables-to-be are removed and the job fails, naming the
range and its log; so does a job stopped by a signal.
"""

import errno
import os
import queue
import signal
import sys
import threading
from types import SimpleNamespace

# The options: how many values each takes, whether it is needed, and whether it may be given again.
# They are read here rather than by argparse, whose imports would take a third of the job's start.
OPTIONS = {"--chrom": (1, True, False), "--command": (1, True, False), "--log-pattern": (1, True, False),
           "--stats-pattern": (1, True, False), "--stats-glob": (1, True, False), "--empty": (1, True, False),
           "--samples": (1, True, False), "--table": (4, True, True), "--range": (2, True, True),
           "--threads": (1, False, False), "--log": (1, True, False)}
USAGE = ("usage: chromosome.py --chrom C --command CMD --log-pattern LOG --stats-pattern STATS --stats-glob GLOB"
         " --empty BYTES --samples SAMPLES --table PART WHOLE TABLE TABLE_SAMPLES ... --range NAME REGION ..."
         " [--threads N] --log JOBLOG")


class Stopped(Exception):
    pass


_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def _ignore_signals():
    for signum in _SIGNALS:
        signal.signal(signum, signal.SIG_IGN)


def _stop(signum, frame):
    # A second signal must not cut the clean-up short that the first one starts.
    _ignore_signals()
    raise Stopped(signal.Signals(signum).name)


def tree(pid):
    """`pid` and its descendants, from /proc: a range's bash and its pipeline."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rpartition(")")[2].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def kill_all(running):
    """Every running range's processes killed, the ranges' shells waited for."""
    doomed = [p for pid in running for p in tree(pid)]
    for p in doomed:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for pid in running:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass


def append(source, whole):
    """`source`'s bytes at the end of the open file `whole`, by the kernel; returns their number."""
    with open(source, "rb") as f:
        size, done = os.fstat(f.fileno()).st_size, 0
        while done < size:
            try:
                n = os.copy_file_range(f.fileno(), whole, size - done)
            except OSError as e:
                if e.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP):
                    raise
                n = os.sendfile(whole, f.fileno(), None, size - done)
            if n == 0:
                break
            done += n
    return done


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def options(argv):
    """The options as attributes (--log-pattern as log_pattern; those given again as lists of their
    values), or None where they do not fit OPTIONS."""
    given, k = {}, 0
    while k < len(argv):
        if argv[k] not in OPTIONS or k + OPTIONS[argv[k]][0] >= len(argv):
            return None
        n, _, again = OPTIONS[argv[k]]
        values = argv[k + 1:k + 1 + n]
        if again:
            given.setdefault(argv[k], []).append(values)
        elif argv[k] in given:
            return None
        else:
            given[argv[k]] = values[0]
        k += 1 + n
    if any(needed and o not in given for o, (_, needed, _) in OPTIONS.items()):
        return None
    try:
        given["--empty"], given["--threads"] = int(given["--empty"]), int(given.get("--threads", 1))
    except ValueError:
        return None
    return SimpleNamespace(**{o[2:].replace("-", "_"): v for o, v in given.items()})


def main(argv):
    a = options(argv)
    if a is None:
        print(USAGE, file=sys.stderr)
        return 2

    def name(pattern, k):
        return pattern.replace("@RANGE@", a.range[k][0])

    def parts(k):
        return [name(part, k) for part, whole, _, _ in a.table if part != whole]

    try:
        log = os.open(a.log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    except OSError as e:
        print("chromosome.py: chromosome %s: %s: %s" % (a.chrom, a.log, e.strerror), file=sys.stderr)
        return 1

    def tell(line):
        """A line to the run's output and to the job's log: on a disk that is full, to the output alone."""
        print(line, file=sys.stderr, flush=True)
        try:
            os.write(log, (line + "\n").encode())
        except OSError:
            pass

    def say(message):
        tell("chromosome.py: chromosome %s: %s" % (a.chrom, message))

    for signum in _SIGNALS:
        signal.signal(signum, _stop)
    running, ended, wholes = {}, set(), []
    # The join runs beside the ranges in a thread of its own: the main one reaps an ended range and
    # starts the next at once, while the parts are copied (the copy leaves Python's lock).
    ready, stopping, joined = queue.Queue(), threading.Event(), {"called": False, "error": None}

    def join_parts():
        try:
            while True:
                k = ready.get()
                if k is None or stopping.is_set():
                    return
                for kind, ((part, whole, _, _), fd) in enumerate(zip(a.table, wholes)):
                    if fd is None:
                        size = os.stat(whole).st_size
                    else:
                        size = append(name(part, k), fd)
                        os.remove(name(part, k))
                    joined["called"] |= kind == 0 and size > a.empty
        except OSError as e:
            joined["error"] = e

    joiner = threading.Thread(target=join_parts)

    def start(pending):
        """Ranges started until THREADS run or none is left."""
        while len(running) < a.threads:
            k = next(pending, None)
            if k is None:
                return
            for p in parts(k):
                remove(p)
            command = a.command.replace("@RANGE@", a.range[k][0]).replace("@REGION@", a.range[k][1])
            # The shell's own diagnostics (a command not found) to the job's log.
            running[os.posix_spawnp("bash", ["bash", "-c", "set -euo pipefail; " + command], os.environ,
                                    file_actions=[(os.POSIX_SPAWN_DUP2, log, 2)])] = k

    try:
        os.makedirs(os.path.dirname(a.table[0][1]) or ".", exist_ok=True)
        # Each table-to-be, and each part before its range starts, is a new file: one cut short and
        # written again would be written out to disk on its close (ext4's guard of a file replaced
        # in place), which costs its run a tenth of a second a GB.
        for _, whole, _, _ in a.table:
            remove(whole)
        # A chromosome in one range: its command writes the table-to-be itself.
        wholes = [None if part == whole else os.open(whole, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                  for part, whole, _, _ in a.table]
        pending, queued = iter(range(len(a.range))), 0
        joiner.start()
        start(pending)
        while running:
            pid, status = os.wait()
            k = running.pop(pid)
            code = os.waitstatus_to_exitcode(status)
            if code != 0:
                say("the range %s failed (status %d): its diagnostics are in %s"
                    % (a.range[k][1], code if code > 0 else 128 - code, name(a.log_pattern, k)))
                return 1
            ended.add(k)
            start(pending)
            while queued in ended:
                ready.put(queued)
                queued += 1
            if joined["error"]:
                raise joined["error"]
        ready.put(None)
        joiner.join()
        if joined["error"]:
            raise joined["error"]
        for fd in [fd for fd in wholes if fd is not None]:
            os.close(fd)
        wholes.clear()
        if not joined["called"]:
            stats = [name(a.stats_pattern, k) for k in range(len(a.range))]
            import callsplit_stats

            tell(callsplit_stats.no_call(a.chrom, a.stats_glob, stats))
            return 1
        for _, whole, table, table_samples in a.table:
            with open(a.samples, "rb") as f, open(table_samples, "wb") as copy:
                copy.write(f.read())
            os.replace(whole, table)
        return 0
    except Stopped as e:
        say("stopped by %s" % e)
        return 1
    except OSError as e:
        say("%s%s" % (e.filename + ": " if e.filename else "", e.strerror))
        return 1
    finally:
        _ignore_signals()
        kill_all(running)
        stopping.set()
        ready.put(None)
        if joiner.is_alive():
            joiner.join()
        for fd in [fd for fd in wholes if fd is not None]:
            os.close(fd)
        for k in range(len(a.range)):
            for p in parts(k):
                remove(p)
        for _, whole, _, _ in a.table:
            remove(whole)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
