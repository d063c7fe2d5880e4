// Processes, call frames, call stacks and the four jumps.
#include <cstring>

#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_internal.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

using script_detail::Fmt;

ProcessFrame::ProcessFrame() = default;
ProcessFrame::~ProcessFrame() = default;  // count clock first, then wait clock

CallStackNode::~CallStackNode() {
  // Unlink the outer nodes one by one so a deep stack is freed without
  // recursion.
  std::unique_ptr<CallStackNode> next = std::move(Previous);
  while (next) next = std::move(next->Previous);
}

ProcessFrame* ScriptContext::CurrentFrame() { return Frame(CurrentProcess()); }

void ScriptContext::ResetFrame(uint16_t process) {
  ProcessFrame* f = Frame(process);
  if (f == nullptr) return;
  f->IfFalse = 0;
  f->WaitRunning = 0;
  f->CountRunning = 0;
  f->DispWaitRequested = 0;
  f->WaitClock.Stop();
  f->CountClock.Stop();
}

void ScriptContext::SetDebugTitle(uint16_t seen, int32_t line) {
  if (g_MainWindow == nullptr) return;
  std::string title(Settings().Title, strnlen(Settings().Title, sizeof Settings().Title));
  title += line == -1 ? Fmt("  [Seen%04d]", int(seen)) : Fmt("  [Seen%04d (%d)]", int(seen), int(line));
  platform::SetWindowTitle(g_MainWindow, title.c_str());
}

// Moves process to the start of scenario seen, or to a label of it when
// label is not null. Reports a failure and leaves the frame without a
// scenario; the caller decides about the quit byte.
bool ScriptContext::Jump(uint16_t process, uint16_t seen, const char* label) {
  ProcessFrame* f = Frame(process);
  if (f == nullptr) return false;
  Scenario* s = FindScenario(seen);
  f->Seen = seen;
  f->ScenarioPtr = s;
  if (s == nullptr || !s->HasData()) {
    ReportError(Sjis("ジャンプ先テキストデータが見つかりません　『") + Fmt("seen%04d", int(seen)) +
                Sjis("』"));
    f->ScenarioPtr = nullptr;
    return false;
  }
  uint64_t target = s->CodeStart();
  if (label != nullptr) {
    uint32_t offset = 0;
    if (!s->FindLabel(label, offset)) {
      ReportError(Sjis("ジャンプ先ラベルが見つかりません　『") + Fmt("seen%04d \"", int(seen)) + label +
                  "\"" + Sjis("』"));
      f->ScenarioPtr = nullptr;
      return false;
    }
    target += offset;
  }
  // A label offset past the data leaves the process at the end of the data,
  // where the end-of-data check stops it.
  f->InstructionOffset = uint32_t(std::min<uint64_t>(target, s->Size()));
  ResetFrame(process);
  if (process == 0 && DebugMode()) {
    f->LineNumber = -1;
    SetDebugTitle(seen);
  }
  return true;
}

void ScriptContext::JumpToSeen(uint16_t seen) {
  if (!Jump(CurrentProcess(), seen, nullptr)) QuitByte = 1;
}

void ScriptContext::JumpToLabel(uint16_t seen, const char* label) {
  if (!Jump(CurrentProcess(), seen, label != nullptr ? label : "")) QuitByte = 1;
}

// A failed jump of another process does not stop the script; the process is
// left without a scenario and executes nothing (StartProcess frees it).
void ScriptContext::JumpProcToSeen(uint16_t process, uint16_t seen) {
  Jump(process, seen, nullptr);
}

void ScriptContext::JumpProcToLabel(uint16_t process, uint16_t seen, const char* label) {
  Jump(process, seen, label != nullptr ? label : "");
}

bool ScriptContext::PushFrame(uint16_t process, uint8_t systemCall) {
  if (process >= kProcessCount) return false;
  ProcessSlot& slot = Processes[process];
  if (!slot.Frame) return false;
  auto node = std::make_unique<CallStackNode>();
  node->Frame = std::move(slot.Frame);
  node->Depth = slot.StackTop ? slot.StackTop->Depth + 1 : 1;
  node->Previous = std::move(slot.StackTop);
  node->SystemCall = systemCall;
  slot.StackTop = std::move(node);
  slot.Frame = std::make_unique<ProcessFrame>();
  return true;
}

bool ScriptContext::PopFrame(uint16_t process, uint8_t* systemCall) {
  if (process >= kProcessCount) return false;
  ProcessSlot& slot = Processes[process];
  if (!slot.StackTop) return false;
  std::unique_ptr<CallStackNode> top = std::move(slot.StackTop);
  if (systemCall != nullptr) *systemCall = top->SystemCall;
  slot.Frame = std::move(top->Frame);
  slot.StackTop = std::move(top->Previous);
  return true;
}

void ScriptContext::FreeProcess(uint16_t process) {
  if (process >= kProcessCount) return;
  ProcessSlot& slot = Processes[process];
  slot.StackTop.reset();
  slot.Frame.reset();
}

void ScriptContext::NewProcessFrame(uint16_t process) {
  if (process >= kProcessCount) return;
  FreeProcess(process);
  Processes[process].Frame = std::make_unique<ProcessFrame>();
}

bool ScriptContext::StartProcess(uint16_t process, uint16_t seen, const char* label) {
  if (process == 0 || process >= kProcessCount) return false;
  const bool wasRunning = Processes[process].Frame != nullptr;
  NewProcessFrame(process);
  const bool ok = Jump(process, seen, (label != nullptr && label[0] != '\0') ? label : nullptr);
  if (!ok) {
    FreeProcess(process);
    if (wasRunning && LiveSubProcessCount > 0) --LiveSubProcessCount;
    return false;
  }
  if (!wasRunning) ++LiveSubProcessCount;
  return true;
}

void ScriptContext::ReleaseProcess(uint16_t process) {
  if (process == 0 || process >= kProcessCount) return;
  if (Processes[process].Frame && LiveSubProcessCount > 0) --LiveSubProcessCount;
  FreeProcess(process);
}

}  // namespace zavo
