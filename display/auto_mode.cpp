// The auto-mode thread and its step (see auto_mode.h).
#include "display/auto_mode.h"

#include <algorithm>

#include "audio/sound_manager.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/wait_flags.h"
#include "platform/wake.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

std::atomic<uint32_t> AutoModeDelay{0};
std::atomic<uint32_t> AutoModeVoiceDelay{0};
std::atomic<uint8_t> AutoModeVoiceWait{1};

namespace {

using platform::ChangeSignal;

bool IsClickWait(uint16_t opcode) {
  return opcode == 0x0e04 || opcode == 0x0e06 || opcode == 0x0a4e || opcode == 0x0a4f;
}

}  // namespace

// State 1 starts the timing, state 2 counts and state 3 reports that the delay has passed. In
// other states, as in 3, the step changes nothing and asks to sleep until an input changes.
AutoModeStepResult AutoModeStep(uint8_t state, uint32_t clockMs, uint32_t& voiceMark,
                                const AutoModeInputs& in) {
  AutoModeStepResult r;
  r.State = state;
  r.WaitMs = ChangeSignal::kForever;
  // The player hid the windows: the timing starts again once they show.
  if (in.DisplayState == 1) {
    r.RestartClock = true;
    voiceMark = 0;
    return r;
  }
  if (state == 1) {
    r.State = 2;
    r.RestartClock = true;
    voiceMark = 0;
    // The restarted clock is first read on the next pass, which works out the real deadline.
    r.WaitMs = kAutoModePassMs;
    return r;
  }
  if (state != 2) return r;
  // While the voice sounds the mark follows the clock, so due is never below clockMs and the
  // strict test cannot pass, even with both delays 0.
  if (in.VoiceWait && in.VoiceActive) voiceMark = clockMs;
  // Comparisons are strict: the delay must be past.
  const uint64_t due = in.VoiceWait ? std::max<uint64_t>(in.Delay, uint64_t(voiceMark) + in.VoiceDelay)
                                    : in.Delay;
  // With Delay 2000, a mark of 3000 and VoiceDelay 500, due is 3500: a pass at 3500 stays, one at
  // 3501 advances.
  if (uint64_t(clockMs) > due && IsClickWait(in.Opcode)) {
    r.State = 3;
    return r;
  }
  if (in.VoiceWait && in.VoiceActive) {
    r.WaitMs = kAutoModePassMs;  // the voice's end is not signalled
  } else if (IsClickWait(in.Opcode)) {
    // clockMs is at most due here, or the step would have returned, so the difference cannot wrap.
    // The cap keeps a long deadline from reading as kForever.
    r.WaitMs = uint32_t(std::min<uint64_t>(due - clockMs + 1, ChangeSignal::kForever - 1));
  }
  return r;
}

// A running AutoModeThread leaves its loop when it next finds the run flag cleared.
// AutoModeVoiceWait keeps its value.
void ResetAutoModeBlock() {
  AutoModeRunning = 0;
  AutoModeState = 0;
  AutoModeDelay = 0;
  AutoModeVoiceDelay = 0;
}

void AutoModeThread() {
  CountedWorker counted;
  GameClock clock;
  clock.Start(1);
  AutoModeState = 1;
  uint32_t voiceMark = 0;
  const uint32_t voiceChannel = Settings().VoiceChannel;
  while (AutoModeRunning.load() == 1 && QuitFlag.load() == 0) {
    // Taken before the inputs are read, so that WaitFor does not sleep through a change made
    // during the pass.
    const auto epoch = platform::StateChanged().Epoch(ChangeSignal::General | ChangeSignal::ScriptStep);
    AutoModeInputs in;
    in.DisplayState = MsgWndDisplayState.load();
    in.Opcode = MainNextOpcode.load();
    in.VoiceWait = AutoModeVoiceWait.load() != 0;
    in.VoiceActive = in.VoiceWait && g_SoundManager.IsChannelActive(voiceChannel);
    in.Delay = AutoModeDelay.load();
    in.VoiceDelay = AutoModeVoiceDelay.load();
    uint8_t state = AutoModeState.load();
    const AutoModeStepResult r = AutoModeStep(state, clock.ElapsedMs(), voiceMark, in);
    if (r.RestartClock) clock.Reset();
    // The commands write 0 and 1; a state they changed meanwhile stays theirs.
    if (r.State != state) AutoModeState.compare_exchange_strong(state, r.State);
    uint32_t wait = r.WaitMs;
    if (wait != ChangeSignal::kForever) {
      // The clock runs faster at the higher game speeds; passes keep their
      // 10 ms grid.
      const int32_t level = GameSpeedLevel.load();
      // A wait of 2501 at level 2 becomes 2503 / 3 = 834, which the grid rounds up to 840.
      if (level > 1) wait = (wait + uint32_t(level)) / uint32_t(level + 1);
      wait = std::max<uint32_t>((wait + kAutoModePassMs - 1) / kAutoModePassMs, 1) * kAutoModePassMs;
    }
    platform::StateChanged().WaitFor(epoch, wait);
  }
  clock.Stop();
  AutoModeState = 0;
  AutoModeRunning = 0;
  // Cleared last, after this thread's final writes to the state and the run flag.
  AutoModeThreadRunning = 0;
}

}  // namespace zavo
