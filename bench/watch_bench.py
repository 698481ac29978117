#!/usr/bin/env python3
"""Live-index figures of `nuvra-cli watch` on the 1,000,000-entry tree:

- start with a saved index (--db) to the first answered query;
- a new file's creation to its first appearance in a search (p50/p99 over N files);
- a burst of creations: the write-lock time of every applied batch, and queries answered meanwhile;
- with --inotify: the time and resident memory to arm the watches.

    python3 bench/watch_bench.py [--tree DIR] [--cli build/cli/nuvra-cli] [--burst 100000] [--skip-inotify]

The interface's index-change notifications (at most one a second) are not visible through the CLI:
bench/bench_manager counts them.
"""
import argparse, functools, os, select, shutil, statistics, subprocess, tempfile, threading, time

print = functools.partial(print, flush=True)


class Watch:
    """A `nuvra-cli watch` process: its standard error collected, queries asked on its standard input."""
    # How often the pipes are read while waiting, and how long a wait lasts unless told.
    poll_s = 0.01
    ask_poll_s = 0.005
    wait_s = 300
    ask_s = 30

    def __init__(self, cli, args):
        self.started = time.monotonic()
        self.p = subprocess.Popen([cli, "watch"] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, bufsize=0)
        self.out, self.err = b"", b""

    def pump(self, timeout):
        r, _, _ = select.select([self.p.stdout, self.p.stderr], [], [], timeout)
        for f in r:
            data = os.read(f.fileno(), 1 << 16)
            if f is self.p.stdout:
                self.out += data
            else:
                self.err += data

    def seen(self, text):
        return text.encode() in self.err

    def wait_err(self, text, timeout=None):
        end = time.monotonic() + (self.wait_s if timeout is None else timeout)
        while not self.seen(text) and time.monotonic() < end:
            self.pump(self.poll_s)
        return self.seen(text)

    def ask(self, query, timeout=None):
        self.out = b""
        self.p.stdin.write((query + "\n").encode())
        end = time.monotonic() + (self.ask_s if timeout is None else timeout)
        while b"\n-- " not in b"\n" + self.out and time.monotonic() < end:
            self.pump(self.ask_poll_s)
        while not self.out.endswith(b"\n") and time.monotonic() < end:
            self.pump(self.ask_poll_s)
        return self.out.decode(errors="replace")

    def rss_kb(self):
        with open(f"/proc/{self.p.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        self.p.stdin.close()
        try:
            self.p.wait(60)
        except subprocess.TimeoutExpired:
            self.p.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", default="/work/bench-data/t1m")
    ap.add_argument("--cli", default="build/cli/nuvra-cli")
    ap.add_argument("--burst", type=int, default=100000)
    ap.add_argument("--files", type=int, default=40)
    ap.add_argument("--log", help="write the watcher's standard error during the burst to this file")
    ap.add_argument("--skip-inotify", action="store_true", help="leave out arming inotify on the whole tree")
    a = ap.parse_args()
    work = tempfile.mkdtemp()
    db = os.path.join(work, "index.nuvra")
    subprocess.run([a.cli, "index", "--all-scopes", "--root", a.tree, "--db", db], check=True,
                   stdout=subprocess.DEVNULL)

    # Start with a saved index to the first answered query.
    start = time.monotonic()
    w = Watch(a.cli, ["--all-scopes", "--root", a.tree, "--db", db])
    answer = w.ask("report")
    while "index not ready" in answer:
        answer = w.ask("report")
    print(f"start with --db to first answered query: {(time.monotonic() - start) * 1000:.0f} ms "
          f"({answer.strip().splitlines()[-1]})")
    # The loaded index is rescanned in the background (no event history on Linux); wait until it is done.
    end = time.monotonic() + 300
    while (w.err.count(b"state: ready") < max(1, w.err.count(b"state: scanning"))) and time.monotonic() < end:
        w.pump(0.1)

    # Creation to first appearance.
    folder = os.path.join(a.tree, "watch-bench")
    os.makedirs(folder, exist_ok=True)
    time.sleep(0.5)
    delays = []
    for k in range(a.files):
        name = f"zqxjk{k:05d}arrival"
        created = time.monotonic()
        open(os.path.join(folder, name), "w").close()
        while name not in w.ask(name):
            pass
        delays.append((time.monotonic() - created) * 1000)
        time.sleep(0.05)
    delays.sort()
    p99 = delays[min(len(delays) - 1, int(0.99 * (len(delays) - 1) + 0.5))]
    print(f"creation to first appearance: p50 {statistics.median(delays):.0f} ms, p99 {p99:.0f} ms "
          f"({len(delays)} files)")

    # A burst of creations: the write lock per batch, and searches meanwhile. A batch may take the lock
    # several times (direct changes and merges in chunks); the CLI reports its total, so the longest
    # single hold is at most that. A second thread asks a query every 50 ms throughout: its answer times
    # include any wait for the lock.
    w.err = b""
    burst = os.path.join(folder, "burst")
    os.makedirs(burst)
    started = time.monotonic()
    answered = []
    creating = threading.Event()
    creating.set()

    def ask_meanwhile():
        settled = None
        while settled is None or time.monotonic() < settled:
            t0 = time.monotonic()
            w.ask("report")
            answered.append((time.monotonic() - t0) * 1000)
            if settled is None and not creating.is_set():
                settled = time.monotonic() + 5
            time.sleep(0.05)

    asker = threading.Thread(target=ask_meanwhile)
    asker.start()
    for k in range(a.burst):
        open(os.path.join(burst, f"b{k}"), "w").close()
    creating.clear()
    asker.join()
    if a.log:
        with open(a.log, "wb") as f:
            f.write(w.err)
    applied = [line.decode() for line in w.err.splitlines() if line.startswith(b"applied:")]
    locked = [float(line.split(",")[-1].split()[0]) for line in applied]
    final = w.ask(f"b{a.burst - 1}")
    answered.sort()
    print(f"burst of {a.burst} creations: {len(locked)} batches, longest write-lock total of a batch "
          f"{max(locked or [0]):.1f} ms; {len(answered)} queries meanwhile answered in "
          f"{statistics.median(answered):.0f} ms (p50), {answered[-1]:.0f} ms at most; last file found: "
          f"{'b%d' % (a.burst - 1) in final}")
    print("  per batch (inserted/ms locked): " +
          " ".join(f"{line.split()[1].lstrip('+')}/{ms:.0f}" for line, ms in zip(applied, locked)))
    w.close()
    shutil.rmtree(folder, ignore_errors=True)
    if a.skip_inotify:
        shutil.rmtree(work, ignore_errors=True)
        return

    # Arming inotify on the whole tree.
    start = time.monotonic()
    w = Watch(a.cli, ["--all-scopes", "--root", a.tree, "--inotify"])
    w.wait_err("events: inotify", 300)
    armed = time.monotonic() - start
    line = [l for l in w.err.decode().splitlines() if l.startswith("events:")][0]
    print(f"inotify: {line} armed in {armed * 1000:.0f} ms, resident {w.rss_kb() / 1024:.1f} MiB before the scan")
    w.close()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
