// The interpreter's display commands, executed command by command in
// process 0 of a real context over the global renderer: commits and the
// composed frame, slot choice of new pictures, geometry and colour values,
// copies between objects and CG buffers that share pictures, range errors
// and variant pictures.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/picture_game.h"
#include "support/render_loop.h"
#include "support/script_errors.h"
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/container_writer.h"
#include "display/pixel_ops.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/thread.h"
#include "script/assembler.h"
#include "script/script_context.h"
#include "script/system_event.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

constexpr int W = 8, H = 6;

std::vector<std::string>& g_errors = test::ScriptErrors();

struct Px {
  int r, g, b;
  bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) {
  return os << "(" << p.r << "," << p.g << "," << p.b << ")";
}

Px At(const Surface& s, int x, int y) {
  const uint8_t* p = SurfacePixelAddr(&s, uint32_t(x), uint32_t(y));
  return p == nullptr ? Px{-1, -1, -1} : Px{p[2], p[1], p[0]};
}

// A picture of one colour; with alpha, the left half opaque and the right
// half transparent.
RawPicture Flat(int w, int h, Px c, bool alpha = false) {
  RawPicture pic;
  pic.Width = uint32_t(w);
  pic.Height = uint32_t(h);
  for (int i = 0; i < w * h; ++i) {
    pic.Bgr.push_back(uint8_t(c.b));
    pic.Bgr.push_back(uint8_t(c.g));
    pic.Bgr.push_back(uint8_t(c.r));
    if (alpha) pic.Alpha.push_back((i % w) < w / 2 ? 255 : 0);
  }
  return pic;
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr Px kBg{10, 20, 30};
constexpr Px kBlue{0, 0, 200};
constexpr Px kRed{220, 0, 0};
constexpr Px kGreen{0, 160, 0};

class DisplayCommandsTest : public test::PictureGameTest {
 protected:
  DisplayCommandsTest() : PictureGameTest({"disp", {32, 8, 8, 8, 8, 8}, 16, 4, 2, W, H, true}) {}
  void Configure(SystemSettings& s) override {
    s.FirstSystemLayer = 4;
    s.SecondRangeBoundary = 8;
  }
  void Prepare() override {
    for (auto& c : EffectProcCounts) c = 0;
    for (auto& v : VariantSelection) v = 0;
    MainDispWaitFlag = 0;
    g_Renderer.SetColorBG(uint8_t(kBg.r), uint8_t(kBg.g), uint8_t(kBg.b));
    const int32_t ranges[6] = {0, 4, 4, 8, 8, 12};  // objects 12 to 15 lie in no range
    std::copy(std::begin(ranges), std::end(ranges), g_Renderer.ObjStockRanges);
    Picture("bg.cg", Flat(W, H, kBlue));
    Picture("chr.cg", Flat(4, 4, kRed, true));
    Picture("small.cg", Flat(2, 2, kGreen));
  }

  // Assembles source as seen 1 (followed by an endless wait) and runs it
  // up to that wait.
  ScriptContext& Run(const std::string& source) {
    Start(source);
    RunToEnd(10000, true);
    EngineLockGuard settle(SceneLock);  // a frame being composed is finished
    return *ctx_;
  }

  DisplayObject& Obj(int i) { return g_Renderer.Objects[i]; }
  LayerSlot& ActiveSlotOf(int i) { return display_cmd::ActiveSlot(Obj(i)); }
  CgBuffer& Cgb(int i) { return g_Renderer.CgBuffers[i]; }
  int32_t DI(int i) { return ctx_->DI[size_t(i)]; }
  std::string SI(int i) { return ctx_->SI[size_t(i)].data(); }
  // The display buffer once the frame being composed is finished (the
  // commit's wait ends when the render thread took the request).
  const Surface& Display() {
    EngineLockGuard scene(SceneLock);
    return g_Renderer.DisplayBuffer->Image;
  }
};

TEST_F(DisplayCommandsTest, DispShowsTheLoadedSceneAndTheQueriesReadIt) {
  Run(R"(
LoadOBJ 0, "bg.cg"
LoadOBJ 2, "chr.cg"
ObjPosDest 2, 3, 1
LoadOBJ 5, "small.cg"
ShowOBJ 0, 1
ShowOBJ 2, 7
GetShowOBJ 2, DI[0]
GetShowOBJ 5, DI[1]
Disp
GetObjPos 2, DI[2], DI[3]
GetObjSize 2, DI[4], DI[5]
GetObjRect 2, DI[6], DI[7], DI[8], DI[9]
GetObjFileName 2, SI[0]
GetObjFileNameEx 2, SI[1]
GetObjSize 9, DI[10], DI[11]
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  EXPECT_EQ(g_Renderer.FramePending.load(), 0);  // Disp waited for the frame
  EXPECT_EQ(UncommittedDisplayChange.load(), 0);
  EXPECT_EQ(EffectStartGate.load(), 1);
  // The expected frame: the background picture, the character's opaque
  // left half blended over it (the object's alpha 255 scales the picture's
  // own: 255 * 255 / 256), its clear right half showing the background; the
  // hidden object 5 is not drawn.
  const uint8_t blue[3] = {uint8_t(kBlue.b), uint8_t(kBlue.g), uint8_t(kBlue.r)};
  const uint8_t red[3] = {uint8_t(kRed.b), uint8_t(kRed.g), uint8_t(kRed.r)};
  uint8_t mixed[3] = {blue[0], blue[1], blue[2]};
  BlendPixel(mixed, red, uint8_t(255 * 255 >> 8));
  const Px kMixed{mixed[2], mixed[1], mixed[0]};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool character = x >= 3 && x < 5 && y >= 1 && y < 5;
      EXPECT_EQ(At(Display(), x, y), character ? kMixed : kBlue) << x << "," << y;
    }
  }
  EXPECT_EQ(DI(0), 1);  // shown but not yet committed counts as shown
  EXPECT_EQ(DI(1), 0);
  EXPECT_EQ(DI(2), 3);
  EXPECT_EQ(DI(3), 1);
  EXPECT_EQ(DI(4), 4);
  EXPECT_EQ(DI(5), 4);
  EXPECT_EQ((std::vector<int>{DI(6), DI(7), DI(8), DI(9)}), (std::vector<int>{3, 1, 7, 5}));
  EXPECT_EQ(SI(0), "chr.cg");
  EXPECT_EQ(SI(1), "chr");
  EXPECT_EQ(DI(10), 0);  // no picture: size 0 x 0
  EXPECT_EQ(DI(11), 0);
}

