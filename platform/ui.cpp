#include "platform/ui.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/display_loss.h"
#include "platform/held_keys.h"
#include "platform/imgui_text_box.h"
#include "platform/spawn.h"
#include "platform/thread.h"
#include "platform/window_manager.h"

namespace zavo::platform {

struct Window {
  SDL_Window* sdl = nullptr;
  uint32_t sdlId = 0;
  WindowProc proc = nullptr;
  uint32_t style = 0;
  std::string title;  // code page 932
  bool alive = true;       // guarded by the state mutex
  bool destroying = false;  // UI thread only
  bool showPending = false;  // UI thread only: shown once the UI thread looks at events
  bool everShown = false;    // UI thread only
  // Full screen without a window manager: the window covers the display
  // itself and gets this placement (client x, y, width, height) back.
  bool covering = false;  // UI thread only
  Rect uncovered;         // UI thread only
};

namespace {

constexpr int kKeyCount = 146;
// Longest the message loop sleeps before it pumps the display server again.
constexpr auto kPumpInterval = std::chrono::milliseconds(4);

// One SendMessage from another thread (or a window operation marshalled to
// the UI thread), waiting for the UI thread to run it.
struct SentCall {
  Message message;
  std::function<intptr_t()> task;  // set for marshalled window operations
  bool done = false;
  bool delivered = false;
  intptr_t result = 0;
  std::condition_variable cv;
};

struct UiState {
  std::mutex mu;
  std::condition_variable queueCv;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::deque<Message> posted;
  std::map<std::string, WindowProc> classes;
  // Every window created since UiInit; destroyed ones stay (alive false)
  // until UiShutdown so a stale pointer held by another thread is never
  // dereferenced, only compared.
  std::vector<std::unique_ptr<Window>> windows;
  size_t waitingSenders = 0;
  std::atomic<bool> initialised{false};
  std::atomic<bool> quit{false};
  std::atomic<std::thread::id> uiThread{};
  std::array<std::atomic<bool>, kKeyCount> keys{};
  // A wake-up event is in SDL's queue for WaitMessage; one is enough.
  std::atomic<bool> wakePending{false};
};

UiState& State() {
  static UiState state;
  return state;
}

// Wakes the UI thread from WaitMessage: an event of a type the translation
// ignores, so pumping simply drops it. Callers have queued their item first.
void WakeUiThread(UiState& s) {
  if (!s.initialised.load() || DisplayLost() || s.wakePending.exchange(true)) return;
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  if (SDL_PushEvent(&ev) != 1) s.wakePending.store(false);
}

bool LiveLocked(UiState& s, Window* window) {
  if (window == nullptr) return false;
  for (const auto& w : s.windows) {
    if (w.get() == window) return w->alive;
  }
  return false;
}

Window* WindowFromSdlIdLocked(UiState& s, uint32_t id) {
  for (const auto& w : s.windows) {
    if (w->alive && w->sdlId == id) return w.get();
  }
  return nullptr;
}

// The first live window: the target of requests that name no window.
Window* MainWindowLocked(UiState& s) {
  for (const auto& w : s.windows) {
    if (w->alive) return w.get();
  }
  return nullptr;
}

WindowProc ProcOf(Window* window) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return LiveLocked(s, window) ? window->proc : nullptr;
}

void Complete(SentCall& call, intptr_t result, bool delivered) {
  call.result = result;
  call.delivered = delivered;
  call.done = true;
  call.cv.notify_all();
}

// Releases every sent item not yet started, with failure.
void FailPendingSentLocked(UiState& s) {
  for (auto& call : s.sent) Complete(*call, 0, false);
  s.sent.clear();
}

// Runs the queued sent items on the UI thread. Senders wait on their own
// completion; an item whose window is gone completes with 0.
// A window's first showing waits until the UI thread next looks at its
// events. Under X, SDL waits for the display server to confirm each move of a
// shown window (some 15 ms), and a window is placed right after it is first
// shown; placed while still hidden, it moves at once. UI thread.
void ShowPendingWindows() {
  UiState& s = State();
  std::vector<SDL_Window*> pending;
  {
    std::lock_guard lk(s.mu);
    for (const auto& w : s.windows) {
      if (!w->alive || !w->showPending) continue;
      w->showPending = false;
      pending.push_back(w->sdl);
    }
  }
  for (SDL_Window* sdl : pending) SDL_ShowWindow(sdl);
}

void RunSentItems() {
  if (!IsUiThread()) return;
  ShowPendingWindows();
  UiState& s = State();
  std::unique_lock lk(s.mu);
  while (!s.sent.empty()) {
    std::shared_ptr<SentCall> call = s.sent.front();
    s.sent.pop_front();
    const Message m = call->message;
    WindowProc proc = nullptr;
    if (!call->task) {
      if (!LiveLocked(s, m.window)) {
        Complete(*call, 0, false);
        continue;
      }
      proc = m.window->proc;
    }
    lk.unlock();
    intptr_t result = 0;
    try {
      result = call->task ? call->task() : proc(m.window, m.msg, m.wParam, m.lParam);
    } catch (...) {
      lk.lock();
      Complete(*call, 0, false);
      throw;
    }
    lk.lock();
    Complete(*call, result, true);
  }
}

bool EnvIsSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0';
}

