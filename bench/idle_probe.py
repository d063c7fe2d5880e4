#!/usr/bin/env python3
"""Idle, start-up and memory figures of the demo game.

Starts the demo in a window (under Xvfb when there is no display) in the
given presentation mode, takes the time from exec to the first picture the
script draws (the engine prints monotonic timestamps when ZAVO_TRACE_STARTUP
is set), lets the game wait, and prints CPU share and wake-ups per second of
every thread from /proc, then RSS and the thread count.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def start_xvfb():
    for n in range(90, 140):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
    sys.exit("idle_probe: Xvfb did not start")


def task_sample(pid):
    """Per thread: (name, cpu ticks, voluntary + involuntary switches)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])  # utime + stime
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
        out[tid] = (name, ticks, switches)
    return out


def status_field(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("game", help="the built demo folder (build/demo/game)")
    ap.add_argument("--mode", type=int, default=0, help="Direct3DMode: 0 or 1")
    ap.add_argument("--settle", type=float, default=6.0, help="seconds before measuring")
    ap.add_argument("--measure", type=float, default=10.0, help="seconds measured")
    ap.add_argument("--exe", help="another engine executable to run on the demo")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="zavo-idle-")
    xvfb = None
    proc = None
    try:
        game = os.path.join(work, "game")
        shutil.copytree(args.game, game, symlinks=True)
        if args.exe:
            os.remove(os.path.join(game, "zavo"))
            os.symlink(os.path.abspath(args.exe), os.path.join(game, "zavo"))
        os.makedirs(os.path.join(game, "save"), exist_ok=True)
        with open(os.path.join(game, "save", "dx.dat"), "wb") as f:
            f.write(bytes([args.mode]))
        env = dict(os.environ)
        env["ZAVO_TRACE_STARTUP"] = "1"
        env["ZAVO_MSGBOX_ANSWERS"] = "yes"  # launch without acceleration in mode 0
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        # Instance locks live there: other engines running the demo elsewhere
        # must not make this one a second instance.
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("SDL_VIDEODRIVER", None)
        env.pop("ZAVO_HEADLESS", None)
        if not env.get("DISPLAY") and not env.get("WAYLAND_DISPLAY"):
            xvfb, env["DISPLAY"] = start_xvfb()
        exe = os.path.join(game, "zavo")
        t_exec = time.monotonic_ns()
        proc = subprocess.Popen([exe], cwd=game, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        script_start = None
        first_picture = None
        deadline = time.monotonic() + 20
        while first_picture is None and time.monotonic() < deadline:
            line = proc.stderr.readline()
            if not line:
                break
            parts = line.split()
            if len(parts) == 2 and parts[0] == "zavo-trace-script-start":
                script_start = int(parts[1])
            elif len(parts) == 2 and parts[0] == "zavo-trace-present" and script_start is not None:
                first_picture = int(parts[1])
        # Keep draining stderr so the engine never blocks on a full pipe.
        subprocess.Popen(["cat"], stdin=proc.stderr, stdout=subprocess.DEVNULL)
        time.sleep(args.settle)
        if proc.poll() is not None:
            sys.exit(f"idle_probe: the game ended early ({proc.returncode})")
        before = task_sample(proc.pid)
        t0 = time.monotonic()
        time.sleep(args.measure)
        after = task_sample(proc.pid)
        span = time.monotonic() - t0
        rss = status_field(proc.pid, "VmRSS")
        threads = status_field(proc.pid, "Threads")

        print(f"Direct3DMode {args.mode}, waiting for {span:.1f} s")
        print(f"  {'thread':<16} {'cpu %':>7} {'wake/s':>8}")
        total_cpu = 0.0
        total_wake = 0.0
        rows = []
        for tid, (name, ticks, switches) in after.items():
            b = before.get(tid, (name, 0, 0) if tid not in before else before[tid])
            cpu = 100.0 * (ticks - b[1]) / TICK / span
            wake = (switches - b[2]) / span
            total_cpu += cpu
            total_wake += wake
            rows.append((wake, name, cpu, tid))
        for wake, name, cpu, tid in sorted(rows, reverse=True):
            print(f"  {name + '/' + tid:<16} {cpu:7.2f} {wake:8.1f}")
        print(f"  {'total':<16} {total_cpu:7.2f} {total_wake:8.1f}")
        if first_picture is not None:
            print(f"  first picture {(first_picture - t_exec) / 1e6:.0f} ms after exec")
        else:
            print("  first picture: not seen")
        print(f"  RSS {rss}, {threads} threads")
        maps = open(f"/proc/{proc.pid}/maps").read()
        gl = sorted({l.split()[-1].rsplit('/', 1)[-1] for l in maps.splitlines()
                     if ("_dri.so" in l or "/libGL" in l or "/libEGL" in l) and "/" in l})
        print(f"  OpenGL libraries mapped: {', '.join(gl) if gl else 'none'}")
    finally:
        if proc is not None and proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
