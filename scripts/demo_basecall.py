#!/usr/bin/python3
"""Basecalls generated reads through tavik_pyclient against a running basecall server.

Reads are made from a fixed seed, so every run passes the same reads and, against the stand-in
server, gets the same calls back. Several library clients share the work: short reads go in
lists (pass_reads), long ones alone (pass_read). The SAM records of the called reads that carry
alignment or base-modification data are written, sorted by read tag, after the index's SAM
header. Ends with one summary line; exits 1 when a read is lost or failed, 2 on a connection or
argument error.

Run it through scripts/run_demo.sh, which builds the module and starts the stand-in server.
"""

import argparse
import logging
import os
import sys
import time
import uuid

import numpy as np

import tavik_pyclient

TavikClient = tavik_pyclient.TavikClient

# Every LONG_READ_EVERY-th read is a long one, longer than one message block, sent alone.
LONG_READ_EVERY = 500
LONG_READ_SAMPLES = 400_000
SHORT_READ_SAMPLES = (2_000, 30_000)
LIST_SIZE = 32
PASS_WAIT_MS = 200
# Time the last reads may take to come back once nothing else moves.
DEFAULT_STALL_SECONDS = 60.0


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", required=True, help="the server, e.g. tcp://127.0.0.1:5555")
    parser.add_argument("--config", default="dna_standin_mods", help="basecalling configuration name")
    parser.add_argument("--align-ref", default="/standin/ref/lambda.mmi",
                        help="alignment index the server loads ('' for none)")
    parser.add_argument("--reads", type=int, default=3000, help="number of reads to basecall")
    parser.add_argument("--clients", type=int, default=4, help="library clients behind the Python client")
    parser.add_argument("--seed", type=int, default=16, help="seed of the generated reads")
    parser.add_argument("--sam", default="basecalled.sam", help="SAM file written")
    parser.add_argument("--stall-seconds", type=float, default=DEFAULT_STALL_SECONDS,
                        help="give up when no read came back for this long")
    args = parser.parse_args(argv)
    if args.reads < 1 or not 1 <= args.clients <= 100:
        parser.error("--reads must be positive and --clients within 1..100")
    return args


def generate_reads(count, seed):
    """The demo's reads: tags 1..count, random ids, lengths and signals drawn from `seed`."""
    rng = np.random.default_rng(seed)
    reads = []
    for tag in range(1, count + 1):
        if tag % LONG_READ_EVERY == 0:
            samples = LONG_READ_SAMPLES
        else:
            samples = int(rng.integers(*SHORT_READ_SAMPLES))
        reads.append({
            "read_tag": tag,
            "read_id": str(uuid.UUID(bytes=rng.bytes(16), version=4)),
            "raw_data": rng.integers(300, 900, size=samples, dtype=np.int16),
            "daq_offset": 4.0 + float(rng.random()),
            "daq_scaling": 0.15 + 0.01 * float(rng.random()),
            "channel": int(rng.integers(1, 513)),
            "mux": int(rng.integers(1, 5)),
            "run_id": "demo_run",
            "sampling_rate": 4000.0,
            "start_time": tag * 40_000,
        })
    return reads


class ErrorCount(logging.Handler):
    """Counts the errors the module logs (a called read it could not convert)."""

    def __init__(self):
        super().__init__(logging.ERROR)
        self.count = 0

    def emit(self, record):
        self.count += 1


class Collector:
    """Takes the called reads off the client and keeps the counts and the SAM records."""

    def __init__(self, client, passed_tags):
        self._client = client
        self._passed_tags = passed_tags
        self.returned = set()
        self.failed = set()
        self.unexpected = 0
        self.sam_records = {}
        self.last_arrival = time.monotonic()

    def collect(self):
        groups = self._client.get_completed_reads()
        for group in groups:
            for read in group:
                self._take(read)
        if groups:
            self.last_arrival = time.monotonic()
        return len(groups)

    def _take(self, read):
        tag = read["read_tag"]
        if tag not in self._passed_tags or read["sub_tag"] != 0 or tag in self.returned:
            self.unexpected += 1
            return
        self.returned.add(tag)
        if not read["datasets"].get("sequence"):
            # A read the client gave back uncalled (the server kept failing it).
            self.failed.add(tag)
        record = read["metadata"].get("alignment_sam_record")
        if record:
            self.sam_records[tag] = record


class Progress:
    """One line rewritten in place on a terminal, a line every few seconds otherwise."""

    def __init__(self, total):
        self._total = total
        self._tty = sys.stdout.isatty()
        self._last = 0.0
        self._start = time.monotonic()

    def show(self, passed, returned, force=False):
        now = time.monotonic()
        if not force and now - self._last < (0.2 if self._tty else 5.0):
            return
        self._last = now
        rate = returned / max(now - self._start, 1e-9)
        line = (f"passed {passed}/{self._total}, returned {returned}/{self._total} "
                f"({100 * returned // self._total}%), {rate:.0f} reads/s")
        print(("\r" + line) if self._tty else line, end="" if self._tty else "\n", flush=True)

    def done(self):
        if self._tty:
            print()


