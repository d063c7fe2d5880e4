// Every command of the table, one group per test, run in process 0 of a
// small headless game with integer operands at the extremes: all of them
// at INT32_MIN, -1, 0, 1 and INT32_MAX in turn, each one alone at
// INT32_MIN, -1, 32767, 2^30 and INT32_MAX while the others are 1, and each
// two of them at -1 and 32767 or at 2^30 and INT32_MAX (object 1, CG buffer
// 1, mask 1 and text box 1 exist; the first three hold pictures). Effect and
// animation threads run in the starting command, a few steps at fixed
// times, so their arithmetic is swept as well, and the game's main window
// opens and draws what the commands ask of it (text boxes, the font list).
// The test asserts nothing of the results but the memory a command takes:
// built with the sanitizers it fails on any undefined arithmetic or bad
// memory access, and anywhere on a crash, a command that never returns, a
// variant that does not run to its end or a group with nothing to sweep.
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
#include "platform/ui.h"
#include "platform/wake.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/render_loop.h"
#include "support/script_errors.h"
#include "support/wav.h"

namespace zavo {
namespace {

constexpr uint32_t kBankSizes[6] = {8, 8, 8, 8, 8, 8};
constexpr int32_t kExtremes[] = {INT32_MIN, -1, 32767, 1 << 30, INT32_MAX};
constexpr int32_t kAllSame[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
// Two operands at once: a size of -1 (65535 in 16 bits) beside 32767, a swing
// of 2^30 beside the longest time.
constexpr int32_t kPairs[][2] = {{-1, 32767}, {1 << 30, INT32_MAX}};
// What one command may add to the peak resident memory: a picture a script
// can have made (8192 x 8192 pixels with alpha, 256 MiB) and room to spare,
// the sanitizers' shadow included.
constexpr long kMaxCommandKb = 1024 * 1024;

// Called after each step of an effect thread, when set.
void (*g_afterEffectStep)() = nullptr;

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
    if (g_afterEffectStep != nullptr) g_afterEffectStep();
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

// A field of /proc/self/status in kB, or -1.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Starts a new peak of the resident memory at what is resident now; false
// where the system does not offer it.
bool ResetPeakMemory() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return refs.good();
}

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
  for (size_t p = 0; p < count; ++p) {
    for (size_t q = p + 1; q < count; ++q) {
      for (const auto& pair : kPairs) {
        std::vector<int32_t> ints(count, 1);
        ints[p] = pair[0];
        ints[q] = pair[1];
        out.push_back(ints);
      }
    }
  }
  return out;
}

// The sweep's game: object 1, CG buffer 1 and mask 1 hold pictures, text box
// 1 exists, the main window draws the boxes, effect and animation threads
// run a few steps in their starting command.
class SweepGame : public ::testing::Test {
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
    s.TextBoxCount = 2;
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
    ASSERT_TRUE(platform::UiInit());
    platform::RegisterWindowClass("ZavoSweep", MainWndProc);
    window_ = platform::CreateWindow("ZavoSweep", "sweep", 0, 0, 0, 320, 240);
    ASSERT_NE(window_, nullptr);
    g_MainWindow = window_;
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
    g_MainWindow = nullptr;
    if (window_ != nullptr) platform::DestroyWindow(window_);
    platform::UiShutdown();
    EffectThreadStarter = nullptr;
    AniMoveThreadStarter = nullptr;
    AniPlayThreadStarter = nullptr;
    platform::SetSpawnHook(nullptr);
    SetScriptErrorHook(nullptr);
    g_afterEffectStep = nullptr;
    QuitFlag = 0;
    g_Renderer.Setup(nullptr, 16, 12);
    std::filesystem::remove_all(dir_);
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::string dir_;
  platform::Window* window_ = nullptr;
  std::unique_ptr<ScriptContext> ctx_;
  std::optional<test::RenderLoop> renderLoop_;
};

class CommandSweepTest : public SweepGame, public ::testing::WithParamInterface<CommandGroup> {
 protected:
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
      const bool peakKnown = ResetPeakMemory();
      const long before = StatusKb("VmRSS");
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
      if (peakKnown && before >= 0) {
        EXPECT_LT(StatusKb("VmHWM") - before, kMaxCommandKb) << Line(info, kinds, variants[v]);
      }
      const int64_t now = at();
      const bool left = ctx_->QuitByte.load() != 0 || now < int64_t(from) || now > int64_t(to);
      EXPECT_TRUE(ran && (now == int64_t(to) || now == int64_t(command) || left))
          << Line(info, kinds, variants[v]) << ": " << (ran ? "stuck" : "never reached the command") << " at "
          << now << " of " << from << ".." << to << " (the command at " << command << ")";
    }
  }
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

// ---- operands the sweep found hurting, each in a scenario of its own ----

// The largest shake offset the screen took, and whether it moved at all.
int64_t g_widestShake = 0;
bool g_shook = false;

void NoteScreenShake() {
  const int64_t x = g_Renderer.ShakeX.load(), y = g_Renderer.ShakeY.load();
  g_shook = g_shook || x != 0 || y != 0;
  g_widestShake = std::max({g_widestShake, x < 0 ? -x : x, y < 0 ? -y : y});
}