bool IsHeadlessDriverName(const char* name) {
  return name != nullptr && (std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0);
}

bool HeadlessByEnvironment() {
  const char* h = std::getenv("ZAVO_HEADLESS");
  return h != nullptr && std::strcmp(h, "1") == 0 && !EnvIsSet("DISPLAY") &&
         !EnvIsSet("WAYLAND_DISPLAY");
}

void SetKeyState(int vk, bool down) {
  if (vk >= 0 && vk < kKeyCount) State().keys[size_t(vk)].store(down);
}

// Queues a message that comes from the display server (or the test hook),
// keeping the key table in step as the messages are queued.
void QueueInput(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case Msg::KeyDown:
    case Msg::SysKeyDown:
      if (wParam < kKeyCount) SetKeyState(int(wParam), true);
      break;
    case Msg::KeyUp:
    case Msg::SysKeyUp:
      if (wParam < kKeyCount) SetKeyState(int(wParam), false);
      break;
    case Msg::LButtonDown: case Msg::LButtonDblClk: SetKeyState(1, true); break;
    case Msg::LButtonUp: SetKeyState(1, false); break;
    case Msg::RButtonDown: case Msg::RButtonDblClk: SetKeyState(2, true); break;
    case Msg::RButtonUp: SetKeyState(2, false); break;
    case Msg::MButtonDown: SetKeyState(4, true); break;
    case Msg::MButtonUp: SetKeyState(4, false); break;
    default: break;
  }
  UiState& s = State();
  std::lock_guard lk(s.mu);
  s.posted.push_back(Message{window, msg, wParam, lParam});
  s.queueCv.notify_all();
}

// Key and button flags that mouse messages carry in wParam.
uintptr_t MouseKeyFlags() {
  uintptr_t flags = 0;
  const uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
  if (buttons & SDL_BUTTON_LMASK) flags |= 0x01;
  if (buttons & SDL_BUTTON_RMASK) flags |= 0x02;
  if (buttons & SDL_BUTTON_MMASK) flags |= 0x10;
  const SDL_Keymod mod = SDL_GetModState();
  if (mod & KMOD_SHIFT) flags |= 0x04;
  if (mod & KMOD_CTRL) flags |= 0x08;
  return flags;
}

// UTF-8 text from SDL as UTF-16 units; malformed bytes are skipped.
std::u16string Utf8ToUtf16(const char* text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) { cp = *p; extra = 0; }
    else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; extra = 1; }
    else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; extra = 2; }
    else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; extra = 3; }
    else { ++p; continue; }
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

intptr_t SizeParam(int w, int h) {
  return intptr_t(uint32_t(uint16_t(w)) | (uint32_t(uint16_t(h)) << 16));
}

std::atomic<RawEventObserver> g_rawObserver{nullptr};

// The user event code of InjectStillMouseMove; the wake-up event has code 0.
constexpr int32_t kStillMouseMoveCode = 1;

