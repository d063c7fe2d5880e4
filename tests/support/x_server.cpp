/*
 * Runs windows on a private X display and lets a test watch and operate them from outside. XServer
 * starts Xvfb and WindowManager can add openbox to it; the other helpers mostly find a window by
 * its title, then read its place or pixels or send it input. Connections come from OpenDisplay in
 * many of them, which also makes X errors harmless for the whole process, so a window that
 * vanishes midway shows as a failed call. Helpers that take a Display use the caller's connection
 * and leave it open.
 */
#include "support/x_server.h"

#include "shell/display_modes.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zavo::test {

std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "";
  size_t start = 0;
  // After the last entry start becomes size + 1, which ends the loop: for "/a:/b" it is 0, then 3,
  // then 6.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    const std::string candidate = p.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// An empty result means the test cannot run here, and whyNot is written in just that case, so it
// can serve as the skip message. Under the sanitizers the answer is empty whatever is installed.
std::string XvfbForEngineWindow(std::initializer_list<const char*> tools, std::string& whyNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)tools;
  whyNot = "not under the sanitizers";
  return "";
#else
  const std::string xvfb = FindXvfbWith(tools);
  if (xvfb.empty()) whyNot = "Xvfb or a tool it is watched with (xwd, xwininfo, ImageMagick) is not installed";
  return xvfb;
#endif
}

// The class must be registered before a window is created under its name. The settings take the
// same size first, so the two agree by the time the window exists. The window is also left in
// g_MainWindow.
platform::Window* OpenMainWindow(int w, int h) {
  if (!platform::UiInit()) return nullptr;
  platform::RegisterWindowClass("Zavo", MainWndProc);
  Settings().GameWidth = w;
  Settings().GameHeight = h;
  g_MainWindow = platform::CreateWindow("Zavo", "Test", kStyleWindowedGdi, 0, 0, w, h);
  return g_MainWindow;
}

// One missing tool gives the same empty result as a missing Xvfb.
std::string FindXvfbWith(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (FindOnPath(tool).empty()) return "";
  }
  return FindOnPath("Xvfb");
}

namespace {

// The pid an X server wrote into its display's lock file, -1 when none.
pid_t LockOwner(const std::string& lock) {
  const std::string text = ReadFile(lock);
  // The lock holds the pid as decimal text padded with spaces, which atol skips.
  return text.empty() ? -1 : pid_t(std::atol(text.c_str()));
}

}  // namespace