// The name without its extension: cut at the last dot after the first
// character; no such dot gives the empty name.
TEST_F(DisplayCommandsTest, FileNameWithoutExtension) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"chr.cg", "chr"},
      {"a.b.cg", "a.b"},   // the last dot
      {"nodot", ""},
      {".cg", ""},         // the only dot is the first character
  };
  for (const Case& c : cases) {
    Picture(c.file, Flat(2, 2, kGreen));
    ctx_.reset();
    Run(std::string("SI[1] = \"old\"\nLoadOBJ 2, \"") + c.file + "\"\nGetObjFileNameEx 2, SI[1]");
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    EXPECT_EQ(SI(1), c.expected) << c.file;
  }
}

TEST_F(DisplayCommandsTest, DispWaitCommitsAndWaitsForTheProcessEffects) {
  Run("LoadOBJ 0, \"bg.cg\"\nShowOBJ 0, 1\nDispWait");
  EXPECT_EQ(At(Display(), 0, 0), kBlue);
  EXPECT_EQ(ctx_->Frame(0)->DispWaitRequested, 0);

  // With an effect of the process running it commits once and waits.
  ctx_.reset();
  EffectProcCounts[0] = 1;
  ScriptContext& ctx = Run("ObjAlpha 0, 128\nDispWait");
  EXPECT_EQ(MainDispWaitFlag.load(), 1);
  EXPECT_EQ(MainWaitFlag.load(), 1);
  EXPECT_EQ(ctx.Frame(0)->DispWaitRequested, 1);
  EXPECT_EQ(UncommittedDisplayChange.load(), 0);
  EffectProcCounts[0] = 0;
  const uint32_t at = ctx.Frame(0)->InstructionOffset;
  ctx.ExecuteCommand(0);
  EXPECT_NE(ctx.Frame(0)->InstructionOffset, at);
  EXPECT_EQ(MainDispWaitFlag.load(), 0);
  EXPECT_EQ(MainWaitFlag.load(), 0);
  EXPECT_EQ(ctx.Frame(0)->DispWaitRequested, 0);
}

