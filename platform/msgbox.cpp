#include "platform/msgbox.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/cp932.h"
#include "platform/imgui_layer.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/ui.h"

namespace zavo::platform {

namespace {

struct MsgBoxState {
  std::mutex mu;
  bool environmentRead = false;
  std::deque<MsgBoxResult> scripted;
  std::vector<std::string> shown;
};

std::atomic<bool> g_english{false};
std::atomic<uint64_t> g_drawnFrames{0};

MsgBoxState& State() {
  static MsgBoxState state;
  return state;
}

std::optional<MsgBoxResult> AnswerFromName(std::string name) {
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (name == "ok") return MsgBoxResult::Ok;
  if (name == "cancel") return MsgBoxResult::Cancel;
  if (name == "yes") return MsgBoxResult::Yes;
  if (name == "no") return MsgBoxResult::No;
  if (name == "retry") return MsgBoxResult::Retry;
  return std::nullopt;
}

// ZAVO_MSGBOX_ANSWERS is taken once, at the first box or the first scripted
// answers, whichever comes first. Unknown words are skipped.
void ReadEnvironmentLocked(MsgBoxState& s) {
  if (s.environmentRead) return;
  s.environmentRead = true;
  const char* env = std::getenv("ZAVO_MSGBOX_ANSWERS");
  if (env == nullptr) return;
  std::string text = env;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    const size_t first = word.find_first_not_of(" \t");
    const size_t last = word.find_last_not_of(" \t");
    word = first == std::string::npos ? std::string() : word.substr(first, last - first + 1);
    if (auto answer = AnswerFromName(word)) {
      s.scripted.push_back(*answer);
    } else if (!word.empty()) {
      std::fprintf(stderr, "zavo: ZAVO_MSGBOX_ANSWERS: unknown answer \"%s\" skipped\n", word.c_str());
    }
    start = end + 1;
  }
}

std::vector<MsgBoxResult> ButtonsOf(MsgBoxButtons buttons) {
  switch (buttons) {
    case MsgBoxButtons::Ok: return {MsgBoxResult::Ok};
    case MsgBoxButtons::OkCancel: return {MsgBoxResult::Ok, MsgBoxResult::Cancel};
    case MsgBoxButtons::YesNo: return {MsgBoxResult::Yes, MsgBoxResult::No};
    case MsgBoxButtons::YesNoCancel: return {MsgBoxResult::Yes, MsgBoxResult::No, MsgBoxResult::Cancel};
    case MsgBoxButtons::RetryCancel: return {MsgBoxResult::Retry, MsgBoxResult::Cancel};
  }
  return {MsgBoxResult::Ok};
}

// The captions a system in the game's language gives its boxes' buttons;
// the letter in brackets (or the first letter) answers the box.
const char* ButtonText(MsgBoxResult r) {
  const bool english = g_english.load();
  switch (r) {
    case MsgBoxResult::Ok: return "OK";
    case MsgBoxResult::Cancel: return english ? "Cancel" : "キャンセル";
    case MsgBoxResult::Retry: return english ? "Retry" : "再試行(R)";
    case MsgBoxResult::Yes: return english ? "Yes" : "はい(Y)";
    case MsgBoxResult::No: return english ? "No" : "いいえ(N)";
  }
  return "OK";
}

SDL_Keycode AccessKey(MsgBoxResult r) {
  switch (r) {
    case MsgBoxResult::Retry: return SDLK_r;
    case MsgBoxResult::Yes: return SDLK_y;
    case MsgBoxResult::No: return SDLK_n;
    default: return SDLK_UNKNOWN;
  }
}

bool Contains(const std::vector<MsgBoxResult>& list, MsgBoxResult r) {
  for (MsgBoxResult x : list) {
    if (x == r) return true;
  }
  return false;
}

// What Escape or closing the box answers: Cancel, else No, else the only
// button of an OK box.
MsgBoxResult EscapeAnswer(const std::vector<MsgBoxResult>& list) {
  if (Contains(list, MsgBoxResult::Cancel)) return MsgBoxResult::Cancel;
  if (Contains(list, MsgBoxResult::No)) return MsgBoxResult::No;
  return list.front();
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// What a box shows and how it is answered.
struct Box {
  std::string text;
  std::string caption;
  std::vector<MsgBoxResult> list;
  size_t defaultIndex = 0;
  MsgBoxResult escape = MsgBoxResult::Ok;
};

// The text and the row of buttons, in the current ImGui window, at least
// minWidth wide. focused: the button Enter presses (at first the default one).
void DrawBoxBody(const Box& box, float wrapWidth, float minWidth, bool appearing, size_t& focused,
                 std::optional<MsgBoxResult>& chosen) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrapWidth);
  ImGui::TextUnformatted(box.text.c_str());
  ImGui::PopTextWrapPos();
  const float textWidth = std::max(ImGui::GetItemRectSize().x, minWidth);
  ImGui::Spacing();
  ImGui::Spacing();
  const ImGuiStyle& style = ImGui::GetStyle();
  float rowWidth = 0;
  std::vector<float> widths;
  for (MsgBoxResult r : box.list) {
    widths.push_back(std::max(88.0f, ImGui::CalcTextSize(ButtonText(r)).x + 2 * style.FramePadding.x + 16));
    rowWidth += widths.back() + (widths.size() > 1 ? style.ItemSpacing.x : 0.0f);
  }
  // The buttons sit at the right under the text, as a system box has them.
  if (textWidth > rowWidth) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + textWidth - rowWidth);
  for (size_t i = 0; i < box.list.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (ImGui::Button(ButtonText(box.list[i]), ImVec2(widths[i], 0))) chosen = box.list[i];
    if (appearing && i == box.defaultIndex) {
      ImGui::SetItemDefaultFocus();
      ImGui::GetCurrentContext()->NavDisableHighlight = false;  // the default button shows it has the focus
    }
    if (ImGui::IsItemFocused()) focused = i;
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter))) {
    chosen = box.list[focused];
  } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
    chosen = box.escape;
  }
}

