// Auto mode: after a message has been shown, once process 0 waits for a
// click at R, PAUSE, StopInput or StopInputNotSkip and a delay has passed
// (and, with the voice wait on, the voice has ended and a second delay has
// passed), the wait ends as if the player had clicked.
//
// The thread is a pure step over its own clock and a thin loop around it
// that sleeps until the next deadline or until the state, process 0's next
// opcode or the message window's display state changes.
#pragma once

#include <atomic>
#include <cstdint>

namespace zavo {

// The auto-mode block (running and state are AutoModeRunning and
// AutoModeState of interpreter/wait_flags.h).
extern std::atomic<uint32_t> AutoModeDelay;       // ms before an advance
extern std::atomic<uint32_t> AutoModeVoiceDelay;  // ms after the voice's end
// The advance also waits until the voice channel is silent (start 1).
extern std::atomic<uint8_t> AutoModeVoiceWait;

constexpr uint32_t kAutoModePassMs = 10;

struct AutoModeInputs {
  uint8_t DisplayState = 2;  // MsgWndDisplayState
  uint16_t Opcode = 0;       // at process 0's instruction offset
  bool VoiceActive = false;  // the voice channel sounds
  bool VoiceWait = true;
  uint32_t Delay = 0;
  uint32_t VoiceDelay = 0;
};

struct AutoModeStepResult {
  uint8_t State = 0;          // the new state
  bool RestartClock = false;  // the clock and the voice mark go back to 0
  // Clock milliseconds until a pass can change anything (kForever: only a
  // change of the inputs can).
  uint32_t WaitMs = 0;
};

// One pass at the clock's value `clockMs`; `voiceMark` is the clock value of
// the last pass that found the voice sounding.
AutoModeStepResult AutoModeStep(uint8_t state, uint32_t clockMs, uint32_t& voiceMark,
                                const AutoModeInputs& in);

// Clears the block when the script context is built.
void ResetAutoModeBlock();

// The thread routine; StartAutoMode starts it.
void AutoModeThread();

}  // namespace zavo
