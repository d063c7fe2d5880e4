// Dear ImGui in a real window (an X server of the test's own): the layer
// draws Japanese over the picture without bringing in OpenGL, and a box the
// system cannot show is drawn in the window and answered there.
#include <SDL.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cp932.h"
#include "platform/imgui_debug.h"
#include "platform/imgui_layer.h"
#include "platform/imgui_text_box.h"
#include "platform/msgbox.h"
#include "platform/ui.h"
#include "support/game_folder.h"
#include "support/x_server.h"

namespace zavo {
namespace {

using platform::MsgBoxButtons;
using platform::MsgBoxResult;

constexpr uint8_t kBg[3] = {0x20, 0x40, 0x60};

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = test::FindOnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb not installed";
    server_ = std::make_unique<test::XServer>(xvfb);
    ASSERT_TRUE(server_->ok()) << "Xvfb did not start";
    setenv("DISPLAY", server_->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("ZAVO_HEADLESS", "0", 1);
    ASSERT_TRUE(platform::UiInit());
    ASSERT_FALSE(platform::IsHeadless());
  }
  void TearDown() override {
    platform::UiShutdown();
    server_.reset();
  }

  static void FillBackground(SDL_Window* window) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, kBg[0], kBg[1], kBg[2]));
    SDL_UpdateWindowSurface(window);
  }
  static bool IsBackground(SDL_Window* window, int x, int y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    const uint32_t pixel = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                               y * s->pitch + x * 4);
    uint8_t r, g, b;
    SDL_GetRGB(pixel, s->format, &r, &g, &b);
    return r == kBg[0] && g == kBg[1] && b == kBg[2];
  }

  std::unique_ptr<test::XServer> server_;
};

TEST_F(RealWindowTest, LayerDrawsJapaneseOverTheSurfaceWithoutOpenGl) {
  SDL_Window* window = SDL_CreateWindow("layer", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr);
  FillBackground(window);
  auto layer = platform::ImGuiLayer::Create(window);
  ASSERT_NE(layer, nullptr);
  layer->CaptureBackdrop();
  platform::WantGlyphs("テスト日本語の文字");
  for (int frame = 0; frame < 3; ++frame) {
    layer->BeginFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("テスト");
    ImGui::TextUnformatted("日本語の文字");
    ImGui::End();
    layer->EndFrame();
  }
  for (uint32_t c : {0x30C6u, 0x65E5u, 0x8A9Eu, 0x5B57u}) {  // テ 日 語 字
    EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*layer, c)) << std::hex << c;
  }
  EXPECT_FALSE(IsBackground(window, 60, 60)) << "the ImGui window is drawn";
  EXPECT_TRUE(IsBackground(window, 300, 220)) << "the picture around it stays";
  layer->ShowBackdrop();
  EXPECT_TRUE(IsBackground(window, 60, 60)) << "the backdrop comes back";
  EXPECT_FALSE(test::OpenGlLoaded(0));
  layer.reset();
  SDL_DestroyWindow(window);
}

// Over a window with a renderer (the accelerated presenter's) the layer
// draws on a canvas of its own. A modal box dims the picture and has a title
// bar, both outside the region its last draw was clipped to; when the box
// goes, the backdrop comes back whole, with no pixel of them left.
TEST_F(RealWindowTest, TheBackdropComesBackWholeOverARenderer) {
  SDL_Window* window = SDL_CreateWindow("layer", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_NE(renderer, nullptr);
  SDL_SetRenderDrawColor(renderer, kBg[0], kBg[1], kBg[2], 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  auto layer = platform::ImGuiLayer::Create(window);
  ASSERT_NE(layer, nullptr);
  layer->CaptureBackdrop();
  std::vector<uint32_t> pixels(320 * 240);
  auto differing = [&] {
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), 320 * 4), 0);
    const uint32_t bg = 0xFF000000u | uint32_t(kBg[0]) << 16 | uint32_t(kBg[1]) << 8 | kBg[2];
    return std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) { return (p | 0xFF000000u) != bg; });
  };
  // The dimming fades in with the time between frames: frames are drawn
  // until it covers the window (or 10 s pass).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int frame = 0; frame < 3 || (differing() <= 320 * 240 / 2 && std::chrono::steady_clock::now() < giveUp);
       ++frame) {
    layer->BeginFrame();
    if (!ImGui::IsPopupOpen("Box")) ImGui::OpenPopup("Box");
    ImGui::SetNextWindowPos(ImVec2(160, 120), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Box", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted("A question");
      ImGui::Button("Yes");
      ImGui::EndPopup();
    }
    layer->EndFrame();
  }
  EXPECT_GT(differing(), 320 * 240 / 2) << "the box and the dimming are drawn";
  layer->ShowBackdrop();
  EXPECT_EQ(differing(), 0) << "pixels of the box stayed";
  layer.reset();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
}

