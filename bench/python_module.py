#!/usr/bin/python3
"""tavik_pyclient beside the exported C++ client, on the same workloads, in one run.

Starts one stand-in server (answering at once) and runs each workload through the Python module
(one library client, in this process) and through bench_client_api_reads (the C++ client, in its
own process), alternating which goes first, a few times each. Both make the same reads, set the
same parameters, send a few reads untimed first and have one thread pass the reads while the
main thread collects them; the time runs from the first read passed to the last read collected.
Prints, per workload, the medians as reads/s and samples/s, the module's rate as a share of the
C++ client's (of the medians, and of the fastest runs, which other load on the machine disturbs
least), and the processor time per read each process spent over the run (all its threads),
which shows what the module adds.

Usage (or `ninja -C build bench_python_module`):
  PYTHONPATH=build/python /usr/bin/python3 bench/python_module.py \
      --server build/standin_server/tavik_standin_server --cpp build/bench/bench_client_api_reads
Options: --scale F multiplies the read counts; --repetitions N (default 5).
"""

import argparse
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

import tavik_pyclient

TavikClient = tavik_pyclient.TavikClient

LIST_SIZE = 64
PASS_WAIT_MS = 600_000
COLLECT_WAIT_S = 600.0
WARM_UP_READS = 8
CONFIG = "dna_standin_fast"
PARAMS = {"client_name": "bench", "query_timeout": 10000, "reconnect_timeout": 0, "max_reads_queued": 100}
WORKLOADS = [  # name, samples per read, reads, how they are passed
    ("4k_one_by_one", 4_000, 4_000, "one"),
    ("4k_batched", 4_000, 20_000, "batched"),
    ("1M_one_by_one", 1_000_000, 40, "one"),
]


def read_signal(tag, samples):
    """Sample i of the read tagged `tag`, as bench_client_api_reads makes it."""
    i = np.arange(samples, dtype=np.int64)
    return ((i * 7919 + tag * 104729) % 65536 - 32768).astype(np.int16)


def make_reads(first_tag, count, samples):
    return [{"read_tag": tag, "read_id": f"bench-{tag}", "daq_offset": 4.5, "daq_scaling": 0.25,
             "raw_data": read_signal(tag, samples)} for tag in range(first_tag, first_tag + count)]


def pass_and_collect(client, reads, mode):
    """(seconds, processor seconds, reads back, refusals): one thread passes the reads while this
    one collects the called reads."""
    refused = []

    def pass_all():
        if mode == "one":
            results = (client.pass_read(read, PASS_WAIT_MS) for read in reads)
        else:
            results = (client.pass_reads(reads[i:i + LIST_SIZE], PASS_WAIT_MS)
                       for i in range(0, len(reads), LIST_SIZE))
        for result in results:
            if result != TavikClient.read_accepted:
                refused.append(result)
                return

    start = time.monotonic()
    cpu_start = time.process_time()
    producer = threading.Thread(target=pass_all)
    producer.start()
    collected = 0
    while collected < len(reads) and not refused and time.monotonic() - start < COLLECT_WAIT_S:
        groups = client.get_completed_reads()
        collected += sum(len(group) for group in groups)
        if not groups:
            time.sleep(0.0002)
    seconds = time.monotonic() - start
    cpu_seconds = time.process_time() - cpu_start
    producer.join()
    return seconds, cpu_seconds, collected, refused


def run_module(address, samples, count, mode):
    """(seconds, processor seconds) of the workload through the Python module, after a few reads
    sent untimed as bench_client_api_reads does; raises when a read is refused or lost."""
    client = TavikClient(address, CONFIG, 1)
    if client.set_params(PARAMS) != TavikClient.success or client.connect() != TavikClient.success:
        raise RuntimeError(f"module connect: {client.get_error_message()}")
    warm_up = make_reads(count + 1, min(count, WARM_UP_READS), samples)
    reads = make_reads(1, count, samples)
    try:
        for batch in (warm_up, reads):
            seconds, cpu_seconds, collected, refused = pass_and_collect(client, batch, mode)
            if refused or collected != len(batch):
                raise RuntimeError(f"module: {collected} of {len(batch)} reads back, refused: {refused}")
    finally:
        client.disconnect()
    return seconds, cpu_seconds


def run_cpp(program, address, samples, count, mode):
    done = subprocess.run([program, address, str(samples), str(count), mode],
                          capture_output=True, text=True, timeout=COLLECT_WAIT_S + 60, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"C++ client: exit {done.returncode}: {done.stderr.strip()}")
    words = done.stdout.split()  # seconds S cpu C
    return float(words[1]), float(words[3])


class StandinServer:
    """The stand-in server executable on a free loopback port, stopped on leaving."""

    def __init__(self, program):
        self._process = subprocess.Popen([program, "--address", "tcp://127.0.0.1:0"],
                                         stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"stand-in server did not start: {line!r}")
        # The client takes host:port (it would put a second scheme before tcp://).
        self.address = line.split()[-1].removeprefix("tcp://")

    def stop(self):
        self._process.terminate()
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", required=True, help="the stand-in server executable")
    parser.add_argument("--cpp", required=True, help="the bench_client_api_reads executable")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args(argv)

    server = StandinServer(args.server)
    try:
        print(f"stand-in server on {server.address}; medians of {args.repetitions} alternating runs")
        print(f"{'workload':<15} {'module r/s':>11} {'module smp/s':>13} {'C++ r/s':>11} {'C++ smp/s':>13} "
              f"{'ratio':>7} {'best':>7} {'CPU us/read: module':>20} {'C++':>7}", flush=True)
        for name, samples, reads, mode in WORKLOADS:
            count = max(1, int(reads * args.scale))
            module_runs, cpp_runs = [], []
            for repetition in range(args.repetitions):
                runs = [(module_runs, lambda: run_module(server.address, samples, count, mode)),
                        (cpp_runs, lambda: run_cpp(args.cpp, server.address, samples, count, mode))]
                for results, run in (runs if repetition % 2 else reversed(runs)):
                    results.append(run())
            module, module_cpu = (statistics.median(column) for column in zip(*module_runs))
            cpp, cpp_cpu = (statistics.median(column) for column in zip(*cpp_runs))
            best_ratio = min(run[0] for run in cpp_runs) / min(run[0] for run in module_runs)
            print(f"{name:<15} {count / module:>11.0f} {count * samples / module:>13.3g} {count / cpp:>11.0f} "
                  f"{count * samples / cpp:>13.3g} {100 * cpp / module:>6.1f}% {100 * best_ratio:>6.1f}% "
                  f"{1e6 * module_cpu / count:>20.0f} {1e6 * cpp_cpu / count:>7.0f}", flush=True)
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
