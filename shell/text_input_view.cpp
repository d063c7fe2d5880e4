// The text boxes and the font list on screen: the overlay's source, which
// turns the models into fields and a list in UTF-8 and the player's edits
// back into code page 932.
#include <SDL.h>

#include "platform/cp932.h"
#include "platform/imgui_text_box.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/font_select.h"
#include "shell/text_input.h"

namespace zavo {

namespace {

// A dialog font's point size in pixels (96 dots an inch); 9 points without one.
float PointsToPixels(int points) { return float(points > 0 ? points : 9) * 96.0f / 72.0f; }
// A character format's height in twips (1/20 point) in pixels.
float TwipsToPixels(int twips) { return twips > 0 ? float(twips) / 15.0f : PointsToPixels(9); }

class BoxSource : public platform::BoxOverlaySource {
 public:
  void Describe(std::vector<platform::TextFieldDesc>& fields, platform::FontListDesc& list) override {
    for (const TextInputWindows::BoxView& b : g_TextInputWindows.Snapshot()) {
      platform::TextFieldDesc f;
      f.Id = b.Box;
      f.Area = b.Rect;
      f.PixelHeight = b.Rich ? TwipsToPixels(b.HeightTwips) : PointsToPixels(b.PointSize);
      f.Colours = b.Rich;
      f.TextColour = b.TextColour;
      f.BackColour = b.BackColour;
      f.FitWidth = !b.Rich;
      f.CaretAtStart = b.Rich;
      f.Text = cp932::ToUtf8(b.Text);
      f.Revision = b.Revision;
      fields.push_back(std::move(f));
    }
    const FontSelectWindow::View v = g_FontSelectWindow.Snapshot();
    list.Open = v.Open;
    list.Area = v.Rect;
    list.PixelHeight = PointsToPixels(v.PointSize);
    list.Selected = v.Selected;
    list.Revision = v.Revision;
    for (const std::string& e : v.Entries) list.Entries.push_back(cp932::ToUtf8(e));
  }

  std::string Edit(int id, const std::string& utf8) override {
    std::string text;
    // A character code page 932 has no form for cannot be typed.
    if (!cp932::FromUtf8Exact(utf8, text)) return cp932::ToUtf8(g_TextInputWindows.Text(id));
    return cp932::ToUtf8(g_TextInputWindows.Edit(id, std::move(text)));
  }

  void Select(int index) override { g_FontSelectWindow.Select(index); }

  void Repaint() override {
    if (window_ == nullptr) return;
    if (!platform::BoxOverlayActive()) {
      // The boxes are gone: the picture is drawn again where they lay.
      platform::PostMessage(window_, platform::Msg::Paint, 0, 0);
    } else if (Direct3DMode.load() != 0 && g_Direct3DPresenter.HasObjects()) {
      if (g_Direct3DPresenter.FrameUploaded.load() == 1) {
        g_Direct3DPresenter.Represent();
      } else {
        platform::PresentBoxOverlayAlone(platform::GetSdlWindow(window_));
      }
    } else {
      platform::DrawBoxOverlay(platform::GetSdlWindow(window_), nullptr);
    }
  }

  uint64_t Generation() override {
    return g_TextInputWindows.Generation() * 1000003u + g_FontSelectWindow.Generation();
  }

  platform::Window* window_ = nullptr;
};

BoxSource g_boxSource;

}  // namespace

void ShowTextBoxes(platform::Window* window) {
  g_boxSource.window_ = window;
  platform::UpdateBoxOverlay(window, &g_boxSource);
}

}  // namespace zavo
