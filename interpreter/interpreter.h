// The script threads, the scheduler and the pieces of the command cycle that
// the command groups share.
#pragma once

#include <cstdint>

namespace zavo {

class ScriptContext;
struct ProcessFrame;

// --- dispatch ------------------------------------------------------------------

// Executes the command of a fetched opcode. An opcode without a command
// does nothing; a command that is not available in this engine is reported
// as a script error naming it and stops the script.
void DispatchCommand(ScriptContext& ctx, uint16_t opcode);
// True when the opcode has a handler bound (not merely a table entry).
bool HasCommandHandler(uint16_t opcode);

// --- helpers for commands --------------------------------------------------------

// The data offset of the opcode of the command being executed (the frame's
// offset when the handler started, less 2). Set by ExecuteCommand.
uint32_t CommandStart();
// Moves the current process back to the opcode of the running command, so
// that it runs again at the process's next turn.
void RepeatCommand(ScriptContext& ctx);
// Called by a waiting command that repeats: until clockMs more milliseconds
// of a game clock have passed (kNoDeadline: never), only a change of watched
// state can end its wait. When every command call of a scheduler cycle
// said so, the thread's pacing sleep lasts until the nearest such deadline
// or a change of state instead of one millisecond; a call that says nothing
// keeps the millisecond pacing. A wait that no step of the frame handshake
// can end (watchesFrames false) lets the sleep go on through them, when no
// other wait of the cycle watches them.
constexpr uint32_t kNoDeadline = 0xFFFFFFFFu;
void NoteIdleWait(uint32_t clockMs, bool watchesFrames = true);
// True while the running command's operands were read without leaving the
// scenario data.
bool OperandsOk();
// Sets the current frame's instruction offset to code start + codeOffset;
// a target past the data lands at its end (the end-of-data check stops it).
void JumpToCodeOffset(ProcessFrame& frame, uint32_t codeOffset);
// The 16-bit word at a frame's instruction offset; 0 when there is none.
uint16_t PeekOpcode(const ProcessFrame& frame);
// Stops the count clocks of every frame on the process's call stack
// (running flags unchanged), and starts those whose count-running flag is 1.
void StopStackedCountClocks(ScriptContext& ctx, uint16_t process);
void RestartStackedCountClocks(ScriptContext& ctx, uint16_t process);

// --- the schedulers ----------------------------------------------------------------

// Pacing of a scheduler thread on MainClock. Sleep is injectable for tests.
class SchedulerPacer {
 public:
  explicit SchedulerPacer(void (*sleepMs)(uint32_t) = nullptr);
  // After each cycle: sleeps as the pacing rules say. True when it slept.
  // After a cycle of idle waits (NoteIdleWait) a sleep goes on past the
  // target until the nearest deadline or a change of watched state.
  bool Pace();
  uint32_t Target() const { return target_; }
  uint32_t Cycles() const { return cycles_; }

 private:
  void (*sleep_)(uint32_t);
  uint32_t target_ = 0;
  uint32_t cycles_ = 0;
};

// One scheduler cycle without the auxiliary thread: processes 0..255 for the
// script thread (mainThread), 1..255 for the auxiliary thread.
void RunSchedulerCycle(ScriptContext& ctx, bool mainThread);

// The script thread's scheduling loop on a built context: cycles, the
// auxiliary thread around process 0's modal questions, the debug refresh and
// the pacing, until QuitFlag is set.
void RunScheduler(ScriptContext& ctx);

// The auxiliary scheduler: runs processes 1..255 while AuxThreadState is 1.
void ScriptAuxThread(ScriptContext& ctx);

}  // namespace zavo
