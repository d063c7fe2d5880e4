// Feeds bytes as a scenario file through the loader's header checks, then
// reads operands, labels, message texts, expressions and conditions from it
// at offsets chosen by the input. Nothing may read or write outside the data
// or the variable banks, whatever the bytes.
//
// Input: 8 control bytes, then the scenario image.
//   0..3  start offset (modulo the image size + 1)
//   4     first reader to use
//   5     insert-string slot set-up
//   6..7  offset for the message expansion from a held position
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_game.h"
#include "script/script_context.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

using namespace zavo;

namespace {

ScriptContext* g_ctx = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareSmallGame();
  CreateDebugTokens();
  *DebugTokenB = *DebugTokenA;  // exercise the trace as well
  g_ctx = new ScriptContext();  // finds no scenario: the quit byte is set
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  ScriptContext& ctx = *g_ctx;
  const uint8_t* control = data;
  auto node = std::make_unique<Scenario>();
  node->Seen = 1;
  node->Data.assign(data + 8, data + size);
  const size_t keyLength = std::strlen(Settings().KeyMaterial);
  if (node->Data.empty() ||
      !CheckScenarioImage(node->Data.data(), node->Data.size(), keyLength, node->Header)) {
    return 0;
  }
  uint32_t codeOffset = 0;
  node->FindLabel("a", codeOffset);
  node->FindLabel("", codeOffset);

  Scenario* s = node.get();
  ctx.Scenarios = s;
  ProcessFrame* f = ctx.Frame(0);
  f->Seen = 1;
  f->ScenarioPtr = s;
  uint32_t start = uint32_t(control[0]) | uint32_t(control[1]) << 8 |
                   uint32_t(control[2]) << 16 | uint32_t(control[3]) << 24;
  f->InstructionOffset = start % (s->Size() + 1);
  for (size_t i = 0; i < kInsStrSlotCount; ++i) {
    ctx.InsStrSlots[i] = {uint8_t((control[5] + i) % 4), uint32_t((control[5] >> 2) + i) % 6};
  }
  ctx.QuitByte = 0;
  ctx.SetCurrentProcess(0);
  ctx.BeginCommand();
  ctx.TraceCommand("Fuzz");

  char buffer[260];
  uint8_t selector = control[4];
  for (int step = 0; step < 64 && CurrentExec().ReadOverrun == 0; ++step, ++selector) {
    switch (selector % 14) {
      case 0: ctx.ReadInt(); break;
      case 1: *ctx.ReadIntVar() = step; break;
      case 2: ctx.ReadStr(buffer, sizeof buffer); break;
      case 3: ScriptContext::StoreString(ctx.ReadStrVar(), std::string(300, 'z')); break;
      case 4: {
        int32_t v;
        ctx.ReadIntOrStr(v, buffer, 16);
        break;
      }
      case 5: {
        uint8_t bank;
        uint32_t index;
        ctx.ReadVarRef(bank, index);
        break;
      }
      case 6: ctx.ReadLabel(); break;
      case 7: ctx.HasMoreArgs(); break;
      case 8: ctx.ReadMsgText(buffer, sizeof buffer); break;
      case 9: TruncateToInt32(ctx.EvalArith()); break;
      case 10: ctx.EvalCondition(); break;
      case 11: {
        uint16_t op;
        ctx.FetchOpcode(op);
        break;
      }
      case 12: ctx.ReadRaw32(); break;
      default: {
        uint32_t position = uint32_t(control[6] | control[7] << 8);
        ctx.ExpandMsgText(s, position, buffer, 32);
        break;
      }
    }
  }
  ctx.CheckEndOfData(0);
  ctx.JumpToLabel(1, "a");

  f = ctx.Frame(0);
  f->ScenarioPtr = nullptr;
  ctx.Scenarios = nullptr;
  return 0;
}
