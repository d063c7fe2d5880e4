// Animation threads driven pass by pass with a fake time: frame lists
// (loop, once, skip flags, hidden objects), play-list orders with the
// threads' random sequence from seed 1, animation files built in the test,
// and the click-wait object's placement.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "display/animation.h"
#include "display/animation_file.h"
#include "display/container_writer.h"
#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/interpreter_state.h"
#include "shell/config.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/render_loop.h"

namespace zavo {
namespace {

// ---- play lists ----

void List(LayerSlot& s, std::vector<std::string> names, std::vector<uint32_t> repeats = {}) {
  std::memset(s.PlayListNames, 0, sizeof s.PlayListNames);
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(s.PlayListNames[i], kPlayListNameSize, "%s", names[i].c_str());
    s.PlayListRepeats[i] = i < repeats.size() ? repeats[i] : 0;
  }
  s.PlayListIndex = 0;
}

// The entries that play after the first, `count` times, by name.
std::string Sequence(LayerSlot& s, int count) {
  uint32_t random = 1;
  std::string out = s.PlayListNames[s.PlayListIndex];
  for (int i = 0; i < count; ++i) {
    s.PlayListIndex = NextPlayListEntry(s, random);
    out += s.PlayListNames[s.PlayListIndex];
  }
  return out;
}

// A frame list reads as zero frames until written, and whole-slot copies and
// the save record's plain array carry every entry, clearing stale ones.
TEST(FrameList, ReadsZeroUntilWrittenAndCopiesWhole) {
  LayerSlot a, b;
  EXPECT_EQ(std::as_const(a).AniPlayFrames[999].DurationMs, 0u);
  b.AniPlayFrames[999] = AniPlayFrame{7, 3, 1};
  LayerSlot c = b;
  EXPECT_EQ(std::as_const(c).AniPlayFrames[999].CgIndex, 3);
  b = a;  // a never written: b's old entries go
  EXPECT_EQ(std::as_const(b).AniPlayFrames[999].DurationMs, 0u);
  EXPECT_EQ(std::as_const(b).AniPlayFrames[999].Skip, 0);

  std::vector<AniPlayFrame> record(kAniPlayFrameCount, AniPlayFrame{9, 9, 9});
  a.AniPlayFrames.CopyTo(record.data());
  EXPECT_EQ(record[500].DurationMs, 0u);
  c.AniPlayFrames.CopyTo(record.data());
  LayerSlot d;
  d.AniPlayFrames.CopyFrom(record.data());
  EXPECT_EQ(std::as_const(d).AniPlayFrames[999].DurationMs, 7u);
  EXPECT_EQ(std::as_const(d).AniPlayFrames[999].Skip, 1);
}

TEST(PlayList, Orders) {
  struct Case {
    uint8_t order;
    std::vector<std::string> names;
    int steps;
    const char* expected;
  } cases[] = {
      {0, {"A", "B", "C"}, 6, "ABCABCA"},
      {1, {"i", "a", "b"}, 6, "iababab"},   // the intro plays once
      {1, {"i"}, 3, "iiii"},
      {2, {"A"}, 3, "AAAA"},                // one entry keeps playing
      {2, {"A", "B"}, 5, "ABABAB"},         // never the current one again
      {3, {"i", "a"}, 3, "iaaa"},
      {9, {"A", "B"}, 3, "AAAA"},           // an unknown order repeats the entry
  };
  for (const Case& c : cases) {
    LayerSlot s;
    List(s, c.names);
    s.PlayListOrder = c.order;
    EXPECT_EQ(Sequence(s, c.steps), c.expected) << int(c.order);
  }
}

TEST(PlayList, RandomDrawsRepeatFromSeedOne) {
  // Two threads started fresh draw the same sequence.
  uint32_t a = 1, b = 1;
  std::vector<uint32_t> first, second;
  for (int i = 0; i < 8; ++i) {
    first.push_back(AniRandomIn(a, 0, 9));
    second.push_back(AniRandomIn(b, 0, 9));
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, (std::vector<uint32_t>{1, 7, 5, 4, 6, 5, 2, 4}));
  for (uint32_t v : first) EXPECT_LE(v, 9u);
  uint32_t c = 1;
  EXPECT_EQ(AniRandomIn(c, 3, 3), 3u);  // lo = hi gives hi without drawing
  EXPECT_EQ(c, 1u);

  // Order 5 after the last entry: entries 1..last are shuffled and the new
  // entry 1 is never the one that just played.
  for (int round = 0; round < 20; ++round) {
    LayerSlot s;
    List(s, {"i", "a", "b", "c"});
    s.PlayListOrder = 5;
    s.PlayListIndex = 3;
    uint32_t random = uint32_t(round) * 7919u + 1u;
    EXPECT_EQ(NextPlayListEntry(s, random), 1);
    EXPECT_STRNE(s.PlayListNames[1], "c") << round;
    EXPECT_STREQ(s.PlayListNames[0], "i");
  }
  LayerSlot s;
  List(s, {"i", "a", "b"});
  s.PlayListOrder = 5;
  s.PlayListIndex = 2;
  uint32_t random = 1;
  NextPlayListEntry(s, random);
  EXPECT_STREQ(s.PlayListNames[1], "a");  // with two entries the shuffle changes nothing
  EXPECT_STREQ(s.PlayListNames[2], "b");
}

// ---- animation files ----

std::vector<uint8_t> AniFile(uint32_t frames, uint32_t loopStart, uint32_t frameTime,
                             const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(12 * frames);
  put(frames);
  put(loopStart);
  for (uint32_t i = 0; i < frames; ++i) {
    put(uint32_t(i * frame.size()));
    put(uint32_t(frame.size()));
    put(frameTime);
  }
  for (uint32_t i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

TEST(AnimationFileIndex, ParsesAndRefuses) {
  const std::vector<uint8_t> frame(20, 7);
  const std::vector<uint8_t> file = AniFile(3, 1, 50, frame);
  AniIndex index;
  ASSERT_TRUE(ParseAniIndex(file.data(), file.size(), 100, index));
  EXPECT_EQ(index.FrameCount, 3u);
  EXPECT_EQ(index.LoopStart, 1u);
  EXPECT_EQ(index.FrameDataPos, 100u + 12 + 36);
  EXPECT_EQ(index.Frames[2].DataOffset, 40u);
  EXPECT_EQ(index.Frames[1].DisplayTime, 50u);
  struct Bad {
    size_t keep;
    const char* why;
  } bad[] = {{8, "head cut"}, {30, "table cut"}};
  for (const Bad& b : bad) {
    AniIndex out;
    EXPECT_FALSE(ParseAniIndex(file.data(), b.keep, 0, out)) << b.why;
  }
  std::vector<uint8_t> wrongTable = file;
  wrongTable[0] = 13;  // T is not 12 * F
  EXPECT_FALSE(ParseAniIndex(wrongTable.data(), wrongTable.size(), 0, index));
}

// ---- passes over the renderer's objects ----

constexpr int W = 8, H = 6;

bool KeepPlay(AniPlayRun&&) { return true; }
bool KeepMove(AniMoveRun&&) { return true; }

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() / ("zavo_ani_" + std::to_string(::getpid())))
               .string();
    std::filesystem::create_directories(dir_);
    SystemSettings& s = Settings();
    s.ObjectCount = 8;
    s.CgBufferCount = 4;
    s.MskCount = 1;
    test::PrepareRenderer(W, H);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(CreateSurface(&g_Renderer.CgBuffers[i].Unit.Image, 2, 2, false));
    }
    AniPlayThreadStarter = KeepPlay;
    AniMoveThreadStarter = KeepMove;
    EffectStartGate = 1;
  }
  void TearDown() override {
    AniPlayThreadStarter = nullptr;
    AniMoveThreadStarter = nullptr;
    EffectPendingCount = 0;
    WorkerThreadCount = 0;
    ScreenTransitionRunning = 0;
    g_Renderer.FrameHold = 0;
    g_Renderer.FramePending = 0;
    g_Renderer.Setup(nullptr, W, H);
    std::filesystem::remove_all(dir_);
  }

  // A shown object whose slot B plays cells of the given durations.
  AniPlayRun Cells(std::vector<uint32_t> durations, uint8_t mode, std::vector<uint8_t> skip = {}) {
    DisplayObject& o = g_Renderer.Objects[1];
    o.Shown = o.TargetShown = 1;
    LayerSlot& s = o.SlotB;
    s.Displayed = g_Renderer.CgBuffers[0].Unit;
    s.DisplayedCgIndex = 0;
    for (size_t i = 0; i < durations.size(); ++i) {
      s.AniPlayFrames[i] = AniPlayFrame{durations[i], uint16_t(i), i < skip.size() ? skip[i] : uint8_t(0)};
    }
    s.AniPlayCount = uint16_t(durations.size());
    s.AniPlayMode = mode;
    s.AniPlayIndex = 0;
    s.AniPlayWrapped = 0;
    AniPlayRun run;
    run.Object = &o;
    run.Slot = &s;
    run.SlotState = 1;
    run.Generation = s.Generations[GenAnimation].load();
    EffectPendingCount.fetch_add(1);
    AniPlayBegin(run, 0);
    return run;
  }
  // The cells shown at the given times ('.' for a pass that ended the thread).
  std::string Shown(AniPlayRun& run, std::vector<uint32_t> times) {
    std::string out;
    for (uint32_t t : times) {
      uint32_t wait = 0;
      g_Renderer.FrameHold = 0;  // the frame each cell requests is taken
      if (AniPlayPass(run, t, wait) == AniPass::End) {
        out += '.';
        continue;
      }
      out += char('0' + run.Slot->AniPlayIndex);
    }
    return out;
  }

  // Object 2's slot B plays a looping file of `frames` 2 x 2 frames of
  // frameTime ms each, at the given speed and offset; the thread is past
  // the gate at 0.
  AniMoveRun PlayFile(uint32_t frames, uint32_t loopStart, uint32_t frameTime, double speed = 1.0,
                      int32_t offset = 0) {
    RawPicture pic;
    pic.Width = 2;
    pic.Height = 2;
    pic.Bgr.assign(12, 9);
    const std::vector<uint8_t> file = AniFile(frames, loopStart, frameTime, EncodeCG00(pic));
    const std::string path = dir_ + "/f" + std::to_string(files_++) + ".ani";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    DisplayObject& o = g_Renderer.Objects[2];
    LayerSlot& s = o.SlotB;
    if (s.Displayed.Image.Empty()) CreateSurface(&s.Displayed.Image, 2, 2, false);
    s.AniFileImage = 1;
    s.AniMoveMode = 2;
    s.AniMoveFrame = 0;
    s.AniMoveSpeed = speed;
    s.AniMoveSpeedOffset = offset;
    AniMoveRun run;
    run.Object = &o;
    run.Slot = &s;
    run.SlotState = 1;
    run.Generation = s.Generations[GenAnimation].load();
    run.Path = path;
    AniMoveSetup(run);
    EXPECT_TRUE(run.HasIndex);
    EXPECT_FALSE(run.Preloaded.Empty());  // frame 1 is decoded ahead
    EffectPendingCount.fetch_add(1);
    EngineLockGuard scene(SceneLock);
    AniMoveBegin(run, 0);
    return run;
  }

  std::string dir_;
  int files_ = 0;
};