void TranslateSdlEvent(const SDL_Event& ev) {
  if (RawEventObserver observer = g_rawObserver.load(); observer != nullptr && observer(ev)) return;
  UiState& s = State();
  auto target = [&](uint32_t windowId) {
    std::lock_guard lk(s.mu);
    return windowId != 0 ? WindowFromSdlIdLocked(s, windowId) : MainWindowLocked(s);
  };
  switch (ev.type) {
    case SDL_QUIT:
      if (Window* w = target(0)) QueueInput(w, Msg::Close, 0, 0);
      break;
    case SDL_USEREVENT: {
      if (ev.user.code != kStillMouseMoveCode) break;
      SDL_Window* over = SDL_GetMouseFocus();
      Window* w = over != nullptr ? target(SDL_GetWindowID(over)) : nullptr;
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      if (w != nullptr) QueueInput(w, Msg::MouseMove, MouseKeyFlags(), MakePointParam(x, y));
      break;
    }
    case SDL_WINDOWEVENT: {
      Window* w = target(ev.window.windowID);
      if (w == nullptr) break;
      int cw = 0, ch = 0;
      SDL_Window* sdl = SDL_GetWindowFromID(ev.window.windowID);
      if (sdl != nullptr) SDL_GetWindowSize(sdl, &cw, &ch);
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: QueueInput(w, Msg::Close, 0, 0); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          const bool maximized = sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED);
          QueueInput(w, Msg::Size, maximized ? SizeMaximized : SizeRestored,
                     SizeParam(ev.window.data1, ev.window.data2));
          break;
        }
        case SDL_WINDOWEVENT_MINIMIZED: QueueInput(w, Msg::Size, SizeMinimized, 0); break;
        case SDL_WINDOWEVENT_MAXIMIZED: QueueInput(w, Msg::Size, SizeMaximized, SizeParam(cw, ch)); break;
        case SDL_WINDOWEVENT_RESTORED: QueueInput(w, Msg::Size, SizeRestored, SizeParam(cw, ch)); break;
        case SDL_WINDOWEVENT_EXPOSED: QueueInput(w, Msg::Paint, PaintExposed, 0); break;
        case SDL_WINDOWEVENT_MOVED:
          QueueInput(w, Msg::Move, 0, MakePointParam(ev.window.data1, ev.window.data2));
          break;
        case SDL_WINDOWEVENT_SHOWN: QueueInput(w, Msg::ShowWindow, 1, 0); break;
        case SDL_WINDOWEVENT_HIDDEN: QueueInput(w, Msg::ShowWindow, 0, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          QueueInput(w, Msg::Activate, 1, 0);
          QueueInput(w, Msg::SetFocus, 0, 0);
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          QueueInput(w, Msg::Activate, 0, 0);
          QueueInput(w, Msg::KillFocus, 0, 0);
          break;
        default: break;
      }
      break;
    }
    case SDL_DISPLAYEVENT: {
      Window* w = target(0);
      if (w == nullptr) break;
      SDL_DisplayMode mode{};
      if (SDL_GetDesktopDisplayMode(int(ev.display.display), &mode) != 0) break;
      QueueInput(w, Msg::DisplayChange, uintptr_t(SDL_BITSPERPIXEL(mode.format)),
                 SizeParam(mode.w, mode.h));
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Window* w = target(ev.key.windowID);
      const int vk = VirtualKeyFromSdl(ev.key.keysym.sym);
      if (w == nullptr || vk == 0) break;
      const bool alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
      intptr_t lParam = 1;  // repeat count
      Msg msg;
      if (ev.type == SDL_KEYDOWN) {
        msg = alt ? Msg::SysKeyDown : Msg::KeyDown;
        if (ev.key.repeat) lParam |= intptr_t(1) << 30;
      } else {
        msg = alt ? Msg::SysKeyUp : Msg::KeyUp;
        lParam |= intptr_t(3) << 30;  // was down, being released
      }
      QueueInput(w, msg, uintptr_t(vk), lParam);
      break;
    }
    case SDL_TEXTINPUT: {
      Window* w = target(ev.text.windowID);
      if (w == nullptr) break;
      for (char16_t unit : Utf8ToUtf16(ev.text.text)) QueueInput(w, Msg::Char, unit, 1);
      break;
    }
    case SDL_MOUSEMOTION: {
      Window* w = target(ev.motion.windowID);
      if (w != nullptr) QueueInput(w, Msg::MouseMove, MouseKeyFlags(), MakePointParam(ev.motion.x, ev.motion.y));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Window* w = target(ev.button.windowID);
      if (w == nullptr) break;
      const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
      Msg msg, dbl = Msg::Null;
      switch (ev.button.button) {
        case SDL_BUTTON_LEFT: msg = down ? Msg::LButtonDown : Msg::LButtonUp; dbl = Msg::LButtonDblClk; break;
        case SDL_BUTTON_RIGHT: msg = down ? Msg::RButtonDown : Msg::RButtonUp; dbl = Msg::RButtonDblClk; break;
        case SDL_BUTTON_MIDDLE: msg = down ? Msg::MButtonDown : Msg::MButtonUp; break;
        default: return;
      }
      const intptr_t point = MakePointParam(ev.button.x, ev.button.y);
      const uintptr_t flags = MouseKeyFlags();
      QueueInput(w, msg, flags, point);
      // The second press of a double click is a press as well: windows that
      // do not look at double clicks must not lose it.
      if (down && ev.button.clicks == 2 && dbl != Msg::Null) QueueInput(w, dbl, flags, point);
      break;
    }
    case SDL_MOUSEWHEEL: {
      Window* w = target(ev.wheel.windowID);
      if (w == nullptr) break;
      int notches = ev.wheel.y;
      if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      const int delta = notches * 120;
      if (delta == 0) break;
      const uintptr_t wParam = (uintptr_t(uint16_t(int16_t(delta))) << 16) | MouseKeyFlags();
      QueueInput(w, Msg::MouseWheel, wParam, MakePointParam(ev.wheel.mouseX, ev.wheel.mouseY));
      break;
    }
    default: break;
  }
}

// One event of the display server: the drawn boxes see it first and keep
// what is theirs; the rest becomes the windows' messages.
void RouteDisplayEvent(const SDL_Event& ev) {
  if (!BoxOverlayTakesEvent(ev)) TranslateSdlEvent(ev);
}

