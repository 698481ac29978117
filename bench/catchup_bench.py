#!/usr/bin/env python3
"""Start-up from a saved index on the 1,000,000-entry tree, against a full scan of the same tree:

- the full scan: `nuvra-cli index` wall time, CPU time and peak resident memory;
- OFFLINE changes made while nothing runs (files created, renamed and removed, spread over FOLDERS
  folders), then `nuvra-cli watch --db`: from process start to the "index caught up" line (every
  offline name applied), the process's CPU time up to then, its resident memory when the loaded index
  is ready, its peak up to the end of the metadata check and its resident memory after it;
- after a second start from the index the first one saved, a keystroke's search while the metadata
  check runs, against the same kind of search once it ended:
  two-letter queries, each asked once (a repeated one would come from the search cache), the ones
  asked during the check and after it taken alternately from one shuffled list.

    python3 bench/catchup_bench.py [--tree DIR] [--cli build/cli/nuvra-cli] [--changes 1000] [--folders 50]

The tree is made with ../shared/bench/make_tree.py (seed 1) when DIR does not exist. The changes are
undone at the end, so the tree can be used again.
"""
import argparse, functools, os, random, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watch_bench  # noqa: E402

print = functools.partial(print, flush=True)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Watch(watch_bench.Watch):
    # The catch-up is timed to the line that reports it, so the pipes are read more often.
    poll_s = 0.002
    ask_poll_s = 0.002
    wait_s = 600
    ask_s = 60

    def line(self, prefix):
        for line in self.err.decode(errors="replace").splitlines():
            if line.startswith(prefix):
                return line
        return ""

    def close(self):
        self.p.stdin.close()
        self.p.wait(120)


def search_ms(answer):
    last = answer.strip().splitlines()[-1]  # "-- N results in T ms"
    return float(last.split(" in ")[1].split()[0])


def full_scan(cli, tree, db):
    started = time.monotonic()
    p = subprocess.Popen([cli, "index", "--all-scopes", "--root", tree, "--db", db], stdout=subprocess.PIPE)
    out = p.stdout.read().decode()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - started
    if status != 0:
        sys.exit("nuvra-cli index failed")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out.strip()


