// Feeds bytes as the game-wide data file to GlobalLoad in a context of a
// small game (DG and SG banks, three voice characters, no scenarios): a
// file of any length and content is taken as far as it goes, never beyond
// the fields' bounds, and none may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_file.h"
#include "fuzz_game.h"
#include "save/global_data.h"
#include "script/script_context.h"
#include "shell/system_data.h"

using namespace zavo;

namespace {

ScriptContext* g_ctx = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareSmallGame();
  Settings().VoiceCharCount = 3;
  g_ctx = new ScriptContext();  // finds no scenario: the quit byte is set
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::ScratchPath("global");
  if (!fuzz::WriteScratch(path, data, size)) return 0;
  int32_t fullScreen = 0;
  GlobalLoad(*g_ctx, path, &fullScreen);
  return 0;
}