// The drawn box, on the UI thread: a modal ImGui window over the owner's
// picture, or a small window of its own, sized to the box, when there is no
// owner and the game window is not on screen. Events taken meanwhile that the window still needs (its state, a
// quit request) are queued again afterwards; input goes to the box alone.
bool ShowDrawnBoxHere(Window* owner, const Box& box, MsgBoxResult* answer) {
  // A box without an owner shows in the game window once that is on screen.
  if (owner == nullptr && MainWindow() != nullptr) {
    RunSentMessages();  // a window shown just now appears
    SDL_Window* main = GetSdlWindow(MainWindow());
    const uint32_t flags = main != nullptr ? SDL_GetWindowFlags(main) : 0;
    if ((flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0) {
      owner = MainWindow();
    }
  }
  SDL_Window* sdl = GetSdlWindow(owner);
  SDL_Window* own = nullptr;
  if (sdl == nullptr) {
    // Hidden, and as large as the box could be, until the first frames have
    // measured it: ImGui fits a window into the window it is drawn in.
    SDL_Rect usable{0, 0, 800, 600};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) usable = {0, 0, 800, 600};
    own = SDL_CreateWindow(box.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, usable.w,
                           usable.h, SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
    if (own == nullptr) return false;
    sdl = own;
  }
  std::unique_ptr<ImGuiLayer> layer = ImGuiLayer::Create(sdl);
  if (layer == nullptr) {
    if (own != nullptr) SDL_DestroyWindow(own);
    return false;
  }
  for (const std::string* t : {&box.text, &box.caption}) WantGlyphs(*t);
  for (MsgBoxResult r : box.list) WantGlyphs(ButtonText(r), std::strlen(ButtonText(r)));
  const uint32_t windowId = SDL_GetWindowID(sdl);
  const int cursorShown = SDL_ShowCursor(SDL_QUERY);
  SDL_ShowCursor(SDL_ENABLE);
  if (own == nullptr) layer->CaptureBackdrop();

  std::optional<MsgBoxResult> chosen;
  std::vector<SDL_Event> deferred;
  size_t focused = box.defaultIndex;
  bool appearing = true;
  bool shown = own == nullptr;
  ImVec2 measured(0, 0);
  int settle = 3;  // frames ImGui needs to lay out and show a change
  while (!chosen) {
    // Calls other threads send and a quit wake the event wait below.
    RearmWakeUp();
    RunSentMessages();
    if (TerminationRequested() || QuitBegun()) {
      chosen = box.list[box.defaultIndex];
      break;
    }
    SDL_Event event;
    bool got = settle > 0 ? SDL_PollEvent(&event) != 0 : SDL_WaitEvent(&event) != 0;
    while (got) {
      if (event.type == SDL_QUIT || event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP) {
        // Releases still reach the window, so no key stays down for it.
        deferred.push_back(event);
      } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.windowID == windowId && event.window.event == SDL_WINDOWEVENT_CLOSE) {
          chosen = box.escape;  // closing the window closes the box, as Escape does
        } else if (own == nullptr || event.window.windowID != windowId) {
          deferred.push_back(event);
        }
      } else if (event.type == SDL_KEYDOWN && event.key.repeat == 0 &&
                 (event.key.keysym.mod & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0) {
        for (MsgBoxResult r : box.list) {
          if (AccessKey(r) != SDLK_UNKNOWN && AccessKey(r) == event.key.keysym.sym) chosen = r;
        }
      }
      layer->ProcessEvent(event);
      settle = 3;
      got = SDL_PollEvent(&event) != 0;
    }
    // A quit that woke the wait is answered before another frame is drawn.
    if (!chosen && (TerminationRequested() || QuitBegun())) chosen = box.list[box.defaultIndex];
    if (chosen || settle == 0) continue;
    --settle;

    layer->BeginFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImVec2 size;
    if (own != nullptr) {
      // The window is the box: its caption is the window's title.
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::Begin("###zavo-box", nullptr,
                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      if (appearing) ImGui::SetWindowFocus();
      DrawBoxBody(box, 480.0f, 0.0f, appearing, focused, chosen);
      size = ImGui::GetWindowSize();
      ImGui::End();
    } else {
      const std::string title = (box.caption.empty() ? std::string(" ") : box.caption) + "###zavo-box";
      if (!ImGui::IsPopupOpen(title.c_str())) ImGui::OpenPopup(title.c_str());
      ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                              ImVec2(0.5f, 0.5f));
      // The box is as wide as its caption, which its title bar would cut,
      // but no wider than its text may be: a caption longer than the window
      // is cut rather than push the buttons out of it.
      const ImGuiStyle& style = ImGui::GetStyle();
      const float wrapWidth = std::max(200.0f, io.DisplaySize.x * 0.8f - 40.0f);
      const float captionWidth = std::ceil(ImGui::CalcTextSize(title.c_str(), nullptr, true).x) +
                                 2 * (style.FramePadding.x - style.WindowPadding.x);
      if (ImGui::BeginPopupModal(title.c_str(), nullptr,
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings)) {
        DrawBoxBody(box, wrapWidth, std::min(captionWidth, wrapWidth), appearing, focused, chosen);
        ImGui::EndPopup();
      }
    }
    appearing = false;
    layer->EndFrame();
    g_drawnFrames.fetch_add(1);
    if (!shown) {
      // A box of its own takes the size the box has settled at, then shows.
      if (size.x > 1 && size.y > 1 && size.x == measured.x && size.y == measured.y) {
        SDL_SetWindowSize(own, int(size.x), int(size.y));
        SDL_SetWindowPosition(own, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        SDL_ShowWindow(own);
        SDL_RaiseWindow(own);
        shown = true;
      }
      measured = size;
      settle = std::max(settle, 2);
    }
  }
  // The picture under the box comes back, unless the game is ending.
  if (own == nullptr && !TerminationRequested() && !QuitBegun()) layer->ShowBackdrop();
  layer.reset();
  SDL_ShowCursor(cursorShown);
  if (own != nullptr) SDL_DestroyWindow(own);
  for (SDL_Event& e : deferred) SDL_PushEvent(&e);
  if (GetSdlWindow(owner) != nullptr) PostMessage(owner, Msg::Paint, 0, 0);
  *answer = *chosen;
  return true;
}

// The drawn box from any thread: it is drawn on the UI thread while the
// caller waits, as for SendMessage.
bool ShowDrawnBox(Window* owner, const Box& box, MsgBoxResult* answer) {
  intptr_t shown = 0;
  const bool ran =
      RunOnUiThread([&]() -> intptr_t { return ShowDrawnBoxHere(owner, box, answer) ? 1 : 0; }, &shown);
  return ran && shown != 0;
}

}  // namespace