// Tries display numbers 87 to 159 until a server started here answers. The loop relies on pid_
// starting negative, and pid_ stays so when no number worked.
XServer::XServer(const std::string& binary) {
    // Without core fonts SDL's own message boxes cannot show; desktops have
    // them. The window tests run both ways.
    const char* fonts = std::getenv("ZAVO_TEST_X_FONTS");
    const bool builtIns = fonts != nullptr && std::strcmp(fonts, "built-ins") == 0;
    for (int n = 87; n < 160 && pid_ < 0; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      // Only a first filter: another process can still take the number before our server does,
      // which is why the lock's owner is compared with our child below.
      if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0) continue;
      const std::string display = ":" + std::to_string(n);
      pid_t pid = fork();
      if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
          dup2(devnull, 1);
          dup2(devnull, 2);
        }
        // -br: a black root, so no pixels of an earlier window linger.
        // -noreset: the server would otherwise start over when the ready
        // probe below leaves, refusing the next client for a moment.
        if (builtIns) {
          execl(binary.c_str(), binary.c_str(), display.c_str(), "-br", "-noreset", "-screen", "0",
                "1024x768x24", "-nolisten", "tcp", "-fp", "built-ins", static_cast<char*>(nullptr));
        } else {
          execl(binary.c_str(), binary.c_str(), display.c_str(), "-br", "-noreset", "-screen", "0",
                "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
        }
        // Reached only when exec failed. _exit keeps the forked copy from running the test
        // program's exit handlers or flushing its buffered output a second time; the parent sees
        // the child end and goes on to the next number.
        _exit(127);
      }
      // 500 looks 10 ms apart give a server about five seconds to come up before its number is
      // given up.
      for (int i = 0; i < 500; ++i) {
        // The socket exists a moment before the server takes connections:
        // ready once a client gets in, and the server is ours (another
        // process may have raced us to the same display number).
        if (access(socket.c_str(), F_OK) == 0 && LockOwner(lock) == pid) {
          if (Display* probe = XOpenDisplay(display.c_str()); probe != nullptr) {
            XCloseDisplay(probe);
            pid_ = pid;
            display_ = display;
            break;
          }
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the race for n
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // A result of 0 means the child still runs after the time was up, so it is stopped and
      // reaped before the next number is tried. A child already reaped in the loop gives -1 here
      // and gets no signal, as its pid may by then belong to another process.
      if (pid_ < 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
XServer::~XServer() {
  // The test for a positive pid matters: kill with -1 would signal every process this user may
  // signal. The wait leaves no zombie and returns once the server has gone.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

// True while a window manager announces itself on the display's root.
bool WindowManagerAnnounced(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  // True asks for the atom only if it exists. None then means that no client on this server has
  // ever named it, so no window manager has announced itself.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool announced = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Success alone proves nothing, as a missing property also returns it, with type None. Type
    // and count show that one window id was really there.
    announced = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                   &type, &format, &count, &after, &data) == Success &&
                type == XA_WINDOW && count == 1;
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(display);
  return announced;
}

// True once the window manager maps a new window of ours: it announces
// itself before it handles map requests, and one made meanwhile stays
// unmapped for good (a window of SDL's then waits for ever).
bool WindowManagerMaps(const std::string& name) {
  Display* display = XOpenDisplay(name.c_str());
  if (display == nullptr) return false;
  const ::Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
  // Selected before the window is mapped, so that its MapNotify cannot be missed.
  XSelectInput(display, probe, StructureNotifyMask);
  XMapWindow(display, probe);
  XFlush(display);
  bool mapped = false;
  // Looks for about a second. Under a window manager the map request goes to it instead of taking
  // effect at once, so MapNotify arrives only when it has acted. A failed probe is destroyed, and
  // the caller's next round makes a new one.
  for (int i = 0; i < 100 && !mapped; ++i) {
    XEvent e;
    while (!mapped && XCheckTypedWindowEvent(display, probe, MapNotify, &e)) mapped = true;
    if (!mapped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(display, probe);
  XCloseDisplay(display);
  return mapped;
}

}  // namespace

WindowManager::WindowManager(const std::string& display) {
  const std::string binary = FindOnPath("openbox");
  if (binary.empty()) return;
  char home[] = "/tmp/zavo-wm-XXXXXX";
  if (mkdtemp(home) == nullptr) return;
  // Stored before the fork, so the destructor removes the folder even when the window manager does
  // not start.
  home_ = home;
  const pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // Its settings and caches stay in a folder of its own.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
    setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  for (int i = 0; i < 1000; ++i) {
    // The order matters: a window probed before the announcement could be mapped by the server
    // itself, with no window manager involved, and prove nothing.
    if (WindowManagerAnnounced(display) && WindowManagerMaps(display)) return;
    // This reaps a child that ended early. The waitpid after the loop then returns -1 instead of
    // 0, and nothing is killed.
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // Tells the destructor that there is no process left to signal.
  pid_ = -1;
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // With an error code, a folder that cannot be removed does not throw out of the destructor.
  // Removal follows the wait above, when the window manager can no longer write there.
  std::error_code ec;
  if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

// Environment entries as NAME=value, for a program that is to show real windows on this display.
// The data folder lies below the runtime folder, so the caller has just one folder to provide and
// remove.
std::vector<std::string> EngineOnDisplay(const std::string& display, const std::string& runtimeDir) {
  return {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "ZAVO_HEADLESS=0", "XDG_RUNTIME_DIR=" + runtimeDir,
          "XDG_DATA_HOME=" + runtimeDir + "/data"};
}

// The shell runs the command, so pipes and redirections work. Waits until the output ends and
// returns what came on standard output; the exit status is dropped, and a command that could not
// be started gives an empty string.
std::string RunCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

namespace {

// A window may go between finding it and sending to it; that is no error
// of the test's.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// The handler holds for the whole process, not just this connection. It replaces Xlib's default,
// which ends the program on any X error. The result is null when the display cannot be opened;
// otherwise the caller closes it.
Display* OpenDisplay(const std::string& name) {
  XSetErrorHandler(IgnoreXErrors);
  return XOpenDisplay(name.c_str());
}

// Every window below parent whose name is title, depth first.
void CollectNamed(Display* display, ::Window parent, const std::string& title, std::vector<::Window>& found) {
  char* name = nullptr;
  if (XFetchName(display, parent, &name) != 0 && name != nullptr) {
    // Kept as a flag so that the name can be freed before going on to the children.
    const bool same = title == name;
    XFree(name);
    if (same) found.push_back(parent);
  }
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  // A window that vanished since its parent was listed fails here and counts as having no
  // children.
  if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return;
  // The whole tree is searched because a window manager usually puts a program's window inside a
  // frame of its own, so it is no longer a direct child of the root.
  for (unsigned i = 0; i < count; ++i) CollectNamed(display, children[i], title, found);
  if (children != nullptr) XFree(children);
}

// The window named title that is on screen now, else the first of that
// name, depth first; 0 when none. A window that is going (the program made
// a new one) or not yet shown is passed over for the one the player sees.
::Window FindNamed(Display* display, ::Window parent, const std::string& title) {
  std::vector<::Window> found;
  CollectNamed(display, parent, title, found);
  for (const ::Window w : found) {
    // IsViewable asks that all ancestors are mapped too, so a mapped window inside a hidden frame
    // does not count as on screen.
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, w, &a) != 0 && a.map_state == IsViewable) return w;
  }
  return found.empty() ? 0 : found.front();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Gives the window the keyboard: without a window manager nothing else
// does, and the server's keys go to the window that has it. Once the server
// has done it, the keys sent after it go there, and the window hears of the
// focus before them.
void Focus(Display* display, ::Window window) {
  // A window that is not viewable cannot take the focus: the server answers with an error, which
  // IgnoreXErrors drops, and the focus stays where it was.
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
}

void Key(Display* display, unsigned long keysym, bool press) {
  // XTest takes keys, not characters: the keysym is turned into the key that carries it, and no
  // Shift is added. On a US layout XK_A and XK_a press the same key, so a capital needs Shift held
  // as well. The last argument is a delay, and CurrentTime is 0, so there is none.
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, KeySym(keysym)), press ? True : False, CurrentTime);
  XFlush(display);
}

void Button(Display* display, unsigned button, bool press) {
  XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
  XFlush(display);
}

// Moves the pointer to (x, y) of the window in a few steps from where it
// is, then rests a moment, as a hand does.
void Glide(Display* display, ::Window window, int x, int y) {
  const ::Window root = DefaultRootWindow(display);
  int toX = x, toY = y;
  ::Window child = 0;
  // Fake motion takes positions on the screen, so the window's own coordinates are turned into
  // root ones first.
  XTranslateCoordinates(display, window, root, x, y, &toX, &toY, &child);
  ::Window r = 0, c = 0;
  // Starting from the target means that a pointer query that fills in nothing makes every step go
  // straight there.
  int fromX = toX, fromY = toY, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display, root, &r, &c, &fromX, &fromY, &wx, &wy, &mask);
  constexpr int kSteps = 6;
  for (int i = 1; i <= kSteps; ++i) {
    // Multiplying before dividing keeps the steps even and ends exactly on the target: from 100 to
    // 130 they are 105, 110, 115, 120, 125 and 130. Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(display, -1, fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps,
                         CurrentTime);
    XFlush(display);
    Pause(15);
  }
  Pause(100);
}

}  // namespace

bool Screenshot::Load(const std::string& display, const std::string& path) {
  // The path stands in single quotes, so it must hold none itself. Its extension chooses the
  // format convert writes, and only a binary PPM passes the check for P6 below.
  RunCommand("xwd -display " + display + " -root -silent | convert xwd:- '" + path + "' 2>/dev/null; echo done");
  const std::string data = ReadFile(path);
  // P6 header: magic, width, height, maximum, each after white space or
  // comment lines; one white-space byte before the pixels.
  size_t at = 0;
  // Reads the next header word and leaves at on the white space after it, so each call goes on
  // where the last one stopped.
  auto token = [&]() -> std::string {
    for (;;) {
      while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
      if (at < data.size() && data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const size_t begin = at;
    while (at < data.size() && !std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    return data.substr(begin, at - begin);
  };
  if (token() != "P6") return false;
  width = std::atoi(token().c_str());
  height = std::atoi(token().c_str());
  // A maximum of 255 means one byte for each channel, which the size check and At both count on.
  if (token() != "255" || width <= 0 || height <= 0) return false;
  const size_t start = at + 1;
  // At indexes rgb by width and height alone, so a file cut short must be refused here.
  if (data.size() < start + size_t(width) * size_t(height) * 3) return false;
  rgb.assign(data.begin() + long(start), data.end());
  return true;
}

// The colour comes as 0xRRGGBB. A point outside the picture gives 0, the same as black, so a bar
// that lies off the screenshot still passes in ShowsQuarters.
uint32_t Screenshot::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

bool ShowsQuarters(const Screenshot& shot, const platform::Rect& client, const platform::Rect& view,
                   int gameWidth, int gameHeight) {
  if (view.Width() <= 0 || view.Height() <= 0) return false;
  // Points at 1/8, 3/8, 5/8 and 7/8 of each side: inside the quarters, away
  // from their edges, whatever the scale.
  for (int i = 1; i < 8; i += 2) {
    for (int j = 1; j < 8; j += 2) {
      // View and game are sampled at the same fraction of their sizes. A 640 wide game shown 1280
      // wide is read 160 pixels into the view for i = 1 and compared with the colour at game x 80.
      // The match must be exact.
      const int x = view.left + view.Width() * i / 8, y = view.top + view.Height() * j / 8;
      if (shot.At(x, y) != QuarterColour(gameWidth * i / 8, gameHeight * j / 8, gameWidth, gameHeight)) {
        return false;
      }
    }
  }
  // The middle of each bar beside or above and below the picture.
  const int midX = (view.left + view.right) / 2, midY = (view.top + view.bottom) / 2;
  // Each point lies halfway between the client's edge and the picture's: with the client starting
  // at 0 and the view at 100, the left bar is read at x 50.
  const int bars[4][2] = {{(client.left + view.left) / 2, midY}, {(view.right + client.right) / 2, midY},
                          {midX, (client.top + view.top) / 2}, {midX, (view.bottom + client.bottom) / 2}};
  // A side without a bar is left out, since its point would fall on the picture's own edge.
  const bool present[4] = {view.left > client.left, view.right < client.right, view.top > client.top,
                           view.bottom < client.bottom};
  for (int k = 0; k < 4; ++k) {
    if (present[k] && shot.At(bars[k][0], bars[k][1]) != 0u) return false;
  }
  return true;
}

// Leaves the error handler as it is, unlike FindWindowNamed. The connection should therefore come
// from a helper that went through OpenDisplay, or a window closing during the search can end the
// process.
unsigned long FindXWindow(Display* display, const std::string& title) {
  return FindNamed(display, DefaultRootWindow(display), title);
}

bool FindWindow(const std::string& displayName, const std::string& title, platform::Rect& client) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  bool ok = false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  XWindowAttributes a{};
  int x = 0, y = 0;
  ::Window child = 0;
  // The window's own x and y are relative to its parent, which may be a window manager's frame.
  // Translating its corner (0, 0) to the root gives the place on screen. client is written only
  // when all of this succeeded.
  if (window != 0 && XGetWindowAttributes(display, window, &a) != 0 &&
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) != 0) {
    client = platform::Rect{x, y, x + a.width, y + a.height};
    ok = true;
  }
  XCloseDisplay(display);
  return ok;
}

bool ClientOrigin(SDL_Window* window, int& x, int& y) {
  SDL_SysWMinfo info;
  // SDL checks this version to know which layout of the struct the caller was built with, and
  // refuses the query without it.
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // This connection is SDL's own, so it is not closed here.
  Display* display = info.info.x11.display;
  ::Window child = 0;
  return XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), 0, 0, &x, &y,
                               &child) != 0;
}