TEST_F(AnimationTest, FrameListsLoopStopAndSkip) {
  AniPlayRun loop = Cells({100, 100, 100}, 2);
  EXPECT_EQ(Shown(loop, {50, 101, 150, 202, 303, 404, 505}), "0112012");
  EXPECT_EQ(loop.Slot->AniPlayWrapped, 1);

  AniPlayRun once = Cells({100, 100, 100}, 1);
  EXPECT_EQ(Shown(once, {101, 202, 303, 404}), "12..");
  EXPECT_EQ(once.Slot->AniPlayMode, 0);
  EXPECT_EQ(once.Slot->DisplayedCgIndex, 2);  // the last cell stays on show

  // Entry 0 with the skip flag is an introduction shown once.
  AniPlayRun intro = Cells({100, 100, 100}, 2, {1, 0, 0});
  EXPECT_EQ(Shown(intro, {101, 202, 303, 404, 505}), "12121");

  // Late passes skip cells whose time has gone (at most one pass round).
  AniPlayRun late = Cells({10, 10, 10}, 2);
  EXPECT_EQ(Shown(late, {25}), "2");
}

TEST_F(AnimationTest, HiddenObjectsAndTransitionsHoldTheCell) {
  AniPlayRun run = Cells({100, 100}, 2);
  DisplayObject& o = *run.Object;
  o.Shown = o.TargetShown = o.ShownLastFrame = 0;
  EXPECT_EQ(Shown(run, {150, 300}), "00");
  o.Shown = 1;
  // Shown again at 300: the cell on show gets its full time from there.
  EXPECT_EQ(Shown(run, {399, 401}), "01");
  ScreenTransitionRunning = 1;
  EXPECT_EQ(Shown(run, {600}), "1");
  ScreenTransitionRunning = 0;
  EXPECT_EQ(Shown(run, {699, 701}), "10");
  // The renderer moves the composed picture from B into A: the animation
  // follows it and goes on.
  {
    EngineLockGuard scene(SceneLock);
    MovePictureIntoA(o);
  }
  EXPECT_EQ(Shown(run, {802}), "1");
  EXPECT_EQ(run.Slot, &o.SlotA);
  // A newer thread on the slot ends this one.
  run.Slot->Generations[GenAnimation].Bump();
  EXPECT_EQ(Shown(run, {900}), ".");
}