// Where LoadOBJ puts a new picture, by the visibility bytes and slots.
TEST_F(DisplayCommandsTest, NewPictureGoesToTheSlotTheVisibilityAllows) {
  struct Case {
    uint8_t shown, shownLastFrame;
    bool inA, inB;
    bool expectA;       // the new picture went to slot A
    bool otherKept;     // the other slot still holds its picture
  };
  const Case cases[] = {
      {1, 0, true, false, true, false},   // visibility just committed, A only
      {1, 1, true, false, false, true},   // drawn as shown: B, A kept
      {0, 0, true, true, false, false},   // never shown: both cleared, B
      {0, 1, true, true, false, true},    // hidden by the last commit: A kept
  };
  for (const Case& c : cases) {
    DisplayObject& o = Obj(3);
    {
      EngineLockGuard scene(SceneLock);
      ResetLayerSlot(o.SlotA);
      ResetLayerSlot(o.SlotB);
      SetObjectDefaults(o);
    }
    Run("LoadOBJ 3, \"small.cg\"");
    {
      // The picture goes to slot A as a composed frame leaves it; BakToOBJ
      // then gives slot B a copy of its own.
      EngineLockGuard scene(SceneLock);
      ResetLayerSlot(o.SlotA);
      o.SlotA = o.SlotB;
      EmptySlotImages(o.SlotB);
    }
    ctx_.reset();
    Run("BakToOBJ 3, 1\nBakToOBJ 3, 1");
    ASSERT_TRUE(o.SlotA.HasImage() && o.SlotB.HasImage());
    ASSERT_NE(o.SlotA.Displayed.Image.Data, o.SlotB.Displayed.Image.Data);
    {
      EngineLockGuard scene(SceneLock);
      if (!c.inB) ResetLayerSlot(o.SlotB);
      if (!c.inA) ResetLayerSlot(o.SlotA);
      o.Shown = o.TargetShown = c.shown;
      o.ShownLastFrame = c.shownLastFrame;
    }
    const uint8_t* a = o.SlotA.Displayed.Image.Data;
    const uint8_t* b = o.SlotB.Displayed.Image.Data;
    ctx_.reset();
    Run("LoadOBJ 3, \"chr.cg\"");
    LayerSlot& target = c.expectA ? o.SlotA : o.SlotB;
    LayerSlot& other = c.expectA ? o.SlotB : o.SlotA;
    EXPECT_EQ(target.Displayed.Image.Width(), 4u) << int(c.shown) << int(c.shownLastFrame);
    EXPECT_STREQ(target.FileName, "chr.cg");
    EXPECT_EQ(target.DisplayedCgIndex, kCgIndexLoaded);
    EXPECT_EQ(other.HasImage(), c.otherKept) << int(c.shown) << int(c.shownLastFrame);
    if (c.otherKept) {
      EXPECT_TRUE(other.Displayed.Image.Data == a || other.Displayed.Image.Data == b);
    }
    ctx_.reset();
  }
}