bool MoveWindowAsUser(SDL_Window* window, int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // A second connection to the same server, so the move arrives as another client's request and
  // SDL learns of it through events, as with a move by the user.
  Display* display = OpenDisplay(DisplayString(info.info.x11.display));
  if (display == nullptr) return false;
  XMoveWindow(display, info.info.x11.window, x, y);
  // Closing also sends the move still waiting in Xlib's buffer. True means that the request went
  // out, not that a window manager granted it.
  XCloseDisplay(display);
  return true;
}

bool SizeIsPinned(const std::string& displayName, const std::string& title) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  bool pinned = false;
  if (const ::Window window = FindNamed(display, DefaultRootWindow(display), title); window != 0) {
    XSizeHints hints{};
    long supplied = 0;
    // Both limits must be set and equal, such as 640x480 for each. A window that gives only one of
    // them, or no hints, counts as free to resize.
    if (XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) &&
        (hints.flags & PMaxSize)) {
      pinned = hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    }
  }
  XCloseDisplay(display);
  return pinned;
}

bool ResizeWindow(const std::string& displayName, const std::string& title, int width, int height) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  if (window != 0) {
    // Only a request: a window manager may change or refuse it, so the caller has to look at the
    // size afterwards. The result just says whether the window was found.
    XResizeWindow(display, window, unsigned(width), unsigned(height));
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

bool RequestWindowClose(const std::string& displayName, const std::string& title) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  if (window != 0) {
    // Asks the program to close its window itself, as a title bar's close button does, rather than
    // destroying the window from outside. The program may take its time or decline, so true means
    // only that a window was found.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

bool GrabWindow(const std::string& displayName, const std::string& title, WindowPicture& picture) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  bool ok = false;
  XWindowAttributes attributes;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  // An unmapped window has no contents to read, and XGetImage would fail on it. picture is left as
  // it was unless the image was really fetched.
  if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
      attributes.map_state == IsViewable) {
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
      auto shiftOf = [](unsigned long mask) {
        int shift = 0;
        // Counts the zero bits below the mask: 0xFF0000 gives 16. The test for 0 keeps an empty
        // mask from looping for ever.
        while (mask != 0 && (mask & 1) == 0) {
          mask >>= 1;
          ++shift;
        }
        return shift;
      };
      const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
      int shifts[3];
      for (int c = 0; c < 3; ++c) shifts[c] = shiftOf(masks[c]);
      picture.width = attributes.width;
      picture.height = attributes.height;
      picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
      uint8_t* out = picture.rgb.data();
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          for (int c = 0; c < 3; ++c) {
            // The channel's largest value, used to stretch it to 0..255 whatever the depth: in a
            // 5-bit channel top is 31, so 31 becomes 255 and 15 becomes 123. An empty mask gives 0
            // instead of a division by zero.
            const unsigned long top = masks[c] >> shifts[c];
            *out++ = uint8_t(top == 0 ? 0 : ((pixel & masks[c]) >> shifts[c]) * 255 / top);
          }
        }
      }
      XDestroyImage(image);
      ok = true;
    }
  }
  XCloseDisplay(display);
  return ok;
}