// Moves the display server's events into the queue. UI thread only.
void PumpDisplayEvents() {
  if (!State().initialised.load() || !IsUiThread()) return;
  ShowPendingWindows();
  SDL_PumpEvents();
  SDL_Event events[32];
  for (;;) {
    const int n = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      RouteDisplayEvent(events[i]);
    }
  }
}

void ApplyStyle(Window* window, uint32_t style) {
  const bool bordered = !(style & StylePopup) || (style & StyleCaption) == StyleCaption;
  SDL_SetWindowBordered(window->sdl, bordered ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window->sdl, (style & StyleSizingFrame) ? SDL_TRUE : SDL_FALSE);
}

}  // namespace

bool RunOnUiThread(const std::function<intptr_t()>& fn, intptr_t* result) {
  UiState& s = State();
  if (IsUiThread()) {
    intptr_t r = fn();
    if (result != nullptr) *result = r;
    return true;
  }
  auto call = std::make_shared<SentCall>();
  call->task = fn;
  std::unique_lock lk(s.mu);
  if (s.quit.load() || !s.initialised.load()) return false;
  s.sent.push_back(call);
  ++s.waitingSenders;
  s.queueCv.notify_all();
  WakeUiThread(s);
  call->cv.wait(lk, [&] { return call->done; });
  --s.waitingSenders;
  if (result != nullptr) *result = call->result;
  return call->delivered;
}

void RunSentMessages() { RunSentItems(); }

bool SetClipboardText(const std::string& textUtf8) {
  intptr_t ok = 0;
  const bool ran = RunOnUiThread([&]() -> intptr_t {
    // Without a display there is no clipboard.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
    return SDL_SetClipboardText(textUtf8.c_str()) == 0 ? 1 : 0;
  }, &ok);
  return ran && ok != 0;
}

namespace {

// True when SDL chose a driver that shows nothing although nobody asked for
// one: there is no display at all.
bool InvisibleByDefault() {
  if (!IsHeadlessDriverName(SDL_GetCurrentVideoDriver())) return false;
  const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return !IsHeadlessDriverName(std::getenv("SDL_VIDEODRIVER")) && !IsHeadlessDriverName(hint) &&
         !HeadlessByEnvironment();
}

}  // namespace

std::string CacheComposeTable() {
  // Opening the input method makes Xlib parse the locale's whole Compose
  // table, a third of the CPU before the first picture, unless a cache of
  // it is found. A setting of the player's stands, and the programs the
  // game starts get none of ours.
  if (std::getenv("XCOMPOSECACHE") != nullptr) return {};
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  std::error_code ec;
  if (std::filesystem::is_directory(std::string(home) + "/.compose-cache", ec)) return {};
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const std::filesystem::path dir =
      std::filesystem::path(xdg != nullptr && xdg[0] == '/' ? xdg : std::string(home) + "/.cache") / "zavo" /
      "compose";
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) return {};
  setenv("XCOMPOSECACHE", dir.c_str(), 0);
  HideFromChildren("XCOMPOSECACHE");
  return dir.string();
}

bool UiInit() {
  UiState& s = State();
  if (s.initialised.load()) return IsUiThread();
  // Closing the last window is the window procedure's business, not a quit.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The click that activates the window is a click for the game as well.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The window surface stays plain memory: presentation through it (and
  // ImGui's software renderer on it) must not bring in an OpenGL driver.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Termination signals are the engine's (platform/signals.h), not a quit
  // event that would be taken for a window close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Mesa's shader cache is written by a thread of the lowest priority, which
  // the driver waits for when the display is let go at the exit: on a busy
  // machine that thread may not run for a second. The presenter's few
  // shaders compile as fast as they load. A setting of the player's stands,
  // and the programs the game starts get none of ours.
  if (std::getenv("MESA_SHADER_CACHE_DISABLE") == nullptr) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    HideFromChildren("MESA_SHADER_CACHE_DISABLE");
  }
  CacheComposeTable();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    const std::string error = SDL_GetError();
    bool ok = false;
    if (HeadlessByEnvironment()) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
      ok = SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    }
    if (!ok) {
      std::fprintf(stderr, "zavo: cannot open the display: %s\n", error.c_str());
      return false;
    }
  }
  if (InvisibleByDefault()) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    std::fprintf(stderr, "zavo: cannot open the display: no display is set (DISPLAY, WAYLAND_DISPLAY)\n");
    return false;
  }
  if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
    WatchX11Connection();
    WatchHeldKeys();
  }
  for (auto& k : s.keys) k.store(false);
  s.quit.store(false);
  s.uiThread.store(std::this_thread::get_id());
  s.initialised.store(true);
  return true;
}