MsgBoxResult ShowMessageBox(Window* owner, const std::string& textCp932,
                            const std::string& captionCp932, MsgBoxButtons buttons,
                            int defaultButton, MsgBoxIcon) {
  const std::vector<MsgBoxResult> list = ButtonsOf(buttons);
  const size_t defaultIndex =
      defaultButton >= 0 && size_t(defaultButton) < list.size() ? size_t(defaultButton) : 0;
  const MsgBoxResult defaultAnswer = list[defaultIndex];
  const std::string text = cp932::ToUtf8(textCp932);
  const std::string caption = cp932::ToUtf8(captionCp932);
  const std::string line = OneLine(caption) + ": " + OneLine(text);

  MsgBoxState& s = State();
  {
    std::lock_guard lk(s.mu);
    s.shown.push_back(line);
  }
  // Once the system asked the game to end, nothing waits for an answer.
  if (!IsHeadless() && !TerminationRequested()) {
    const Box box{text, caption, list, defaultIndex, EscapeAnswer(list)};
    MsgBoxResult answer = defaultAnswer;
    // The time a box waits for the player is no start-up cost of the
    // engine's: the trace marks it so that measurements can leave it out.
    TraceEvent("msgbox-shown");
    const bool drawn = ShowDrawnBox(owner, box, &answer);
    TraceEvent("msgbox-answered");
    if (drawn) return answer;
  }
  // No display: one line on standard error, answered by the next scripted
  // answer when it is one of the box's buttons, else by the default button.
  std::optional<MsgBoxResult> scripted;
  {
    std::lock_guard lk(s.mu);
    ReadEnvironmentLocked(s);
    if (!s.scripted.empty()) {
      scripted = s.scripted.front();
      s.scripted.pop_front();
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  if (scripted && Contains(list, *scripted)) return *scripted;
  return defaultAnswer;
}

void SetScriptedAnswers(const std::vector<MsgBoxResult>& answers) {
  MsgBoxState& s = State();
  std::lock_guard lk(s.mu);
  s.environmentRead = true;  // scripted answers replace the environment's
  s.scripted.assign(answers.begin(), answers.end());
}

std::vector<std::string> ShownMessageBoxes() {
  MsgBoxState& s = State();
  std::lock_guard lk(s.mu);
  return s.shown;
}

void ClearShownMessageBoxes() {
  MsgBoxState& s = State();
  std::lock_guard lk(s.mu);
  s.shown.clear();
}

void SetMessageBoxLanguage(bool english) { g_english.store(english); }

uint64_t DrawnMessageBoxFrames() { return g_drawnFrames.load(); }

}  // namespace zavo::platform
