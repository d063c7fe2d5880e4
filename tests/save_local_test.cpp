// Local saves through their commands in a real context: a rich scene saved,
// changed and loaded back compares equal; the layout's offsets; damaged
// files refused with nothing changed; a writer killed mid-write leaves the
// previous file whole; the header reads and their range checks.
#include <gtest/gtest.h>

#include "support/game_folder.h"
#include "support/picture_game.h"
#include "support/render_loop.h"
#include "support/script_errors.h"
#include "support/wav.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_manager.h"
#include "display/animation.h"
#include "display/button.h"
#include "display/container_writer.h"
#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/message_window.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/glyph_face.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "save/local_save.h"
#include "save/local_save_format.h"
#include "script/script_context.h"
#include "shell/bytes.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

constexpr int W = 32, H = 24;

std::vector<std::string>& g_errors = test::ScriptErrors();

RawPicture Flat(int w, int h, uint8_t r, uint8_t g, uint8_t b, bool alpha = false) {
  RawPicture pic;
  pic.Width = uint32_t(w);
  pic.Height = uint32_t(h);
  for (int i = 0; i < w * h; ++i) {
    pic.Bgr.push_back(b);
    pic.Bgr.push_back(g);
    pic.Bgr.push_back(uint8_t(r + i % w));
    if (alpha) pic.Alpha.push_back((i % w) < w / 2 ? 255 : 0);
  }
  return pic;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class SaveLocalTest : public test::PictureGameTest {
 protected:
  SaveLocalTest() : PictureGameTest({"lsave", {8, 4, 4, 4, 4, 4}, 16, 4, 2, W, H, true}) {}
  void Configure(SystemSettings& s) override {
    std::filesystem::create_directory(dir_ + "/save");
    std::snprintf(g_SaveFolder, kPathSize, "%s/save", dir_.c_str());
    s.ButtonCount = 4;
    s.BakLogCount = 8;
    s.FirstSystemLayer = 12;
    s.SecondRangeBoundary = 14;
  }
  void Prepare() override {
    AllocateButtons(4);
    ButtonStack().clear();
    g_KeyInputStack.clear();
    OpenChildWindowCount = 0;
    Picture("bg.cg", Flat(W, H, 10, 40, 200));
    Picture("chr.cg", Flat(8, 8, 200, 0, 0, true));
    Picture("small.cg", Flat(4, 4, 0, 160, 0));
  }
  void TearDown() override {
    QuitFlag = 1;  // animation threads end
    platform::StateChanged().Notify();
    platform::JoinAllThreads(5000);
    QuitFlag = 0;
    PictureGameTest::TearDown();
  }
  void Release() override { SetGameFaceFactory(nullptr); }

  std::string SavePath(const std::string& name) { return dir_ + "/save/" + name; }

  // Runs processes 0 to 3, one command each in turn, until process 0 stands
  // at the label.
  void RunTo(const char* label) {
    uint32_t at = 0;
    ASSERT_TRUE(ctx_->FindScenario(1)->FindLabel(label, at)) << label;
    at += ctx_->FindScenario(1)->CodeStart();
    for (int i = 0; i < 20000 && ctx_->Frame(0)->InstructionOffset != at; ++i) {
      for (uint16_t p = 0; p < 4; ++p) {
        if (ctx_->Frame(p) != nullptr) ctx_->ExecuteCommand(p);
      }
      ASSERT_EQ(ctx_->QuitByte.load(), 0);
    }
    ASSERT_EQ(ctx_->Frame(0)->InstructionOffset, at) << "did not reach " << label;
    EngineLockGuard settle(SceneLock);
  }
};

// The rich scene: pictures, a CG buffer frame animation, buttons and a
// pushed set, interrupt keys and a pushed copy, back-log entries with and
// without voices, two sub-processes inside calls and process 0 inside the
// save routine.
constexpr const char* kScene = R"(
DI[0] = 7
SI[1] = "hello"
LoadOBJ 0, "bg.cg"
ShowOBJ 0, 1
LoadOBJ 2, "chr.cg"
ObjPosDest 2, 3, 1
ShowOBJ 2, 1
LoadCGB 1, "small.cg"
LoadCGB 2, "chr.cg"
SetAniPat 3, 1, 60000, 0
SetAniPat 3, 2, 60000, 0
InitAni 3
ShowOBJ 3, 1
SetAniPlay 3, 2
SubProcLabel 1, 1, "sp"
SubProcLabel 2, 1, "sp"
Disp
built:
Call @save
if DT[0] == 1 {
  Disp
  Call @save2
  GOTO @end
}
DI[0] = 99
SI[1] = "changed"
LoadOBJ 2, "small.cg"
ReleaseCGB 1
Disp
changed:
DT[0] = 1
Call @load
GOTO @end
save:
LocalSaveCreate 16, 12
LocalSave "s1.sav"
return
save2:
LocalSaveCreate 16, 12
LocalSave "s2.sav"
return
load:
LocalLoad "s1.sav"
LoadToReturn
sp:
Call @sp2
sp2:
GOTO @sp2
)";