void UiShutdown() {
  UiState& s = State();
  if (!s.initialised.load() || !IsUiThread()) return;
  std::vector<Window*> live;
  {
    std::lock_guard lk(s.mu);
    for (const auto& w : s.windows) {
      if (w->alive) live.push_back(w.get());
    }
  }
  for (Window* w : live) DestroyWindow(w);
  {
    std::lock_guard lk(s.mu);
    s.initialised.store(false);
    FailPendingSentLocked(s);
    s.posted.clear();
    s.windows.clear();
    s.classes.clear();
    s.uiThread.store(std::thread::id());
  }
  for (auto& k : s.keys) k.store(false);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

bool IsUiThread() {
  return State().initialised.load() && State().uiThread.load() == std::this_thread::get_id();
}

bool IsHeadless() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    if (IsHeadlessDriverName(SDL_GetCurrentVideoDriver())) return true;
  } else if (IsHeadlessDriverName(std::getenv("SDL_VIDEODRIVER"))) {
    return true;
  }
  return HeadlessByEnvironment();
}

bool RegisterWindowClass(const char* className, WindowProc proc) {
  if (className == nullptr || proc == nullptr) return false;
  UiState& s = State();
  std::lock_guard lk(s.mu);
  s.classes[className] = proc;
  return true;
}

Window* CreateWindow(const char* className, const char* titleCp932, uint32_t style, int x, int y,
                     int width, int height, bool accelerated) {
  UiState& s = State();
  if (!IsUiThread() || className == nullptr) return nullptr;
  WindowProc proc = nullptr;
  {
    std::lock_guard lk(s.mu);
    auto it = s.classes.find(className);
    if (it == s.classes.end()) return nullptr;
    proc = it->second;
  }
  auto window = std::make_unique<Window>();
  window->proc = proc;
  window->style = style;
  window->title = titleCp932 != nullptr ? titleCp932 : "";
  uint32_t flags = SDL_WINDOW_HIDDEN;
  if (style & StyleSizingFrame) flags |= SDL_WINDOW_RESIZABLE;
  if ((style & StylePopup) && (style & StyleCaption) != StyleCaption) flags |= SDL_WINDOW_BORDERLESS;
  const std::string titleUtf8 = cp932::ToUtf8(window->title);
  const int clientWidth = width > 0 ? width : 1, clientHeight = height > 0 ? height : 1;
  if (accelerated && !IsHeadless()) {
    window->sdl = SDL_CreateWindow(titleUtf8.c_str(), x, y, clientWidth, clientHeight,
                                   flags | SDL_WINDOW_OPENGL);
  }
  if (window->sdl == nullptr) {
    window->sdl = SDL_CreateWindow(titleUtf8.c_str(), x, y, clientWidth, clientHeight, flags);
  }
  if (window->sdl == nullptr) {
    std::fprintf(stderr, "zavo: cannot create a window: %s\n", SDL_GetError());
    return nullptr;
  }
  window->sdlId = SDL_GetWindowID(window->sdl);
  Window* w = window.get();
  {
    std::lock_guard lk(s.mu);
    s.windows.push_back(std::move(window));
  }
  if (proc(w, Msg::Create, 0, 0) == -1) {
    DestroyWindow(w);
    return nullptr;
  }
  return w;
}

void DestroyWindow(Window* window) {
  UiState& s = State();
  if (!IsUiThread() || !IsWindow(window) || window->destroying) return;
  window->destroying = true;
  window->proc(window, Msg::Destroy, 0, 0);
  SDL_Window* sdl = nullptr;
  {
    std::lock_guard lk(s.mu);
    window->alive = false;
    sdl = window->sdl;
    window->sdl = nullptr;
    std::erase_if(s.posted, [&](const Message& m) { return m.window == window; });
    std::erase_if(s.sent, [&](const std::shared_ptr<SentCall>& call) {
      if (call->task || call->message.window != window) return false;
      Complete(*call, 0, false);
      return true;
    });
  }
  if (sdl != nullptr) {
    EndBoxOverlay(sdl);
    SDL_DestroyWindow(sdl);
  }
}

bool IsWindow(Window* window) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return LiveLocked(s, window);
}

SDL_Window* GetSdlWindow(Window* window) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return LiveLocked(s, window) ? window->sdl : nullptr;
}

Window* MainWindow() {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return MainWindowLocked(s);
}

void ShowWindow(Window* window, ShowCmd cmd) {
  RunOnUiThread([=]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl == nullptr) return 0;
    const bool first = !window->everShown;
    window->everShown = cmd != ShowCmd::Hide;
    window->showPending = first && cmd == ShowCmd::Show;
    switch (cmd) {
      case ShowCmd::Hide: SDL_HideWindow(sdl); break;
      case ShowCmd::Show:
        if (!first) SDL_ShowWindow(sdl);
        break;
      case ShowCmd::Minimize: SDL_ShowWindow(sdl); SDL_MinimizeWindow(sdl); break;
      case ShowCmd::Maximize: SDL_ShowWindow(sdl); SDL_MaximizeWindow(sdl); break;
      case ShowCmd::Restore: SDL_ShowWindow(sdl); SDL_RestoreWindow(sdl); break;
    }
    return 0;
  });
}