// Finds a message box's buttons by colour alone. Rows are scanned from the bottom up, and the
// first with at least two unbroken runs of 40 or more face-coloured pixels is returned with the
// middle of each run. With a single button, or none, the result has no middles.
ButtonRow BoxButtons(const WindowPicture& picture) {
  auto face = [](const uint8_t* p) {
    auto near = [&](int r, int g, int b) {
      return std::abs(p[0] - r) < 10 && std::abs(p[1] - g) < 10 && std::abs(p[2] - b) < 10;
    };
    return near(39, 74, 115) || near(66, 150, 250) || near(15, 135, 250);
  };
  for (int y = picture.height - 1; y >= 0; --y) {
    ButtonRow row{y, {}};
    int run = 0;
    // Runs one past the last column, so that a run touching the right edge is closed and counted
    // too.
    for (int x = 0; x <= picture.width; ++x) {
      if (x < picture.width && face(picture.At(x, y))) {
        ++run;
        continue;
      }
      // x is the first column after the run: 60 pixels ending before x 200 have their middle at
      // 170. Shorter runs, such as a face broken up by its caption's letters, are dropped.
      if (run >= 40) row.middles.push_back(x - run / 2);
      run = 0;
    }
    if (row.middles.size() >= 2) return row;
  }
  return {};
}