void FillInputAndLog(ScriptContext& ctx, int variant) {
  EngineLockGuard input(InputLock);
  Button& b = g_ButtonTable.Buttons[1];
  b.Kind = ButtonRect;
  b.Right = 10 + variant;
  b.Bottom = 5;
  b.Click.SeenNo = 1;
  std::snprintf(b.Click.Label, sizeof b.Click.Label, "save");
  g_ButtonTable.Registered = 2;
  g_ButtonTable.ChainCount = 1;
  g_ButtonTable.Chain[0] = 1;
  ButtonSet pushed;
  pushed.Buttons.assign(4, Button{});
  pushed.Chain.assign(4, 0);
  pushed.Buttons[3].Kind = ButtonObject;
  pushed.Buttons[3].Layer = uint16_t(2 + variant);
  pushed.Registered = 1;
  ButtonStack().assign(1, pushed);
  g_InputState.KeyAction[5] = kKeyActionCall;
  g_InterruptKeyTargets.Seen[5] = 1;
  std::snprintf(g_InterruptKeyTargets.Label[5], 260, "k%d", variant);
  g_KeyInputStack.assign(1 + variant, KeyTablesCopy{});
  BakLogRing& ring = ctx.BakLog;
  ring.Entries[0] = BakLogEntry{1, 2, 6, 0xFFFF, ""};
  ring.Entries[1] = BakLogEntry{1, -1, 10, 3, variant == 0 ? "voice01" : "other"};
  ring.Entries[2] = BakLogEntry{1, 4, 12, 2, std::string(300, 'v')};  // cut to 254
  ring.WriteIndex = 3;
  ring.Count = 3;
}

