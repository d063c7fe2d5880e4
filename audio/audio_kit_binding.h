// Binding the audio kit: the library the executable carries is written to a
// private folder made for this run, loaded, and its nine exports bound by name.
#pragma once

#include <string>

#include "audiokit/ayame_api.h"

namespace zavo {

// The bound kit. An entry point may be called only while module is set.
struct AudioKit {
  void* module = nullptr;
  AyameGetVersionFn GetVersion = nullptr;
  AyameDirectSoundEnumerateFn DirectSoundEnumerate = nullptr;
  AyameInitializeFn Initialize = nullptr;
  AyameUninitializeFn Uninitialize = nullptr;
  AyameGetDirectSoundCapsFn GetDirectSoundCaps = nullptr;
  AyameCreateInstanceFromFileFn CreateInstanceFromFile = nullptr;
  AyameCreateInstanceFromMemoryFn CreateInstanceFromMemory = nullptr;
  AyameCreateInstanceFromUrlFn CreateInstanceFromUrl = nullptr;
  AyameGetLastErrorFn GetLastError = nullptr;
  // Not one of the nine: null when the kit has no stream instances.
  AyameCreateInstanceFromStreamFn CreateInstanceFromStream = nullptr;
  // Not one of the nine: null when the kit cannot run without a device.
  AyameInitializeSilentFn InitializeSilent = nullptr;
  // The library file this run wrote, and the private folder that holds it.
  std::string file;
  std::string folder;

  bool IsBound() const { return module != nullptr; }
};

// Writes the carried library into a new private folder (mode 0700, made with
// mkdtemp under fs::RuntimeFolder()), loads that file and binds all nine
// exports. Only a file this call wrote is ever loaded: when the folder or the
// file cannot be made, nothing is bound. On failure out stays unbound, the
// written file and folder are removed, and *error (when given) says why.
// False also when out is already bound.
bool BindAudioKit(AudioKit& out, std::string* error);

// Uninitialises the kit (Ayame_Uninitialize, which ends every instance and is
// harmless when already done), unloads the library and deletes the file and
// its folder. Does nothing when the kit is not bound.
void UnbindAudioKit(AudioKit& kit);

// Loads the movie library the executable carries (written and loaded the
// same way, its file removed once loaded) and returns its handle; null with
// *error set when it cannot. It stays loaded until the process ends.
void* LoadMovieLibrary(std::string* error);

// Test hook: BindAudioKit also requires this export (null: none besides the nine).
void SetAudioKitExtraExportForTest(const char* name);

}  // namespace zavo