TEST_F(AnimationTest, AnimationFilesLoopFromTheirLoopStart) {
  // 10 frames of 10 ms; loop start 4.
  AniMoveRun run = PlayFile(10, 4, 10);
  LayerSlot& s = *run.Slot;
  std::vector<uint32_t> frames;
  bool wrapped = false;
  for (uint32_t t = 1; t <= 160; t += 10) {
    s.AniFrameWaiting = 0;  // the renderer composed the placed frame
    uint32_t wait = 0;
    ASSERT_EQ(AniMovePass(run, t, wait), AniPass::Run);
    frames.push_back(s.AniMoveFrame);
    wrapped = wrapped || s.AniMoveRestart != 0;
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 4, 5, 6, 7, 8, 9, 4}));
  EXPECT_TRUE(wrapped);
  {
    EngineLockGuard scene(SceneLock);
    AniMoveEnd(run);
  }
}

// Frames of 1 ms divided by a speed above 1, an offset below their time,
// or a negative speed: every frame still lasts 1 ms, so a looping file
// catches up frame by frame instead of adding 0 ms for ever.
TEST_F(AnimationTest, EveryFrameLastsAtLeastOneMillisecond) {
  struct Case {
    uint32_t frameTime;
    double speed;
    int32_t offset;
    uint32_t frameAt50;  // the frame on show after a pass at 50 ms
  } cases[] = {
      {1, 2.0, 0, 50},        // 0.5 ms
      {1, 1.5, 0, 50},        // 0.67 ms
      {1, 2.0, -10000, 50},   // 1 ms by the offset, then halved
      {3, -1.0, 0, 50},       // a negative speed: the shortest frames
      {50, 1.0, -80, 50},     // the offset leaves 1 ms
      {45, 2.0, 0, 3},        // 22 ms: placed at 0, 22 and 44
      {10, 0.0, 0, 0},        // no speed (only from a save): the frame holds
  };
  for (const Case& c : cases) {
    AniMoveRun run = PlayFile(100, 0, c.frameTime, c.speed, c.offset);
    LayerSlot& s = *run.Slot;
    uint32_t wait = 0;
    ASSERT_EQ(AniMovePass(run, 50, wait), AniPass::Run);
    EXPECT_EQ(s.AniMoveFrame, c.frameAt50) << c.frameTime << " ms at speed " << c.speed;
    EXPECT_GE(wait, 1u);
    EngineLockGuard scene(SceneLock);
    AniMoveEnd(run);
  }
}