TEST_F(SaveLocalTest, ASceneSavedChangedAndLoadedComparesEqual) {
  Start(kScene);
  RunTo("built");
  FillInputAndLog(*ctx_, 0);
  RunTo("changed");
  EXPECT_TRUE(std::filesystem::exists(SavePath("s1.sav")));
  EXPECT_TRUE(std::filesystem::exists(SavePath("Save.$$$")));
  EXPECT_EQ(ctx_->DI[0], 99);
  // Everything the scene built changes before the load.
  FillInputAndLog(*ctx_, 1);
  ctx_->ReleaseProcess(1);
  RunTo("end");
  EXPECT_TRUE(g_errors.empty()) << g_errors.front();

  const SaveShape shape = RunningShape(*ctx_);
  const std::vector<uint8_t> a = ReadAll(SavePath("s1.sav"));
  const std::vector<uint8_t> b = ReadAll(SavePath("s2.sav"));
  auto sa = std::make_unique<SaveState>(), sb = std::make_unique<SaveState>();
  std::string why;
  ASSERT_TRUE(ParseSave(a.data(), a.size(), shape, *sa, &why)) << why;
  ASSERT_TRUE(ParseSave(b.data(), b.size(), shape, *sb, &why)) << why;
  // The two saves differ only in their time and in where process 0 called
  // the save routine from.
  sb->Time = sa->Time;
  ASSERT_EQ(sb->Processes[0].Stack.size(), 1u);
  EXPECT_NE(sb->Processes[0].Stack[0].Frame.InstructionOffset, sa->Processes[0].Stack[0].Frame.InstructionOffset);
  sb->Processes[0].Stack[0].Frame = sa->Processes[0].Stack[0].Frame;
  for (size_t p = 1; p < 4; ++p) {  // clocks of the sub-processes ran on
    sb->Processes[p].Frame.WaitElapsedMs = sa->Processes[p].Frame.WaitElapsedMs;
    for (size_t i = 0; i < sa->Processes[p].Stack.size() && i < sb->Processes[p].Stack.size(); ++i) {
      sb->Processes[p].Stack[i].Frame.WaitElapsedMs = sa->Processes[p].Stack[i].Frame.WaitElapsedMs;
    }
  }
  sb->AllCountMs = sa->AllCountMs;
  const std::vector<uint8_t> ra = SerializeSave(*sa, shape), rb = SerializeSave(*sb, shape);
  ASSERT_EQ(ra.size(), rb.size());
  size_t firstDiff = 0;
  while (firstDiff < ra.size() && ra[firstDiff] == rb[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, ra.size()) << "the reloaded state differs at byte " << firstDiff;

  // Spot checks of what the comparison covers.
  EXPECT_EQ(sa->DI[0], 7);
  EXPECT_STREQ(sa->SI[1].data(), "hello");
  EXPECT_EQ(sa->Processes[1].HasFrame, 1);
  EXPECT_EQ(sa->Processes[1].Stack.size(), 1u);
  EXPECT_EQ(sa->Processes[2].Stack.size(), 1u);
  EXPECT_EQ(sa->CgBuffers[1].Code, 1);
  EXPECT_EQ(sa->Objects[3].Record.AniPlayMode, 2);
  EXPECT_EQ(sa->Objects[3].Record.AniPlayCount, 2);
  ASSERT_EQ(sa->BakLog.size(), 3u);
  EXPECT_EQ(sa->BakLog[0].VoiceChar, 0xFFFF);
  EXPECT_EQ(sa->BakLog[1].VoiceChar, 3);
  EXPECT_EQ(sa->BakLog[1].VoiceFile, "voice01");
  EXPECT_EQ(sa->BakLog[2].VoiceChar, 2);
  EXPECT_EQ(sa->BakLog[2].VoiceFile, std::string(254, 'v'));
  EXPECT_EQ(sa->ButtonStack.size(), 1u);
  EXPECT_EQ(sa->KeyStack.size(), 1u);
  EXPECT_STREQ(g_InterruptKeyTargets.Label[5], "k0");
  // The thumbnail of the same screen is the same picture.
  ASSERT_TRUE(sa->Thumbnail.Present);
  EXPECT_EQ(ReadSurfaceHeader(sa->Thumbnail.Head).Width, 16);
  EXPECT_EQ(ReadSurfaceHeader(sa->Thumbnail.Head).Height, 12);
  EXPECT_EQ(ReadSurfaceHeader(sa->Thumbnail.Head).AlphaSize, 0u);
}

// The thumbnail is the screen shrunk the right way up: a screen of four
// coloured fields gives a thumbnail with each colour in its own corner.
TEST_F(SaveLocalTest, TheThumbnailShowsTheScreenTheRightWayUp) {
  const uint8_t fields[4][3] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {250, 250, 250}};  // TL TR BL BR
  RawPicture pic;
  pic.Width = W;
  pic.Height = H;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // The borders sit where no thumbnail pixel's filter reaches across.
      const uint8_t* c = fields[(y < 8 ? 0 : 2) + (x < 19 ? 0 : 1)];
      pic.Bgr.insert(pic.Bgr.end(), {c[2], c[1], c[0]});
    }
  }
  Picture("quad.cg", pic);
  Start("LoadOBJ 0, \"quad.cg\"\nShowOBJ 0, 1\nDisp\nCall @save\nGOTO @end\nsave:\nLocalSaveCreate 4, 3\n"
        "LocalSave \"s.sav\"\nGetSaveCG \"s.sav\", 5\nreturn\n");
  RunTo("end");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  EngineLockGuard scene(SceneLock);
  const Surface& t = g_Renderer.Objects[5].SlotB.Displayed.Image;
  ASSERT_EQ(t.Width(), 4u);
  ASSERT_EQ(t.Height(), 3u);
  const int corners[4][2] = {{0, 0}, {3, 0}, {0, 2}, {3, 2}};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* px = SurfacePixelAddr(&t, corners[i][0], corners[i][1]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], fields[i][2 - c], 2) << "corner " << i << " channel " << c;
  }
}