// Every character of code page 932 (the text a game can put into a dialog),
// as Unicode code points.
std::vector<uint32_t> Cp932CodePoints() {
  std::vector<std::string> chars;
  for (int b = 0x20; b <= 0xDF; ++b) {
    if (b <= 0x7E || b >= 0xA1) chars.push_back(std::string(1, char(b)));
  }
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (!cp932::IsLeadByte(uint8_t(lead))) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail != 0x7F) chars.push_back({char(lead), char(trail)});
    }
  }
  std::vector<uint32_t> out;
  for (const std::string& c : chars) {
    const std::string utf8 = cp932::ToUtf8(c);
    if (utf8 == "?" && c != "?") continue;  // an unassigned code
    unsigned int cp = 0;
    ImTextCharFromUtf8(&cp, utf8.data(), utf8.data() + utf8.size());
    out.push_back(cp);
  }
  return out;
}

std::string Utf8Of(const std::vector<uint32_t>& codePoints) {
  std::string out;
  for (uint32_t cp : codePoints) {
    char buf[5] = {};
    ImTextCharToUtf8(buf, cp);
    out += buf;
  }
  return out;
}

TEST_F(RealWindowTest, EveryCodePage932CharacterTheFontHasIsDrawnWithItsOwnGlyph) {
  std::string file;
  int index = 0;
  ASSERT_TRUE(platform::FindJapaneseFont(file, index));
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Face(library, file.c_str(), index, &face), 0);

  SDL_Window* window = SDL_CreateWindow("glyphs", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr);
  auto layer = platform::ImGuiLayer::Create(window);
  ASSERT_NE(layer, nullptr);
  const std::vector<uint32_t> all = Cp932CodePoints();
  ASSERT_GT(all.size(), 7000u);
  platform::WantGlyphs(Utf8Of(all));
  layer->BeginFrame();
  layer->EndFrame();
  int missing = 0;
  std::string examples;
  for (uint32_t cp : all) {
    if (FT_Get_Char_Index(face, cp) == 0 || platform::ImGuiLayerHasGlyph(*layer, cp)) continue;
    if (++missing <= 10) examples += Utf8Of({cp}) + " ";
  }
  EXPECT_EQ(missing, 0) << examples;
  // A second-level kanji the text log once showed as "?".
  EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*layer, 0x8749)) << "蝉";
  layer.reset();
  SDL_DestroyWindow(window);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// The debug windows' panels ask for the glyphs of what they
// show; a second layer looks into the atlas they share.
TEST_F(RealWindowTest, DebugPanelsShowTheirOwnGlyphs) {
  SDL_Window* probeWindow = SDL_CreateWindow("probe", 400, 0, 64, 64, SDL_WINDOW_SHOWN);
  ASSERT_NE(probeWindow, nullptr);
  auto probe = platform::ImGuiLayer::Create(probeWindow);
  ASSERT_NE(probe, nullptr);
  struct Case {
    const char* what;
    std::function<void()> draw;
    uint32_t codePoint;
  };
  platform::WatchPanelState watch;
  watch.Lines = {"G[0] = 鵺"};
  const Case cases[] = {
      {"text log", [] { platform::DrawTextPanel("蝉の声", false); }, 0x8749},          // 蝉
      {"search", [] { std::string t = "鷗外"; platform::DrawSearchPanel(t, "クリア", "注"); }, 0x9DD7},
      {"watch", [&] { platform::DrawWatchPanel(watch); }, 0x9D7A},                     // 鵺
      {"watch labels", [&] { platform::DrawWatchPanel(watch); }, 0x76E3},              // 監
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ImGuiToolWindow::Callbacks callbacks;
    callbacks.draw = c.draw;
    auto tool = platform::ImGuiToolWindow::Create(c.what, platform::Rect{0, 0, 320, 200}, false, callbacks);
    ASSERT_NE(tool, nullptr);
    EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*probe, c.codePoint));
  }
  probe.reset();
  SDL_DestroyWindow(probeWindow);
}

