// A local save and a load of the typical 1280x720 frame of frame_scene.h
// with a 160x90 thumbnail, every picture made by the engine (so each is
// stored whole: about 7 MB), beside a plain copy of the same bytes through
// the same atomic write; the table after the run gives the ratios of the
// medians, in real time (the writes wait for the disk).
#include <benchmark/benchmark.h>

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

struct SaveScene {
  std::string dir;
  std::unique_ptr<ScriptContext> ctx;
  std::string path;

  SaveScene() {
    dir = (std::filesystem::temp_directory_path() / ("zavo_save_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::snprintf(g_SaveFolder, kPathSize, "%s", dir.c_str());
    SetScriptErrorHook(IgnoreError);
    SystemSettings& s = Settings();
    std::strcpy(s.GameId, "bench");
    std::strcpy(s.ResourceFolders[FolderScenario], "no-such-folder");
    const uint32_t banks[6] = {1000, 100, 100, 100, 100, 100};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    s.ObjectCount = 16;
    s.MskCount = 1;
    s.CgBufferCount = 1;
    s.ButtonCount = 16;
    s.BakLogCount = 100;
    ViewRect = {0, 0, bench::kFrameW, bench::kFrameH};
    g_Renderer.Setup(nullptr, bench::kFrameW, bench::kFrameH);
    bench::PlaceFramePicture(g_Renderer.Objects[0], bench::MakeFramePicture(bench::kFrameW, bench::kFrameH, false),
                             0, 0, 255);
    for (int i = 0; i < 6; ++i) {
      bench::PlaceFramePicture(g_Renderer.Objects[1 + i], bench::MakeFramePicture(320, 560, true),
                               40 + i * 150, 100 + (i % 2) * 40, 255);
    }
    for (int i = 0; i < 7; ++i) g_Renderer.Objects[i].SlotA.DisplayedCgIndex = kCgIndexMade;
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
    path = dir + "/Save.$$$";
  }
};

// Built once and left to the end of the process (the engine's globals it
// uses go away with it); only its folder is removed.
SaveScene& Scene() {
  static SaveScene* scene = [] {
    auto* s = new SaveScene;
    static std::string dir = s->dir;
    std::atexit([] { std::filesystem::remove_all(dir); });
    return s;
  }();
  return *scene;
}

void LocalSaveCreateFullScene(benchmark::State& state) {
  SaveScene& s = Scene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(LocalSaveCreate(*s.ctx, s.path, 160, 90));
  }
  state.counters["bytes"] = double(fs::FileSize(s.path));
}
BENCHMARK(LocalSaveCreateFullScene)->Unit(benchmark::kMillisecond);

void LocalLoadFullScene(benchmark::State& state) {
  SaveScene& s = Scene();
  const std::string slot = s.dir + "/slot.sav";
  s.ctx->DI[0] = 1;
  LocalSaveCreate(*s.ctx, s.path, 160, 90);
  LocalSave(*s.ctx, slot);
  for (auto _ : state) {
    s.ctx->DI[0] = 2;
    if (!LocalLoad(*s.ctx, slot)) {
      std::vector<uint8_t> data;
      fs::ReadWholeFile(slot, data);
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
  SaveScene& s = Scene();
  LocalSaveCreate(*s.ctx, s.path, 160, 90);
  const std::string copy = s.dir + "/copy.bin";
  for (auto _ : state) {
    std::vector<uint8_t> data;
    fs::ReadWholeFile(s.path, data);
    fs::WriteFileAtomic(copy, data.data(), data.size());
  }
}
BENCHMARK(PlainCopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    r.PrintTable("1280x720 scene",
                 {{"LocalSaveCreateFullScene", "PlainCopyOfTheSameBytes"},
                  {"LocalLoadFullScene", "PlainCopyOfTheSameBytes"},
                  {"PlainCopyOfTheSameBytes", ""}},
                 "ms", 1e6);
  }, true);
}