// The picture a command made in object 1, or an empty one.
const Surface& MadeObjectPicture() {
  static const Surface none;
  DisplayObject& o = g_Renderer.Objects[1];
  for (const LayerSlot* s : {&o.SlotA, &o.SlotB}) {
    if (s->DisplayedCgIndex == kCgIndexMade) return s->Displayed.Image;
  }
  return none;
}

using HostileOperandsTest = SweepGame;

// Each command goes on to the next (whose error shows it ran) with no script
// error but the one its Part gives, a picture of bounded size and a screen
// shaken no further than the game's size. Without the mends the boxes crash
// inside SDL, the pictures take gigabytes, and the sanitizers report the
// shadow's and the swings' arithmetic.
TEST_F(HostileOperandsTest, EachCommandGoesOnWithinBounds) {
  enum Made { Nothing, ObjectPicture, BufferPicture, ScreenShake };
  std::string lines65;  // a glyph on line 66, below 1024 rows of 16 pixels
  for (int i = 0; i < 65; ++i) lines65 += "\\R";
  lines65 += "あ";
  const struct Case {
    std::string lines;
    std::string error;  // the command's own, UTF-8
    Made made;
    uint32_t width, height;  // of the picture made
  } cases[] = {
      {"SetTextBox 1, 300, 1, 2147483647, 1, 9, 0, SI[1]", "", Nothing, 0, 0},  // to 2^31: laid out in 16 bits
      {"SetFontBox 300, 1, 2147483647, 1, 9, 0, SI[1]", "", Nothing, 0, 0},
      {"TextOBJ 1, -1, 32767, 0, 255, 255, 255, 8, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"あ\"", "", ObjectPicture, 65535,
       1024},  // 2^31 pixels asked: the rows that 8192 x 8192 pixels give
      {"TextOBJ 1, -1, 32767, 0, 255, 255, 255, 16, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"" + lines65 + "\"",
       "画像文字の溢れ　『" + lines65 + "』", ObjectPicture, 65535, 1024},  // text in the rows cut off
      {"TextOBJ 1, 200, 32767, 0, 255, 255, 255, 8, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"あ\"", "", ObjectPicture, 200,
       32767},  // a tall picture within the bound is made whole
      {"TextCGB 1, -1, 32767, 0, 255, 255, 255, 8, 0, 400, 0, 0, 0, 0, 0, 0, \"\", \"あ\"", "", BufferPicture, 65535,
       1024},
      {"TextOBJEx 1, 65535, 65535, 0, 0, 255, 255, 255, \"\", \"あ\"", "", ObjectPicture, 65535, 1024},
      {"StartBakLog 1, -1, 32767, 255, 255, 255, 8, 0, 400, 0, 0, 0, 0, 0, 0\nEndBakLog", "", ObjectPicture, 65535,
       1024},
      {"TextOBJ 1, 64, 16, 0, 255, 255, 255, 8, 0, 400, 2147483647, 1, 50, 0, 0, 0, \"\", \"ああ\"", "",
       ObjectPicture, 64, 16},  // a shadow 2^31 - 1 to the right of a glyph not at 0
      {"ShakeEx 1073741824, 1, 0, 0, 10", "", ScreenShake, 0, 0},  // twice the swing is -2^31 in 32 bits
      {"ShakeBCEx 0, 0, 1073741824, 1, 10", "", ScreenShake, 0, 0},
      {"ObjShakeEx 1, 1073741824, 1, 1073741824, 1, 10", "", Nothing, 0, 0},
  };
  g_afterEffectStep = NoteScreenShake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    test::ScriptErrors().clear();
    SetScriptErrorHook(test::CollectScriptError);
    g_widestShake = 0;
    g_shook = false;
    test::WriteScenarioForSettings(
        1, std::string("LoadOBJ 1, \"p\"\nLoadCGB 1, \"p\"\n") + c.lines + "\nReleaseTextBox 9\nend:\nGOTO @end\n");
    ctx_ = std::make_unique<ScriptContext>();
    Scenario* scenario = ctx_->FindScenario(1);
    ASSERT_NE(scenario, nullptr);
    uint32_t end = 0;
    ASSERT_TRUE(scenario->FindLabel("end", end));
    for (int turn = 0; turn < 40 && ctx_->Frame(0)->InstructionOffset != end + scenario->CodeStart(); ++turn) {
      ctx_->ExecuteCommand(0);
    }
    EXPECT_EQ(test::ScriptErrorText(), (c.error.empty() ? "" : c.error + "\n") + "テキストボックス番号が範囲外です\n")
        << "the next command did not run, or more went wrong";
    if (c.made == ObjectPicture || c.made == BufferPicture) {
      const Surface& made = c.made == ObjectPicture ? MadeObjectPicture() : g_Renderer.CgBuffers[1].Unit.Image;
      EXPECT_EQ(made.Width(), c.width);
      EXPECT_EQ(made.Height(), c.height);
    }
    if (c.made == ScreenShake) {
      EXPECT_TRUE(g_shook) << "the screen did not shake";
      EXPECT_LE(g_widestShake, 16) << "moved beyond the game's width";
    }
    ctx_.reset();
  }
}

}  // namespace

void PrintTo(CommandGroup group, std::ostream* os) { *os << GroupName(group); }

}  // namespace zavo