// A debug window narrower than a row of its labels widens to show it whole:
// no text reaches into the window's right padding.
TEST_F(RealWindowTest, DebugPanelsShowTheirLabelsWhole) {
  platform::WatchPanelState watch;
  watch.Lines = {"G[0] = 1"};
  std::string search;
  struct Case {
    const char* what;
    std::function<void()> draw;
    int width, height;
  };
  const Case cases[] = {
      {"search at its home size",
       [&] { platform::DrawSearchPanel(search, "クリア", "※入力した文字列と一致するテキストでスキップを停止します"); },
       400, 200},
      {"watch at its home size", [&] { platform::DrawWatchPanel(watch); }, 560, 600},
      {"watch made narrow", [&] { platform::DrawWatchPanel(watch); }, 240, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ImGuiToolWindow::Callbacks callbacks;
    callbacks.draw = c.draw;
    auto tool = platform::ImGuiToolWindow::Create(c.what, platform::Rect{0, 0, c.width, c.height}, true, callbacks);
    ASSERT_NE(tool, nullptr);
    SDL_Window* sdl = SDL_GetWindowFromID(tool->SdlId());
    // The window's events (a change of size among them) until it has drawn
    // a frame at the size it settled at.
    int width = 0, settled = 0;
    for (int i = 0; i < 300 && settled < 20; ++i) {
      platform::PeekMessage();
      int w = 0, h = 0;
      SDL_GetWindowSize(sdl, &w, &h);
      settled = w == width ? settled + 1 : 0;
      width = w;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    tool->Redraw();
    SDL_Surface* s = SDL_GetWindowSurface(sdl);
    ASSERT_NE(s, nullptr);
    int rightmost = -1;
    for (int y = 0; y < s->h; ++y) {
      for (int x = 0; x < s->w; ++x) {
        const uint32_t pixel = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                                   y * s->pitch + x * 4);
        uint8_t r, g, b;
        SDL_GetRGB(pixel, s->format, &r, &g, &b);
        if (r > 200 && g > 200 && b > 200) rightmost = std::max(rightmost, x);
      }
    }
    EXPECT_GT(rightmost, 0) << "no text";
    EXPECT_LE(rightmost, s->w - 8) << "text cut at the right edge of a window " << s->w << " wide";
  }
}

// What the layers share goes with the last of them and comes back with the
// next one.
TEST_F(RealWindowTest, GlyphAtlasGoesWithTheLastLayer) {
  SDL_Window* w1 = SDL_CreateWindow("one", 0, 0, 160, 120, SDL_WINDOW_SHOWN);
  SDL_Window* w2 = SDL_CreateWindow("two", 200, 0, 160, 120, SDL_WINDOW_SHOWN);
  ASSERT_NE(w1, nullptr);
  ASSERT_NE(w2, nullptr);
  EXPECT_EQ(platform::GlyphAtlasBytes(), 0u);
  auto a = platform::ImGuiLayer::Create(w1);
  auto b = platform::ImGuiLayer::Create(w2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  platform::WantGlyphs("蝉");
  a->BeginFrame();
  a->EndFrame();
  EXPECT_GT(platform::GlyphAtlasBytes(), 0u);
  a.reset();
  EXPECT_GT(platform::GlyphAtlasBytes(), 0u) << "another layer still draws";
  b->BeginFrame();
  ImGui::Begin("b");
  ImGui::TextUnformatted("蝉");
  ImGui::End();
  b->EndFrame();
  EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*b, 0x8749));
  b.reset();
  EXPECT_EQ(platform::GlyphAtlasBytes(), 0u);
  auto c = platform::ImGuiLayer::Create(w1);
  ASSERT_NE(c, nullptr);
  // Made anew: the base set again, without the glyphs the last one was asked for.
  EXPECT_TRUE(platform::ImGuiLayerHasGlyph(*c, 'A'));
  EXPECT_FALSE(platform::ImGuiLayerHasGlyph(*c, 0x8749));
  c.reset();
  SDL_DestroyWindow(w1);
  SDL_DestroyWindow(w2);
}