// Offsets of the fixed records against a fixture built field by field.
TEST(SaveLayout, RecordFieldsSitAtTheirOffsets) {
  auto r = std::make_unique<SavedObjectRecord>();
  r->Shown = 1;
  r->AniPlayIndex = 0x0203;
  r->AniPlayFrames[999].CgIndex = 0x0405;
  r->AniPlayCount = 0x0607;
  std::snprintf(r->FileName, sizeof r->FileName, "F");
  r->DisplayedCode = 0xFFFE;
  r->Dest[0] = 0x11;
  r->Source[3] = 0x12;
  r->SpinAngle = 1.5;
  r->Alpha = 0x13;
  r->ColourValues[8] = 0x14;
  r->AniMoveFrame = 0x15;
  r->PlayListRepeats[9] = 0x16;
  std::snprintf(r->PlayListNames[9], 100, "P");
  r->PlayListIndex = 0x17;
  r->AniMoveSpeedOffset = -2;
  r->EffectPause = 0x18;
  r->TransValues[3] = 0x19;
  r->TransMode = 0x1A;
  std::vector<uint8_t> rec(save_layout::kObjectRecordSize, 0);
  WriteObjectRecord(rec.data(), *r);
  const uint8_t one5[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  struct Case {
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {1}},                 // Shown
      {4, {0x03, 0x02}},        // AniPlayIndex
      {8 + 8 * 999 + 4, {0x05, 0x04}},  // the last frame's CG buffer
      {8008, {0x07, 0x06}},     // AniPlayCount
      {8011, {'F', 0}},         // FileName
      {8272, {0xFE, 0xFF}},     // displayed-image code
      {8276, {0x11, 0, 0, 0}},  // DestRect left
      {8304, {0x12, 0, 0, 0}},  // SourceRect bottom
      {8312, {one5, one5 + 8}}, // SpinAngle
      {8320, {0x13}},           // Alpha
      {8338, {0x14, 0}},        // Sai B
      {8344, {0x15, 0, 0, 0}},  // AniMoveFrame
      {8388, {0x16, 0, 0, 0}},  // the last play-list repeat count
      {9292, {'P', 0}},         // the last play-list name
      {9392, {0x17}},           // PlayListIndex
      {9396, {0xFE, 0xFF, 0xFF, 0xFF}},  // AniMoveSpeedOffset
      {9416, {0x18}},           // EffectPause
      {9432, {0x19, 0, 0, 0}},  // the fourth transform value
      {9448, {0x1A}},           // transform mode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + c.offset, rec.begin() + c.offset + c.bytes.size()), c.bytes)
        << "offset " << c.offset;
  }

  SavedChannelRecord ch;
  ch.Playing = 1;
  std::snprintf(ch.DisplayName, 260, "D");
  ch.Repeat = -1;
  ch.FadeMode = 3;
  ch.CrossFadeIn = 40;
  std::vector<uint8_t> crec(save_layout::kChannelRecordSize, 0);
  WriteChannelRecord(crec.data(), ch);
  EXPECT_EQ(crec[0], 1);
  EXPECT_EQ(crec[261], 'D');
  EXPECT_EQ(ReadI32LE(crec.data() + 532), -1);
  EXPECT_EQ(crec[544], 3);
  EXPECT_EQ(ReadI32LE(crec.data() + 548), 40);
}

TEST_F(SaveLocalTest, HeaderFieldsSitAtTheirOffsetsAndReadBack) {
  Start("DI[0] = 1\nCall @save\nGOTO @end\nsave:\nLocalSaveCreate 8, 6\nSetSaveComment \"s.sav\", \"c\"\n"
        "LocalSave \"s.sav\"\nSetSaveComment \"s.sav\", \"note\"\nreturn\n");
  std::snprintf(CurrentSpeakerName, sizeof CurrentSpeakerName, "Ann");
  std::snprintf(CurrentMessageText, sizeof CurrentMessageText, "line\\Rtwo");
  RunTo("end");
  // The comment of a slot that does not exist yet cannot be set.
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "ローカルセーブデータのコメント設定に失敗しました");
  const std::vector<uint8_t> f = ReadAll(SavePath("s.sav"));
  ASSERT_GT(f.size(), save_layout::kHeaderSize + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 4)), "lgameid");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 264)), "note");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 540)), "Ann");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 796)), "line\\Rtwo");
  SaveTime t;
  ReadSaveTime(f.data() + 524, t);
  EXPECT_EQ(t.Year, SaveStampTime.Year);
  EXPECT_EQ(t.Second, SaveStampTime.Second);
  EXPECT_GE(t.Year, 2024);
  EXPECT_EQ(ReadU32LE(f.data() + 1308), 84u + 6 * SurfaceStride(8));  // plain, no alpha
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 1312)), "ZAVOCG00");
  // The buffer file has no time stamp.
  const std::vector<uint8_t> buffer = ReadAll(SavePath("Save.$$$"));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 524, buffer.begin() + 540), std::vector<uint8_t>(16, 0));
}

