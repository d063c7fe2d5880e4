// The UI thread: the game window, its message queue and its procedure.
//
// The thread that calls UiInit is the UI thread. It alone creates and
// destroys windows. Other threads reach the window by SendMessage (the call
// runs on the UI thread and the sender waits for its result) or PostMessage
// (queued only). Once BeginQuit has been called, SendMessage from another
// thread fails at once instead of waiting, so no worker can hang on a UI
// thread that is shutting down.
//
// Without a display (SDL's dummy video driver) everything works the same;
// the window simply is not visible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace zavo::platform {

struct Window;

// Engine-level window messages.
enum class Msg : uint32_t {
  Null = 0,
  Create,
  Destroy,
  Close,
  Quit,
  Command,      // wParam low word: command id; lParam: request block
  SysCommand,   // wParam: system command id
  KeyDown,      // wParam: virtual-key code 0..145; lParam bit 30: was down (repeat)
  KeyUp,
  SysKeyDown,   // keys pressed while Alt is held
  SysKeyUp,
  Char,         // wParam: character (UTF-16 unit)
  MouseMove,    // lParam: client x (low 16 bits, signed), y (high 16 bits, signed)
  LButtonDown,
  LButtonUp,
  RButtonDown,
  RButtonUp,
  MButtonDown,
  MButtonUp,
  LButtonDblClk,  // queued right after the second press of a double click
  RButtonDblClk,
  MouseWheel,   // wParam high word: signed delta (120 a notch); lParam: client position
  NcLButtonDown, // a press on the window frame (not the client area)
  Activate,     // wParam low word: 0 inactive, 1 active, 2 active by click
  Size,         // wParam: SizeRestored/Minimized/Maximized; lParam: client w | h << 16
  Move,
  Paint,        // wParam: PaintExposed when the display server lost the window's pixels, else 0
  ShowWindow,
  DisplayChange,
  SetFocus,
  KillFocus,
  User = 0x400,
};

enum : uintptr_t { SizeRestored = 0, SizeMinimized = 1, SizeMaximized = 2 };
enum : uintptr_t { PaintExposed = 1 };

// Packs and unpacks client coordinates as the mouse messages carry them.
inline intptr_t MakePointParam(int x, int y) {
  return intptr_t(uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
inline int PointX(intptr_t lp) { return int16_t(uint16_t(uintptr_t(lp) & 0xFFFF)); }
inline int PointY(intptr_t lp) { return int16_t(uint16_t((uintptr_t(lp) >> 16) & 0xFFFF)); }

using WindowProc = intptr_t (*)(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam);

struct Message {
  Window* window = nullptr;
  Msg msg = Msg::Null;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

// Coordinates are 32-bit and their sums and differences wrap, as the
// game's rectangles always have; spelled out, so no extreme value is
// undefined arithmetic.
inline int WrapAdd(int a, int b) { return int(uint32_t(a) + uint32_t(b)); }
inline int WrapSub(int a, int b) { return int(uint32_t(a) - uint32_t(b)); }

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return WrapSub(right, left); }
  int Height() const { return WrapSub(bottom, top); }
};

// Window style bits, values as the engine's settings carry them.
enum : uint32_t {
  StyleMaximizeBox = 0x00010000,
  StyleMinimizeBox = 0x00020000,
  StyleSizingFrame = 0x00040000,
  StyleSystemMenu = 0x00080000,
  StyleCaption = 0x00C00000,
  StyleClipChildren = 0x02000000,
  StylePopup = 0x80000000,
};

enum class ShowCmd { Hide, Show, Minimize, Maximize, Restore };

// Initialises the UI on the calling thread (which becomes the UI thread).
bool UiInit();
// Where no compose cache is set (XCOMPOSECACHE) or kept (~/.compose-cache),
// points XCOMPOSECACHE at the player's cache folder ($XDG_CACHE_HOME, else
// ~/.cache, then zavo/compose), so that Xlib parses the locale's Compose
// table once rather than at every start. UiInit calls it; it returns the
// folder it set, or an empty string.
std::string CacheComposeTable();
// Shuts the UI down (after the last window is gone).
void UiShutdown();
bool IsUiThread();
// True when no real display is in use (SDL's dummy video driver).
bool IsHeadless();

bool RegisterWindowClass(const char* className, WindowProc proc);
// Creates the window (hidden until ShowWindow). Title in code page 932.
// width and height are the client size (the display server adds its frame).
// Runs Msg::Create through the procedure. UI thread only. accelerated: the
// window is made fit for an OpenGL renderer, which SDL would otherwise make
// by destroying the window and making another; where OpenGL cannot be had
// it is made as a plain window.
Window* CreateWindow(const char* className, const char* titleCp932, uint32_t style, int x, int y,
                     int width, int height, bool accelerated = false);
// Sends Msg::Destroy to the procedure and destroys the window. UI thread only.
void DestroyWindow(Window* window);
bool IsWindow(Window* window);
// The SDL window behind a live window, else nullptr.
SDL_Window* GetSdlWindow(Window* window);
// The first live window (the game's), nullptr when there is none.
Window* MainWindow();

// The window operations below may be called from any thread: from another
// thread they run on the UI thread, the caller waiting as for SendMessage
// (and, as SendMessage does, doing nothing once BeginQuit has been called).
void ShowWindow(Window* window, ShowCmd cmd);
void SetWindowStyle(Window* window, uint32_t style);
uint32_t GetWindowStyle(Window* window);
void SetWindowTitle(Window* window, const char* titleCp932);
std::string GetWindowTitle(Window* window);  // code page 932
// Client size width x height; x == -1 and y == -1 centre the window.
void SetWindowPos(Window* window, int x, int y, int width, int height);
Rect GetClientRect(Window* window);
void BringToFront(Window* window);

// Display modes and window states (any thread; marshalled like the window
// operations above). Sizes are in pixels; a display that cannot be asked
// gives false and leaves the outputs alone.
// The current desktop mode of the display that shows the window.
bool GetDesktopMode(Window* window, int& width, int& height);
// The bounds of that display and its usable part (without panels and docks).
bool GetDisplayArea(Window* window, Rect& monitor, Rect& workArea);
// The frame the display server draws around the client area (0 without one).
void GetWindowFrame(Window* window, int& left, int& top, int& right, int& bottom);
// The outer rectangle of the window in screen coordinates (frame included).
Rect GetWindowRect(Window* window);
// Full screen at width x height: the display switches to the nearest mode it
// offers; where the display server cannot switch modes, the window covers
// the desktop at its own mode instead (the picture is then scaled). off
// returns to the window. False when the display server refuses.
bool SetWindowFullScreen(Window* window, bool on, int width, int height);
void SetWindowTopmost(Window* window, bool topmost);

// Runs the message through the window's procedure on the UI thread and
// returns its result. From another thread the caller waits; after BeginQuit
// it returns 0 at once with *delivered = false.
intptr_t SendMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam,
                     bool* delivered = nullptr);
