// Test fixtures for runs in a real window: an X server of the test's own,
// the tools that look at it, and the display server's close request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"

struct _XDisplay;  // Xlib's Display

namespace zavo::test {

// The executable's full path when it is on PATH, else "".
std::string FindOnPath(const char* name);

// Xvfb's full path when it and every one of tools are on PATH, else "".
std::string FindXvfbWith(std::initializer_list<const char*> tools);

// For a test that plays the engine in a real window: Xvfb's full path as
// FindXvfbWith gives it, or "" with whyNot saying why such a test does not
// run here (under the sanitizers the engine under X is too slow, and the
// display server's libraries keep memory to the end; or a tool is missing).
std::string XvfbForEngineWindow(std::initializer_list<const char*> tools, std::string& whyNot);

// A headless main window (the main window's procedure, GDI windowed style)
// for a w x h game, set as g_MainWindow; nullptr when it cannot be made.
platform::Window* OpenMainWindow(int w, int h);

// An X server of our own on a free display number; stopped with the object.
// With ZAVO_TEST_X_FONTS=built-ins it runs without core fonts ("-fp
// built-ins"), else with whatever fonts the system gives X servers.
class XServer {
 public:
  explicit XServer(const std::string& binary);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A window manager (openbox) of our own on an X display, for what a managed
// window does; ok() is false where none is installed or it did not come up.
// Stopped with the object.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string home_;
};

// The environment of an engine shown on this X display: SDL's X11 driver,
// not headless, its runtime and data folders under runtimeDir.
std::vector<std::string> EngineOnDisplay(const std::string& display, const std::string& runtimeDir);

// Runs a shell command and returns what it wrote to standard output.
std::string RunCommand(const std::string& command);

// The client area, in root coordinates, of the window titled title that is
// on screen (see FindXWindow). False when there is none.
bool FindWindow(const std::string& display, const std::string& title, platform::Rect& client);

// Asks the window titled title to close, as a window manager's close button
// does (WM_DELETE_WINDOW). False when no such window exists.
bool RequestWindowClose(const std::string& display, const std::string& title);

// The picture of a window as the X server shows it: 8-bit red, green and
// blue, rows top to bottom.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Reads the window titled title straight from the X server. False when
// there is no such window or it could not be read.
bool GrabWindow(const std::string& display, const std::string& title, WindowPicture& picture);

// A drawn box's row of buttons in a picture of the window: the lowest row
// where the buttons' faces (plain, lit under the pointer or by the
// keyboard's focus) show as two or more runs at least 40 pixels wide, and
// the middles of the runs, left to right (a question's Yes, then No). Empty
// (y -1) when the picture holds no such row.
struct ButtonRow {
  int y = -1;
  std::vector<int> middles;
};
ButtonRow BoxButtons(const WindowPicture& picture);

// The mean brightness (0 black .. 1 white) of the window titled title.
double WindowBrightness(const std::string& display, const std::string& title);

// True when the process (0: this one) has an OpenGL driver loaded.
bool OpenGlLoaded(pid_t pid);

// Presses and, 150 ms later, lets go of a key (an X key symbol) in the
// window titled title. False when no such window exists. Keys and buttons
// go through the X server's own devices (XTest), as a person's do; the
// window is given the keyboard first, as no window manager does it here.
bool PressKeyIn(const std::string& display, const std::string& title, unsigned long keysym);

// Presses and lets go of a key as PressKeyIn does, but leaves the keyboard
// where it is: the key goes to whichever window has it now, as a person's
// does on a display without a window manager.
bool PressKey(const std::string& display, unsigned long keysym);

// A key held down, as a person's finger rests on it, from the object's
// making until Release or its end, whatever windows come and go meanwhile.
// The window titled title is given the keyboard first, as PressKeyIn does;
// ok() is false when there was no such window (no key went down).
class HeldKey {
 public:
  HeldKey(const std::string& display, const std::string& title, unsigned long keysym);
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  bool ok() const { return down_; }
  void Release();

 private:
  _XDisplay* display_ = nullptr;
  unsigned long keysym_ = 0;
  bool down_ = false;
};

// Sets how the X server repeats a held key: the first repeat delayMs after
// the press, then one every intervalMs. False when the server refused.
bool SetKeyRepeat(const std::string& display, unsigned delayMs, unsigned intervalMs);

// The mean red, green and blue (0 .. 1 each) of a part of the window titled
// title, in client pixels. False when the window could not be read.
bool WindowRegionMean(const std::string& display, const std::string& title, const platform::Rect& area,
                      double rgb[3]);

// Moves the pointer to client pixel (x, y) of the window titled title, in
// a few steps as a hand does, then presses and, 150 ms later, lets go of a
// button there (1 left, 3 right). False when no such window exists.
bool ClickIn(const std::string& display, const std::string& title, int x, int y, unsigned button = 1);

// Moves the pointer to (x, y) of the window titled title and turns the
// wheel by notches, a pause between them (positive: away from the player).
bool TurnWheelIn(const std::string& display, const std::string& title, int x, int y, int notches);

// The whole X screen, 8-bit red, green and blue, taken through xwd and
// ImageMagick (via a file at path).
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool Load(const std::string& display, const std::string& path);
  uint32_t At(int x, int y) const;  // 0xRRGGBB; black outside the screen
};

