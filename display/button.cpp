// Buttons: the table, the hover scan, the chain steps of the Up and Down
// keys, and the script side that turns clicks and hover changes into calls,
// jumps and hover scripts.
#include "display/button.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/input_state.h"

namespace zavo {

// Finds the button at a point, steps along the key chain and turns clicks and hover changes into
// script jumps, calls and hover scripts. The scan and the chain step only return a button number.
// The script side then works on the table's Hovered and Previous: a click goes to the Hovered
// button, while a difference between the two starts hover scripts and is settled by copying
// Hovered to Previous. AllocateButtons and UpdateButtons both hold InputLock, so a table is not
// reset in the middle of an update.
ButtonTableT g_ButtonTable;
ButtonHoverStateT g_ButtonHover;
std::atomic<uint8_t> ButtonChainHover{0};

// Gives the first place of a button listed twice, and -1 for one not in the chain. The smaller of
// ChainCount and the vector's size bounds the search, so a count left over after Save moved the
// vector out reads nothing.
int32_t ButtonTableT::ChainPosition(int32_t button) const {
  const uint32_t n = std::min<uint32_t>(ChainCount, uint32_t(Chain.size()));
  for (uint32_t i = 0; i < n; ++i) {
    if (Chain[i] == button) return int32_t(i);
  }
  return -1;
}

// Leaves Stopped, Hovered and Previous as they were; AllocateButtons sets those itself.
void ButtonTableT::Clear(uint32_t capacity) {
  Registered = 0;
  ChainCount = 0;
  Buttons.assign(capacity, Button{});
  Chain.assign(capacity, 0);
  SelRunning = 0;
}

// Moves the buttons and the chain out rather than copying them, so the table has to be refilled by
// Restore or Clear before it is used again.
ButtonSet ButtonTableT::Save() {
  ButtonSet s;
  s.Stopped = Stopped.load();
  s.Registered = Registered.load();
  s.ChainCount = ChainCount;
  s.Buttons = std::move(Buttons);
  s.Chain = std::move(Chain);
  s.Hovered = Hovered.load();
  s.Previous = Previous.load();
  s.SelRunning = SelRunning.load();
  return s;
}

void ButtonTableT::Restore(ButtonSet&& s) {
  Stopped = s.Stopped;
  Registered = s.Registered;
  ChainCount = s.ChainCount;
  Buttons = std::move(s.Buttons);
  Chain = std::move(s.Chain);
  Hovered = s.Hovered;
  Previous = s.Previous;
  SelRunning = s.SelRunning;
}

void ForgetHoverMousePosition() {
  g_ButtonHover.MouseX = kMouseNone;
  g_ButtonHover.MouseY = kMouseNone;
}

void AllocateButtons(uint32_t count) {
  EngineLockGuard lock(InputLock);
  g_ButtonTable.Clear(count);
  g_ButtonTable.Stopped = 0;
  g_ButtonTable.Hovered = -1;
  g_ButtonTable.Previous = -1;
  ForgetHoverMousePosition();
  ButtonUpdateHook = &UpdateButtons;
}

bool ButtonIsHovered() {
  return g_ButtonTable.Registered != 0 && g_ButtonTable.Hovered.load() != -1;
}

// --- the scan ---------------------------------------------------------------

bool ObjectButtonHit(uint16_t layer, int32_t x, int32_t y) {
  const Renderer& r = g_Renderer;
  if (!r.Objects || !r.ValidObject(layer)) return false;
  const DisplayObject& o = r.Objects[layer];
  const LayerSlot* slot = o.SlotA.HasImage() ? &o.SlotA : (o.SlotB.HasImage() ? &o.SlotB : nullptr);
  if (slot == nullptr) return false;
  const Rect& d = slot->DestRect;
  // Right and bottom edges are outside. Passing this test also proves that the rectangle is at
  // least 1 by 1, so the divisions by dw and dh below cannot divide by zero.
  if (x < d.left || x >= d.right || y < d.top || y >= d.bottom) return false;
  const Surface& image = slot->Displayed.Image;
  if (!image.HasAlpha()) return true;
  const int64_t dw = int64_t(d.right) - d.left, dh = int64_t(d.bottom) - d.top;
  const Rect& s = slot->SourceRect;
  const int64_t sw = int64_t(s.right) - s.left, sh = int64_t(s.bottom) - s.top;
  // Scales the point into the source rectangle, then into the image's own coordinates: with a
  // source 200 wide shown 100 wide, a point 30 from the left edge lands 60 into the source.
  const int64_t sx = (sw / dw) * (x - d.left) + s.left - image.OffsetX();
  const int64_t sy = (sh / dh) * (y - d.top) + s.top - image.OffsetY();
  // Outside the picture (negative included) reads as transparent.
  if (sx < 0 || sy < 0 || sx > UINT32_MAX || sy > UINT32_MAX) return false;
  return GetSurfaceAlpha(&image, uint32_t(sx), uint32_t(sy)) != 0;
}

namespace {

// The voice-repeat button takes part only while its object is shown.
bool VoiceButtonHidden(int32_t button) {
  return button == VoiceRepeatObject.ButtonNo.load() && VoiceRepeatObject.Visible.load() == 0;
}

}  // namespace

// Walks the table in index order. A rectangle that is hit replaces whatever was found before it;
// an object must lie on a higher layer than the best object so far, so on equal layers the earlier
// one stays.
int32_t ScanButtons(int32_t x, int32_t y, bool& anyHit) {
  ButtonTableT& t = g_ButtonTable;
  int32_t hovered = -1;
  int32_t bestLayer = -1;
  anyHit = false;
  for (uint32_t i = 0; i < t.Capacity(); ++i) {
    const Button& b = t.Buttons[i];
    if (VoiceButtonHidden(int32_t(i))) continue;
    if (b.Kind == ButtonRect) {
      if (x >= b.Left && x < b.Right && y >= b.Top && y < b.Bottom) {
        hovered = int32_t(i);
        // Lets an object button later in the table win over this rectangle whatever its layer.
        bestLayer = -1;
        anyHit = true;
      }
    } else if (b.Kind == ButtonObject && int32_t(b.Layer) > bestLayer) {
      bool hit;
      {
        EngineLockGuard scene(SceneLock);
        hit = ObjectButtonHit(b.Layer, x, y);
      }
      if (hit) {
        hovered = int32_t(i);
        bestLayer = b.Layer;
        anyHit = true;
      }
    }
  }
  return hovered;
}

int32_t StepChain(int direction, int32_t unchanged) {
  const ButtonTableT& t = g_ButtonTable;
  const int32_t count = int32_t(std::min<uint32_t>(t.ChainCount, uint32_t(t.Chain.size())));
  if (count == 0) return unchanged;
  // A Previous outside the chain gives -1, so a step of +1 lands on the first entry and a step of
  // -1, reaching -2, wraps to the last. With 3 entries, +1 from place 2 gives 3 and wraps to 0.
  int32_t i = t.ChainPosition(t.Previous.load());
  i += direction;
  if (i < 0) i = count - 1;
  if (i >= count) i = 0;
  const int32_t button = t.Chain[size_t(i)];
  if (VoiceButtonHidden(button)) return unchanged;
  // Entries are not checked when the chain is set: one outside the table
  // counts as a free button.
  if (!t.Valid(button) || t.Buttons[size_t(button)].Kind == ButtonFree) return -1;
  return button;
}

// --- the script side ------------------------------------------------------------

namespace {

std::vector<ButtonSet> g_ButtonStack;

void JumpCurrent(ScriptContext& ctx, const ButtonTarget& target) {
  char label[kButtonLabelSize];
  // Stops one short of the buffer, so a label that fills its field is cut and still gets its
  // terminator.
  const size_t n = strnlen(target.Label, sizeof label - 1);
  std::memcpy(label, target.Label, n);
  label[n] = '\0';
  if (label[0] == '\0') ctx.JumpToSeen(uint16_t(target.SeenNo));
  else ctx.JumpToLabel(uint16_t(target.SeenNo), label);
}

// The early returns up to the FrameHold test leave the request flags set, so a click on a button
// owned by another process is still pending when that process runs this step.
void ClickStep(ScriptContext& ctx) {
  ButtonTableT& t = g_ButtonTable;
  const int32_t hovered = t.Hovered.load();
  if (AdvanceRequest.load() == 0 || !t.Valid(hovered)) return;
  const Button& b = t.Buttons[size_t(hovered)];
  const uint16_t p = ctx.CurrentProcess();
  if (b.Owner != p) return;
  // A key press counts as a click only while no selection runs and Previous is on the chain.
  if (KeyAdvance.load() != 0 &&
      (t.SelRunning.load() != 0 || t.ChainCount == 0 || t.ChainPosition(t.Previous.load()) < 0)) {
    return;
  }
  if (g_Renderer.FrameHold.load() != 0 || b.Click.SeenNo == -1) return;
  // Uses up the request and ends skipping before the jump, so that one click is not acted on
  // twice.
  AdvanceRequest = 0;
  MouseAdvance = 0;
  KeyAdvance = 0;
  SkipRequest = 0;
  SkipActive = 0;
  SkipLatch = 0;
  SkipUntilChoice = 0;
  ProcessFrame* f = ctx.Frame(p);
  if (f == nullptr) return;
  f->WaitClock.Stop();
  const ButtonTarget target = b.Click;  // the table may change under the jump's error box
  if (b.Call != 0) {
    // A call leaves the waits of the frame below in place, apart from the wait clock stopped
    // above; a plain jump clears them.
    if (!ctx.PushFrame(p, 0)) return;
  } else {
    f->CountClock.Stop();
    f->WaitRunning = 0;
    f->CountRunning = 0;
  }
  if (p == 0) MainWaitFlag = 0;
  JumpCurrent(ctx, target);
}

// Starts a hover script of a button in its display process.
void StartHoverScript(ScriptContext& ctx, const Button& b, const ButtonTarget& target) {
  const uint16_t q = b.DisplayProcess;
  if (q == 0 || q >= kProcessCount) {
    ctx.ReportError(cp932::FromUtf8(
        "ボタン表示切り替え処理：メインプロセス又は存在しないプロセス番号ですサブプロセス作成に失敗しました"));
    return;
  }
  char label[kButtonLabelSize];
  const size_t n = strnlen(target.Label, sizeof label - 1);
  std::memcpy(label, target.Label, n);
  label[n] = '\0';
  if (!ctx.StartProcess(q, uint16_t(target.SeenNo), label)) return;
  // Set only once the process has started, since its frame belongs to the new script from then on.
  if (ProcessFrame* f = ctx.Frame(q)) f->OrgData = b.OrgData;
}

void HoverStep(ScriptContext& ctx) {
  ButtonTableT& t = g_ButtonTable;
  const int32_t hovered = t.Hovered.load();
  const int32_t previous = t.Previous.load();
  // Previous stays untouched during a frame hold, so the change is handled after it; a pointer
  // that has returned to the same button by then starts no script.
  if (hovered == previous || g_Renderer.FrameHold.load() != 0) return;
  ButtonChainHover = t.Valid(hovered) && t.ChainPosition(hovered) >= 0 ? 1 : 0;
  if (t.Valid(hovered) && t.Buttons[size_t(hovered)].HoverIn.SeenNo != -1) {
    // A copy, because OrgData is read after StartProcess and a reference would depend on the table
    // staying unchanged.
    const Button b = t.Buttons[size_t(hovered)];
    StartHoverScript(ctx, b, b.HoverIn);
  }
  if (t.Valid(previous) && t.Buttons[size_t(previous)].HoverOut.SeenNo != -1) {
    const Button b = t.Buttons[size_t(previous)];
    StartHoverScript(ctx, b, b.HoverOut);
  }
  // Stores the value read at the start, not a fresh one, so a change made meanwhile still shows as
  // a difference next time.
  t.Previous = hovered;
}

}  // namespace

// The click goes first, judged against the Previous of the last hover step. A quit raised by its
// jump suppresses the hover scripts, and a mode other than 0 handles clicks alone.
void UpdateButtons(ScriptContext& ctx, int mode) {
  EngineLockGuard lock(InputLock);
  ClickStep(ctx);
  if (ctx.QuitByte.load() != 0) return;
  if (mode == 0) HoverStep(ctx);
}

std::vector<ButtonSet>& ButtonStack() { return g_ButtonStack; }

}  // namespace zavo
