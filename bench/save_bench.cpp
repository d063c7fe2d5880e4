// A local save and a load, measured on the script thread's side.
//
// Two scenes. The worst case is the typical 1280x720 frame of frame_scene.h
// with a 160x90 thumbnail, every picture made by the engine (so each is
// stored whole: about 7 MB). The demo scene is an 800x600 page of the demo
// game with its counts (300 objects, 64 buttons, 1000 integer variables):
// background, character and CG buffers loaded from files and stored by
// name, the message window's frame and text images stored whole, and a
// 160x120 thumbnail. A save is LocalSaveCreate followed by LocalSave into a
// slot, as a save screen does it. Beside them, a plain copy of the worst
// case's bytes through the same atomic write; the table after the run gives
// the ratios of the medians, in real time (the writes wait for the disk).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/frame_scene.h"
#include "bench/ratios.h"
#include "platform/fs.h"
#include "save/local_save.h"
#include "script/script_context.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace {

using namespace zavo;

void IgnoreError(const std::string&) {}

enum class SceneKind { WorstCase, Demo };

struct GameCounts {
  uint32_t banks[6];  // DI DG DT SI SG ST
  uint32_t objects, firstSystemLayer, secondRangeBoundary, masks, cgBuffers, buttons, bakLog;
};
constexpr GameCounts kWorstCaseCounts = {{1000, 100, 100, 100, 100, 100}, 16, 0, 0, 1, 1, 16, 100};
// The demo game's system.dat.
constexpr GameCounts kDemoCounts = {{1000, 1000, 1000, 100, 100, 100}, 300, 200, 260, 16, 16, 64, 100};

void SetCounts(SceneKind kind) {
  const GameCounts& c = kind == SceneKind::WorstCase ? kWorstCaseCounts : kDemoCounts;
  SystemSettings& s = Settings();
  std::strcpy(s.GameId, "bench");
  std::strcpy(s.ResourceFolders[FolderScenario], "no-such-folder");
  std::memcpy(s.BankSizes, c.banks, sizeof c.banks);
  s.ObjectCount = c.objects;
  s.FirstSystemLayer = c.firstSystemLayer;
  s.SecondRangeBoundary = c.secondRangeBoundary;
  s.MskCount = c.masks;
  s.CgBufferCount = c.cgBuffers;
  s.ButtonCount = c.buttons;
  s.BakLogCount = c.bakLog;
}

// A picture the script loaded from a file: the save stores its name.
void PlaceLoaded(DisplayObject& o, Surface img, int x, int y, const char* name) {
  bench::PlaceFramePicture(o, img, x, y, 255);
  o.SlotA.DisplayedCgIndex = kCgIndexLoaded;
  std::snprintf(o.SlotA.FileName, sizeof o.SlotA.FileName, "%s", name);
}

// A picture the engine made (text, a stretched frame): stored whole.
void PlaceMade(DisplayObject& o, Surface img, int x, int y) {
  bench::PlaceFramePicture(o, img, x, y, 255);
  o.SlotA.DisplayedCgIndex = kCgIndexMade;
}

void BuildPictures(SceneKind kind) {
  Renderer& r = g_Renderer;
  if (kind == SceneKind::WorstCase) {
    PlaceMade(r.Objects[0], bench::MakeFramePicture(bench::kFrameW, bench::kFrameH, false), 0, 0);
    for (int i = 0; i < 6; ++i) {
      PlaceMade(r.Objects[1 + i], bench::MakeFramePicture(320, 560, true), 40 + i * 150, 100 + (i % 2) * 40);
    }
    return;
  }
  PlaceLoaded(r.Objects[0], bench::MakeFramePicture(800, 600, false), 0, 0, "bg01.cg");
  PlaceLoaded(r.Objects[10], bench::MakeFramePicture(240, 400, true), 280, 100, "chara01.cg");
  for (int i = 1; i <= 3; ++i) {
    CgBuffer& b = r.CgBuffers[i];
    b.Unit.Image = bench::MakeFramePicture(96, 96, true);
    std::snprintf(b.Name, sizeof b.Name, "cell%02d.cg", i);
  }
  // The message window: frame, name frame, text and name text.
  PlaceMade(r.Objects[260], bench::MakeFramePicture(780, 180, true), 10, 410);
  PlaceMade(r.Objects[261], bench::MakeFramePicture(160, 36, true), 40, 372);
  PlaceMade(r.Objects[262], bench::MakeFramePicture(680, 130, true), 60, 446);
  PlaceMade(r.Objects[263], bench::MakeFramePicture(280, 28, true), 64, 378);
  r.MessageImage.Image = bench::MakeFramePicture(680, 130, true);
  r.NameImage.Image = bench::MakeFramePicture(280, 28, true);
}

struct SaveScene {
  SceneKind kind;
  std::string dir;
  std::unique_ptr<ScriptContext> ctx;
  std::string buffer, slot;
  uint16_t thumbW, thumbH;