TEST_F(SaveLocalTest, HeaderCommandsReadCommentTimeAndThumbnailWithRangeChecks) {
  Start(R"(
LoadOBJ 0, "bg.cg"
ShowOBJ 0, 1
Disp
Call @save
GetSaveHeadAll "s.sav", SI[0], DI[0], DI[1], DI[2], DI[3], DI[4], DI[5], 4
GetSaveComment "s.sav", SI[1]
GetSaveCG "s.sav", 16
GetSaveBuffCG 65535
GetSaveTime "none.sav", DI[6], DI[6], DI[6], DI[6], DI[6], DI[6]
SaveFileChk "s.sav", DI[7]
SaveFileChk "../s.sav", DI[6]
LocalSave "../x.sav"
GetSaveTextOBJ "none.sav", 99, 10, 10, 0, 0, 0, 0, 8, 0, 400, 0, 0, 0, 0, 0, 0, ""
GOTO @end
save:
LocalSaveCreate 8, 6
LocalSave "s.sav"
SetSaveComment "s.sav", "my comment"
return
)");
  RunTo("end");
  const std::vector<std::string> expected = {
      "ローカルセーブデータのサムネイル読み込みに失敗しました",              // layer 16 of 16
      "ローカルセーブデータバッファのサムネイル読み込みに失敗しました",      // layer 65535
      "ローカルセーブデータのセーブ時間読み込みに失敗しました",              // no such file
      "ローカルデータのセーブに失敗しました",                              // leaves the save folder
      "ローカルセーブデータのテキスト読み込みに失敗しました",                // only the read fails
  };
  EXPECT_EQ(g_errors, expected);
  EXPECT_STREQ(ctx_->SI[0].data(), "my comment");
  EXPECT_STREQ(ctx_->SI[1].data(), "my comment");
  EXPECT_EQ(ctx_->DI[0], SaveStampTime.Year);
  EXPECT_EQ(ctx_->DI[5], SaveStampTime.Second);
  EXPECT_EQ(ctx_->DI[6], 0);
  EXPECT_EQ(ctx_->DI[7], 1);
  EngineLockGuard scene(SceneLock);
  const LayerSlot& s = g_Renderer.Objects[4].SlotB;
  EXPECT_EQ(s.Displayed.Image.Width(), 8u);
  EXPECT_EQ(s.Displayed.Image.Height(), 6u);
  EXPECT_EQ(s.DisplayedCgIndex, kCgIndexMade);
}

// A refused save deletes the earlier buffer all the same, so that the next
// LocalSave fails instead of storing an older state; a load is refused too.
TEST_F(SaveLocalTest, ARefusedSaveLeavesNoBufferForTheNextSlot) {
  const struct {
    const char* what;
    const char* before;  // around the second save
    const char* after;
    bool childWindow;
  } cases[] = {
      {"a child window is open", "", "", true},  // a movie window or a program effect
      {"a back-log page is drawn", "StartBakLog 5, 8, 8, 0, 0, 0, 10, 0, 400, 0, 0, 0, 0, 0, 0\n",
       "EndBakLog\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(std::string("Call @save\nrefuse:\n") + c.before + "Call @save\n" + c.after +
          "GOTO @end\nsave:\nLocalSaveCreate 8, 6\nLocalSave \"s.sav\"\nLocalLoad \"s.sav\"\nreturn\n");
    RunTo("refuse");
    ASSERT_TRUE(g_errors.empty()) << g_errors.front();
    std::filesystem::remove(SavePath("s.sav"));
    ASSERT_TRUE(std::filesystem::exists(SavePath("Save.$$$")));
    OpenChildWindowCount = c.childWindow ? 1 : 0;
    RunTo("end");
    OpenChildWindowCount = 0;
    const std::vector<std::string> expected = {"現在セーブ不可能処理状態です", "ローカルデータのセーブに失敗しました",
                                               "現在ロード不可能処理状態です"};
    EXPECT_EQ(g_errors, expected);
    EXPECT_FALSE(std::filesystem::exists(SavePath("Save.$$$")));
    EXPECT_FALSE(std::filesystem::exists(SavePath("s.sav")));
    g_errors.clear();
    ctx_.reset();
  }
}

// Thumbnails whose blocks could not be stored or read back are refused as
// a failed save, and leave no buffer behind; sizes up to the bound save.
TEST_F(SaveLocalTest, ThumbnailSizesBeyondTheFormatAreRefused) {
  const struct {
    const char* size;
    bool saves;
  } cases[] = {
      {"65535, 21846", false},  // the colour part's 32-bit size would wrap
      {"-1, -1", false},        // 65535 x 65535: gigabytes
      {"4097, 4096", false},    // just above 2^24 pixels
      {"65535, 1", true},
      {"8, 6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Start(std::string("Call @save\nGOTO @end\nsave:\nLocalSaveCreate 8, 6\nLocalSaveCreate ") + c.size +
          "\nLocalSave \"s.sav\"\nGetSaveCG \"s.sav\", 4\nreturn\n");
    RunTo("end");
    if (c.saves) {
      EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    } else {
      const std::vector<std::string> expected = {"ローカルデータのセーブ情報構築に失敗しました",
                                                 "ローカルデータのセーブに失敗しました",
                                                 "ローカルセーブデータのサムネイル読み込みに失敗しました"};
      EXPECT_EQ(g_errors, expected);
      EXPECT_FALSE(std::filesystem::exists(SavePath("Save.$$$")));
    }
    std::filesystem::remove(SavePath("s.sav"));
    g_errors.clear();
    ctx_.reset();
  }
}