void SetWindowStyle(Window* window, uint32_t style) {
  RunOnUiThread([=]() -> intptr_t {
    if (!IsWindow(window)) return 0;
    {
      std::lock_guard lk(State().mu);
      window->style = style;
    }
    ApplyStyle(window, style);
    return 0;
  });
}

uint32_t GetWindowStyle(Window* window) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return LiveLocked(s, window) ? window->style : 0;
}

void SetWindowTitle(Window* window, const char* titleCp932) {
  std::string title = titleCp932 != nullptr ? titleCp932 : "";
  RunOnUiThread([=]() -> intptr_t {
    if (!IsWindow(window)) return 0;
    {
      std::lock_guard lk(State().mu);
      window->title = title;
    }
    SDL_SetWindowTitle(window->sdl, cp932::ToUtf8(title).c_str());
    return 0;
  });
}

std::string GetWindowTitle(Window* window) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return LiveLocked(s, window) ? window->title : std::string();
}

void SetWindowPos(Window* window, int x, int y, int width, int height) {
  RunOnUiThread([=]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl == nullptr) return 0;
    if (width > 0 && height > 0) SDL_SetWindowSize(sdl, width, height);
    if (x == -1 && y == -1) {
      SDL_SetWindowPosition(sdl, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    } else {
      SDL_SetWindowPosition(sdl, x, y);
    }
    return 0;
  });
}

Rect GetClientRect(Window* window) {
  UiState& s = State();
  Rect rect;
  // Under the lock: DestroyWindow marks the window dead under it before the
  // SDL window goes, so the SDL window is valid here.
  std::lock_guard lk(s.mu);
  if (LiveLocked(s, window)) SDL_GetWindowSize(window->sdl, &rect.right, &rect.bottom);
  return rect;
}

void BringToFront(Window* window) {
  RunOnUiThread([=]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl == nullptr) return 0;
    window->everShown = true;
    window->showPending = false;
    SDL_ShowWindow(sdl);
    SDL_RestoreWindow(sdl);
    SDL_RaiseWindow(sdl);
    return 0;
  });
}

bool GetDesktopMode(Window* window, int& width, int& height) {
  intptr_t ok = 0;
  RunOnUiThread([&]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    int display = sdl != nullptr ? SDL_GetWindowDisplayIndex(sdl) : 0;
    if (display < 0) display = 0;
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(display, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return 0;
    width = mode.w;
    height = mode.h;
    return 1;
  }, &ok);
  return ok != 0;
}

bool GetDisplayArea(Window* window, Rect& monitor, Rect& workArea) {
  intptr_t ok = 0;
  RunOnUiThread([&]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    int display = sdl != nullptr ? SDL_GetWindowDisplayIndex(sdl) : 0;
    if (display < 0) display = 0;
    SDL_Rect bounds{}, usable{};
    if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return 0;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) {
      usable = bounds;
    }
    monitor = Rect{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    workArea = Rect{usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    return 1;
  }, &ok);
  return ok != 0;
}

void GetWindowFrame(Window* window, int& left, int& top, int& right, int& bottom) {
  left = top = right = bottom = 0;
  RunOnUiThread([&]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    int t = 0, l = 0, b = 0, r = 0;
    if (sdl != nullptr && SDL_GetWindowBordersSize(sdl, &t, &l, &b, &r) == 0) {
      left = l;
      top = t;
      right = r;
      bottom = b;
    }
    return 0;
  });
}

Rect GetWindowRect(Window* window) {
  Rect rect;
  RunOnUiThread([&]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl == nullptr) return 0;
    int x = 0, y = 0, w = 0, h = 0, t = 0, l = 0, b = 0, r = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    SDL_GetWindowSize(sdl, &w, &h);
    if (SDL_GetWindowBordersSize(sdl, &t, &l, &b, &r) != 0) t = l = b = r = 0;
    rect = Rect{x - l, y - t, x + w + r, y + h + b};
    return 0;
  });
  return rect;
}