intptr_t PlainProc(platform::Window* w, platform::Msg m, uintptr_t wp, intptr_t lp) {
  return platform::DefWindowProc(w, m, wp, lp);
}

// Polls until done holds, up to 30 s (a busy machine draws slowly).
bool PollFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Plays the player once the box has been drawn: presses and lets go of the
// key, each seen by a frame of its own (or by the box's end); a tap sends
// both at once, so that the box takes them between two of its frames.
void Press(SDL_Scancode key, bool tap, const std::atomic<bool>& done) {
  auto waitFrames = [&](uint64_t after) {
    PollFor([&] { return done || platform::DrawnMessageBoxFrames() > after; });
  };
  for (uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
    const uint64_t before = platform::DrawnMessageBoxFrames();
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = key;
    e.key.keysym.sym = SDL_GetKeyFromScancode(key);
    SDL_PushEvent(&e);
    if (!tap) waitFrames(before);
  }
}

TEST_F(RealWindowTest, BoxIsDrawnAndAnswered) {
  platform::RegisterWindowClass("BoxTest", PlainProc);
  platform::Window* window =
      platform::CreateWindow("BoxTest", "Box Test", 0, 0, 0, 400, 300);
  ASSERT_NE(window, nullptr);
  platform::ShowWindow(window, platform::ShowCmd::Show);
  FillBackground(platform::GetSdlWindow(window));
  struct Case {
    bool owned;
    MsgBoxButtons buttons;
    int defaultButton;
    SDL_Scancode key;
    MsgBoxResult expected;
    bool tap = false;
  };
  const Case cases[] = {
      {true, MsgBoxButtons::YesNo, 1, SDL_SCANCODE_RETURN, MsgBoxResult::No},    // Enter: the default
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_RETURN, MsgBoxResult::Yes},
      {true, MsgBoxButtons::YesNo, 1, SDL_SCANCODE_RETURN, MsgBoxResult::No, true},  // a quick tap
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_ESCAPE, MsgBoxResult::No, true},
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_ESCAPE, MsgBoxResult::No},    // Escape: No
      {true, MsgBoxButtons::RetryCancel, 0, SDL_SCANCODE_ESCAPE, MsgBoxResult::Cancel},
      {true, MsgBoxButtons::YesNo, 0, SDL_SCANCODE_N, MsgBoxResult::No},         // the button's letter
      {true, MsgBoxButtons::RetryCancel, 1, SDL_SCANCODE_R, MsgBoxResult::Retry},
      {false, MsgBoxButtons::Ok, 0, SDL_SCANCODE_RETURN, MsgBoxResult::Ok},      // a window of its own
      {false, MsgBoxButtons::YesNo, 1, SDL_SCANCODE_Y, MsgBoxResult::Yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.expected));
    // A box without an owner shows in the game window when that is on
    // screen, else in a window of its own.
    platform::ShowWindow(window, c.owned ? platform::ShowCmd::Show : platform::ShowCmd::Hide);
    platform::ClearShownMessageBoxes();
    std::atomic<bool> done{false};
    MsgBoxResult answer = MsgBoxResult::Ok;
    const uint64_t framesBefore = platform::DrawnMessageBoxFrames();
    std::thread asker([&] {
      answer = platform::ShowMessageBox(c.owned ? window : nullptr,
                                        cp932::FromUtf8("ゲームを終了しますか？"),
                                        cp932::FromUtf8("確認"), c.buttons, c.defaultButton);
      done = true;
    });
    std::thread player([&] {
      if (!PollFor([&] { return platform::DrawnMessageBoxFrames() != framesBefore; })) {
        ADD_FAILURE() << "the box was never drawn";
      }
      Press(c.key, c.tap, done);
      if (!PollFor([&] { return done.load(); })) {
        // The key was lost: closing the windows ends the box, so the test
        // fails instead of waiting for ever.
        ADD_FAILURE() << "the box did not take the key (" << platform::DrawnMessageBoxFrames() - framesBefore
                      << " frames drawn)";
        for (uint32_t id = 1; id < 64; ++id) {
          if (SDL_GetWindowFromID(id) == nullptr) continue;
          SDL_Event close{};
          close.type = SDL_WINDOWEVENT;
          close.window.event = SDL_WINDOWEVENT_CLOSE;
          close.window.windowID = id;
          SDL_PushEvent(&close);
        }
      }
    });
    // The UI thread draws the box while the asker waits, as for SendMessage.
    while (!done) {
      platform::PeekMessage();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    player.join();
    asker.join();
    EXPECT_EQ(answer, c.expected);
    EXPECT_GT(platform::DrawnMessageBoxFrames(), framesBefore);
    ASSERT_EQ(platform::ShownMessageBoxes().size(), 1u);
    EXPECT_EQ(platform::ShownMessageBoxes()[0], "確認: ゲームを終了しますか？");
    // The box is gone from the picture afterwards, and nothing it needed
    // stays behind.
    if (c.owned) {
      EXPECT_TRUE(IsBackground(platform::GetSdlWindow(window), 200, 150));
    }
    EXPECT_EQ(platform::GlyphAtlasBytes(), 0u);
  }
  platform::DestroyWindow(window);
}