std::unique_ptr<platform::GlyphFace> FakeFace(int32_t height, int32_t, int32_t, const std::string&) {
  return std::make_unique<platform::FixedGlyphFace>(6, height);
}

bool SamePicture(const Surface& a, const Surface& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (uint32_t y = 0; y < a.Height(); ++y) {
    for (uint32_t x = 0; x < a.Width(); ++x) {
      if (std::memcmp(SurfacePixelAddr(&a, x, y), SurfacePixelAddr(&b, x, y), 3) != 0 ||
          GetSurfaceAlpha(&a, x, y) != GetSurfaceAlpha(&b, x, y)) {
        return false;
      }
    }
  }
  return true;
}

// The saved name and text drawn into an object: the line breaks go (a
// double-byte character whose second byte is a backslash stays whole),
// the rest draws as TextOBJ draws it; only the chosen slot is cleared and
// the slot's end values stay.
TEST_F(SaveLocalTest, SavedTextsAreDrawnIntoTheChosenSlotOnly) {
  SetGameFaceFactory(&FakeFace);
  constexpr const char* kFont = "255, 255, 255, 8, 0, 400, 0, 0, 0, 0, 0, 0, \"\"";
  Start(std::string("LoadOBJ 5, \"chr.cg\"\nLoadOBJ 7, \"chr.cg\"\nloaded:\n"
                    "Call @save\nLocalSave \"s.sav\"\nwritten:\n"
                    "GetSaveTextOBJ \"s.sav\", 5, 60, 10, 0, ") + kFont +
        "\nTextOBJ 6, 60, 10, 0, " + kFont + ", \"表Rab\"\n"
        "GetSaveTextNameOBJ \"s.sav\", 7, 60, 10, 0, " + kFont +
        "\nTextOBJ 8, 60, 10, 0, " + kFont + ", \"xy\"\n"
        "GOTO @end\nsave:\nLocalSaveCreate 8, 6\nreturn\n");
  RunTo("loaded");
  {
    // Slot A of the hidden objects holds the picture, slot B holds none and
    // has end values of its own.
    EngineLockGuard scene(SceneLock);
    for (int i : {5, 7}) {
      DisplayObject& o = g_Renderer.Objects[i];
      o.SlotA = o.SlotB;
      EmptySlotImages(o.SlotB);
      o.SlotB.SpeedState.Alpha = 77;
    }
  }
  RunTo("written");
  std::vector<uint8_t> file = ReadAll(SavePath("s.sav"));
  ASSERT_GT(file.size(), save_layout::kText + save_layout::kTextSize);
  const std::string text = cp932::FromUtf8("表R\\Rab"), name = "x\\ry";
  std::memcpy(file.data() + save_layout::kText, text.c_str(), text.size() + 1);
  std::memcpy(file.data() + save_layout::kName, name.c_str(), name.size() + 1);
  WriteAll(SavePath("s.sav"), file);
  RunTo("end");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  EngineLockGuard scene(SceneLock);
  // The reference shows four glyphs: 表 and three narrow ones, "b" at x 10.
  EXPECT_GT(GetSurfaceAlpha(&g_Renderer.Objects[6].SlotB.Displayed.Image, 10, 4), 0);
  for (int i : {5, 7}) {
    const DisplayObject& o = g_Renderer.Objects[i];
    const DisplayObject& drawn = g_Renderer.Objects[i + 1];
    EXPECT_TRUE(SamePicture(o.SlotB.Displayed.Image, drawn.SlotB.Displayed.Image)) << i;
    EXPECT_EQ(o.SlotB.DisplayedCgIndex, kCgIndexMade) << i;
    EXPECT_EQ(o.SlotB.SpeedState.Alpha, 77) << i;
    EXPECT_EQ(o.SlotA.Displayed.Image.Width(), 8u) << i << ": slot A is not cleared";
  }
}

