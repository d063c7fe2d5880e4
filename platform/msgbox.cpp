#include "platform/msgbox.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/cp932.h"
#include "platform/ui.h"

namespace zavo::platform {

namespace {

struct MsgBoxState {
  std::mutex mu;
  bool environmentRead = false;
  std::deque<MsgBoxResult> scripted;
  std::vector<std::string> shown;
};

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
  if (!IsHeadless()) {
    MsgBoxResult answer = defaultAnswer;
    if (ShowSdlBox(owner, text, caption, list, defaultIndex, icon, &answer)) return answer;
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

}  // namespace zavo::platform
