// Every command of the table, one group per test, run in process 0 of a
// small headless game with integer operands at the extremes: all of them
// at INT32_MIN, -1, 0, 1 and INT32_MAX in turn, and each one alone at
// INT32_MIN, -1 and INT32_MAX while the others are 1 (object 1, CG buffer 1
// and mask 1 hold pictures). Effect and animation threads run in the
// starting command, a few steps at fixed times, so their arithmetic is
// swept as well. The test asserts nothing of the results: built with the
// sanitizers it fails on any undefined arithmetic or bad memory access,
// and anywhere on a crash, a command that never returns, a variant that
// does not run to its end or a group with nothing to sweep.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/animation.h"
#include "display/container_writer.h"
#include "display/effects.h"
#include "display/auto_mode.h"
#include "display/renderer.h"
#include "interpreter/command_table.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/spawn.h"
#include "platform/thread.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/render_loop.h"
#include "support/script_errors.h"
#include "support/wav.h"

namespace zavo {
namespace {

constexpr uint32_t kBankSizes[6] = {8, 8, 8, 8, 8, 8};
constexpr int32_t kExtremes[] = {INT32_MIN, -1, INT32_MAX};
constexpr int32_t kAllSame[] = {INT32_MIN, -1, 0, 1, INT32_MAX};

// A few steps of an effect thread at fixed times, in the starting command.
bool StepEffectNow(EffectThread&& started) {
  EffectThread t = std::move(started);
  const bool program = t.Family == EffectFamily::ProgAlphaFade || t.Family == EffectFamily::ProgMskMove;
  EngineLockGuard scene(SceneLock);
  Renderer& r = g_Renderer;
  const uint8_t hold = r.FrameHold.load();
  r.FrameHold = 0;  // the steps write as they would after the commit
  if (!program) {
    EffectBegin(t, 0);
    EffectLoadPicture(t);
  }
  bool complete = false;
  // The clock counts at most a second a step, so a thread never sees it leap
  // further.
  for (double now : {0.0, 1.0, 1000.5, 2000.0}) {
    const StepResult result = EffectStep(t, now);
    if (result != StepResult::Run) {
      complete = result == StepResult::Complete;
      break;
    }
  }
  EffectFinish(t, complete);
  r.FrameHold = hold;
  return true;
}

bool StepAniMoveNow(AniMoveRun&& started) {
  AniMoveRun run = std::move(started);
  AniMoveSetup(run);
  EngineLockGuard scene(SceneLock);
  AniMoveBegin(run, 0);
  for (uint32_t now : {1u, 1000u, 2000u}) {
    uint32_t wait = 0;
    run.Slot->AniFrameWaiting = 0;
    if (AniMovePass(run, now, wait) == AniPass::End) break;
  }
  AniMoveEnd(run);
  return true;
}

bool StepAniPlayNow(AniPlayRun&& started) {
  AniPlayRun run = std::move(started);
  EngineLockGuard scene(SceneLock);
  AniPlayBegin(run, 0);
  for (uint32_t now : {1u, 1000u, 2000u}) {
    uint32_t wait = 0;
    if (AniPlayPass(run, now, wait) == AniPass::End) break;
  }
  WorkerThreadCount.fetch_sub(1);
  return true;
}

bool NoSpawn(const std::vector<std::string>&) { return true; }

// The operand of one kind; integers take `value`.
std::string Operand(char kind, int32_t value) {
  switch (kind) {
    case 'i':
    case 'x':
      return std::to_string(value);
    case 'I':
    case 'v':
      return "DI[1]";
    case 'S':
      return "SI[1]";
    case 's':
      return "\"p\"";
    case 'm':
      return "\"あ\\\\Rい\"";
    case 'l':
      return "@end";
    default:
      return "";
  }
}

// The command's operand kinds as written in a source line (one list entry),
// or false when it takes operands the sweep does not write (blocks,
// conditions, expressions, raw values).
bool WrittenKinds(const CommandInfo& info, std::string& kinds) {
  OperandLayout layout;
  if (!ParseOperandLayout(info.Operands, &layout)) return false;
  kinds.clear();
  for (const std::string& part : {layout.Fixed, layout.Repeated}) {
    for (char k : part) {
      if (std::strchr("KNTC", k) != nullptr) continue;
      if (std::strchr("iIsSxvml", k) == nullptr) return false;
      kinds += k;
    }
  }
  return true;
}

std::string Line(const CommandInfo& info, const std::string& kinds, const std::vector<int32_t>& ints) {
  char head[16];
  std::snprintf(head, sizeof head, "@0x%04x", info.Opcode);
  std::string line = head;
  size_t n = 0;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const char k = kinds[i];
    const int32_t v = (k == 'i' || k == 'x') ? ints[n++] : 0;
    line += (i == 0 ? " " : ", ") + Operand(k, v);
  }
  return line;
}

// The integer operands of every variant of a command with `count` of them.
std::vector<std::vector<int32_t>> Variants(size_t count) {
  std::vector<std::vector<int32_t>> out;
  for (int32_t v : kAllSame) out.emplace_back(count, v);
  for (size_t p = 0; p < count; ++p) {
    for (int32_t v : kExtremes) {
      std::vector<int32_t> ints(count, 1);
      ints[p] = v;
      out.push_back(ints);
    }
  }
  return out;
}

class CommandSweepTest : public ::testing::TestWithParam<CommandGroup> {
 protected:
  void SetUp() override {
    dir_ = test::PrepareInProcessGame("sweep", "sweepid", "SWEEPKEY");
    ASSERT_FALSE(dir_.empty());
    SystemSettings& s = Settings();
    const char* folders[] = {"g", "m", "bgm", "koe", "se", "a", "mov"};
    const int numbers[] = {FolderGraphics, FolderMask, FolderMusic, FolderVoice, FolderSoundEffect,
                           FolderAnimation, FolderSpare};
    for (size_t i = 0; i < std::size(folders); ++i) {
      std::snprintf(s.ResourceFolders[numbers[i]], 260, "%s", folders[i]);
      std::filesystem::create_directory(dir_ + "/" + folders[i]);
    }
    std::memcpy(s.BankSizes, kBankSizes, sizeof kBankSizes);
    s.ObjectCount = 8;
    s.CgBufferCount = 4;
    s.MskCount = 2;
    s.FirstSystemLayer = 6;
    s.SecondRangeBoundary = 7;
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    ResetInterpreterState();
    test::PrepareRenderer(16, 12);
    SetScriptErrorHook([](const std::string&) {});
    platform::SetSpawnHook(NoSpawn);
    EffectThreadStarter = StepEffectNow;
    AniMoveThreadStarter = StepAniMoveNow;
    AniPlayThreadStarter = StepAniPlayNow;

    RawPicture pic;
    pic.Width = 4;
    pic.Height = 3;
    for (int i = 0; i < 12; ++i) pic.Bgr.insert(pic.Bgr.end(), {uint8_t(i * 20), 90, 200});
    Write("g/p", EncodeCG01(pic));
    const uint8_t values[12] = {0, 40, 80, 120, 160, 200, 240, 255, 0, 9, 99, 199};
    Write("m/p", EncodeMSK(4, 3, values));
    Write("a/p", EncodeAnimation({{EncodeCG01(pic), 1}, {EncodeCG01(pic), 10}, {EncodeCG01(pic), 0}}, 1));
    const std::string wav = test::SilentWav(64);
    for (const char* f : {"bgm/p", "koe/p", "se/p"}) Write(f, std::vector<uint8_t>(wav.begin(), wav.end()));
    Write("mov/p", std::vector<uint8_t>(64, 7));
    renderLoop_.emplace();
  }
  void TearDown() override {
    // Threads a command started of its own (the auto mode's) end and are
    // joined.
    AutoModeRunning = 0;
    QuitFlag = 1;
    platform::StateChanged().Notify();
    platform::JoinAllThreads(5000);
    renderLoop_.reset();
    ctx_.reset();
    EffectThreadStarter = nullptr;
    AniMoveThreadStarter = nullptr;
    AniPlayThreadStarter = nullptr;
    platform::SetSpawnHook(nullptr);
    SetScriptErrorHook(nullptr);
    QuitFlag = 0;
    g_Renderer.Setup(nullptr, 16, 12);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Runs every variant of one command, each after the pictures are set up
  // again; a command that waits is given a few turns and then left. Each
  // variant must reach its end: its command runs, and then the process
  // comes to the variant's end label, waits at the command, or the command
  // takes it out of the variant (a jump, a call, a stop for a reported
  // error). Stuck anywhere else (the set-up, the commit) or never at the
  // command, the variant did not run.
  void Sweep(const CommandInfo& info, const std::string& kinds) {
    size_t ints = 0;
    for (char k : kinds) ints += (k == 'i' || k == 'x') ? 1 : 0;
    const std::vector<std::vector<int32_t>> variants = Variants(ints);
    std::string source;
    for (size_t v = 0; v < variants.size(); ++v) {
      source += "v" + std::to_string(v) + ":\n";
      source += "LoadOBJ 1, \"p\"\nShowOBJ 1, 1\nLoadCGB 1, \"p\"\nLoadMSK 1, \"p\"\n";
      // The commit composes a frame with whatever the command left (a
      // back-log page holds the scene until it ends).
      source += "c" + std::to_string(v) + ":\n" + Line(info, kinds, variants[v]) + "\n";
      if (std::strcmp(info.Name, "StartBakLog") == 0) source += "EndBakLog\n";
      source += "Disp\n";
    }
    source += "v" + std::to_string(variants.size()) + ":\nend:\nGOTO @end\n";
    test::WriteScenarioForSettings(1, source);
    ctx_ = std::make_unique<ScriptContext>();
    ASSERT_EQ(ctx_->QuitByte.load(), 0) << info.Name;
    Scenario* scenario = ctx_->FindScenario(1);
    ASSERT_NE(scenario, nullptr);
    for (size_t v = 0; v < variants.size(); ++v) {
      uint32_t from = 0, command = 0, to = 0;
      ASSERT_TRUE(scenario->FindLabel("v" + std::to_string(v), from));
      ASSERT_TRUE(scenario->FindLabel("c" + std::to_string(v), command));
      ASSERT_TRUE(scenario->FindLabel("v" + std::to_string(v + 1), to));
      ProcessFrame* f = ctx_->Frame(0);
      f->ScenarioPtr = scenario;
      f->Seen = 1;
      f->InstructionOffset = from + scenario->CodeStart();
      ctx_->QuitByte = 0;
      QuitFlag = 0;
      SkipActive = 0;
      // Where process 0 stands in the scenario's code; -1 off it.
      auto at = [&]() -> int64_t {
        const ProcessFrame* g = ctx_->Frame(0);
        if (g == nullptr || g->ScenarioPtr != scenario) return -1;
        return int64_t(g->InstructionOffset) - int64_t(scenario->CodeStart());
      };
      bool ran = false;
      int turn = 0;
      for (; turn < 40 && at() != int64_t(to); ++turn) {
        ran = ran || at() == int64_t(command);
        ctx_->ExecuteCommand(0);
      }
      if (std::getenv("ZAVO_SWEEP_VERBOSE") != nullptr) std::fprintf(stderr, "  %zu: %d turns\n", v, turn);
      const int64_t now = at();
      const bool left = ctx_->QuitByte.load() != 0 || now < int64_t(from) || now > int64_t(to);
      EXPECT_TRUE(ran && (now == int64_t(to) || now == int64_t(command) || left))
          << Line(info, kinds, variants[v]) << ": " << (ran ? "stuck" : "never reached the command") << " at "
          << now << " of " << from << ".." << to << " (the command at " << command << ")";
    }
  }

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
  std::optional<test::RenderLoop> renderLoop_;
};

TEST_P(CommandSweepTest, ExtremeOperands) {
  size_t swept = 0;
  for (const CommandInfo& info : AllCommands()) {
    std::string kinds;
    if (info.Group != GetParam() || !WrittenKinds(info, kinds)) continue;
    SCOPED_TRACE(info.Name);
    if (std::getenv("ZAVO_SWEEP_VERBOSE") != nullptr) std::fprintf(stderr, "sweep %s\n", info.Name);
    Sweep(info, kinds);
    ++swept;
  }
  EXPECT_GT(swept, 0u) << "no command of the group was swept";
  RecordProperty("commands", int(swept));
}

std::vector<CommandGroup> AllGroups() {
  std::vector<CommandGroup> groups;
  for (int g = 0; g <= int(CommandGroup::TransformEffect); ++g) groups.push_back(CommandGroup(g));
  return groups;
}

// A group is named by its number and its first command, so that a failing
// entry says where to look.
std::string GroupName(CommandGroup group) {
  for (const CommandInfo& info : AllCommands()) {
    if (info.Group != group) continue;
    std::string name = "Group" + std::to_string(int(group)) + "_";
    for (const char* c = info.Name; *c != '\0'; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
  }
  return "Group" + std::to_string(int(group));
}

INSTANTIATE_TEST_SUITE_P(Groups, CommandSweepTest, ::testing::ValuesIn(AllGroups()),
                         [](const ::testing::TestParamInfo<CommandGroup>& info) {
                           return GroupName(info.param);
                         });

}  // namespace

void PrintTo(CommandGroup group, std::ostream* os) { *os << GroupName(group); }

}  // namespace zavo
