#!/usr/bin/env python3
"""The desktop application's figures on the 1,000,000-entry benchmark tree, on a headless X server.

    python3 bench/app_bench.py [--tree /tmp/nuvra-bench/t1m] [--rounds 10] [--presses 200]

Needs a build with benchmarks (cmake -S . -B build-bench -DNUVRA_BUILD_BENCH=ON; targets nuvra, nuvra-cli,
bench_app), Xvfb and xdotool. Makes the index with nuvra-cli when missing, starts its own Xvfb (and
stops it), and gives every program a temporary HOME and XDG folders. Measures:
  start   process start to the panel answering a query from the saved index (the panel opened at once,
          as a shortcut pressed during start-up would), median and worst of --rounds runs (bench_app)
  hotkey  the shortcut's key press arriving to the panel's first painted frame, unchanged index (bench_app)
  second  a second `nuvra` started to the first instance's panel shown, from the first's log times
  memory  resident memory of the idle application with the index loaded, caught up with the disk and its
          files' sizes and dates checked, against the index file's size
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def environment(display, home):
    env = dict(os.environ)
    for name in ("home", "config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, name), mode=0o700, exist_ok=True)
    env.update(HOME=os.path.join(home, "home"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), DISPLAY=display, QT_QPA_PLATFORM="xcb",
               NUVRA_REDUCED_MOTION="1", QT_MESSAGE_PATTERN="%{time boot} %{message}")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.makedirs(os.path.join(home, "config", "nuvra"), exist_ok=True)
    with open(os.path.join(home, "config", "nuvra", "nuvra.conf"), "w") as f:
        # The whole benchmark tree, dependency folders and packages included, as nuvra-cli --all-scopes.
        f.write("[General]\ndidFinishOnboarding=true\nindexDependencyDirs=true\nindexPackageContents=true\n"
                "indexUserLibrary=true\nindexSystemDirs=true\n")
    return env


def wait_for_line(path, pattern, after=0, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
        hits = [line for line in lines[after:] if re.search(pattern, line)]
        if hits:
            return hits[0], len(lines)
        time.sleep(0.002)
    raise RuntimeError(f"no line matching {pattern!r} in {path}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree", default="/tmp/nuvra-bench/t1m")
    parser.add_argument("--db", default="", help="where to write the index (default: in the temporary HOME)")
    parser.add_argument("--build", default=os.path.join(root, "build-bench"))
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--presses", type=int, default=200)
    args = parser.parse_args()
    nuvra = os.path.join(args.build, "app", "nuvra")
    cli = os.path.join(args.build, "cli", "nuvra-cli")
    bench = os.path.join(args.build, "bench", "bench_app")
    server, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="nuvra-app-bench-")
    try:
        env = environment(display, home)
        # Made in the benchmark's own HOME: the standard configuration names folders of the home, and an
        # index made with another one would not fit the application's configuration and be rebuilt.
        db = args.db or os.path.join(home, "t1m.nuvra")
        subprocess.run([cli, "index", "--all-scopes", "--root", args.tree, "--db", db], env=env, check=True)
        index_bytes = os.path.getsize(db)
        print(f"tree {args.tree}, index {db} ({index_bytes / 2**20:.1f} MiB), load average {os.getloadavg()[0]:.2f}")
        # Warm the page cache once, so every round reads the index from memory as a later start would.
        subprocess.run([bench, "start", "--root", args.tree, "--db", db, "--query", "report", "--spawned-at", "0"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        starts = []
        for _ in range(args.rounds):
            t0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            out = subprocess.run([bench, "start", "--root", args.tree, "--db", db, "--query", "report",
                                  "--spawned-at", str(t0)], env=env, capture_output=True, text=True, check=True)
            starts.append(float(out.stdout.split()[1]))
        print(f"start to answer: median {median(starts):.1f} ms, worst {max(starts):.1f} ms over {len(starts)} starts")

        out = subprocess.run([bench, "hotkey", "--root", args.tree, "--db", db, "--presses", str(args.presses)],
                             env=env, capture_output=True, text=True, check=True)
        print("hot key to first frame:", out.stdout.strip())

        log = os.path.join(home, "first.log")
        with open(log, "w") as err:
            first = subprocess.Popen([nuvra, "--root", args.tree, "--db", db], env=env, stderr=err,
                                     stdout=subprocess.DEVNULL)
        try:
            _, seen = wait_for_line(log, r"index state=ready")
            trips = []
            for _ in range(args.rounds):
                t0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
                second = subprocess.Popen([nuvra, "--root", args.tree, "--db", db], env=env,
                                          stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                line, seen = wait_for_line(log, r"panel show source=reopen", after=seen, timeout=10)
                shown_at = float(line.split()[0])  # seconds on CLOCK_MONOTONIC, millisecond precision
                trips.append(shown_at * 1000 - t0 / 1e6)
                second.wait()
            print(f"second instance to first's panel: median {median(trips):.1f} ms, worst {max(trips):.1f} ms "
                  f"over {len(trips)}")
            # A loaded index catches up with the disk and then checks every file's size and date at idle
            # priority; idle is after that (the process has used no processor time for two seconds), and
            # after the allocator has been given its freed pages back.
            quiet_since, last_cpu = time.monotonic(), -1
            deadline = time.monotonic() + 180
            while time.monotonic() < deadline and time.monotonic() - quiet_since < 2:
                with open(f"/proc/{first.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu = int(fields[11]) + int(fields[12])
                if cpu != last_cpu:
                    quiet_since, last_cpu = time.monotonic(), cpu
                time.sleep(0.2)
            time.sleep(5)  # idle
            with open(f"/proc/{first.pid}/status") as f:
                status = dict(line.split(":", 1) for line in f.read().splitlines() if ":" in line)
            rss = int(status["VmRSS"].split()[0]) * 1024
            print(f"idle resident memory: {rss / 2**20:.1f} MiB = index {index_bytes / 2**20:.1f} MiB "
                  f"+ {(rss - index_bytes) / 2**20:.1f} MiB")
        finally:
            first.terminate()
            first.wait(timeout=30)
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