TEST_F(AnimationTest, ClickObjectFollowsTheMessageText) {
  DisplayObject& o = g_Renderer.Objects[3];
  LayerSlot& s = o.SlotB;
  s.Displayed = g_Renderer.CgBuffers[0].Unit;
  s.DestRect = Rect{0, 0, 10, 24};
  s.AniPlayFrames[0] = AniPlayFrame{100, 1, 0};
  s.AniPlayCount = 1;
  ClickWaitObject.Set(2, 3, 0, 4, 2);
  g_Renderer.FrameHold = 1;  // an uncommitted change: nothing happens
  ShowClickOBJ(1, true, Rect{280, 396, 300, 420});
  EXPECT_EQ(ClickWaitObject.Visible, 0);
  g_Renderer.FrameHold = 0;
  g_Renderer.Disabled = 1;  // no render thread here: the wait for the frame gives up
  ShowClickOBJ(1, true, Rect{280, 396, 300, 420});
  EXPECT_EQ(ClickWaitObject.Visible, 1);
  EXPECT_EQ(s.DestRect.left, 304);
  EXPECT_EQ(s.DestRect.top, 394);
  EXPECT_EQ(s.DestRect.Height(), 24);
  EXPECT_EQ(s.AniPlayMode, 2);
  EXPECT_EQ(o.TargetShown, 1);
  ShowClickOBJ(2, true, Rect{});
  EXPECT_EQ(ClickWaitObject.Visible, 0);
  EXPECT_EQ(o.TargetShown, 0);
  EXPECT_EQ(UncommittedDisplayChange.load(), 1);
  g_Renderer.Disabled = 0;
  ClickWaitObject.Set(0, 0, 0, 0, 0);
}

}  // namespace
}  // namespace zavo
