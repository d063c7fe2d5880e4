#include "platform/msgbox.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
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

std::atomic<bool> g_systemBoxes{true};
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

const char* ButtonText(MsgBoxResult r) {
  switch (r) {
    case MsgBoxResult::Ok: return "OK";
    case MsgBoxResult::Cancel: return "Cancel";
    case MsgBoxResult::Retry: return "Retry";
    case MsgBoxResult::Yes: return "Yes";
    case MsgBoxResult::No: return "No";
  }
  return "OK";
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

// Shows the SDL box; false when SDL cannot show one.
bool ShowSdlBox(Window* owner, const std::string& text, const std::string& caption,
                const std::vector<MsgBoxResult>& list, size_t defaultIndex, MsgBoxIcon icon,
                MsgBoxResult* answer) {
  std::vector<SDL_MessageBoxButtonData> buttons;
  const MsgBoxResult escape = EscapeAnswer(list);
  for (size_t i = 0; i < list.size(); ++i) {
    SDL_MessageBoxButtonData b{};
    if (i == defaultIndex) b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (list[i] == escape) b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    b.buttonid = int(list[i]);
    b.text = ButtonText(list[i]);
    buttons.push_back(b);
  }
  uint32_t flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  switch (icon) {
    case MsgBoxIcon::Error: flags |= SDL_MESSAGEBOX_ERROR; break;
    case MsgBoxIcon::Warning: flags |= SDL_MESSAGEBOX_WARNING; break;
    case MsgBoxIcon::Information:
    case MsgBoxIcon::Question: flags |= SDL_MESSAGEBOX_INFORMATION; break;
    case MsgBoxIcon::None: break;
  }
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.window = owner != nullptr ? GetSdlWindow(owner) : nullptr;
  data.title = caption.c_str();
  data.message = text.c_str();
  data.numbuttons = int(buttons.size());
  data.buttons = buttons.data();
  int pressed = -1;
  bool ok = false;
  // On the UI thread the box runs while this thread keeps answering the
  // messages other threads send, so a sender cannot deadlock on the box.
  RunModal([&] { ok = SDL_ShowMessageBox(&data, &pressed) == 0; });
  if (!ok) return false;
  *answer = escape;
  for (MsgBoxResult r : list) {
    if (int(r) == pressed) *answer = r;
  }
  return true;
}

// The drawn box, on the UI thread: a modal ImGui window over the owner's
// picture, or over a small window of its own when there is no owner. Events
// taken meanwhile that the window still needs (its state, a quit request)
// are queued again afterwards; input goes to the box alone.
bool ShowDrawnBoxHere(Window* owner, const std::string& text, const std::string& caption,
                      const std::vector<MsgBoxResult>& list, size_t defaultIndex,
                      MsgBoxResult* answer) {
  SDL_Window* sdl = GetSdlWindow(owner);
  SDL_Window* own = nullptr;
  if (sdl == nullptr) {
    own = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 560, 240,
                           SDL_WINDOW_SHOWN);
    if (own == nullptr) return false;
    sdl = own;
  }
  std::unique_ptr<ImGuiLayer> layer = ImGuiLayer::Create(sdl);
  if (layer == nullptr) {
    if (own != nullptr) SDL_DestroyWindow(own);
    return false;
  }
  const uint32_t windowId = SDL_GetWindowID(sdl);
  const int cursorShown = SDL_ShowCursor(SDL_QUERY);
  SDL_ShowCursor(SDL_ENABLE);
  layer->CaptureBackdrop();

  const MsgBoxResult escape = EscapeAnswer(list);
  std::optional<MsgBoxResult> chosen;
  std::vector<SDL_Event> deferred;
  size_t focused = defaultIndex;
  bool appearing = true;
  int settle = 3;  // frames ImGui needs to lay out and show a change
  while (!chosen) {
    // Calls other threads send and a quit wake the event wait below.
    RearmWakeUp();
    RunSentMessages();
    if (TerminationRequested() || QuitBegun()) {
      chosen = defaultIndex < list.size() ? list[defaultIndex] : escape;
      break;
    }
    SDL_Event event;
    bool got = settle > 0 ? SDL_PollEvent(&event) != 0
                          : SDL_WaitEvent(&event) != 0;
    while (got) {
      if (event.type == SDL_QUIT || event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP) {
        // Releases still reach the window, so no key stays down for it.
        deferred.push_back(event);
      } else if (event.type == SDL_WINDOWEVENT) {
        if (event.window.windowID == windowId && event.window.event == SDL_WINDOWEVENT_CLOSE) {
          chosen = escape;  // closing the window closes the box, as Escape does
        } else if (own == nullptr || event.window.windowID != windowId) {
          deferred.push_back(event);
        }
      }
      layer->ProcessEvent(event);
      settle = 3;
      got = SDL_PollEvent(&event) != 0;
    }
    if (chosen || settle == 0) continue;
    --settle;

    layer->BeginFrame();
    const ImGuiIO& io = ImGui::GetIO();
    const std::string title = (caption.empty() ? std::string(" ") : caption) + "###zavo-box";
    if (!ImGui::IsPopupOpen(title.c_str())) ImGui::OpenPopup(title.c_str());
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(title.c_str(), nullptr,
                               ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings)) {
      ImGui::PushTextWrapPos(std::max(200.0f, io.DisplaySize.x * 0.8f));
      ImGui::TextUnformatted(text.c_str());
      ImGui::PopTextWrapPos();
      ImGui::Spacing();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (ImGui::Button(ButtonText(list[i]), ImVec2(96, 0))) chosen = list[i];
        if (appearing && i == defaultIndex) ImGui::SetItemDefaultFocus();
        if (ImGui::IsItemFocused()) focused = i;
      }
      // Enter presses the focused button (at first the default one);
      // Escape answers as closing the box does.
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter))) {
        chosen = list[focused];
      } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        chosen = escape;
      }
      ImGui::EndPopup();
    }
    appearing = false;
    layer->EndFrame();
    g_drawnFrames.fetch_add(1);
  }
  layer->ShowBackdrop();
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
bool ShowDrawnBox(Window* owner, const std::string& text, const std::string& caption,
                  const std::vector<MsgBoxResult>& list, size_t defaultIndex, MsgBoxResult* answer) {
  intptr_t shown = 0;
  const bool ran = RunOnUiThread(
      [&]() -> intptr_t {
        return ShowDrawnBoxHere(owner, text, caption, list, defaultIndex, answer) ? 1 : 0;
      },
      &shown);
  return ran && shown != 0;
}

}  // namespace

MsgBoxResult ShowMessageBox(Window* owner, const std::string& textCp932,
                            const std::string& captionCp932, MsgBoxButtons buttons,
                            int defaultButton, MsgBoxIcon icon) {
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
    MsgBoxResult answer = defaultAnswer;
    // The time a box waits for the player is no start-up cost of the
    // engine's: the trace marks it so that measurements can leave it out.
    TraceEvent("msgbox-shown");
    if (g_systemBoxes.load() && ShowSdlBox(owner, text, caption, list, defaultIndex, icon, &answer)) {
      TraceEvent("msgbox-answered");
      return answer;
    }
    // The system has no box to show: the player still gets it, drawn.
    const bool drawn = ShowDrawnBox(owner, text, caption, list, defaultIndex, &answer);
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

void SetSystemMessageBoxes(bool enabled) { g_systemBoxes.store(enabled); }

uint64_t DrawnMessageBoxFrames() { return g_drawnFrames.load(); }

}  // namespace zavo::platform