bool SetWindowFullScreen(Window* window, bool on, int width, int height) {
  intptr_t ok = 0;
  RunOnUiThread([&]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl == nullptr) return 0;
    if (!on) {
      if (!window->covering) return SDL_SetWindowFullscreen(sdl, 0) == 0 ? 1 : 0;
      window->covering = false;
      const Rect& r = window->uncovered;
      SDL_SetWindowSize(sdl, r.right, r.bottom);
      SDL_SetWindowPosition(sdl, r.left, r.top);
      return 1;
    }
    if (window->covering) return 1;
    int display = SDL_GetWindowDisplayIndex(sdl);
    if (display < 0) display = 0;
    if (!WindowManagerRunning(sdl)) {
      // Nobody would carry out SDL's full-screen request (SDL would then
      // take the window for display-sized while it keeps its size): the
      // window covers the display at its present mode, as a window manager
      // would place it.
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return 0;
      Rect& r = window->uncovered;
      SDL_GetWindowPosition(sdl, &r.left, &r.top);
      SDL_GetWindowSize(sdl, &r.right, &r.bottom);
      window->covering = true;
      SDL_SetWindowSize(sdl, bounds.w, bounds.h);
      SDL_SetWindowPosition(sdl, bounds.x, bounds.y);
      SDL_RaiseWindow(sdl);
      return 1;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool canSwitch = driver == nullptr || std::strcmp(driver, "wayland") != 0;
    if (canSwitch && width > 0 && height > 0) {
      SDL_DisplayMode want{}, got{};
      want.w = width;
      want.h = height;
      if (SDL_GetClosestDisplayMode(display, &want, &got) != nullptr &&
          SDL_SetWindowDisplayMode(sdl, &got) == 0 &&
          SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN) == 0) {
        return 1;
      }
    }
    return SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 ? 1 : 0;
  }, &ok);
  return ok != 0;
}

void SetWindowTopmost(Window* window, bool topmost) {
  RunOnUiThread([=]() -> intptr_t {
    SDL_Window* sdl = GetSdlWindow(window);
    if (sdl != nullptr) SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
    return 0;
  });
}

intptr_t SendMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam, bool* delivered) {
  if (delivered != nullptr) *delivered = false;
  UiState& s = State();
  if (IsUiThread()) {
    WindowProc proc = ProcOf(window);
    if (proc == nullptr) return 0;
    if (delivered != nullptr) *delivered = true;
    return proc(window, msg, wParam, lParam);
  }
  auto call = std::make_shared<SentCall>();
  call->message = Message{window, msg, wParam, lParam};
  std::unique_lock lk(s.mu);
  if (s.quit.load() || !s.initialised.load() || !LiveLocked(s, window)) return 0;
  s.sent.push_back(call);
  ++s.waitingSenders;
  s.queueCv.notify_all();
  WakeUiThread(s);
  call->cv.wait(lk, [&] { return call->done; });
  --s.waitingSenders;
  if (delivered != nullptr) *delivered = call->delivered;
  return call->result;
}

bool PostMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  if (!LiveLocked(s, window)) return false;
  s.posted.push_back(Message{window, msg, wParam, lParam});
  s.queueCv.notify_all();
  WakeUiThread(s);
  return true;
}

void PostQuitMessage(int exitCode) {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  s.posted.push_back(Message{nullptr, Msg::Quit, uintptr_t(intptr_t(exitCode)), 0});
  s.queueCv.notify_all();
  WakeUiThread(s);
}

void BeginQuit() {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  s.quit.store(true);
  // Items the UI thread has not started are answered with failure; one it
  // is running now completes normally, since its sender's data is in use.
  FailPendingSentLocked(s);
  // A loop of the UI thread that sleeps on events (a drawn box) sees it.
  WakeUiThread(s);
}

void RearmWakeUp() { State().wakePending.store(false); }

bool QuitBegun() { return State().quit.load(); }

void SetRawEventObserver(RawEventObserver observer) { g_rawObserver.store(observer); }

bool PeekMessage() {
  RunSentItems();
  PumpDisplayEvents();
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return !s.posted.empty();
}

void WaitMessage() {
  UiState& s = State();
  if (!s.initialised.load() || !IsUiThread()) {
    Sleep(1);
    return;
  }
  ShowPendingWindows();
  // Cleared before the queues are looked at: an item queued after the look
  // pushes a new wake-up event.
  s.wakePending.store(false);
  {
    std::lock_guard lk(s.mu);
    if (!s.posted.empty() || !s.sent.empty()) return;
  }
  SDL_Event ev;
  if (SDL_WaitEvent(&ev) == 1) {
    RouteDisplayEvent(ev);
  } else {
    Sleep(1);  // the wait failed: poll rather than spin
  }
}

bool GetMessage(Message& message) {
  UiState& s = State();
  for (;;) {
    RunSentItems();
    PumpDisplayEvents();
    std::unique_lock lk(s.mu);
    if (!s.posted.empty()) {
      message = s.posted.front();
      s.posted.pop_front();
      return message.msg != Msg::Quit;
    }
    if (!s.sent.empty()) continue;
    if (s.initialised.load() && IsUiThread()) {
      // Sleeps on the display server's events; senders and posters push a
      // wake-up event.
      lk.unlock();
      WaitMessage();
    } else {
      s.queueCv.wait_for(lk, kPumpInterval);
    }
  }
}

