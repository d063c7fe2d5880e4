#!/usr/bin/env python3
"""Frames shown, CPU and wake-ups of a scene that moves N objects.

Runs the demo game on an X server of its own (Xvfb, Direct3DMode 0) with a
scene of its own: N sprites over the background, each moved with
ObjPosDest in every frame and shown with Disp, paced at 30 frames a second
by the frame's count clock (frame k waits until the clock reaches
k * 1000 / 30 ms, so a late frame is caught up with, not carried over).
Disp waits until its frame is taken, so every frame of the script is a
frame shown. A marker object appears at frame W and disappears at frame
W + K; the probe watches one pixel of the window for it and samples
/proc at both changes, which gives frames a second (K over the time
between them), CPU share of a core and wake-ups a second (voluntary
context switches: each is a sleep that a wake-up ends) of all threads.
Every executable given (--exe) runs every case, in interleaved turns; the
end is a table of medians with their ratios to the reference (the second
executable) measured in the same run.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_probe import XK_RETURN, TraceReader, XKeys, start_xvfb  # noqa: E402

MARKER = 199  # above every sprite: drawn last
FPS = 30


def scene(n, warm, frames):
    """The scene: sprites 1..n over object 0, kept right of the marker at
    the top left."""
    return f"""LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
DI[0] = 1
while DI[0] <= {n} {{
  LoadOBJ DI[0], "cell01.cg"
  ShowOBJ DI[0], 1
  DI[0] += 1
}}
LoadOBJ {MARKER}, "cell03.cg"
ObjPosDest {MARKER}, 0, 0
Disp
CountStart
DI[1] = 0
loop:
DI[0] = 1
while DI[0] <= {n} {{
  DI[2] = (DI[0] * 37 + DI[1] * 4) % 620 + 100
  DI[3] = (DI[0] * 53 + DI[1] * 3) % 520
  ObjPosDest DI[0], DI[2], DI[3]
  DI[0] += 1
}}
if DI[1] == {warm} {{
  ShowOBJ {MARKER}, 1
}}
if DI[1] == {warm + frames} {{
  ShowOBJ {MARKER}, 0
}}
Disp
DI[1] += 1
DI[4] = DI[1] * 1000 / {FPS}
Count DI[4]
GOTO @loop
"""


class PixelReader:
    """Reads one pixel of a window through libX11 (XGetImage)."""

    def __init__(self, keys):
        self.keys = keys
        x = keys.x
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]

    def rgb(self, window, px, py):
        x = self.keys.x
        img = x.XGetImage(self.keys.d, window, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        # XImage: width, height, xoffset, format (4 ints), then the data.
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]
        b, g, r = ctypes.cast(data, ctypes.POINTER(ctypes.c_ubyte * 3))[0]
        x.XFree(ctypes.c_void_p(data))
        x.XFree(ctypes.c_void_p(img))
        return r, g, b


def threads(pid):
    """Per thread: {tid: (name, ns on a core, voluntary switches)}."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                switches = next(int(line.split()[1]) for line in f
                                if line.startswith("voluntary_ctxt_switches"))
        except (OSError, StopIteration):
            continue  # the thread ended meanwhile
        out[tid] = (name, ns, switches)
    return out


