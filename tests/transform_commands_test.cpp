// Transformed copies run command by command over the global renderer: the
// size of turned and scaled pictures, the transparent corners of a turn,
// the rectangles ObjTransReSize leaves, the refused sources, and copies
// whose target is their source or a slot linked to a CG buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/animation.h"
#include "display/container_writer.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/picture_game.h"
#include "support/script_errors.h"

namespace zavo {
namespace {

std::vector<std::string>& g_errors = test::ScriptErrors();

RawPicture Flat(int w, int h) {
  RawPicture pic;
  pic.Width = uint32_t(w);
  pic.Height = uint32_t(h);
  for (int i = 0; i < w * h; ++i) {
    pic.Bgr.push_back(uint8_t(40 + i));
    pic.Bgr.push_back(uint8_t(80));
    pic.Bgr.push_back(uint8_t(200));
  }
  return pic;
}

struct Px {
  int r, g, b;
  bool operator==(const Px&) const = default;
};

class TransformCommandsTest : public test::PictureGameTest {
 protected:
  TransformCommandsTest() : PictureGameTest({"trans", {32, 8, 8, 8, 8, 8}, 8, 4, 1, 8, 6, false}) {}
  void Configure(SystemSettings& s) override {
    std::filesystem::create_directory(dir_ + "/a");
    std::snprintf(s.ResourceFolders[FolderAnimation], 260, "a");
  }
  void Prepare() override {
    WriteGraphic("wide.cg", EncodeCG01(Flat(40, 20)));
    WriteGraphic("plain.cg", EncodeCG00(Flat(4, 2)));
    std::vector<AniFrameSource> frames;
    for (int i = 0; i < 3; ++i) frames.push_back({EncodeCG01(Flat(6 + i, 4)), 10});
    WriteGraphic("../a/three.ani", EncodeAnimation(frames, 0));
  }

  static Px At(const Surface& s, int x, int y) {
    const uint8_t* p = SurfacePixelAddr(&s, uint32_t(x), uint32_t(y));
    return p == nullptr ? Px{-1, -1, -1} : Px{p[2], p[1], p[0]};
  }

  void Run(const std::string& source) {
    Start(source);
    RunToEnd(1000, false);
  }