  explicit SaveScene(SceneKind k) : kind(k) {
    dir = (std::filesystem::temp_directory_path() / ("zavo_save_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::snprintf(g_SaveFolder, kPathSize, "%s", dir.c_str());
    SetScriptErrorHook(IgnoreError);
    ScriptTeardownPauseMs = 0;
    SetCounts(kind);
    const int w = kind == SceneKind::WorstCase ? bench::kFrameW : 800;
    const int h = kind == SceneKind::WorstCase ? bench::kFrameH : 600;
    thumbW = 160;
    thumbH = kind == SceneKind::WorstCase ? 90 : 120;
    ViewRect = {0, 0, w, h};
    g_Renderer.Setup(nullptr, w, h);
    BuildPictures(kind);
    g_Renderer.CommitVisibility();
    bench::RecomposeFrame(g_Renderer);
    g_Renderer.FramePending = 0;

    ctx = std::make_unique<ScriptContext>();
    // One scenario for the saved call frame to return into.
    auto node = std::make_unique<Scenario>();
    node->Seen = 1;
    node->Data.assign(64, 0);
    ctx->Scenarios = node.get();
    ctx->ScenarioNodes.push_back(std::move(node));
    ProcessFrame* f = ctx->Frame(0);
    f->Seen = 1;
    f->ScenarioPtr = ctx->Scenarios;
    f->InstructionOffset = 8;
    ctx->PushFrame(0, 0);
    ctx->Frame(0)->Seen = 1;
    ctx->Frame(0)->ScenarioPtr = ctx->Scenarios;
    buffer = dir + "/Save.$$$";
    slot = dir + "/slot.sav";
  }
};

// One scene at a time: the engine's globals hold it. A scene is left to the
// end of the process (the globals it uses go away with it); only its folder
// is removed.
SaveScene& Scene(SceneKind kind) {
  static SaveScene* scene = nullptr;
  if (scene == nullptr || scene->kind != kind) {
    if (scene != nullptr) scene->ctx.reset();
    scene = new SaveScene(kind);
    static std::string dir = scene->dir;
    static bool registered = false;
    if (!registered) std::atexit([] { std::filesystem::remove_all(dir); });
    registered = true;
  }
  return *scene;
}

void LocalSaveCreateFullScene(benchmark::State& state) {
  SaveScene& s = Scene(SceneKind::WorstCase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(LocalSaveCreate(*s.ctx, s.buffer, s.thumbW, s.thumbH));
  }
  state.counters["bytes"] = double(fs::FileSize(s.buffer));
}
BENCHMARK(LocalSaveCreateFullScene)->Unit(benchmark::kMillisecond);

// What the script thread spends on one save into a slot. A player saves
// seconds apart: between two saves the disk takes what the last one wrote
// (untimed), so that a save is not measured queued behind the one before.
void SaveIntoSlot(benchmark::State& state, SceneKind kind) {
  SaveScene& s = Scene(kind);
  const int folder = ::open(s.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    if (!LocalSaveCreate(*s.ctx, s.buffer, s.thumbW, s.thumbH) || !LocalSave(*s.ctx, s.slot)) {
      state.SkipWithError("the save failed");
      break;
    }
    state.PauseTiming();
    ::syncfs(folder);
    state.ResumeTiming();
  }
  ::close(folder);
  state.counters["bytes"] = double(fs::FileSize(s.slot));
}
BENCHMARK_CAPTURE(SaveIntoSlot, WorstCase, SceneKind::WorstCase)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveIntoSlot, Demo, SceneKind::Demo)->Unit(benchmark::kMillisecond);

void LocalLoadFullScene(benchmark::State& state) {
  SaveScene& s = Scene(SceneKind::WorstCase);
  s.ctx->DI[0] = 1;
  LocalSaveCreate(*s.ctx, s.buffer, s.thumbW, s.thumbH);
  LocalSave(*s.ctx, s.slot);
  for (auto _ : state) {
    s.ctx->DI[0] = 2;
    if (!LocalLoad(*s.ctx, s.slot)) {
      std::vector<uint8_t> data;
      fs::ReadWholeFile(s.slot, data);
      auto st = std::make_unique<SaveState>();
      std::string why;
      ParseSave(data.data(), data.size(), RunningShape(*s.ctx), *st, &why);
      state.SkipWithError(("the load failed: " + why).c_str());
      break;
    }
    if (s.ctx->DI[0] != 1) {
      state.SkipWithError("the load changed nothing");
      break;
    }
    // The load leaves process 0 inside the routine that loaded: return.
    s.ctx->PopFrame(0);
    s.ctx->PushFrame(0, 0);
    s.ctx->Frame(0)->Seen = 1;
    s.ctx->Frame(0)->ScenarioPtr = s.ctx->Scenarios;
  }
}
BENCHMARK(LocalLoadFullScene)->Unit(benchmark::kMillisecond);

// The floor both are measured against: the same bytes read and written.
void PlainCopyOfTheSameBytes(benchmark::State& state) {
  SaveScene& s = Scene(SceneKind::WorstCase);
  LocalSaveCreate(*s.ctx, s.buffer, s.thumbW, s.thumbH);
  const std::string copy = s.dir + "/copy.bin";
  for (auto _ : state) {
    std::vector<uint8_t> data;
    fs::ReadWholeFile(s.buffer, data);
    fs::WriteFileAtomic(copy, data.data(), data.size());
  }
}
BENCHMARK(PlainCopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    r.PrintTable("1280x720 scene",
                 {{"LocalSaveCreateFullScene", "PlainCopyOfTheSameBytes"},
                  {"SaveIntoSlot/WorstCase", "PlainCopyOfTheSameBytes"},
                  {"SaveIntoSlot/Demo", "PlainCopyOfTheSameBytes"},
                  {"LocalLoadFullScene", "PlainCopyOfTheSameBytes"},
                  {"PlainCopyOfTheSameBytes", ""}},
                 "ms", 1e6);
  }, true);
}