// The mean of all channel bytes, from 0 for black to 1 for white. A window that cannot be grabbed
// also gives 0, so a caller waiting for darkness must know by other means that the window is
// there.
double WindowBrightness(const std::string& display, const std::string& title) {
  WindowPicture picture;
  if (!GrabWindow(display, title, picture) || picture.rgb.empty()) return 0.0;
  uint64_t sum = 0;
  for (uint8_t v : picture.rgb) sum += v;
  return double(sum) / (255.0 * double(picture.rgb.size()));
}

// Searches the process's memory map for the names of OpenGL libraries and drivers; pid 0 means
// this process. A hit says that one is loaded, not that anything is drawn with it.
bool OpenGlLoaded(pid_t pid) {
  const std::string maps =
      ReadFile(pid == 0 ? std::string("/proc/self/maps") : "/proc/" + std::to_string(pid) + "/maps");
  for (const char* lib : {"libGL.so", "libGLX", "libEGL", "_dri.so", "libgallium"}) {
    if (maps.find(lib) != std::string::npos) return true;
  }
  return false;
}

bool PressKeyIn(const std::string& displayName, const std::string& title, unsigned long keysym) {
  return TypeIn(displayName, title, {{keysym}});
}

// Presses the key and keeps it down until Release or the end of the object. down_ is set only once
// the press was sent, so without a display or window there is nothing to release later.
HeldKey::HeldKey(const std::string& displayName, const std::string& title, unsigned long keysym)
    : keysym_(keysym) {
  display_ = OpenDisplay(displayName);
  if (display_ == nullptr) return;
  const ::Window window = FindNamed(display_, DefaultRootWindow(display_), title);
  if (window == 0) return;
  Focus(display_, window);
  Key(display_, keysym_, true);
  down_ = true;
}

