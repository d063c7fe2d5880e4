#!/usr/bin/env python3
"""Idle, start-up and memory figures of the demo game.

Starts the demo in a window (under Xvfb when there is no display) in the
given presentation mode, at its own size or another (a variant of its
system.dat made for the run), takes the time from exec to the first picture
the script draws (the engine prints monotonic timestamps when
ZAVO_TRACE_STARTUP is set) and the CPU time the engine spent until then,
lets the game wait (or type pages, turn them in auto mode, play a movie, or
run the demo's effects and then its movie), and prints CPU share and
wake-ups per second of every thread from /proc, then RSS (now and the peak
with the exit question up, and of the whole run, its exit included), the
thread count, and last the time the game takes to end: after SIGTERM, or after Yes
to the exit question that closing the window asks.

With --runs N (and --before OLD-ZAVO), the run is made N times (alternately
with the older executable, the same number of times) and a table of the
medians of each executable's start-up and memory figures closes the report.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def start_xvfb(width=1280, height=1024):
    for n in range(90, 140):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return proc, f":{n}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.kill()
    sys.exit("idle_probe: Xvfb did not start")


class XKeys:
    """Sends keys to the engine's windows through libX11 (as the window tests
    do with XSendEvent): finds the windows of a process by _NET_WM_PID."""

    class KeyEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                    ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int),
                    ("y", ctypes.c_int), ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                    ("state", ctypes.c_uint), ("keycode", ctypes.c_uint), ("same_screen", ctypes.c_int)]

    class Event(ctypes.Union):
        pass

    class ClientEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    Event._fields_ = [("key", KeyEvent), ("client", ClientEvent), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x = x
        vp, ul = ctypes.c_void_p, ctypes.c_ulong
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XInternAtom.restype = ul
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                                 ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, ctypes.c_int, ul,
                                         ctypes.POINTER(ul), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ul), ctypes.POINTER(ul),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [vp]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [vp, ul]
        x.XSetInputFocus.argtypes = [vp, ul, ctypes.c_int, ul]
        x.XSendEvent.argtypes = [vp, ul, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [vp]
        x.XSync.argtypes = [vp, ctypes.c_int]
        x.XCloseDisplay.argtypes = [vp]
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp)(lambda d, e: 0)
        x.XSetErrorHandler(self.handler)  # a window may go while we look at it
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            sys.exit(f"idle_probe: cannot open display {display}")
        self.pid_atom = x.XInternAtom(self.d, b"_NET_WM_PID", 0)

    def windows_of(self, pid, w=None):
        x, ul = self.x, ctypes.c_ulong
        if w is None:
            w = x.XDefaultRootWindow(self.d)
        found = []
        kind, fmt, n, left = ul(), ctypes.c_int(), ul(), ul()
        data = ctypes.c_void_p()
        if x.XGetWindowProperty(self.d, w, self.pid_atom, 0, 1, 0, 0, ctypes.byref(kind),
                                ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(left),
                                ctypes.byref(data)) == 0 and data.value:
            if n.value == 1 and ctypes.cast(data, ctypes.POINTER(ul))[0] == pid:
                found.append(w)
            x.XFree(data)
        root, parent = ul(), ul()
        children = ctypes.POINTER(ul)()
        count = ctypes.c_uint()
        if x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                        ctypes.byref(count)):
            kids = [children[i] for i in range(count.value)]
            if children:
                x.XFree(children)
            for k in kids:
                found += self.windows_of(pid, k)
        return found

    def top_windows(self):
        x, ul = self.x, ctypes.c_ulong
        root, parent = ul(), ul()
        children = ctypes.POINTER(ul)()
        count = ctypes.c_uint()
        if not x.XQueryTree(self.d, x.XDefaultRootWindow(self.d), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        return found

    def press(self, window, keysym):
        """Focuses the window (nothing else would: no window manager) and
        presses and lets go of the key, apart in time. Returns the time of
        the press (monotonic ns)."""
        x = self.x
        ev = XKeys.Event()
        k = ev.key
        k.window = window
        k.root = x.XDefaultRootWindow(self.d)
        k.x = k.y = 1
        k.same_screen = 1
        k.keycode = x.XKeysymToKeycode(self.d, keysym)
        x.XSetInputFocus(self.d, window, 2, 0)  # RevertToParent, CurrentTime
        x.XSync(self.d, 0)
        time.sleep(0.1)
        k.type = 2  # KeyPress
        pressed = time.monotonic_ns()
        x.XSendEvent(self.d, window, 1, 1 << 0, ctypes.byref(ev))
        x.XFlush(self.d)
        time.sleep(0.15)
        k.type = 3  # KeyRelease
        x.XSendEvent(self.d, window, 1, 1 << 1, ctypes.byref(ev))
        x.XFlush(self.d)
        return pressed

    def request_close(self, window):
        """Asks the window to close, as a window manager's close button does
        (WM_DELETE_WINDOW)."""
        x = self.x
        ev = XKeys.Event()
        c = ev.client
        c.type = 33  # ClientMessage
        c.window = window
        c.message_type = x.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        c.format = 32
        c.data[0] = x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(self.d, window, 0, 0, ctypes.byref(ev))
        x.XFlush(self.d)

    def close(self):
        self.x.XCloseDisplay(self.d)


XK_RETURN = 0xFF0D
XK_Y = 0x79


def task_sample(pid):
    """Per thread: (name, ns on a core, switches). schedstat counts in
    nanoseconds; stat's ticks (10 ms) are too coarse for 1 % over 10 s."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
            except OSError:
                ns = None
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        if ns is None:
            fields = stat[stat.rindex(")") + 2:].split()
            ns = (int(fields[11]) + int(fields[12])) * 1_000_000_000 // TICK  # utime + stime
        switches = 0
        for line in status.splitlines():
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
        out[tid] = (name, ns, switches)
    return out