// The pixels of an area of a window's surface at least `light` in red: the
// ink of text drawn on a dark face, or the paper around ink on a white one.
int LightPixels(SDL_Window* window, const platform::Rect& area, int light) {
  SDL_Surface* s = SDL_GetWindowSurface(window);
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const uint32_t pixel = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                                 y * s->pitch + x * 4);
      uint8_t r, g, b;
      SDL_GetRGB(pixel, s->format, &r, &g, &b);
      n += r >= light ? 1 : 0;
    }
  }
  return n;
}

// An underscore is one row of pixels: it shows whatever else the shared
// atlas holds (the rows of a glyph are found from its place in the atlas,
// which moves as glyphs are added), and in text boxes of every size, also
// those smaller than the dialogs' glyphs.
TEST_F(RealWindowTest, EveryUnderscoreIsDrawn) {
  SDL_Window* window = SDL_CreateWindow("underscores", 0, 0, 480, 480, SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr);
  FillBackground(window);
  auto layer = platform::ImGuiLayer::Create(window);
  ASSERT_NE(layer, nullptr);
  layer->CaptureBackdrop();
  const std::vector<uint32_t> all = Cp932CodePoints();
  for (size_t added = 0; added < 60 * 37; added += 37) {
    platform::WantGlyphs(Utf8Of(std::vector<uint32_t>(all.begin() + 200 + added, all.begin() + 237 + added)));
    for (int frame = 0; frame < 2; ++frame) {
      layer->BeginFrame();
      ImGui::SetNextWindowPos(ImVec2(20, 20));
      ImGui::SetNextWindowSize(ImVec2(200, 60));
      ImGui::Begin("underscores", nullptr, ImGuiWindowFlags_NoDecoration);
      ImGui::TextUnformatted("________");
      ImGui::End();
      layer->EndFrame();
    }
    ASSERT_GT(LightPixels(window, platform::Rect{20, 20, 220, 80}, 128), 0)
        << "no underscore with " << added << " glyphs more in an atlas " << ImGui::GetIO().Fonts->TexHeight
        << " rows high";
  }
  layer.reset();
  SDL_DestroyWindow(window);

  // Text fields of each size, black on white, the underscores alone in them;
  // the newest (empty) field has the caret.
  platform::RegisterWindowClass("BoxTest", PlainProc);
  platform::Window* game = platform::CreateWindow("BoxTest", "Box Test", 0, 0, 0, 480, 480);
  ASSERT_NE(game, nullptr);
  platform::ShowWindow(game, platform::ShowCmd::Show);
  struct Fields : platform::BoxOverlaySource {
    std::vector<platform::TextFieldDesc> fields;
    void Describe(std::vector<platform::TextFieldDesc>& out, platform::FontListDesc&) override { out = fields; }
    std::string Edit(int, const std::string& utf8) override { return utf8; }
    void Select(int) override {}
    void Repaint() override {}
    uint64_t Generation() override { return 1; }
  } source;
  int top = 4;
  for (int px = 6; px <= 24; ++px) {
    platform::TextFieldDesc f;
    f.Id = px;
    f.Area = platform::Rect{4, top, 240, top + px + 2};
    f.PixelHeight = float(px);
    f.Text = "______";
    source.fields.push_back(f);
    top = f.Area.bottom + 2;
  }
  platform::TextFieldDesc caret;
  caret.Id = 100;
  caret.Area = platform::Rect{300, 4, 400, 24};
  source.fields.push_back(caret);
  platform::UpdateBoxOverlay(game, &source);
  ASSERT_TRUE(platform::BoxOverlayActive());
  SDL_Window* sdl = platform::GetSdlWindow(game);
  for (int frame = 0; frame < 3; ++frame) platform::DrawBoxOverlay(sdl, nullptr);
  for (const platform::TextFieldDesc& f : source.fields) {
    if (f.Id == caret.Id) continue;
    EXPECT_LT(LightPixels(sdl, f.Area, 255), f.Area.Width() * f.Area.Height())
        << "no underscore in a field of " << f.PixelHeight << " pixels";
  }
  platform::EndBoxOverlay();
  platform::DestroyWindow(game);
}