HeldKey::~HeldKey() {
  // The key must be let go before the connection that sends its release is closed.
  Release();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void HeldKey::Release() {
  if (!down_) return;
  Key(display_, keysym_, false);
  // Returns once the server has handled the release, so whatever the test does next comes after
  // it.
  XSync(display_, False);
  down_ = false;
}

bool SetKeyRepeat(const std::string& displayName, unsigned delayMs, unsigned intervalMs) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  // Setting a rate does not itself switch repeating on, so that is done first.
  XAutoRepeatOn(display);
  const bool set = XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delayMs, intervalMs) != 0;
  unsigned gotDelay = 0, gotInterval = 0;
  const bool read = XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &gotDelay, &gotInterval) != 0;
  XCloseDisplay(display);
  // The server's own values are read back, and true means that it holds exactly the ones asked
  // for.
  return set && read && gotDelay == delayMs && gotInterval == intervalMs;
}

bool WindowRegionMean(const std::string& display, const std::string& title, const platform::Rect& area,
                      double rgb[3]) {
  WindowPicture picture;
  if (!GrabWindow(display, title, picture)) return false;
  // The area is cut to the window first. One from x -10 to 10 and y 0 to 20 keeps 10 x 20 pixels.
  const int left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int right = std::min(area.right, picture.width), bottom = std::min(area.bottom, picture.height);
  // Nothing of the area is inside the window; going on would divide by zero.
  if (left >= right || top >= bottom) return false;
  uint64_t sum[3] = {};
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const uint8_t* p = picture.At(x, y);
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
  }
  // Dividing by 255 as well brings each mean into 0..1: for 200 pixels n is 51000.
  const double n = 255.0 * double(right - left) * double(bottom - top);
  for (int c = 0; c < 3; ++c) rgb[c] = double(sum[c]) / n;
  return true;
}

// Sets no focus, unlike PressKeyIn: the key goes to whichever window has the keyboard. True means
// only that the display could be opened.
bool PressKey(const std::string& displayName, unsigned long keysym) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  Key(display, keysym, true);
  // A press and release sent together could both fall between two looks of a program that polls
  // the keyboard.
  Pause(100);
  Key(display, keysym, false);
  Pause(90);
  XCloseDisplay(display);
  return true;
}

// x and y count from the window's own corner. The click is made with the real pointer, so it lands
// on whatever window lies on top at that point, and the pointer stays there afterwards.
bool ClickIn(const std::string& displayName, const std::string& title, int x, int y, unsigned button) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  if (window != 0) {
    Glide(display, window, x, y);
    Button(display, button, true);
    Pause(150);
    Button(display, button, false);
  }
  XCloseDisplay(display);
  return window != 0;
}

bool TurnWheelIn(const std::string& displayName, const std::string& title, int x, int y, int notches) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  if (window != 0) {
    Glide(display, window, x, y);
    // X reports a wheel notch as a press and release of button 4 (away
    // from the player) or 5.
    const unsigned button = notches > 0 ? 4 : 5;
    // Zero notches just move the pointer. The longer pause after each release keeps the notches
    // apart as separate turns.
    for (int i = 0; i < std::abs(notches); ++i) {
      Button(display, button, true);
      Pause(10);
      Button(display, button, false);
      Pause(120);
    }
  }
  XCloseDisplay(display);
  return window != 0;
}

// The connection may be null when the display cannot be opened; the destructor allows for that.
XConnection::XConnection(const std::string& display) : display_(OpenDisplay(display)) {}