// A table of damaged files: each is refused and the running game is left
// exactly as it was.
TEST_F(SaveLocalTest, DamagedSavesAreRefusedWithNothingChanged) {
  Start(R"(
DI[0] = 5
LoadOBJ 0, "bg.cg"
ShowOBJ 0, 1
SubProcLabel 1, 1, "sp"
Disp
Call @save
GOTO @end
save:
LocalSaveCreate 8, 6
LocalSave "good.sav"
return
sp:
Call @sp2
sp2:
GOTO @sp2
)");
  std::snprintf(CurrentMessageText, sizeof CurrentMessageText, "page text");
  RunTo("end");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  const std::vector<uint8_t> good = ReadAll(SavePath("good.sav"));
  const SaveShape shape = RunningShape(*ctx_);
  auto state = std::make_unique<SaveState>();
  ASSERT_TRUE(ParseSave(good.data(), good.size(), shape, *state));
  // Offsets inside the body, found from the parsed state's layout.
  const size_t thumb = save_layout::kHeaderSize + 4 + ReadU32LE(good.data() + save_layout::kHeaderSize);
  const size_t keysDepth = thumb + 4 * 8 + 4 * 250 + 24 + 7 + 4 + save_layout::kKeyTablesSize;
  const size_t tail = good.size();  // process 0's stack ends the file
  const size_t cursor = keysDepth + 4 + 4 + 10 + 12 * shape.OptionCapacity + 10 + 260 + 20 + 16 + 256 + 512;
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(good.data() + cursor - 512)), CurrentMessageText);

  struct Mutation {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> apply;
  } mutations[] = {
      {"empty file", [](auto& f) { f.clear(); }},
      {"cut inside the header", [](auto& f) { f.resize(700); }},
      {"cut inside the thumbnail", [&](auto& f) { f.resize(thumb - 10); }},
      {"cut one byte short", [](auto& f) { f.pop_back(); }},
      {"one byte left over", [](auto& f) { f.push_back(0); }},
      {"another game", [](auto& f) { f[5] = 'X'; }},
      {"the game's data file, not a save", [](auto& f) { f[save_layout::kIdentity] = 'g'; }},
      {"thumbnail size word too large", [](auto& f) { WriteU32LE(f.data() + 1308, 0x7FFFFFFF); }},
      {"thumbnail magic", [](auto& f) { f[1313] = 'Q'; }},
      {"key-input stack depth", [&](auto& f) { WriteU32LE(f.data() + keysDepth, 1000); }},
      {"interrupt key owner", [&](auto& f) { WriteU16LE(f.data() + keysDepth - 38544 + 146 * 0, 300); }},
      {"process 0 call frame in a missing scenario", [&](auto& f) { WriteU16LE(f.data() + tail - 280, 77); }},
      {"process 0 call frame past its scenario", [&](auto& f) { WriteU32LE(f.data() + tail - 272, 0x100000); }},
      {"process 0 lock owner", [&](auto& f) { WriteI32LE(f.data() + tail - 280 - 12 - 4, 256); }},
      {"cursor leaving the game folder", [&](auto& f) { std::memcpy(f.data() + cursor, "../c.cur", 9); }},
      {"cursor without its terminator", [&](auto& f) { std::memset(f.data() + cursor, 'c', 260); }},
      {"back-log write index at the ring's size", [&](auto& f) {
         auto s = std::make_unique<SaveState>();
         ASSERT_TRUE(ParseSave(f.data(), f.size(), shape, *s));
         s->BakLogWriteIndex = shape.BakLogCapacity;
         f = SerializeSave(*s, shape);
       }},
  };
  for (const Mutation& m : mutations) {
    std::vector<uint8_t> bad = good;
    m.apply(bad);
    WriteAll(SavePath("bad.sav"), bad);
    ctx_->DI[0] = 42;
    g_errors.clear();
    const uint32_t offsetBefore = ctx_->Frame(1)->InstructionOffset;
    EXPECT_FALSE(LocalLoad(*ctx_, SavePath("bad.sav"))) << m.what;
    EXPECT_EQ(ctx_->DI[0], 42) << m.what;
    ASSERT_NE(ctx_->Frame(1), nullptr) << m.what;
    EXPECT_EQ(ctx_->Frame(1)->InstructionOffset, offsetBefore) << m.what;
    EXPECT_EQ(InsCallLock.load(), 0) << m.what;
    EXPECT_TRUE(g_Renderer.Objects[0].SlotA.HasImage() || g_Renderer.Objects[0].SlotB.HasImage()) << m.what;
  }
  // The header readers check the thumbnail's size word as well.
  std::vector<uint8_t> badThumb = good;
  WriteU32LE(badThumb.data() + 1308, uint32_t(good.size()));
  WriteAll(SavePath("bad.sav"), badThumb);
  EXPECT_FALSE(GetSaveCG(SavePath("bad.sav"), 5));
  EXPECT_FALSE(g_Renderer.Objects[5].SlotA.HasImage() || g_Renderer.Objects[5].SlotB.HasImage());
  // The good file still loads.
  EXPECT_TRUE(LocalLoad(*ctx_, SavePath("good.sav")));
  EXPECT_EQ(ctx_->DI[0], 5);
}

