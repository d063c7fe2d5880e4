#!/usr/bin/env python3
"""CPU share and wake-ups per thread of two engines on the same demo, side by
side in one run.

Runs bench/idle_probe.py on the built demo with a reference engine executable
and with the build's own, interleaved (the order swapped every round), for
each scene asked for, and prints per thread and in total the median CPU share
and wake-ups per second of each engine and the ratio of the build's to the
reference's. With --hog a busy loop runs on every core for the whole run, as
on a machine busy with other work; the load average before and after is
printed, since the machine may be busy already.

Usage: bench/idle_compare.py --reference OTHER/zavo [--rounds 5]
       [--scenes typing,auto] [--hog] [build-dir]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROW = re.compile(r"^  (\S+?)(?:/\d+)?\s+(-?[\d.]+)\s+(-?[\d.]+)$")


def probe(build, exe, scene, measure, extra):
    """One probe run: {thread name: (cpu %, wake-ups/s)}, threads of one name
    summed, and 'total'."""
    args = [sys.executable, os.path.join(HERE, "idle_probe.py"), os.path.join(build, "demo", "game"),
            "--asm", os.path.join(build, "zavo-asm"), "--system", os.path.join(HERE, "..", "demo", "system.txt"),
            "--mode", "0", "--scene", scene, "--measure", str(measure), "--exe", exe] + extra
    for attempt in range(3):
        run = subprocess.run(args, capture_output=True, text=True)
        if run.returncode == 0:
            break
        # A display server or a start-up held up on a busy machine: once more.
        print(f"idle_compare: the probe failed ({scene}, {exe}), {'retrying' if attempt < 2 else 'giving up'}:\n"
              f"{run.stdout}{run.stderr}", file=sys.stderr)
    else:
        sys.exit(1)
    out = run.stdout
    rows = {}
    table = False
    for line in out.splitlines():
        if line.startswith("  thread"):
            table = True
            continue
        if not table:
            continue
        m = ROW.match(line)
        if not m:
            break
        name, cpu, wake = m.group(1), float(m.group(2)), float(m.group(3))
        c, w = rows.get(name, (0.0, 0.0))
        rows[name] = (c + cpu, w + wake)
    if "total" not in rows:
        sys.exit(f"idle_compare: no figures from the probe:\n{out}")
    return rows


def median_of(runs, name, i):
    return statistics.median(r.get(name, (0.0, 0.0))[i] for r in runs)


def ratio(a, b):
    return f"{a / b:6.2f}" if b > 0 else "     -"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--reference", required=True, help="the reference engine executable")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--scenes", default="typing,auto")
    ap.add_argument("--measure", type=float, default=10.0, help="seconds measured per probe")
    ap.add_argument("--hog", action="store_true", help="a busy loop on every core meanwhile")
    args, extra = ap.parse_known_args()
    build = os.path.abspath(args.build)
    subprocess.run(["ninja", "-C", build, "zavo", "demo_game", "zavo-asm"], check=True,
                   stdout=subprocess.DEVNULL)
    engines = {"reference": os.path.abspath(args.reference), "this build": os.path.join(build, "zavo")}
    scenes = args.scenes.split(",")
    runs = {(s, e): [] for s in scenes for e in engines}
    hogs = []
    print(f"load average before: {' '.join(open('/proc/loadavg').read().split()[:3])}"
          + (f", with a busy loop on each of {os.cpu_count()} cores" if args.hog else ""))
    try:
        if args.hog:
            for _ in range(os.cpu_count() or 1):
                hogs.append(subprocess.Popen(["sh", "-c", "while :; do :; done"]))
        for r in range(args.rounds):
            order = list(engines) if r % 2 == 0 else list(reversed(engines))
            for scene in scenes:
                for e in order:
                    runs[(scene, e)].append(probe(build, engines[e], scene, args.measure, extra))
    finally:
        for h in hogs:
            h.kill()
            h.wait()
    print(f"load average after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    ref, cur = engines
    for scene in scenes:
        a, b = runs[(scene, ref)], runs[(scene, cur)]
        names = sorted({n for r in a + b for n in r if n != "total"},
                       key=lambda n: -max(median_of(a, n, 0), median_of(b, n, 0)))
        print(f"\n{scene}: medians of {args.rounds} rounds, {args.measure:.0f} s each")
        print(f"  {'thread':<16} {'cpu % ref':>9} {'this':>7} {'ratio':>6}   {'wake/s ref':>10} {'this':>7} {'ratio':>6}")
        for n in names + ["total"]:
            ca, cb = median_of(a, n, 0), median_of(b, n, 0)
            wa, wb = median_of(a, n, 1), median_of(b, n, 1)
            if n != "total" and max(ca, cb) < 0.005 and max(wa, wb) < 0.5:
                continue
            print(f"  {n:<16} {ca:9.2f} {cb:7.2f} {ratio(cb, ca)}   {wa:10.1f} {wb:7.1f} {ratio(wb, wa)}")
        for label, rs in (("reference", a), ("this build", b)):
            totals = ", ".join("%.2f" % r["total"][0] for r in rs)
            print(f"  cpu % of each round, {label}: {totals}")


if __name__ == "__main__":
    main()