XConnection::~XConnection() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Asks for news of the root's children, so creations are queued from here on and read by Update.
// The sync puts the request into force before the constructor returns: a window made right
// afterwards is not missed, while one that already existed gets no record.
WindowsMadeWatch::WindowsMadeWatch(const std::string& display) : display_(OpenDisplay(display)) {
  if (display_ == nullptr) return;
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

WindowsMadeWatch::~WindowsMadeWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// A window without a name yet keeps what the record holds; a later change of WM_NAME calls this
// again.
void WindowsMadeWatch::Rename(MadeWindow& window) {
  char* name = nullptr;
  if (XFetchName(display_, window.id, &name) != 0 && name != nullptr) {
    window.name = name;
    XFree(name);
  }
}

const std::vector<MadeWindow>& WindowsMadeWatch::Update() {
  if (display_ == nullptr) return made_;
  // The round trip brings in the events for all that the server did before this call, so the loop
  // below can stop when the queue is empty.
  XSync(display_, False);
  const Atom wmName = XInternAtom(display_, "WM_NAME", False);
  auto find = [&](::Window id) -> MadeWindow* {
    // The newest record: the server may hand an id out again.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->id == id) return &*it;
    }
    return nullptr;
  };
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // Windows nested in others are left out, and so is the record for them: only direct children
    // of the root are kept.
    if (event.type == CreateNotify && event.xcreatewindow.parent == DefaultRootWindow(display_)) {
      MadeWindow made;
      made.id = event.xcreatewindow.window;
      made.width = event.xcreatewindow.width;
      made.height = event.xcreatewindow.height;
      // Its name may come later, or may have come already: both are seen.
      XSelectInput(display_, made.id, PropertyChangeMask);
      Rename(made);
      made_.push_back(made);
    } else if (event.type == PropertyNotify && event.xproperty.atom == wmName) {
      // A destroyed record keeps its last name. Its id no longer belongs to that window, so asking
      // the server again could fail or meet another window.
      if (MadeWindow* w = find(event.xproperty.window); w != nullptr && !w->destroyed) Rename(*w);
    } else if (event.type == DestroyNotify) {
      // The record stays in the list, marked, so that a window which was up only briefly between
      // two calls still shows.
      if (MadeWindow* w = find(event.xdestroywindow.window); w != nullptr) w->destroyed = true;
    }
  }
  // This is the list itself, not a copy: the next Update changes what the caller sees, and adding
  // records can move them.
  return made_;
}

std::string WindowsMadeWatch::Describe() const {
  std::string text;
  for (const MadeWindow& w : made_) {
    char line[160];
    // snprintf keeps within the 160 bytes, so a very long name is cut together with the rest of
    // its line.
    std::snprintf(line, sizeof line, "0x%lx %dx%d \"%s\"%s\n", w.id, w.width, w.height, w.name.c_str(),
                  w.destroyed ? " destroyed" : "");
    text += line;
  }
  return text;
}

void WarpPointer(Display* display, ::Window window, int x, int y) {
  // With None as the source the pointer moves wherever it was, and x and y count from the window's
  // corner.
  XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
  XFlush(display);
}

unsigned long FindWindowNamed(Display* display, const std::string& title) {
  // The caller's connection need not come from OpenDisplay, so the handler is set here as well.
  XSetErrorHandler(IgnoreXErrors);
  return FindNamed(display, DefaultRootWindow(display), title);
}