def connect(args):
    client = TavikClient(args.address, args.config, args.clients)
    # move_and_trace_enabled: without it the client keeps no base-modification results (nor
    # moves), and the SAM records would carry no MM/ML (nor mv) tags.
    params = {"client_name": "tavik_demo", "query_timeout": 10000, "reconnect_timeout": 0,
              "max_reads_queued": 100, "move_and_trace_enabled": True}
    if args.align_ref:
        params["align_ref"] = args.align_ref
    result = client.set_params(params)
    if result != TavikClient.success:
        raise RuntimeError(f"set_params: {result.name}")
    result = client.connect()
    if result != TavikClient.success:
        raise RuntimeError(f"connect: {result.name}: {client.get_error_message()}")
    return client


def batches(reads):
    """The reads in passing order: a long read alone, runs of short ones in lists."""
    batch = []
    for read in reads:
        if len(read["raw_data"]) >= LONG_READ_SAMPLES:
            if batch:
                yield batch
                batch = []
            yield [read]
        else:
            batch.append(read)
            if len(batch) == LIST_SIZE:
                yield batch
                batch = []
    if batch:
        yield batch


def pass_all(client, reads, collector, progress):
    """Passes every read, collecting called reads between passes (and while queues are full)."""
    passed = 0
    for batch in batches(reads):
        while True:
            if len(batch) == 1:
                result = client.pass_read(batch[0], PASS_WAIT_MS)
            else:
                result = client.pass_reads(batch, PASS_WAIT_MS)
            if result not in (TavikClient.read_accepted, TavikClient.queue_full):
                raise RuntimeError(f"passing read {batch[0]['read_tag']}: {result.name}: "
                                   f"{client.get_error_message()}")
            collector.collect()
            if result == TavikClient.read_accepted:
                break
        passed += len(batch)
        progress.show(passed, len(collector.returned))
    return passed


def wait_for_reads(collector, total, stall_seconds, progress, passed):
    while len(collector.returned) < total and time.monotonic() - collector.last_arrival < stall_seconds:
        if collector.collect() == 0:
            time.sleep(0.005)
        progress.show(passed, len(collector.returned))
    progress.show(passed, len(collector.returned), force=True)
    progress.done()


def write_sam(path, header, records):
    directory = os.path.dirname(path)
    if directory:
        os.makedirs(directory, exist_ok=True)
    with open(path, "w", encoding="utf-8") as sam:
        sam.write(header if header.endswith("\n") or not header else header + "\n")
        for tag in sorted(records):
            sam.write(records[tag] + "\n")


def main(argv):
    args = parse_arguments(argv)
    logging.basicConfig(format="%(name)s: %(levelname)s: %(message)s")
    module_errors = ErrorCount()
    logging.getLogger("tavik_pyclient").addHandler(module_errors)
    reads = generate_reads(args.reads, args.seed)
    total_samples = sum(len(read["raw_data"]) for read in reads)
    print(f"{len(reads)} reads, {total_samples} samples; {args.clients} clients of {args.address}, "
          f"configuration {args.config}", flush=True)
    try:
        client = connect(args)
    except RuntimeError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2

    collector = Collector(client, {read["read_tag"] for read in reads})
    progress = Progress(len(reads))
    start = time.monotonic()
    try:
        passed = pass_all(client, reads, collector, progress)
    except RuntimeError as error:
        progress.done()
        print(f"error: {error}", file=sys.stderr)
        client.disconnect()
        return 2
    wait_for_reads(collector, passed, args.stall_seconds, progress, passed)
    seconds = time.monotonic() - start
    finished = client.finish(10)
    collector.collect()
    header, _ = client.get_alignment_sam_header()
    client.disconnect()

    write_sam(args.sam, header, collector.sam_records)
    sam_lines = sum(record.count("\n") + 1 for record in collector.sam_records.values())
    print(f"SAM: {sam_lines} records of {len(collector.sam_records)} reads in {args.sam}")
    lost = passed - len(collector.returned)
    if finished != TavikClient.success:
        print(f"finish: {finished.name}", file=sys.stderr)
    if collector.unexpected:
        print(f"{collector.unexpected} reads came back that were not passed", file=sys.stderr)
    if module_errors.count:
        print(f"{module_errors.count} errors converting called reads", file=sys.stderr)
    returned_samples = sum(len(read["raw_data"]) for read in reads if read["read_tag"] in collector.returned)
    print(f"passed {passed} reads, returned {len(collector.returned)}, failed {len(collector.failed)}"
          f"{f', lost {lost}' if lost else ''}: {len(collector.returned) / seconds:.0f} reads/s, "
          f"{returned_samples / seconds / 1e6:.1f} M samples/s", flush=True)
    clean = lost == 0 and not collector.failed and not collector.unexpected and not module_errors.count
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