// Geometry and colour commands on an object whose picture is in slot A:
// the picture moves into slot B, which takes the value and its end value.
TEST_F(DisplayCommandsTest, PropertyCommandsWriteSlotBAndItsEndValues) {
  struct Case {
    const char* source;
    std::function<void(const LayerSlot&)> check;
  };
  auto dest = [](Rect r) {
    return [r](const LayerSlot& s) {
      EXPECT_TRUE(SameRect(s.DestRect, r)) << s.DestRect.left << "," << s.DestRect.top << ","
                                           << s.DestRect.right << "," << s.DestRect.bottom;
      EXPECT_TRUE(SameRect(s.SpeedState.Dest, r));
    };
  };
  auto colours = [](std::vector<int> nine) {
    return [nine](const LayerSlot& s) {
      for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(s.ColourValues[i], nine[size_t(i)]) << i;
        EXPECT_EQ(s.SpeedState.ColourValues[i], nine[size_t(i)]) << i;
      }
    };
  };
  auto alpha = [](int a) {
    return [a](const LayerSlot& s) {
      EXPECT_EQ(s.Alpha, a);
      EXPECT_EQ(s.SpeedState.Alpha, a);
    };
  };
  const Case cases[] = {
      {"ObjPosDest 1, 100, 50", dest({100, 50, 108, 56})},
      {"ObjPosDestOffset 1, -3, 2\nObjPosDestOffset 1, 1, 1", dest({-2, 3, 6, 9})},
      {"ObjRectDest 1, 100, 0, 640, 480\nObjSizDestOffset 1, -700, 0", dest({100, 0, 0, 480})},
      {"ObjRectDest 1, 100, 0, 640, 480\nObjSizDestOffset 1, -100, 0", dest({100, 0, 540, 480})},
      {"ObjRectDest 1, 0, 0, -50, 10\nObjSizDestOffset 1, 10, 0", dest({0, 0, 0, 10})},
      {"ObjRectDest 1, 100, 0, 300, 200\nObjRectDestOffset 1, 0, 0, -500, 0",
       dest({100, 0, 100, 200})},
      {"ObjRect 1, 50, 60, 10, 20", dest({50, 60, 10, 20})},
      {"ObjSizDest 1, -4, 3", dest({0, 0, -4, 3})},
      {"ObjRectDest 1, 10, 20, 650, 500\nObjRectScr 1, 0, 0, 640, 480\nObjSiz 1, 320, 240",
       [](const LayerSlot& s) {
         EXPECT_TRUE(SameRect(s.DestRect, Rect{10, 20, 330, 260}));
         EXPECT_TRUE(SameRect(s.SourceRect, Rect{0, 0, 320, 240}));
         EXPECT_TRUE(SameRect(s.SpeedState.Source, Rect{0, 0, 320, 240}));
       }},
      {"ObjPosScr 1, 2, 3\nObjSizScrOffset 1, -20, 1",
       [](const LayerSlot& s) {
         EXPECT_TRUE(SameRect(s.SourceRect, Rect{2, 3, 0, 10}));
         EXPECT_TRUE(SameRect(s.DestRect, Rect{0, 0, 8, 6}));
       }},
      {"ObjAlpha 1, 256", alpha(0)},
      {"ObjAlpha 1, -1", alpha(255)},
      {"ObjColor 1, 1, 2, 3, 4, 5, 6, 7, 8, 9", colours({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"ObjValue 1, 65535, 1, 2", colours({0, 0, 0, -1, 1, 2, 100, 100, 100})},
      {"ObjLight 1, 128, 128, 128", colours({128, 128, 128, 0, 0, 0, 100, 100, 100})},
      {"ObjSai 1, 0, 0, 0", colours({0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"ObjZoomMode 1, 257", [](const LayerSlot& s) { EXPECT_EQ(s.ZoomMode, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Run(std::string("LoadOBJ 1, \"bg.cg\"\nShowOBJ 1, 1\nDisp\n") + c.source);
    // The frame of Disp left the picture in slot A.
    DisplayObject& o = Obj(1);
    EXPECT_TRUE(o.SlotB.HasImage());
    EXPECT_FALSE(o.SlotA.HasImage());
    EXPECT_EQ(o.Dirty, 1);
    EXPECT_EQ(UncommittedDisplayChange.load(), 1);
    EXPECT_EQ(g_Renderer.FrameHold.load(), 1);
    c.check(o.SlotB);
    ctx_.reset();
  }
}

TEST_F(DisplayCommandsTest, ReColorAndSpinKeepPicturesTheyDoNotOwn) {
  Run(R"(
LoadCGB 1, "chr.cg"
CGBLink 2, 1
ObjReColor 2, 0, 160, 0
LoadOBJ 3, "chr.cg"
ObjSpin 3, 90
ObjSpin 3, 90
)");
  // The buffer's picture is untouched; the object fills a copy of its own.
  EXPECT_EQ(At(Cgb(1).Unit.Image, 0, 0), kRed);
  LayerSlot& linked = Obj(2).SlotB;
  EXPECT_NE(linked.Displayed.Image.Data, Cgb(1).Unit.Image.Data);
  EXPECT_EQ(linked.DisplayedCgIndex, kCgIndexMade);
  EXPECT_EQ(At(linked.Displayed.Image, 3, 3), kGreen);
  EXPECT_EQ(GetSurfaceAlpha(&linked.Displayed.Image, 3, 3), 0);  // alpha plane untouched

  LayerSlot& turned = Obj(3).SlotB;
  ASSERT_TRUE(turned.HasBase());
  const uint8_t* base = turned.Base.Image.Data;
  EXPECT_EQ(turned.SpinAngle, 90.0);
  EXPECT_EQ(turned.DisplayedCgIndex, kCgIndexMade);
  EXPECT_EQ(turned.BaseCgIndex, kCgIndexLoaded);
  ctx_.reset();
  Run("ObjSpin 3, 0\nObjSpin 9, 5");
  EXPECT_FALSE(turned.HasBase());
  EXPECT_EQ(turned.Displayed.Image.Data, base);
  EXPECT_EQ(turned.DisplayedCgIndex, kCgIndexLoaded);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "画像の設定されていないレイヤー「9」に対して回転処理を実行しました");
}

// Copies between objects and CG buffers that share one picture: nothing
// still shown is freed, nothing is freed twice (checked under ASan).
TEST_F(DisplayCommandsTest, SharedPicturesSurviveCopiesReplacementsAndReleases) {
  Run(R"(
LoadCGB 0, "bg.cg"
CGBLink 1, 0
ObjSpin 1, 45
CopyOBJ 2, 1
CGBCopy 3, 0
CGBCopyToCGB 0, 0
OBJCopyToCGB 0, 1
ShowOBJ 1, 1
ShowOBJ 2, 1
Disp
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  const Surface& buffer = Cgb(0).Unit.Image;
  ASSERT_FALSE(buffer.Empty());
  EXPECT_STREQ(Cgb(0).Name, "");  // a linked picture has no file name
  // The copy replaced the buffer's picture: both links show the new one,
  // their turns of the old one are gone.
  for (int n : {1, 2}) {
    const LayerSlot& s = ActiveSlotOf(n);
    EXPECT_EQ(s.Displayed.Image.Data, buffer.Data) << n;
    EXPECT_EQ(s.DisplayedCgIndex, 0) << n;
    EXPECT_FALSE(s.HasBase()) << n;
  }
  // A copy of a named buffer can be loaded again by its name.
  EXPECT_EQ(Obj(3).SlotB.DisplayedCgIndex, kCgIndexLoaded);
  EXPECT_STREQ(Obj(3).SlotB.FileName, "bg.cg");

  // A failed load empties the buffer: linked objects forget it; the copy stays.
  ctx_.reset();
  Run("LoadCGB 0, \"missing.cg\"\nMoveOBJ 5, 3\nChengeOBJ 5, 6\nDisp");
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "画像ファイルが読み込めません　『missing.cg』");
  EXPECT_TRUE(Cgb(0).Unit.Image.Empty());
  EXPECT_FALSE(Obj(1).SlotA.HasImage() || Obj(1).SlotB.HasImage());
  EXPECT_FALSE(Obj(2).SlotA.HasImage() || Obj(2).SlotB.HasImage());
  EXPECT_FALSE(Obj(3).SlotA.HasImage() || Obj(3).SlotB.HasImage());
  EXPECT_FALSE(Obj(5).SlotB.HasImage());
  EXPECT_STREQ(Obj(3).SlotB.FileName, "");
  ASSERT_TRUE(Obj(6).SlotB.HasImage());
  EXPECT_EQ(At(Obj(6).SlotB.Displayed.Image, 1, 1), kBlue);
  EXPECT_EQ(At(Display(), 0, 0), kBg);  // the released links are hidden

  // Releasing a linked buffer resets the linked slots; a copy to itself
  // keeps the picture.
  ctx_.reset();
  Run("LoadCGB 2, \"small.cg\"\nCGBCopyToCGB 2, 2\nCGBLink 7, 2\nCopyOBJ 8, 7\nCopyOBJ 8, 8\n"
      "ReleaseCGBRange 3, 2");
  EXPECT_TRUE(Cgb(2).Unit.Image.Empty());
  EXPECT_FALSE(Obj(7).SlotB.HasImage());
  EXPECT_FALSE(Obj(8).SlotB.HasImage());
}

TEST_F(DisplayCommandsTest, NumbersOutsideTheTablesAreReportedAndChangeNothing) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"ShowOBJ -1, 1", "指定レイヤー番号「65535」が範囲外です"},
      {"ObjPosDest 16, 1, 1", "指定レイヤー番号「16」が範囲外です"},
      {"CopyOBJ -1, 99", "指定レイヤー番号「65535」が範囲外です"},
      {"CopyOBJ 1, 99", "指定レイヤー番号「99」が範囲外です"},
      {"LoadCGB 4, \"bg.cg\"", "指定ＣＧバッファ番号「4」が範囲外です"},
      {"CGBLink 1, 70000", "指定ＣＧバッファ番号「4464」が範囲外です"},
      {"ReleaseCGBRange 0, 9", "指定ＣＧバッファ番号「9」が範囲外です"},
      {"GetObjFileName 200, SI[0]", "指定レイヤー番号「200」が範囲外です"},
      {"CGBCopyToCGB 1, 2", "ＣＧバッファ「No.2」空のバッファを参照しました"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    g_errors.clear();
    UncommittedDisplayChange = 0;
    Run(c.source);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_EQ(g_errors[0], c.message);
    EXPECT_EQ(UncommittedDisplayChange.load(), 0);
    ctx_.reset();
  }
  // 65536 + 2 addresses object 2.
  Run("LoadOBJ 2, \"small.cg\"\nShowOBJ 65538, 1");
  EXPECT_EQ(Obj(2).TargetShown, 1);
  g_errors.clear();
  uint16_t n = 0;
  EXPECT_FALSE(display_cmd::CheckMask(*ctx_, 2, n));
  EXPECT_TRUE(display_cmd::CheckMask(*ctx_, 65537, n));
  EXPECT_EQ(n, 1);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "指定エフェクトマスク番号『2』が範囲外です");
}

TEST_F(DisplayCommandsTest, GroupCommandsChangeTheSelectedRangesOnly) {
  Run(R"(
AllObjPosDestOffset 65538, 0, 10
AllObjAlpha 5, 128
AllShowOBJ 0, 1
)");
  for (int i = 0; i < 16; ++i) {
    const LayerSlot& s = Obj(i).SlotB;
    EXPECT_EQ(s.DestRect.top, (i >= 4 && i < 8) ? 10 : 0) << i;
    EXPECT_EQ(s.Alpha, (i < 4 || (i >= 8 && i < 12)) ? 128 : 255) << i;
  }
  EXPECT_EQ(UncommittedDisplayChange.load(), 1);
}

TEST_F(DisplayCommandsTest, VariantPicturesFollowTheSelection) {
  Picture("bg_change_1_0.cg", Flat(W, H, kBlue));
  Picture("bg_change_1_2.cg", Flat(W, H, kGreen));
  Run(R"(
LoadOBJ 0, "bg_change_1.cg"
LoadCGB 1, "bg_change_1.cg"
CGBLink 1, 1
ShowOBJ 0, 1
ShowOBJ 1, 1
ObjPosDest 1, 4, 0
Disp
ChengeSelectCG 1, 258
ChengeSelectCG 200, 9
GetChengeSelectCGNo 1, DI[0]
GetChengeSelectCGNo 200, DI[1]
ReLoadChengeCG
Disp
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  EXPECT_EQ(DI(0), 2);
  EXPECT_EQ(DI(1), 0);
  EXPECT_EQ(At(Display(), 0, 0), kGreen);  // reloaded with the new selection
  EXPECT_EQ(At(Display(), 5, 0), kBlue);   // a CG buffer's picture is not reloaded
}

}  // namespace
}  // namespace zavo