void TranslateMessage(const Message& message) {
  // Keys that type a control character; SDL's text input does not report them.
  if (message.msg != Msg::KeyDown) return;
  const uintptr_t vk = message.wParam;
  if (vk != 0x08 && vk != 0x09 && vk != 0x0D && vk != 0x1B) return;
  if (State().keys[0x11].load()) return;  // Ctrl held: no character
  UiState& s = State();
  std::lock_guard lk(s.mu);
  if (!LiveLocked(s, message.window)) return;
  s.posted.push_front(Message{message.window, Msg::Char, vk, 1});
}

intptr_t DispatchMessage(const Message& message) {
  if (message.window == nullptr) return 0;
  if (message.msg == MsgBringForward) {
    BringToFront(message.window);
    return 0;
  }
  WindowProc proc = ProcOf(message.window);
  if (proc == nullptr) return 0;
  return proc(message.window, message.msg, message.wParam, message.lParam);
}

intptr_t DefWindowProc(Window* window, Msg msg, uintptr_t, intptr_t) {
  if (msg == Msg::Close) DestroyWindow(window);
  return 0;
}

size_t WaitingSenderCount() {
  UiState& s = State();
  std::lock_guard lk(s.mu);
  return s.waitingSenders;
}

int VirtualKeyFromSdl(int sdlKeycode) {
  const SDL_Keycode k = sdlKeycode;
  if (k >= SDLK_a && k <= SDLK_z) return 0x41 + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return 0x30 + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return 0x70 + (k - SDLK_F1);
  if (k >= SDLK_F13 && k <= SDLK_F24) return 0x7C + (k - SDLK_F13);
  switch (k) {
    case SDLK_CANCEL: return 0x03;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_CLEAR: case SDLK_KP_CLEAR: return 0x0C;
    case SDLK_RETURN: case SDLK_RETURN2: case SDLK_KP_ENTER: return 0x0D;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return 0x10;
    case SDLK_LCTRL: case SDLK_RCTRL: return 0x11;
    case SDLK_LALT: case SDLK_RALT: return 0x12;
    case SDLK_PAUSE: return 0x13;
    case SDLK_CAPSLOCK: return 0x14;
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return 0x20;
    case SDLK_PAGEUP: return 0x21;
    case SDLK_PAGEDOWN: return 0x22;
    case SDLK_END: return 0x23;
    case SDLK_HOME: return 0x24;
    case SDLK_LEFT: return 0x25;
    case SDLK_UP: return 0x26;
    case SDLK_RIGHT: return 0x27;
    case SDLK_DOWN: return 0x28;
    case SDLK_SELECT: return 0x29;
    case SDLK_EXECUTE: return 0x2B;
    case SDLK_PRINTSCREEN: return 0x2C;
    case SDLK_INSERT: return 0x2D;
    case SDLK_DELETE: return 0x2E;
    case SDLK_HELP: return 0x2F;
    case SDLK_LGUI: return 0x5B;
    case SDLK_RGUI: return 0x5C;
    case SDLK_APPLICATION: case SDLK_MENU: return 0x5D;
    case SDLK_SLEEP: return 0x5F;
    case SDLK_KP_0: return 0x60;
    case SDLK_KP_1: return 0x61;
    case SDLK_KP_2: return 0x62;
    case SDLK_KP_3: return 0x63;
    case SDLK_KP_4: return 0x64;
    case SDLK_KP_5: return 0x65;
    case SDLK_KP_6: return 0x66;
    case SDLK_KP_7: return 0x67;
    case SDLK_KP_8: return 0x68;
    case SDLK_KP_9: return 0x69;
    case SDLK_KP_MULTIPLY: return 0x6A;
    case SDLK_KP_PLUS: return 0x6B;
    case SDLK_KP_COMMA: case SDLK_SEPARATOR: return 0x6C;
    case SDLK_KP_MINUS: return 0x6D;
    case SDLK_KP_PERIOD: case SDLK_KP_DECIMAL: return 0x6E;
    case SDLK_KP_DIVIDE: return 0x6F;
    case SDLK_NUMLOCKCLEAR: return 0x90;
    case SDLK_SCROLLLOCK: return 0x91;
    default: return 0;
  }
}

bool IsKeyDown(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= kKeyCount) return false;
  return State().keys[size_t(virtualKey)].load();
}

// The pointer is read on the UI thread when the event is taken, as a device's
// input would be.
void InjectStillMouseMove() {
  if (!State().initialised.load()) return;
  SDL_Event ev{};
  ev.type = SDL_USEREVENT;
  ev.user.code = kStillMouseMoveCode;
  SDL_PushEvent(&ev);
}

void InjectMessage(Window* window, Msg msg, uintptr_t wParam, intptr_t lParam) {
  if (!IsWindow(window)) return;
  QueueInput(window, msg, wParam, lParam);
}

}  // namespace zavo::platform