// A LocalSave killed at any moment leaves the previous slot file whole.
TEST_F(SaveLocalTest, AKilledSaveLeavesThePreviousFileWhole) {
  Start("Call @save\nGOTO @end\nsave:\nLocalSaveCreate 8, 6\nLocalSave \"slot.sav\"\nreturn\n");
  RunTo("end");
  const std::vector<uint8_t> before = ReadAll(SavePath("slot.sav"));
  ASSERT_FALSE(before.empty());
  // A buffer file large enough that a copy takes a while.
  std::vector<uint8_t> big = ReadAll(SavePath("Save.$$$"));
  big.resize(big.size() + 8 * 1024 * 1024, 0x5A);
  WriteAll(SavePath("Save.$$$"), big);
  for (int round = 0; round < 6; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) LocalSave(*ctx_, SavePath("slot.sav"));
    }
    platform::Sleep(uint32_t(3 + 9 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::vector<uint8_t> now = ReadAll(SavePath("slot.sav"));
    // Either the old file or a whole copy of the buffer, never a part.
    const bool whole = now.size() == big.size() && std::equal(now.begin() + 540, now.end(), big.begin() + 540);
    EXPECT_TRUE(now == before || whole) << "round " << round << ", " << now.size() << " bytes";
    WriteAll(SavePath("slot.sav"), before);
  }
  // The killed writers' temporaries go when the save folder is next opened.
  fs::RemoveStaleTemporaries(g_SaveFolder);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/save", ec)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "slot.sav" || name == "Save.$$$") << name;
  }
}

void ShortSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 10 ? 0 : ms)); }

// Sound through the disk audio driver: a looping music saved as playing
// comes back on load; a one-shot sound saved as playing is only stopped.
class SaveLocalSoundTest : public SaveLocalTest {
 protected:
  static constexpr uint16_t kBgm = 1;
  void SetUp() override {
    SaveLocalTest::SetUp();
    for (const char* sub : {"bgm", "se"}) std::filesystem::create_directory(dir_ + "/" + sub);
    std::ofstream(dir_ + "/bgm/m.wav", std::ios::binary) << test::SilentWav(480000);  // ten seconds
    std::ofstream(dir_ + "/se/s.wav", std::ios::binary) << test::SilentWav(480000);
    SystemSettings& s = Settings();
    std::snprintf(s.ResourceFolders[FolderMusic], 260, "bgm");
    std::snprintf(s.ResourceFolders[FolderSoundEffect], 260, "se");
    s.SoundChannelCount = 4;
    s.BgmChannel = kBgm;
    s.VoiceChannel = 2;
    SoundStarted = 1;
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", (dir_ + "/out.raw").c_str(), 1);
    g_SoundManager.FadeSleepMs = ShortSleep;
    g_SoundManager.Init(nullptr, 4, g_ExecutableFolder);
  }
  void TearDown() override {
    SaveLocalTest::TearDown();
    g_SoundManager.Shutdown();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    Settings().SoundChannelCount = 0;
  }
};

TEST_F(SaveLocalSoundTest, LoopingMusicComesBackAndAOneShotSoundDoesNot) {
  if (!g_SoundManager.IsAvailable()) GTEST_SKIP() << "no audio kit";
  Start(R"(
BgmPlay "m.wav"
AudioPlay 3, 1, 0, "s.wav"
Call @save
if DT[0] == 1 {
  GOTO @end
}
BgmStop
changed:
DT[0] = 1
Call @load
GOTO @end
save:
LocalSaveCreate 8, 6
LocalSave "s.sav"
return
load:
LocalLoad "s.sav"
LoadToReturn
)");
  RunTo("changed");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  const std::vector<uint8_t> f = ReadAll(SavePath("s.sav"));
  auto st = std::make_unique<SaveState>();
  ASSERT_TRUE(ParseSave(f.data(), f.size(), RunningShape(*ctx_), *st));
  EXPECT_EQ(st->Channels[kBgm].Playing, 1);
  EXPECT_EQ(st->Channels[kBgm].Repeat, -1);
  EXPECT_STREQ(st->Channels[kBgm].Path, "bgm\\m.wav");
  EXPECT_EQ(st->Channels[3].Playing, 1);
  EXPECT_NE(st->Channels[3].Repeat, -1);
  RunTo("end");
  ASSERT_TRUE(g_errors.empty()) << g_errors.front();
  EngineLockGuard sound(SoundLock);
  SoundChannel* bgm = g_SoundManager.Channel(kBgm);
  ASSERT_NE(bgm, nullptr);
  EXPECT_STREQ(bgm->Path, "bgm\\m.wav");
  EXPECT_EQ(bgm->Current->Stopping, 0);
  EXPECT_NE(bgm->Current->Instance, nullptr);
  SoundChannel* se = g_SoundManager.Channel(3);
  EXPECT_TRUE(se->Current->Instance == nullptr || se->Current->Stopping != 0);
}

}  // namespace
}  // namespace zavo