def run_one(exe, game_src, sdt, timeout):
    """One run of the scene; returns (fps, cpu %, wake-ups/s) or an error text."""
    work = tempfile.mkdtemp(prefix="zavo-motion-")
    xvfb = proc = keys = None
    try:
        game = os.path.join(work, "game")
        shutil.copytree(game_src, game, symlinks=True)
        os.remove(os.path.join(game, "zavo"))
        os.symlink(os.path.abspath(exe), os.path.join(game, "zavo"))
        shutil.copy(sdt, os.path.join(game, "seen", "seen0000.sdt"))
        os.makedirs(os.path.join(game, "save"), exist_ok=True)
        with open(os.path.join(game, "save", "dx.dat"), "wb") as f:
            f.write(bytes([0]))
        env = dict(os.environ)
        env["ZAVO_TRACE_STARTUP"] = "1"
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        for k in ("SDL_VIDEODRIVER", "ZAVO_HEADLESS", "DISPLAY"):
            env.pop(k, None)
        env["SDL_AUDIODRIVER"] = "dummy"
        xvfb, env["DISPLAY"] = start_xvfb()
        keys = XKeys(env["DISPLAY"])
        pixels = PixelReader(keys)
        proc = subprocess.Popen([os.path.join(game, "zavo")], cwd=game, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        trace = TraceReader(proc.stderr)
        deadline = time.monotonic() + timeout
        marks = []  # (monotonic s, ns on a core, switches) at the marker's two changes
        shown = False
        while time.monotonic() < deadline and proc.poll() is None and len(marks) < 2:
            # The start-up question of mode 0 waits for Enter (its default: Yes).
            at = trace.first("msgbox-shown")
            if at is not None and trace.first("msgbox-answered", at) is None:
                for w in keys.windows_of(proc.pid) or keys.top_windows():
                    keys.press(w, XK_RETURN)
                continue
            if trace.first("script-start") is None:
                time.sleep(0.05)
                continue
            wins = keys.windows_of(proc.pid)
            rgb = pixels.rgb(wins[0], 40, 40) if wins else None
            if rgb is not None:
                on = rgb[0] > 200 and 60 < rgb[1] < 140 and rgb[2] < 110
                if on != shown:
                    marks.append((time.monotonic(), threads(proc.pid)))
                    shown = on
            time.sleep(0.002)
        if len(marks) < 2:
            return "the marker was not seen" + ("" if proc.poll() is None else
                                                f" (the game ended, status {proc.returncode})")
        (t0, before), (t1, after) = marks
        span = t1 - t0
        rows = []
        for tid, (name, ns, sw) in after.items():
            _, ns0, sw0 = before.get(tid, (name, 0, 0))
            rows.append((name, (ns - ns0) / 1e9 / span * 100.0, (sw - sw0) / span))
        return span, rows
    finally:
        if keys is not None:
            keys.close()
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("game", help="the built demo folder (build/demo/game)")
    ap.add_argument("--asm", required=True, help="zavo-asm")
    ap.add_argument("--system", required=True, help="the demo's system.txt, for zavo-asm")
    ap.add_argument("--exe", action="append", required=True,
                    help="LABEL=PATH: an engine executable to run (repeatable; the first is the "
                         "build measured, the others its references)")
    ap.add_argument("--objects", default="8,32,128", help="moving objects, a list (each at most 150)")
    ap.add_argument("--runs", type=int, default=5, help="interleaved runs of each case")
    ap.add_argument("--frames", type=int, default=240, help="frames measured")
    ap.add_argument("--warm", type=int, default=45, help="frames before the measurement")
    ap.add_argument("--threads", action="store_true", help="also print every thread's share")
    args = ap.parse_args()
    counts = [int(n) for n in args.objects.split(",")]
    if any(not 1 <= n <= 150 for n in counts):
        sys.exit("motion_probe: --objects must be 1 to 150")
    exes = [spec.partition("=")[::2] for spec in args.exe]
    work = tempfile.mkdtemp(prefix="zavo-motion-src-")
    results = {}  # (label, n) -> [(fps, cpu, wake)]
    try:
        scenes = {}
        for n in counts:
            src = os.path.join(work, f"scene{n}.zsc")
            sdt = os.path.join(work, f"seen{n}.sdt")
            with open(src, "w") as f:
                f.write(scene(n, args.warm, args.frames))
            subprocess.run([args.asm, "-s", args.system, src, sdt], check=True)
            scenes[n] = sdt
        # Long enough for the scene at a few frames a second.
        timeout = 60 + (args.warm + args.frames) / 3
        for run in range(args.runs):
            for n in counts:
                # Interleaved, in turns: a drift of the machine's load meets
                # every build alike.
                order = exes if run % 2 == 0 else exes[::-1]
                for label, path in order:
                    got = run_one(path, args.game, scenes[n], timeout)
                    if isinstance(got, str):
                        print(f"{label} N={n} failed: {got}", flush=True)
                        continue
                    span, rows = got
                    fps = args.frames / span
                    cpu = sum(r[1] for r in rows)
                    wake = sum(r[2] for r in rows)
                    results.setdefault((label, n), []).append((fps, cpu, wake))
                    print(f"{label} N={n} fps={fps:.2f} cpu={cpu:.2f} wake={wake:.1f}", flush=True)
                    if args.threads:
                        for name, c, w in sorted(rows, key=lambda r: -r[1]):
                            if c >= 0.05 or w >= 1:
                                print(f"    {name:<16} cpu {c:7.2f}  wake/s {w:9.1f}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"\nMedians of {args.runs} interleaved runs ({args.frames} frames each, the script asks "
          f"for {FPS} a second; cpu in % of a core, all threads; wake-ups = voluntary switches)")
    print(f"  {'N':>4} {'build':<10} {'fps':>7} {'cpu %':>8} {'wake/s':>9}   {'cpu range':>13}")
    ref = exes[1][0] if len(exes) > 1 else None
    for n in counts:
        for label, _ in exes:
            r = results.get((label, n))
            if not r:
                print(f"  {n:>4} {label:<10} {'-':>7}")
                continue
            fps, cpu, wake = (median([x[i] for x in r]) for i in range(3))
            lo, hi = min(x[1] for x in r), max(x[1] for x in r)
            line = f"  {n:>4} {label:<10} {fps:7.2f} {cpu:8.2f} {wake:9.1f}   {lo:6.2f}-{hi:<6.2f}"
            base = results.get((ref, n)) if ref and label != ref else None
            if base:
                bcpu = median([x[1] for x in base])
                bwake = median([x[2] for x in base])
                line += f"   cpu x{cpu / bcpu:.3f}, wake-ups x{wake / bwake:.4f} of {ref}"
            print(line, flush=True)


if __name__ == "__main__":
    main()
