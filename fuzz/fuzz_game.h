// The small game the script-context fuzz targets run in: headless, script
// errors ignored, six small variable banks and no scenario folder.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/script_context.h"
#include "shell/system_data.h"

namespace zavo::fuzz {

inline void PrepareSmallGame() {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("ZAVO_HEADLESS", "1", 1);
  SetScriptErrorHook([](const std::string&) {});
  SystemSettings& s = Settings();
  std::strcpy(s.KeyMaterial, "FUZZKEY");
  std::strcpy(s.GameId, "fuzz");
  const uint32_t banks[6] = {8, 8, 8, 4, 4, 4};
  std::memcpy(s.BankSizes, banks, sizeof banks);
  std::strcpy(s.ResourceFolders[FolderScenario], "no-such-folder");
}

}  // namespace zavo::fuzz
