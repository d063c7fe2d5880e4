/*
 * Gives each test a fresh in-process game, a hand-moved clock and an empty error list, then runs
 * script commands one at a time. SetUp resets the process-wide state that an earlier test may have
 * left. Load must come before Step or Run, since both go through the context it creates.
 */
#include "support/script_fixture.h"

#include <cstring>
#include <filesystem>

#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/msgbox.h"
#include "script/script_flags.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/script_errors.h"

namespace zavo::test {

namespace {

// The injected counter: one count per millisecond.
int64_t g_nowMs = 0;
int64_t Now() { return g_nowMs; }

}  // namespace

void ScriptCommandTest::SetUp() {
  dir_ = PrepareInProcessGame(tag_, "gameid", "KEYMATERIAL");
  ASSERT_FALSE(dir_.empty());
  SystemSettings& s = Settings();
  // The length is that of the settings' array, so banks_ must be at least as large.
  std::memcpy(s.BankSizes, banks_.data(), sizeof s.BankSizes);
  s.SysModeNo = 7;
  StartScenarioNo = 1;
  ScriptTeardownPauseMs = 0;
  QuitFlag = 0;
  ExitState = 0;
  FreeDebugTokens();
  ResetInterpreterState();
  ClearInputAfterError();
  ClickFlag = 0;
  DebugAutoAdvance = 0;
  AutoModeRunning = 0;
  AutoModeState = 0;
  for (auto& c : EffectProcCounts) c = 0;
  for (auto& f : EffectStopFlags) f = 0;
  g_nowMs = 100000;
  // At 1000 counts a second, Advance(250) is a quarter of a second.
  SetClockCounterSource(Now, 1000);
  ScriptErrors().clear();
  SetScriptErrorHook(CollectScriptError);
  platform::SetScriptedAnswers({});
  platform::ClearShownMessageBoxes();
}

void ScriptCommandTest::TearDown() {
  // The context goes first, while the hook, clock and game folder it was built with still exist.
  ctx_.reset();
  SetScriptErrorHook(nullptr);
  SetClockCounterSource(nullptr, 0);
  FreeDebugTokens();
  std::filesystem::remove_all(dir_);
}

ScriptContext& ScriptCommandTest::Load(const std::string& source) {
  WriteScenarioForSettings(1, source);
  ctx_ = std::make_unique<ScriptContext>();
  EXPECT_EQ(ctx_->QuitByte.load(), 0);
  return *ctx_;
}

bool ScriptCommandTest::Step() {
  const uint32_t before = Offset();
  ctx_->ExecuteCommand(0);
  // Progress is judged by the offset alone, so a command that jumps to itself also counts as
  // waiting.
  return Offset() != before;
}

void ScriptCommandTest::Run(int commands) {
  for (int i = 0; i < commands; ++i) ctx_->ExecuteCommand(0);
}

void ScriptCommandTest::Advance(int64_t ms) { g_nowMs += ms; }

void ScriptCommandTest::DebugOn() {
  // Creation comes first, as the copy below goes through both token pointers.
  CreateDebugTokens();
  *DebugTokenB = *DebugTokenA;
}

}  // namespace zavo::test