  LayerSlot& SlotB(int i) { return g_Renderer.Objects[i].SlotB; }
  const Surface& Shown(int i) { return display_cmd::ActiveSlot(g_Renderer.Objects[i]).Displayed.Image; }
};

TEST_F(TransformCommandsTest, ObjTransSizesAndCorners) {
  struct Case {
    const char* args;  // x, y, width, height, angle, mode after the object
    uint32_t w, h;
    bool alpha;
  } cases[] = {
      {"0, 0, 40, 20, 0, 2", 40, 20, false},     // the picture as it is
      {"0, 0, 40, 20, 90, 2", 20, 40, true},     // turned: height by width
      {"0, 0, 40, 20, 360, 2", 40, 20, false},   // full circles add no alpha
      {"0, 0, 40, 20, -720, 9", 40, 20, false},  // mode 9: the default kernel
      {"0, 0, 40, 20, 45, 0", 42, 42, true},     // 28.28 + 14.14 + 0.5
      {"5, 5, 0, -3, 0, 0", 40, 20, false},      // 1 x 1 source stretched to its own size
  };
  for (const Case& c : cases) {
    Run(std::string("LoadOBJ 1, \"wide.cg\"\nObjTrans 1, ") + c.args);
    EXPECT_TRUE(g_errors.empty()) << c.args;
    const Surface& s = Shown(1);
    EXPECT_EQ(s.Width(), c.w) << c.args;
    EXPECT_EQ(s.Height(), c.h) << c.args;
    EXPECT_EQ(s.HasAlpha(), c.alpha) << c.args;
    EXPECT_EQ(SlotB(1).DisplayedCgIndex, kCgIndexMade) << c.args;
  }
  // The 45-degree turn leaves the corners clear and the centre opaque.
  Run("LoadOBJ 1, \"wide.cg\"\nObjTrans 1, 0, 0, 40, 20, 45, 0");
  const Surface& s = Shown(1);
  ASSERT_TRUE(s.HasAlpha());
  EXPECT_EQ(s.AlphaRow(0)[0], 0);
  EXPECT_EQ(s.AlphaRow(41)[41 * s.AlphaStep()], 0);
  EXPECT_EQ(s.AlphaRow(21)[21 * s.AlphaStep()], 255);
  const TransformValuesT& t = SlotB(1).TransformValues;
  EXPECT_EQ((std::vector<int>{t.Values[0], t.Values[1], t.Values[2], t.Values[3], int(t.Angle), t.Mode}),
            (std::vector<int>{0, 0, 40, 20, 45, 0}));
}

TEST_F(TransformCommandsTest, ObjTransReSizeKeepsTheDestinationCorner) {
  Run("LoadOBJ 2, \"wide.cg\"\nObjPosDest 2, 100, 40\nObjTransReSize 2, 50, 20, 0, 2");
  const LayerSlot& b = SlotB(2);
  EXPECT_EQ((std::vector<int>{b.DestRect.left, b.DestRect.top, b.DestRect.right, b.DestRect.bottom}),
            (std::vector<int>{100, 40, 150, 60}));
  EXPECT_EQ((std::vector<int>{b.SourceRect.left, b.SourceRect.top, b.SourceRect.right, b.SourceRect.bottom}),
            (std::vector<int>{0, 0, 50, 20}));
  EXPECT_EQ(b.Displayed.Image.Width(), 50u);
  EXPECT_EQ(b.Displayed.Image.Height(), 20u);
}

TEST_F(TransformCommandsTest, CopiesRefuseUnsupportedSources) {
  Run("LoadOBJ 1, \"plain.cg\"\nLoadOBJ 2, \"wide.cg\"\nOBJTransCopy 2, 1, 4, 2, 0, 0, 4, 2, 0, 2\n"
      "CGBCopyToCGB 0, 3, 4, 2, 0, 0, 4, 2, 0, 2");
  ASSERT_EQ(g_errors.size(), 2u);
  EXPECT_EQ(g_errors[0], "空のオブジェクト又は対応していない形式データを参照しました　『No:1』");
  EXPECT_EQ(g_errors[1], "ＣＧバッファ「No.3」空のバッファ又は対応していない形式データを参照しました");
  EXPECT_EQ(Shown(2).Width(), 40u);  // the target is not changed
}

TEST_F(TransformCommandsTest, SelfCopiesAndLinkedSlotsKeepPicturesInUse) {
  Run(R"(
LoadOBJ 1, "wide.cg"
OBJTransCopy 1, 1, 20, 10, 0, 0, 40, 20, 90, 2
LoadCGB 0, "wide.cg"
CGBCopyToCGB 0, 0, 10, 30, 10, 0, 20, 20, 0, 2
CGBLink 3, 0
ObjTrans 3, 0, 0, 10, 10, 90, 2
)");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  EXPECT_EQ(Shown(1).Width(), 10u);  // the self-copy read the source before clearing it
  EXPECT_EQ(Shown(1).Height(), 20u);
  const TransformValuesT& t = display_cmd::ActiveSlot(g_Renderer.Objects[1]).TransformValues;
  EXPECT_EQ((std::vector<int>{t.Values[0], t.Values[1], t.Values[2], t.Values[3]}),
            (std::vector<int>{0, 0, 40, 20}));
  const CgBuffer& b = g_Renderer.CgBuffers[0];
  ASSERT_FALSE(b.Unit.Image.Empty());
  EXPECT_EQ(b.Unit.Image.Width(), 10u);
  EXPECT_EQ(b.Unit.Image.Height(), 30u);
  // The linked slot has no file to rebuild from: it keeps showing the
  // buffer, still as a link that no reset frees.
  EXPECT_EQ(SlotB(3).DisplayedCgIndex, 0);
  EXPECT_EQ(SlotB(3).Displayed.Image.Data, b.Unit.Image.Data);
  Run("ReleaseOBJ 3");
  EXPECT_FALSE(g_Renderer.CgBuffers[0].Unit.Image.Empty());
  EXPECT_EQ(g_Renderer.CgBuffers[0].Unit.Image.Width(), 10u);
}

TEST_F(TransformCommandsTest, TransformedLoadsSizeTheirPictures) {
  struct Case {
    const char* command;
    uint32_t w, h;
    bool alpha;
  } cases[] = {
      {"LoadOBJTrans 1, \"wide.cg\", 40, 20, 0, 0, 40, 20, 90, 2", 20, 40, true},  // turned area
      {"LoadOBJTrans 1, \"wide.cg\", 40, 40, 0, 0, 10, 10, 360, 0", 40, 40, false},  // enlarged part
      {"LoadOBJAniFrame 1, \"three.ani\", 2", 8, 4, false},                       // frame 2 as it is
      {"LoadOBJAniFrameTrans 1, \"three.ani\", 1, 14, 8, 0, 0, 7, 4, 0, 9", 14, 8, false},
      {"LoadOBJAniFrameTransEx 1, \"three.ani\", 0, 12, 4, 1, 0, 3, 4, 45, 2", 11, 11, true},
  };
  for (const Case& c : cases) {
    Run(c.command);
    EXPECT_TRUE(g_errors.empty()) << c.command;
    const LayerSlot& b = SlotB(1);
    EXPECT_EQ(b.Displayed.Image.Width(), c.w) << c.command;
    EXPECT_EQ(b.Displayed.Image.Height(), c.h) << c.command;
    EXPECT_EQ(b.Displayed.Image.HasAlpha(), c.alpha) << c.command;
    EXPECT_EQ((std::vector<int>{b.DestRect.right, b.DestRect.bottom, b.SourceRect.right, b.SourceRect.bottom}),
              (std::vector<int>{int(c.w), int(c.h), int(c.w), int(c.h)}))
        << c.command;
    EXPECT_EQ(b.DisplayedCgIndex, kCgIndexMade) << c.command;
  }
  // Corners (0, 0)-(10, 10) scaled to 40 x 40: each source pixel covers 4 x 4.
  Run("LoadOBJTrans 1, \"wide.cg\", 40, 40, 0, 0, 10, 10, 0, 0");
  const Surface& made = SlotB(1).Displayed.Image;
  EXPECT_EQ(At(made, 13, 6), (Px{200, 80, 40 + 1 * 40 + 3}));  // source pixel (3, 1)
  const TransformValuesT& t = SlotB(1).TransformValues;
  EXPECT_EQ((std::vector<int>{t.Values[0], t.Values[1], t.Values[2], t.Values[3]}), (std::vector<int>{0, 0, 10, 10}));
  Run("LoadOBJAniFrameTransEx 1, \"three.ani\", 2, 8, 4, 0, 0, 8, 4, 0, 2");
  EXPECT_EQ(SlotB(1).AniFileImage, 1);
  EXPECT_EQ(SlotB(1).AniMoveFrame, 2u);
  EXPECT_STREQ(SlotB(1).FileName, "three.ani");
}

TEST_F(TransformCommandsTest, TransformedLoadFailuresLeaveTheObjectEmpty) {
  Run(R"(
LoadOBJ 1, "wide.cg"
LoadOBJAniFrame 1, "three.ani", 5
LoadOBJ 2, "wide.cg"
LoadOBJTrans 2, "none.cg", 4, 4, 0, 0, 4, 4, 0, 2
LoadCGB 0, "plain.cg"
CGBCopyTrans 3, 0, 4, 2, 0, 0, 4, 2, 0, 2
)");
  ASSERT_EQ(g_errors.size(), 3u);
  EXPECT_EQ(g_errors[0], "アニメデータファイルor指定フレームが読み込めません　『three.ani』(Frame:5)");
  EXPECT_EQ(g_errors[1], "画像ファイルが読み込めません　『none.cg』");
  EXPECT_EQ(g_errors[2], "ＣＧバッファ「No.0」空のバッファ又は対応していない形式データを参照しました");
  EXPECT_TRUE(Shown(1).Empty());
  EXPECT_TRUE(Shown(2).Empty());
}

TEST_F(TransformCommandsTest, CGBCopyTransTurnsACloneOfTheBuffer) {
  Run("LoadCGB 1, \"wide.cg\"\nCGBLink 4, 1\nCGBCopyTrans 5, 1, 40, 20, 0, 0, 40, 20, 30, 2\n"
      "AniMoveTrans 5, 1, 2, 3, 4, 90, 7");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  const Surface& buffer = g_Renderer.CgBuffers[1].Unit.Image;
  EXPECT_FALSE(buffer.HasAlpha());  // linked slots keep sharing unchanged pixels
  EXPECT_EQ(SlotB(4).Displayed.Image.Data, buffer.Data);
  EXPECT_TRUE(SlotB(5).Displayed.Image.HasAlpha());
  const TransformValuesT& t = SlotB(5).TransformValues;
  EXPECT_EQ((std::vector<int>{t.Values[0], t.Values[1], t.Values[2], t.Values[3], int(t.Angle), t.Mode, t.Changed}),
            (std::vector<int>{1, 2, 3, 4, 90, 7, 1}));
}

TEST_F(TransformCommandsTest, AniMovePlayTransDrawsFrameZeroThroughTheTransform) {
  // The playing thread is not the point here: its start is refused.
  AniMoveThreadStarter = [](AniMoveRun&&) { return false; };
  Run("AniMovePlayTrans 1, \"three.ani\", 2, 0, 0, 6, 3, 90, 0\n"
      "AniMovePlayTrans 2, \"three.ani\", 1, 0, 0, 3, 4, 0, 0\n"
      "AniMovePlayTrans 3, \"three.ani\", 1, 0, 0, 6, 4, 0, 0");
  AniMoveThreadStarter = nullptr;
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  struct Case {
    int object;
    uint32_t w, h;
    bool alpha;
  } cases[] = {
      {1, 4, 6, true},   // turned: frame 0 is 6 x 4 (the whole frame would be the identity)
      {2, 6, 4, false},  // the left half stretched to the frame's size
      {3, 6, 4, false},  // the identity: the frame as decoded
  };
  for (const Case& c : cases) {
    const LayerSlot& b = SlotB(c.object);
    EXPECT_EQ(b.Displayed.Image.Width(), c.w) << c.object;
    EXPECT_EQ(b.Displayed.Image.Height(), c.h) << c.object;
    EXPECT_EQ(b.Displayed.Image.HasAlpha(), c.alpha) << c.object;
    EXPECT_EQ(b.DestRect.right, int(c.w)) << c.object;
    EXPECT_EQ(b.SourceRect.bottom, int(c.h)) << c.object;
    EXPECT_EQ(b.DisplayedCgIndex, kCgIndexMade) << c.object;
    EXPECT_EQ(b.AniFileImage, 1) << c.object;
  }
  EXPECT_EQ(SlotB(1).AniMoveMode, 2);
  EXPECT_EQ(int(SlotB(1).TransformValues.Angle), 90);
}

TEST_F(TransformCommandsTest, AniMoveSpeedKeepsItsFactor) {
  // A started thread that ends at once: the slot keeps playing.
  AniMoveThreadStarter = [](AniMoveRun&&) {
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
    return true;
  };
  struct Case {
    int32_t speed;
    double factor;
  } cases[] = {
      {2000, 2.0},
      {500, 0.5},
      {0, 1.0},      // 0 is normal speed
      {-500, -0.5},  // a negative speed is kept as given
  };
  for (const Case& c : cases) {
    Run("AniMovePlay 1, \"three.ani\", 2\nAniMoveSpeedXX 1, " + std::to_string(c.speed));
    EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    EXPECT_EQ(SlotB(1).AniMoveSpeed, c.factor) << c.speed;
  }
  AniMoveThreadStarter = nullptr;
}

TEST_F(TransformCommandsTest, AniMoveListPlayTransDrawsTheFirstFileThroughTheTransform) {
  AniMoveThreadStarter = [](AniMoveRun&&) { return false; };
  Run("AniMoveListPlayTrans 2, 2, 0, 0, 3, 4, 0, 0, 1, 2, \"three.ani\", 1, \"other.ani\"");
  AniMoveThreadStarter = nullptr;
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();
  const LayerSlot& b = SlotB(2);
  // The left half stretched to the frame's size, as the single-file form.
  EXPECT_EQ(b.Displayed.Image.Width(), 6u);
  EXPECT_EQ(b.Displayed.Image.Height(), 4u);
  EXPECT_EQ(b.DisplayedCgIndex, kCgIndexMade);
  EXPECT_EQ(b.TransformValues.Values[2], 3);
  EXPECT_EQ(b.TransformValues.Mode, 0);
  EXPECT_EQ(b.AniMoveMode, 2);
  EXPECT_EQ(b.PlayListOrder, 1);
  EXPECT_STREQ(b.PlayListNames[1], "other.ani");
  EXPECT_EQ(b.PlayListRepeats[0], 2u);
}

}  // namespace
}  // namespace zavo