def status_field(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split(":", 1)[1].strip()
    return "?"


# The plain wait: the background shown, music playing, a long time wait.
PLAIN_SCENE = """LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
Disp
BgmPlay "bgm01.ogg"
WaitNotSkip 600000
"""


# Pages of three lines typed one after the other at the demo's text speed,
# each page faded out when the next begins.
PAGE = """"蝉の声が遠くで響いている。夕暮れの光が木々の間からこぼれて、"
D
"足元の石畳を金色に染めていた。由香は立ち止まって空を見上げた。"
D
"「ねえ、この古い小径の先に何があるのか、君は知ってる？」"
"""
TYPING_SCENE = """LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
MsgWndShow 2
Disp
loop:
""" + PAGE + """NoWaitR
GOTO @loop
"""
# The same pages turned by the auto mode, 1.5 s after each is typed.
AUTO_SCENE = """LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
MsgWndShow 2
Disp
StartAutoMode 1500, 0
loop:
""" + PAGE + """R
GOTO @loop
"""
# The demo's opening movie over the background, again and again.
MOVIE_SCENE = """LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
Disp
loop:
PlayVideo "op.avi"
VideoWaitNotSkip
ReleaseVideo
GOTO @loop
"""
# The demo's effects scene once (cross-fade, mask wipe, shake, moves, turns,
# zooms, animations, a program effect), then its opening movie again and
# again, with music: what a game shows at its most.
SHOW_SCENE = """LoadOBJ 0, "bg01.cg"
ShowOBJ 0, 1
Disp
BgmPlay "bgm01.ogg"
FarCall 100
loop:
PlayVideo "op.avi"
VideoWaitNotSkip
ReleaseVideo
GOTO @loop
"""
SCENES = {"plain": PLAIN_SCENE, "typing": TYPING_SCENE, "auto": AUTO_SCENE, "movie": MOVIE_SCENE,
          "show": SHOW_SCENE}


class StartupCpu:
    """The CPU time the engine spends up to its first picture: every thread's
    time, sampled every 3 ms from the start so that threads which end on the
    way (the font preparation) count up to their last sample, and sampled
    once more the moment the engine reports the picture."""

    def __init__(self, pid):
        self.pid = pid
        self.most = {}
        self.total_ns = None
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            return
        for tid in tids:
            try:
                with open(f"/proc/{self.pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue  # ended meanwhile
            with self.lock:
                self.most[tid] = max(ns, self.most.get(tid, 0))

    def run(self):
        while not self.done.wait(0.003):
            self.sample()

    def finish(self):
        """Takes the figure, once."""
        with self.lock:
            if self.total_ns is not None:
                return
        self.sample()
        self.done.set()
        with self.lock:
            self.total_ns = sum(self.most.values())


class TraceReader:
    """Collects the engine's trace lines from its standard error (and drains
    the rest, so the engine never blocks on a full pipe). With a StartupCpu,
    the first picture after the script's start finishes it at once."""

    def __init__(self, stream, startup_cpu=None):
        self.events = []
        self.other = []
        self.lock = threading.Lock()
        self.startup_cpu = startup_cpu
        self.thread = threading.Thread(target=self.run, args=(stream,), daemon=True)
        self.thread.start()

    def run(self, stream):
        started = False
        for line in stream:
            parts = line.split()
            if len(parts) == 2 and parts[0].startswith("zavo-trace-"):
                event = parts[0][len("zavo-trace-"):]
                if event == "script-start":
                    started = True
                elif event == "present" and started and self.startup_cpu is not None:
                    self.startup_cpu.finish()
                    self.startup_cpu = None
                with self.lock:
                    self.events.append((event, int(parts[1])))
            elif len(self.other) < 20:
                with self.lock:
                    self.other.append(line.rstrip())

    def first(self, name, after=0):
        with self.lock:
            for event, ns in self.events:
                if event == name and ns >= after:
                    return ns
        return None


class EndWatch:
    """The time (monotonic ns) the process ends, taken by a blocking wait on a
    thread of its own, started before the request to end: Popen.wait with a
    timeout polls, up to 50 ms apart. The wait also gives the peak RSS of the
    process's whole life (maxrss_kb), its exit included."""

    def __init__(self, proc):
        self.proc = proc
        self.ended = []
        self.maxrss_kb = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            _, status, usage = os.wait4(self.proc.pid, 0)
            self.proc.returncode = os.waitstatus_to_exitcode(status)
            self.maxrss_kb = usage.ru_maxrss
        except ChildProcessError:
            self.proc.wait()
        self.ended.append(time.monotonic_ns())

    def wait(self, timeout):
        self.thread.join(timeout)
        if not self.ended:
            raise subprocess.TimeoutExpired(self.proc.args, timeout)
        return self.ended[0]


def exit_by_yes(proc, keys, trace, before_answer=None):
    """Closes the game's window and, once the exit question is up, answers
    Yes with its letter (after before_answer, while the box shows). Returns
    the time of the key press, None when no question came within 10 s."""
    asked = time.monotonic_ns()
    windows = keys.windows_of(proc.pid)
    if not windows:
        return None
    keys.request_close(windows[0])
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        shown = trace.first("msgbox-shown", asked)
        if shown is not None:
            time.sleep(0.3)  # the box drawn and looked at
            if before_answer is not None:
                before_answer()
            return keys.press(windows[0], XK_Y)
        time.sleep(0.01)
    return None


def kb(field):
    """The number of kB of a /proc status field ("123 kB"); None for "?"."""
    try:
        return int(field.split()[0])
    except (ValueError, IndexError):
        return None


def memory_line(pid):
    """RSS now, split into anonymous memory, mapped files and shared memory
    (the X server's window images)."""
    parts = [f"{status_field(pid, k)} {name}" for k, name in
             (("RssAnon", "anonymous"), ("RssFile", "files"), ("RssShmem", "shared"))]
    return f"{status_field(pid, 'VmRSS')} ({', '.join(parts)})"


def make_game(args, work, exe):
    """The demo copied into the work folder: its scene, system.dat of the
    size asked for, the presentation mode and the executable."""
    game = os.path.join(work, "game")
    shutil.copytree(args.game, game, symlinks=True)
    if exe:
        os.remove(os.path.join(game, "zavo"))
        os.symlink(os.path.abspath(exe), os.path.join(game, "zavo"))
    if args.scene in SCENES:
        if not args.asm or not args.system:
            sys.exit(f"idle_probe: --scene {args.scene} needs --asm and --system")
        src = os.path.join(work, "scene.zsc")
        with open(src, "w") as f:
            f.write(("SetDisplay 1\n" if args.fullscreen else "") + SCENES[args.scene])
        subprocess.run([args.asm, "-s", args.system, src,
                        os.path.join(game, "seen", "seen0000.sdt")], check=True)
    elif args.fullscreen:
        sys.exit("idle_probe: --fullscreen needs a scene of the probe's")
    if args.size:
        if not args.sysdat or not args.system:
            sys.exit("idle_probe: --size needs --sysdat and --system")
        with open(args.system, encoding="utf-8") as f:
            lines = f.read().splitlines()
        w, h = args.size
        lines = [f"GameWidth = {w}" if l.startswith("GameWidth ") else
                 f"GameHeight = {h}" if l.startswith("GameHeight ") else l for l in lines]
        desc = os.path.join(work, "system.txt")
        with open(desc, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([args.sysdat, desc, os.path.join(game, "system.dat")], check=True)
    os.makedirs(os.path.join(game, "save"), exist_ok=True)
    with open(os.path.join(game, "save", "dx.dat"), "wb") as f:
        f.write(bytes([args.mode]))
    return game


def run_once(args, exe=None, quiet=False):
    """One run of the game; prints its report (the figures alone when quiet)
    and returns its figures."""
    settle = args.settle if args.settle is not None else (
        12.0 if args.scene == "click" else 18.0 if args.scene == "show" else 3.0)
    say = (lambda *a: None) if quiet else print
    figures = {"load": [os.getloadavg()[0]]}
    work = tempfile.mkdtemp(prefix="zavo-idle-")
    xvfb = None
    proc = None
    keys = None
    try:
        game = make_game(args, work, exe)
        env = dict(os.environ)
        env["ZAVO_TRACE_STARTUP"] = "1"
        env["XDG_DATA_HOME"] = os.path.join(work, "data")
        # Instance locks live there: other engines running the demo elsewhere
        # must not make this one a second instance.
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.pop("SDL_VIDEODRIVER", None)
        env.pop("ZAVO_HEADLESS", None)
        # Without a sound card SDL's disk output (into /dev/null) still runs
        # the mixing and fading at a device's pace, so their cost is measured.
        audio = args.sound or env.get("SDL_AUDIODRIVER") or ("" if os.path.exists("/dev/snd") else "disk")
        if audio == "none":
            audio = "dummy"  # the engine takes it for no device and plays nothing
        if audio:
            env["SDL_AUDIODRIVER"] = audio
        if audio == "disk":
            env.setdefault("SDL_DISKAUDIOFILE", "/dev/null")
        if not env.get("DISPLAY"):
            # A screen as large as the game at least: its full screen is the
            # game's size when the game is larger than the usual screen.
            w, h = args.size or (1280, 1024)
            xvfb, env["DISPLAY"] = start_xvfb(max(w, 1280), max(h, 1024))
        keys = XKeys(env["DISPLAY"])
        exe_path = os.path.join(game, "zavo")
        t_exec = time.monotonic_ns()
        proc = subprocess.Popen([exe_path], cwd=game, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        # The CPU time is taken by the engine's clock rather than ours: on a
        # busy machine the wall time says more about the other programs.
        startup_cpu = StartupCpu(proc.pid)
        trace = TraceReader(proc.stderr, startup_cpu)

        # In mode 0 the engine first asks whether to launch without
        # acceleration, in a box that waits for the player: answered with
        # Enter (its default button, Yes) as soon as it is up. The time the
        # box waited is left out of the start-up figure.
        deadline = time.monotonic() + 30
        first_picture = None
        while time.monotonic() < deadline and proc.poll() is None:
            start = trace.first("script-start")
            if start is not None:
                first_picture = trace.first("present", start)
                if first_picture is not None:
                    break
            shown = trace.first("msgbox-shown")
            if shown is not None and trace.first("msgbox-answered", shown) is None:
                # A system message box may come from a child process and name
                # no pid: on our own X server every top-level window is the
                # engine's.
                for w in keys.windows_of(proc.pid) or (keys.top_windows() if xvfb else []):
                    keys.press(w, XK_RETURN)
            time.sleep(0.05)
        startup_cpu.finish()  # when no picture came: what was spent so far
        with trace.lock:
            shown_at = [ns for e, ns in trace.events if e == "msgbox-shown"]
            answered_at = [ns for e, ns in trace.events if e == "msgbox-answered"]
        box_ns = sum(a - b for b, a in zip(shown_at, answered_at))
        boxes = len(answered_at)

        time.sleep(settle)
        if proc.poll() is not None:
            sys.exit(f"idle_probe: the game ended early ({proc.returncode})")
        before = task_sample(proc.pid)
        t0 = time.monotonic()
        time.sleep(args.measure)
        after = task_sample(proc.pid)
        span = time.monotonic() - t0
        rss = memory_line(proc.pid)
        threads = status_field(proc.pid, "Threads")

        what = {"click": "waiting at R (the demo's first page)", "plain": "waiting at a time wait",
                "typing": "typing pages of three lines", "auto": "in auto mode, typing and turning pages",
                "movie": "playing a movie", "show": "playing a movie after the effects scene"}
        size = f"{args.size[0]}x{args.size[1]}" if args.size else "its own size"
        print(f"Direct3DMode {args.mode}, {size}{', full screen' if args.fullscreen else ''}"
              + (f", {os.path.basename(exe)}" if exe else "")
              + f", {what[args.scene]} for {span:.1f} s"
              + (f", sound output {'none' if audio == 'dummy' else audio}" if audio else ""))
        say(f"  {'thread':<18} {'cpu %':>7} {'wake/s':>8}")
        total_cpu = 0.0
        total_wake = 0.0
        rows = []
        for tid, (name, ns, switches) in after.items():
            b = before.get(tid, (name, 0, 0))
            cpu = 100.0 * (ns - b[1]) / 1e9 / span
            wake = (switches - b[2]) / span
            total_cpu += cpu
            total_wake += wake
            rows.append((wake, name, cpu, tid))
        for wake, name, cpu, tid in sorted(rows, reverse=True):
            say(f"  {name + '/' + tid:<18} {cpu:7.2f} {wake:8.1f}")
        say(f"  {'total':<18} {total_cpu:7.2f} {total_wake:8.1f}")
        if first_picture is not None:
            ms = (first_picture - t_exec) / 1e6
            figures["first_ms"] = ms - box_ns / 1e6
            if boxes:
                print(f"  first picture {ms - box_ns / 1e6:.0f} ms after exec, not counting "
                      f"{box_ns / 1e6:.0f} ms the start-up box waited for its answer ({ms:.0f} ms in all)")
            else:
                print(f"  first picture {ms:.0f} ms after exec")
            start = trace.first("script-start")
            say(f"    of which: to the script's start {(start - t_exec - box_ns) / 1e6:.0f} ms "
                f"(the engine's pause before the first command included), then "
                f"{(first_picture - start) / 1e6:.0f} ms to the first picture")
            if startup_cpu.total_ns is not None:
                figures["cpu_ms"] = startup_cpu.total_ns / 1e6
                print(f"    CPU time of all threads by then: {startup_cpu.total_ns / 1e6:.0f} ms")
            # The start-up steps the engine marks, each with its time from the
            # mark before (the box's wait left out).
            steps = []
            with trace.lock:
                for event, ns in trace.events:
                    if event.startswith("msgbox") or ns > first_picture:
                        continue
                    waited = sum(a - b for b, a in zip(shown_at, answered_at) if a <= ns)
                    steps.append((event, ns - t_exec - waited))
            last = 0
            parts = []
            for event, ns in steps:
                parts.append(f"{event} +{(ns - last) / 1e6:.0f}")
                last = ns
            if parts:
                say(f"    steps (ms from the step before): {', '.join(parts)}")
        else:
            print("  first picture: not seen")
        say(f"  RSS {rss}, {threads} threads")
        maps = open(f"/proc/{proc.pid}/maps").read()
        gl = sorted({l.split()[-1].rsplit('/', 1)[-1] for l in maps.splitlines()
                     if ("_dri.so" in l or "/libGL" in l or "/libEGL" in l) and "/" in l})
        say(f"  OpenGL libraries mapped: {', '.join(gl) if gl else 'none'}")

        # The peak is read as late as the process lets it be: with the exit
        # question up, just before it is answered.
        peak = {}

        def read_peak():
            peak["kb"] = kb(status_field(proc.pid, "VmHWM"))
            peak["now"] = memory_line(proc.pid)

        # The quit: from the request to end (SIGTERM, or the key that answers
        # Yes to the exit question) to the process's end, with the steps the
        # engine marks on the way.
        watch = EndWatch(proc)
        if args.exit == "yes":
            cause = "Yes"
            t_end = exit_by_yes(proc, keys, trace, read_peak)
        else:
            cause = "SIGTERM"
            read_peak()
            t_end = time.monotonic_ns()
            proc.send_signal(signal.SIGTERM)
        if "kb" not in peak:
            read_peak()
        figures["peak_kb"] = peak["kb"]
        say(f"  peak RSS {peak['kb']} kB "
            + (f"with the exit question up (RSS then {peak['now']})" if cause == "Yes" else "before SIGTERM"))
        try:
            if t_end is None:
                raise subprocess.TimeoutExpired(exe_path, 0)
            ended = watch.wait(30)
            if watch.maxrss_kb is not None:
                figures["peak_kb"] = max(peak["kb"] or 0, watch.maxrss_kb)
            print(f"  peak RSS of the whole run {figures['peak_kb']} kB, its exit included")
            trace.thread.join(timeout=2)  # the last lines, up to the pipe's end
            with trace.lock:
                steps = [f"{e} +{(ns - t_end) / 1e6:.0f}" for e, ns in trace.events if ns >= t_end]
            say(f"  exit {(ended - t_end) / 1e6:.0f} ms after {cause} (status {proc.returncode})"
                + (f": {', '.join(steps)}" if steps else ""))
        except subprocess.TimeoutExpired:
            print(f"  exit: not within 30 s of {cause}")
        with trace.lock:
            for line in trace.other:
                say(f"  engine: {line}")
        figures["load"].append(os.getloadavg()[0])
        return figures
    finally:
        if keys is not None:
            keys.close()
        if proc is not None and proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        if xvfb is not None:
            xvfb.terminate()
            xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


def size_arg(text):
    w, _, h = text.partition("x")
    if not (w.isdigit() and h.isdigit()) or int(w) < 1 or int(h) < 1:
        raise argparse.ArgumentTypeError("a size is WIDTHxHEIGHT")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("game", help="the built demo folder (build/demo/game)")
    ap.add_argument("--mode", type=int, default=0, help="Direct3DMode: 0, 1 or 2")
    ap.add_argument("--scene", choices=["click", "plain", "typing", "auto", "movie", "show"], default="click",
                    help="click: the demo's first page, waiting at R; plain: a time wait "
                         "over the background with music; typing: three-line pages typed one "
                         "after the other; auto: the same pages turned by the auto mode; "
                         "movie: the demo's opening movie played again and again; show: the "
                         "demo's effects scene, then its movie again and again "
                         "(the last five need --asm and --system)")
    ap.add_argument("--size", type=size_arg, help="the game's size, WIDTHxHEIGHT, in a variant of "
                    "the demo's system.dat (needs --sysdat and --system)")
    ap.add_argument("--fullscreen", action="store_true",
                    help="the scene first switches to full screen (SetDisplay 1)")
    ap.add_argument("--exit", choices=["term", "yes"], default="term",
                    help="how the game is ended: SIGTERM, or closing the window and Yes to "
                         "the exit question")
    ap.add_argument("--asm", help="zavo-asm, to assemble the scenes other than click")
    ap.add_argument("--sysdat", help="zavo-sysdat, to write system.dat for --size")
    ap.add_argument("--system", help="the demo's system.txt, for zavo-asm and zavo-sysdat")
    ap.add_argument("--settle", type=float, help="seconds from the first picture to measuring "
                    "(default: 12 for click, past the title and the movie; 18 for show, past "
                    "the effects; 3 for the others)")
    ap.add_argument("--measure", type=float, default=10.0, help="seconds measured")
    ap.add_argument("--sound", help="SDL audio driver; none: no sound output (default: the "
                    "system's, or disk into /dev/null when there is no sound card)")
    ap.add_argument("--exe", help="another engine executable to run on the demo")
    ap.add_argument("--before", help="an older engine executable, run in turns with the "
                    "demo's (or --exe) the same number of times")
    ap.add_argument("--runs", type=int, default=1, help="runs of each executable; with more "
                    "than one, or with --before, only the figures of each run are printed, "
                    "then a table of their medians")
    args = ap.parse_args()

    if args.runs <= 1 and not args.before:
        run_once(args, args.exe)
        return
    # Turns: now, before; before, now; ... so neither always runs first.
    names = ["now"] + (["before"] if args.before else [])
    exes = {"now": args.exe, "before": args.before}
    results = {n: [] for n in names}
    for i in range(max(args.runs, 1)):
        for n in (names if i % 2 == 0 else names[::-1]):
            results[n].append(run_once(args, exes[n], quiet=True))

    def median(n, key):
        values = [r[key] for r in results[n] if r.get(key) is not None]
        return statistics.median(values) if values else None

    loads = [l for n in names for r in results[n] for l in r["load"]]
    print(f"Medians of {args.runs} runs each (load average {min(loads):.1f} to {max(loads):.1f}):")
    rows = [("peak RSS", "peak_kb", "kB"), ("CPU before the first picture", "cpu_ms", "ms"),
            ("first picture after exec", "first_ms", "ms")]
    print(f"  {'':<30} " + " ".join(f"{n:>10}" for n in names) + ("  now/before" if args.before else ""))
    for label, key, unit in rows:
        values = [median(n, key) for n in names]
        cells = " ".join(f"{v:>7.0f} {unit:<2}" if v is not None else f"{'-':>10}" for v in values)
        ratio = ""
        if args.before and None not in values and values[1] > 0:
            ratio = f"  {values[0] / values[1]:10.2f}"
        print(f"  {label:<30} {cells}{ratio}")


if __name__ == "__main__":
    main()