def offline_changes(tree, changes, folders, rng, aside):
    """Creations, renames and removals of files spread over `folders` folders; returns the undo list
    and the names a search must now find. Removed files are moved to `aside` (outside the tree, same
    file system), so undoing them restores them exactly."""
    candidates = []
    for dirpath, dirnames, filenames in os.walk(tree):
        files = [f for f in filenames if os.path.isfile(os.path.join(dirpath, f))]
        if len(files) >= 12:
            candidates.append((dirpath, sorted(files)))
    rng.shuffle(candidates)
    chosen = sorted(candidates[:folders])
    per = changes // len(chosen)
    undo, expected = [], []
    for n, (folder, files) in enumerate(chosen):
        files = rng.sample(files, k=min(len(files), per // 2))
        creations = per - 2 * (len(files) // 2)
        for k in range(creations):
            name = f"caughtup{n:02d}x{k:03d}.txt"
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")
            undo.append(("remove", os.path.join(folder, name)))
            expected.append(name)
        half = len(files) // 2
        for k, name in enumerate(files[:half]):
            new = f"renamedcu{n:02d}x{k:03d}"
            os.rename(os.path.join(folder, name), os.path.join(folder, new))
            undo.append(("rename", os.path.join(folder, new), os.path.join(folder, name)))
            expected.append(new)
        for k, name in enumerate(files[half:2 * half]):
            path = os.path.join(folder, name)
            kept = os.path.join(aside, f"{n:02d}x{k:03d}")
            os.rename(path, kept)
            undo.append(("rename", kept, path))
    return undo, expected, len(chosen)


def undo_changes(undo):
    for step in reversed(undo):
        if step[0] == "remove":
            os.remove(step[1])
        else:
            os.rename(step[1], step[2])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tree", default="/work/bench-data/t1m")
    ap.add_argument("--cli", default="build/cli/nuvra-cli")
    ap.add_argument("--changes", type=int, default=1000)
    ap.add_argument("--folders", type=int, default=50)
    ap.add_argument("--searches", type=int, default=100, help="searches after the check, at least")
    a = ap.parse_args()
    a.cli = os.path.abspath(a.cli)
    here = os.path.dirname(os.path.abspath(__file__))
    if not os.path.isdir(a.tree):
        print(f"building {a.tree} (1,000,000 entries, seed 1)")
        os.makedirs(os.path.dirname(a.tree), exist_ok=True)
        subprocess.run([sys.executable, os.path.join(here, "../../shared/bench/make_tree.py"), "--root", a.tree,
                        "--entries", "1000000", "--seed", "1"], check=True)
        # Folders changed within the catch-up's margin of the saved point are read again: let the
        # generator's last touches fall outside it, as on a disk at rest.
        time.sleep(6)

    work = tempfile.mkdtemp(prefix="nuvra-catchup-")
    db = os.path.join(work, "index.nuvra")
    try:
        wall, cpu, peak_kb, line = full_scan(a.cli, a.tree, db)
        print(f"full scan:  {wall * 1000:.0f} ms wall, {cpu * 1000:.0f} ms CPU, peak {peak_kb / 1024:.1f} MiB")
        print(f"            {line}")
        file_mb = os.path.getsize(db) / 2**20

        aside = os.path.join(work, "removed")
        os.mkdir(aside)
        undo, expected, folders = offline_changes(a.tree, a.changes, a.folders, random.Random(1), aside)
        print(f"offline:    {len(undo)} changes in {folders} folders ({len(expected)} new names)")
        try:
            # First start: time, CPU and memory, with nothing else asked of the process.
            w = Watch(a.cli, ["--all-scopes", "--root", a.tree, "--db", db])
            w.wait_err("state: ready")
            ready_kb = status_kb(w.p.pid, "VmRSS")
            if not w.wait_err("index caught up"):
                sys.exit("no catch-up:\n" + w.err.decode(errors="replace"))
            caught_s = time.monotonic() - w.started
            caught_cpu = cpu_seconds(w.p.pid)
            caught_hwm = status_kb(w.p.pid, "VmHWM")
            w.wait_err("index metadata checked", timeout=1800)
            end_hwm = status_kb(w.p.pid, "VmHWM")
            end_rss = status_kb(w.p.pid, "VmRSS")
            missing = [name for name in expected[:: max(1, len(expected) // 25)] if name not in w.ask(name)]
            print(f"catch-up:   {w.line('index caught up')}")
            print(f"            {w.line('index metadata checked')}")
            print(f"            {w.line('events:')}")
            print(f"start to every offline name applied: {caught_s * 1000:.0f} ms = "
                  f"{100 * caught_s / wall:.1f} % of the full scan")
            print(f"CPU from start to caught up (load, table, replay): {caught_cpu * 1000:.0f} ms = "
                  f"{100 * caught_cpu / cpu:.1f} % of the full scan's")
            print(f"resident: {ready_kb / 1024:.1f} MiB when the loaded index is ready (before its table), "
                  f"peak {caught_hwm / 1024:.1f} MiB to the catch-up, {end_hwm / 1024:.1f} MiB to the end of the "
                  f"metadata check; {end_rss / 1024:.1f} MiB after it = peak {end_hwm / end_rss:.2f} x "
                  f"(index file {file_mb:.1f} MiB)")
            print("sampled offline names not found: " + (", ".join(missing) if missing else "none"))
            w.close()

            # Second start from the index the first one saved: searches while its metadata check runs.
            w = Watch(a.cli, ["--all-scopes", "--root", a.tree, "--db", db])
            if not w.wait_err("index caught up"):
                sys.exit("no catch-up:\n" + w.err.decode(errors="replace"))
            letters = "abcdefghijklmnopqrstuvwxyz"
            queries = [x + y for x in letters for y in letters]
            random.Random(2).shuffle(queries)
            during = []
            while not w.seen("index metadata checked") and 2 * len(during) < len(queries):
                during.append(search_ms(w.ask(queries[2 * len(during)])))
                w.pump(0)
            w.wait_err("index metadata checked", timeout=1800)
            idle = [search_ms(w.ask(queries[2 * k + 1])) for k in range(min(len(queries) // 2, max(a.searches, len(during))))]
            if during:
                print(f"two-letter searches while the metadata check ran: median {statistics.median(during):.2f} ms "
                      f"({len(during)} searches); afterwards: median {statistics.median(idle):.2f} ms "
                      f"({len(idle)}) = {100 * statistics.median(during) / statistics.median(idle) - 100:+.1f} %")
            else:
                print("the metadata check ended before a search could run")
            w.close()
        finally:
            undo_changes(undo)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