// True when the screen shows the quarters picture of a gameWidth x
// gameHeight game (QuartersPicture) drawn into view, and black in the rest
// of client (both in screen coordinates): points well inside each quarter
// and inside each bar are looked at.
bool ShowsQuarters(const Screenshot& shot, const platform::Rect& client, const platform::Rect& view,
                   int gameWidth, int gameHeight);

// The X window titled title: the one on screen when the program has left
// another of that name (going, or not yet shown), else the first, depth
// first from the root; 0 when none. Every helper that takes a title finds
// its window this way, anew at each call.
unsigned long FindXWindow(_XDisplay* display, const std::string& title);

// Where the display server has the client area of an SDL window of this
// process (root coordinates). False when it cannot tell.
bool ClientOrigin(SDL_Window* window, int& x, int& y);

// Asks, from a connection of its own as a user's tool does, for an SDL
// window of this process to move to (x, y): a window manager puts the
// window's frame there.
bool MoveWindowAsUser(SDL_Window* window, int x, int y);

// True when the window titled title has size hints that pin its size
// (minimum equal to maximum): no window manager lets the user resize it.
bool SizeIsPinned(const std::string& display, const std::string& title);

// Asks for the window titled title to get a client area of width x height,
// as a user's resize does (without a window manager it simply takes it).
bool ResizeWindow(const std::string& display, const std::string& title, int width, int height);

// A press and, holdMs later, a release of the left button at (x, y) of an X
// window, sent to it as from a mouse (the pointer does not move).
void SendLeftClick(_XDisplay* display, unsigned long window, int x, int y, int holdMs);

// A connection to an X display for the test itself; closed with the object
// (get() is null when the display could not be opened).
class XConnection {
 public:
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  _XDisplay* get() const { return display_; }

 private:
  _XDisplay* display_ = nullptr;
};

// A top-level window made on an X display while a WindowsMadeWatch looked:
// the size it was made at, its name as last seen ("" while none was seen)
// and whether it has gone again.
struct MadeWindow {
  unsigned long id = 0;
  int width = 0, height = 0;
  std::string name;
  bool destroyed = false;
};

// Watches an X display, from its construction on, for the top-level
// windows made and destroyed there, however short their lives.
class WindowsMadeWatch {
 public:
  explicit WindowsMadeWatch(const std::string& display);
  ~WindowsMadeWatch();
  WindowsMadeWatch(const WindowsMadeWatch&) = delete;
  WindowsMadeWatch& operator=(const WindowsMadeWatch&) = delete;
  bool ok() const { return display_ != nullptr; }
  // The windows made so far, in order, with what the server has told since
  // the last call taken in.
  const std::vector<MadeWindow>& Update();
  // The list as text, for a failure message.
  std::string Describe() const;

 private:
  void Rename(MadeWindow& window);

  _XDisplay* display_ = nullptr;
  std::vector<MadeWindow> made_;
};

// Moves the pointer to (x, y) of an X window: a real motion.
void WarpPointer(_XDisplay* display, unsigned long window, int x, int y);

// The window named title on an open display, as FindXWindow finds it (0
// when there is none). Look it up again before each use: a kept id may name
// a window that is gone.
unsigned long FindWindowNamed(_XDisplay* display, const std::string& title);

// The size of an X window. False when it could not be read (it has gone).
bool WindowSize(_XDisplay* display, unsigned long window, int& width, int& height);

// The red, green and blue bytes of pixel (x, y) of an X window, read from
// the server as it shows it. False when it could not be read.
bool WindowPixel(_XDisplay* display, unsigned long window, int x, int y, uint8_t rgb[3]);

// One key as a person types it: the modifiers (X's ShiftMask, ControlMask)
// go down first, the key is held a moment, then all are let go.
struct KeyStroke {
  unsigned long keysym = 0;
  unsigned modifiers = 0;
};

// Types the strokes into the window titled title, in order, with a person's
// pauses between them. False when no such window exists.
bool TypeIn(const std::string& display, const std::string& title, const std::vector<KeyStroke>& strokes);

// Another program on the display that holds text on the clipboard (the
// CLIPBOARD selection, as UTF-8) and hands it to whoever asks, until it is
// destroyed or someone else takes the clipboard.
class ClipboardOwner {
 public:
  ClipboardOwner(const std::string& display, const std::string& textUtf8);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  bool ok() const { return window_ != 0; }

 private:
  void Serve();

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zavo::test