bool WindowSize(Display* display, ::Window window, int& width, int& height) {
  XSetErrorHandler(IgnoreXErrors);
  XWindowAttributes attributes{};
  // width and height stay untouched when the window has gone.
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool WindowPixel(Display* display, ::Window window, int x, int y, uint8_t rgb[3]) {
  XSetErrorHandler(IgnoreXErrors);
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  // Shifts the mask down along with its count, then uses it as the channel's largest value too.
  // Mask 0xF800 becomes 31 after 11 shifts, so a full channel gives 31 * 255 / 31 = 255. An empty
  // mask gives 0, with 1 as the divisor.
  auto channel = [&](unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    return uint8_t(((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
  };
  rgb[0] = channel(image->red_mask);
  rgb[1] = channel(image->green_mask);
  rgb[2] = channel(image->blue_mask);
  XDestroyImage(image);
  return true;
}

// Sends the events straight to the window: the pointer does not move, no focus changes and the
// server's button state stays as it was. A program that asks the server for the pointer will
// therefore not see this click; ClickIn makes one that it does.
void SendLeftClick(Display* display, ::Window window, int x, int y, int holdMs) {
  XEvent event{};
  event.xbutton.window = window;
  event.xbutton.root = DefaultRootWindow(display);
  event.xbutton.time = CurrentTime;
  event.xbutton.x = x;
  event.xbutton.y = y;
  event.xbutton.same_screen = True;
  event.xbutton.button = Button1;
  event.xbutton.type = ButtonPress;
  // True lets the event go up to an ancestor when the window itself did not select button presses.
  XSendEvent(display, window, True, ButtonPressMask, &event);
  XFlush(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  event.xbutton.type = ButtonRelease;
  // X reports the buttons as they were just before the event, so the release carries button 1
  // while the press carried none.
  event.xbutton.state = Button1Mask;
  XSendEvent(display, window, True, ButtonReleaseMask, &event);
  XFlush(display);
}

bool TypeIn(const std::string& displayName, const std::string& title, const std::vector<KeyStroke>& strokes) {
  Display* display = OpenDisplay(displayName);
  if (display == nullptr) return false;
  const ::Window window = FindNamed(display, DefaultRootWindow(display), title);
  if (window != 0) {
    // Done once for all strokes; if the focus moves while they are typed, the rest go to the other
    // window.
    Focus(display, window);
    const struct {
      unsigned mask;
      unsigned long keysym;
    } modifiers[] = {{ShiftMask, XK_Shift_L}, {ControlMask, XK_Control_L}};
    for (const KeyStroke& k : strokes) {
      // Modifiers go down before the key and come up after it, so the key is seen with them held.
      // With both set the order is Shift, Control, key down and up, Shift, Control.
      for (const auto& m : modifiers) {
        if ((k.modifiers & m.mask) == 0) continue;
        Key(display, m.keysym, true);
        Pause(40);
      }
      Key(display, k.keysym, true);
      Pause(100);
      Key(display, k.keysym, false);
      for (const auto& m : modifiers) {
        if ((k.modifiers & m.mask) == 0) continue;
        Pause(30);
        Key(display, m.keysym, false);
      }
      Pause(90);
    }
  }
  XCloseDisplay(display);
  return window != 0;
}

ClipboardOwner::ClipboardOwner(const std::string& displayName, const std::string& textUtf8) : text_(textUtf8) {
  display_ = OpenDisplay(displayName);
  if (display_ == nullptr) return;
  const ::Window root = DefaultRootWindow(display_);
  window_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
  XSync(display_, False);
  // Taking the selection brings no answer of its own, so the owner is asked for to learn whether
  // it worked. If not, window_ goes back to 0 and no thread starts; the connection stays for the
  // destructor to close.
  if (XGetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False)) != window_) {
    XDestroyWindow(display_, window_);
    window_ = 0;
    return;
  }
  // From here on the connection is used by this thread alone until the destructor has joined it.
  thread_ = std::thread([this] { Serve(); });
}

ClipboardOwner::~ClipboardOwner() {
  stop_.store(true);
  // The thread must have ended before its window and connection are taken away below.
  if (thread_.joinable()) thread_.join();
  if (display_ == nullptr) return;
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void ClipboardOwner::Serve() {
  const Atom targets = XInternAtom(display_, "TARGETS", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  while (!stop_.load()) {
    // Looks before reading because XNextEvent would block with nothing queued, and the
    // destructor's join would then wait for ever. This way a stop is noticed within about 5 ms.
    if (XPending(display_) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    // Another client has taken the clipboard, so there is nothing left to serve. The thread just
    // ends, and the destructor still joins it.
    if (event.type == SelectionClear) return;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Old clients may name no property; by convention the target's name is then used for it.
    reply.xselection.property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
      const Atom offered[] = {targets, utf8, XA_STRING};
      // For format 32 Xlib expects an array of longs, whatever their size, and Atom is one.
      XChangeProperty(display_, request.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
      XChangeProperty(display_, request.requestor, reply.xselection.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()), int(text_.size()));
    } else {
      // None tells the requestor that the text is not to be had in that form. Without any reply it
      // would wait until its own time limit.
      reply.xselection.property = None;
    }
    // Sent after the property is written, since the requestor reads it as soon as this event
    // arrives.
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }
}

}  // namespace zavo::test