// The columns of the caption's ink on the box's title bar (the first rows
// of the title bar's colour, and the glyph rows below them), as first and
// last column; -1 and -1 when no title bar shows.
std::pair<int, int> CaptionInk(const test::WindowPicture& p) {
  // ImGui's dark style: the active title bar.
  auto bar = [](const uint8_t* c) { return std::abs(c[0] - 41) < 8 && std::abs(c[1] - 74) < 8 && std::abs(c[2] - 122) < 8; };
  int top = -1;
  for (int y = 0; y < p.height && top < 0; ++y) {
    int n = 0;
    for (int x = 0; x < p.width; ++x) n += bar(p.At(x, y)) ? 1 : 0;
    if (n > 40) top = y;
  }
  int first = -1, last = -1;
  for (int y = std::max(top, 0); top >= 0 && y < std::min(top + 18, p.height); ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.At(x, y)[0] < 160) continue;
      if (first < 0 || x < first) first = x;
      last = std::max(last, x);
    }
  }
  return {first, last};
}

// A box narrower than its caption would cut it: the caption's ink is the
// same over a box of one character as over a box of a long line.
TEST_F(RealWindowTest, TheCaptionIsWholeOverANarrowBox) {
  platform::RegisterWindowClass("BoxTest", PlainProc);
  platform::Window* window = platform::CreateWindow("BoxTest", "Box Test", 0, 0, 0, 640, 480);
  ASSERT_NE(window, nullptr);
  platform::ShowWindow(window, platform::ShowCmd::Show);
  FillBackground(platform::GetSdlWindow(window));
  auto captionOver = [&](const char* text) {
    std::atomic<bool> done{false};
    std::pair<int, int> ink{-1, -1};
    const uint64_t framesBefore = platform::DrawnMessageBoxFrames();
    std::thread asker([&] {
      platform::ShowMessageBox(window, text, "DebugMessage from a scenario's long caption", MsgBoxButtons::Ok);
      done = true;
    });
    std::thread player([&] {
      // Looks until the caption has stayed the same twice: the box is laid out.
      std::pair<int, int> previous{-2, -2};
      for (int i = 0; i < 200 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        test::WindowPicture picture;
        if (platform::DrawnMessageBoxFrames() < framesBefore + 3 ||
            !test::GrabWindow(server_->display(), "Box Test", picture)) {
          continue;
        }
        ink = CaptionInk(picture);
        if (ink.first >= 0 && ink == previous) break;
        previous = ink;
      }
      Press(SDL_SCANCODE_RETURN, false, done);
    });
    for (int i = 0; i < 6000 && !done; ++i) {
      platform::PeekMessage();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    player.join();
    asker.join();
    return ink;
  };
  const auto wide = captionOver("a line of text that is far wider than the long caption of its box");
  const auto narrow = captionOver("1");
  ASSERT_GE(wide.first, 0) << "no caption";
  EXPECT_EQ(narrow.second - narrow.first, wide.second - wide.first)
      << "over one character the caption shows " << narrow.second - narrow.first + 1 << " columns of "
      << wide.second - wide.first + 1;
  platform::DestroyWindow(window);
}

}  // namespace
}  // namespace zavo

// Memory the system libraries keep to the end of the process (the desktop
// bus SDL talks to under X, fontconfig's configuration) is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}
