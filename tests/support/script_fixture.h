// Test fixture: a script context of an in-process game, run command by
// command in process 0 on a clock the test moves (one count a millisecond).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "script/script_context.h"

namespace zavo::test {

class ScriptCommandTest : public ::testing::Test {
 protected:
  // tag names the game's temporary folder; banks are the sizes of DI, DG,
  // DT, SI, SG and ST.
  explicit ScriptCommandTest(const char* tag, std::array<uint32_t, 6> banks = {32, 8, 8, 8, 8, 8})
      : tag_(tag), banks_(banks) {}
  void SetUp() override;
  void TearDown() override;

  // Assembles source as seen 1 and builds the context with process 0 at
  // its start.
  ScriptContext& Load(const std::string& source);

  ProcessFrame& Main() { return *ctx_->Frame(0); }
  uint32_t Offset() { return Main().InstructionOffset; }
  // Executes one command of process 0; true when the process moved on
  // (false: the command waits and will run again).
  bool Step();
  void Run(int commands);
  // Moves the clock every game clock reads.
  static void Advance(int64_t ms);
  void DebugOn();

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;

 private:
  const char* tag_;
  std::array<uint32_t, 6> banks_;
};

}  // namespace zavo::test
