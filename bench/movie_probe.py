#!/usr/bin/env python3
"""What a playing movie costs, beside ffplay drawing the same file.

Makes a 320x240 movie (the demo's recipe, made longer) and an 800x600 game
that shows a still picture and plays the movie over it (PlayVideo: the
movie stretched over the whole game picture). Under one X server (Xvfb when
there is no display) it runs, in turns, the engine playing the movie and
ffplay drawing the same file at 800x600 through SDL's software renderer,
and measures each process the same way: the CPU time (user and system, all
of its threads) from /proc over the same stretch of the movie. Prints the
median share of a core of each, the engine's UI thread apart, and their
ratio to ffplay's. With --before, an older engine executable runs in the
same turns.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_probe import XK_RETURN, TICK, TraceReader, XKeys, start_xvfb  # noqa: E402

SCENARIO = """*start:
LoadOBJ 0, "bg.cg"
ShowOBJ 0, 1
Disp
PlayVideo "m.avi"
VideoWait
ReleaseVideo
loop:
Wait 100
GOTO @loop
"""

SYSTEM = """Title = Movie Probe
GameId = movieprobe
GameWidth = 800
GameHeight = 600
DirectXFileName = dx.dat
KeyMaterial = MovieProbeKey
[MsgWnd 0]
TextX = 10
TextY = 500
TextWidth = 780
TextHeight = 90
[SelWnd 0]
LayoutMode = 1
"""


def cpu_ticks(pid, tid=None):
    """utime + stime of the process (its ended threads included) or of one thread."""
    path = f"/proc/{pid}/stat" if tid is None else f"/proc/{pid}/task/{tid}/stat"
    with open(path) as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def measure(proc, settle, seconds, ui_thread):
    """Shares of a core over `seconds` after `settle` seconds: the process's
    and (ui_thread) its main thread's."""
    time.sleep(settle)
    if proc.poll() is not None:
        sys.exit(f"movie_probe: the program ended early ({proc.returncode})")
    t0 = time.monotonic()
    total0 = cpu_ticks(proc.pid)
    ui0 = cpu_ticks(proc.pid, proc.pid) if ui_thread else 0
    time.sleep(seconds)
    total1 = cpu_ticks(proc.pid)
    ui1 = cpu_ticks(proc.pid, proc.pid) if ui_thread else 0
    span = time.monotonic() - t0
    if proc.poll() is not None:
        sys.exit("movie_probe: the program ended while measured (is the movie long enough?)")
    return 100.0 * (total1 - total0) / TICK / span, 100.0 * (ui1 - ui0) / TICK / span


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_engine(exe, game, env, mode, settle, seconds):
    with open(os.path.join(game, "dx.dat"), "wb") as f:
        f.write(bytes([mode]))
    link = os.path.join(game, "zavo")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.abspath(exe), link)
    proc = subprocess.Popen([link], cwd=game, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    trace = TraceReader(proc.stderr)
    keys = XKeys(env["DISPLAY"])
    try:
        # Mode 0 asks first whether to go on without acceleration: Enter (Yes).
        # The movie starts when the script does; measuring begins `settle`
        # seconds after that.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and proc.poll() is None and trace.first("script-start") is None:
            shown = trace.first("msgbox-shown")
            if shown is not None and trace.first("msgbox-answered", shown) is None:
                for w in keys.windows_of(proc.pid) or keys.top_windows():
                    keys.press(w, XK_RETURN)
            time.sleep(0.05)
        if trace.first("script-start") is None:
            sys.exit(f"movie_probe: the engine did not start its script: {trace.other}")
        return measure(proc, settle, seconds, True)
    finally:
        keys.close()
        stop(proc)


def run_ffplay(movie, env, settle, seconds):
    env = dict(env)
    env["SDL_RENDER_DRIVER"] = "software"
    proc = subprocess.Popen(["ffplay", "-autoexit", "-loglevel", "quiet", "-x", "800", "-y", "600", movie],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    try:
        return measure(proc, settle, seconds, False)[0]
    finally:
        stop(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="the build folder (zavo, zavo-sysdat, zavo-asm, zavo-cgpack)")
    ap.add_argument("--before", help="an older engine executable, measured in the same turns")
    ap.add_argument("--mode", type=int, default=0, help="Direct3DMode of the engine (0: the "
                    "window surface, the software output ffplay is compared with)")
    ap.add_argument("--reps", type=int, default=5, help="turns of each program")
    ap.add_argument("--settle", type=float, default=3.0, help="seconds of the movie before measuring")
    ap.add_argument("--measure", type=float, default=10.0, help="seconds measured")
    args = ap.parse_args()
    for tool in ("ffmpeg", "ffplay"):
        if shutil.which(tool) is None:
            sys.exit(f"movie_probe: {tool} is not installed")

    work = tempfile.mkdtemp(prefix="zavo-movie-")
    xvfb = None
    try:
        game = os.path.join(work, "game")
        os.makedirs(game)
        length = args.settle + args.measure + 10
        movie = os.path.join(game, "m.avi")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        f"testsrc=size=320x240:rate=25:duration={length}", "-f", "lavfi", "-i",
                        f"sine=frequency=660:duration={length}", "-c:v", "mpeg4", "-q:v", "4",
                        "-c:a", "pcm_s16le", movie], check=True)
        picture = os.path.join(work, "bg.png")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=0x2040a0:size=800x600", "-frames:v", "1", picture], check=True)
        subprocess.run([os.path.join(args.build, "zavo-cgpack"), "cg00", picture,
                        os.path.join(game, "bg.cg")], check=True)
        system = os.path.join(work, "system.txt")
        with open(system, "w") as f:
            f.write(SYSTEM)
        subprocess.run([os.path.join(args.build, "zavo-sysdat"), system,
                        os.path.join(game, "system.dat")], check=True)
        source = os.path.join(work, "scene.zsc")
        with open(source, "w") as f:
            f.write(SCENARIO)
        subprocess.run([os.path.join(args.build, "zavo-asm"), "-s", system, source,
                        os.path.join(game, "seen0000.sdt")], check=True)

        env = dict(os.environ)
        env["ZAVO_TRACE_STARTUP"] = "1"
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("SDL_VIDEODRIVER", None)
        env.pop("ZAVO_HEADLESS", None)
        # Both play the sound track; without a sound card into /dev/null at
        # a device's pace.
        if not os.path.exists("/dev/snd") and not env.get("SDL_AUDIODRIVER"):
            env["SDL_AUDIODRIVER"] = "disk"
            env["SDL_DISKAUDIOFILE"] = "/dev/null"
        if not env.get("DISPLAY"):
            xvfb, env["DISPLAY"] = start_xvfb()

        engines = [("engine", os.path.join(args.build, "zavo"))]
        if args.before:
            engines.append(("engine before", args.before))
        figures = {name: [] for name, _ in engines}
        ui = {name: [] for name, _ in engines}
        figures["ffplay"] = []
        for _ in range(args.reps):
            for name, exe in engines:
                total, main_thread = run_engine(exe, game, env, args.mode, args.settle, args.measure)
                figures[name].append(total)
                ui[name].append(main_thread)
            figures["ffplay"].append(run_ffplay(movie, env, args.settle, args.measure))

        reference = statistics.median(figures["ffplay"])
        print(f"A 320x240 movie shown at 800x600 for {args.measure:.0f} s, {args.reps} turns each "
              f"(median % of a core; engine in Direct3DMode {args.mode})")
        print(f"  {'program':<34} {'cpu %':>7} {'UI thread %':>12} {'ratio':>7}")
        for name, _ in engines:
            m = statistics.median(figures[name])
            print(f"  {name:<34} {m:7.1f} {statistics.median(ui[name]):12.1f} {m / reference:7.2f}")
        print(f"  {'ffplay, SDL software renderer':<34} {reference:7.1f} {'':>12} {1.0:7.2f}")
    finally:
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
