// Feeds bytes as a local save file to the loader's checks for a fixed small
// game (counts below, one scenario of 1,000 bytes), then builds every
// picture a file that passes would give the running game. Nothing may read
// outside the data or crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "display/surface.h"
#include "save/local_save_format.h"
#include "shell/system_data.h"

using namespace zavo;

namespace {

SaveShape g_shape;

void Build(const SavedImageRef& ref) {
  Surface s;
  MakeSurface(&s, ref);
  ReleaseSurface(&s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SystemSettings& s = Settings();
  std::strcpy(s.GameId, "fuzz");
  const uint32_t banks[6] = {8, 8, 8, 4, 4, 4};
  std::memcpy(s.BankSizes, banks, sizeof banks);
  g_shape.DI = 8;
  g_shape.SI = 4;
  g_shape.Objects = 4;
  g_shape.CgBuffers = 2;
  g_shape.Masks = 1;
  g_shape.Buttons = 2;
  g_shape.Channels = 2;
  g_shape.OptionCapacity = 3;
  g_shape.BakLogCapacity = 4;
  g_shape.ScenarioSize = [](uint16_t seen) -> int64_t { return seen == 1 ? 1000 : -1; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto state = std::make_unique<SaveState>();
  if (!ParseSave(data, size, g_shape, *state)) return 0;
  Build(state->Thumbnail);
  Build(state->NameImage);
  Build(state->MessageImage);
  for (const SavedCgBuffer& b : state->CgBuffers) Build(b.Image);
  for (const SavedObject& o : state->Objects) {
    Build(o.Displayed);
    Build(o.Base);
  }
  return 0;
}