// Queues the message for the UI thread. Any thread.
bool PostMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam);
// Queues Msg::Quit with exitCode.
void PostQuitMessage(int exitCode);

// From now on SendMessage from other threads fails at once.
void BeginQuit();
bool QuitBegun();
// For a loop of the UI thread's own that sleeps on SDL events (a drawn box):
// called before it looks at the queues, so that the next SendMessage,
// PostMessage or BeginQuit pushes a wake-up event again.
void RearmWakeUp();

// The message loop's primitives. PeekMessage pumps the display server's
// events into the queue and reports whether a message waits. GetMessage
// takes the next one (waiting for it); it returns false for Msg::Quit, with
// the exit code in message.wParam. DispatchMessage calls the procedure.
bool PeekMessage();
bool GetMessage(Message& message);
// Sleeps until a message is posted or sent, or the display server has an
// event; returns at once when one waits already. UI thread.
void WaitMessage();
void TranslateMessage(const Message& message);
intptr_t DispatchMessage(const Message& message);
// What a procedure does with a message it does not handle.
intptr_t DefWindowProc(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam);

// The virtual-key code (1..145) for an SDL key code, 0 when it has none.
int VirtualKeyFromSdl(int sdlKeycode);

// Key state as the engine's virtual-key codes see it (UI events).
bool IsKeyDown(int virtualKey);

// A mouse input of no movement, as the device would send it: the window the
// pointer is over gets Msg::MouseMove at the pointer's place, through the UI
// thread's events. Nothing when the pointer is over none of ours. Any thread.
void InjectStillMouseMove();

// Runs fn on the UI thread and returns whether it ran (its result in
// *result). From another thread the caller waits as for SendMessage, and
// after BeginQuit it fails at once.
bool RunOnUiThread(const std::function<intptr_t()>& fn, intptr_t* result = nullptr);
// Runs the SendMessage calls and RunOnUiThread tasks other threads are
// waiting on. UI thread only: for loops of its own that hold the UI thread
// (a dialog drawn in the window), which must keep answering them.
void RunSentMessages();

// Puts UTF-8 text on the clipboard, on the UI thread (any thread may call).
// False when there is no clipboard, the text is refused, or quitting has begun.
bool SetClipboardText(const std::string& textUtf8);

// A platform-private message: DispatchMessage brings the window forward
// (BringToFront) itself; the procedure never sees it.
inline constexpr Msg MsgBringForward = Msg(uint32_t(Msg::User) + 0x100);

// Windows that draw themselves (tool windows) take the display server's
// events addressed to them before they become messages: the observer runs on
// the UI thread for every event and returns true for those it took.
using RawEventObserver = bool (*)(const SDL_Event& event);
void SetRawEventObserver(RawEventObserver observer);

// Test hook: the number of SendMessage calls from other threads now waiting
// for the UI thread.
size_t WaitingSenderCount();

// Test hook: delivers a message as if it came from the display server
// (input and window events), through the queue.
void InjectMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam);

}  // namespace zavo::platform
