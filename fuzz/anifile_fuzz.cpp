// Feeds bytes to the animation file reader as a file on disk: the index, the
// first, last and a chosen frame are read and decoded the way display
// objects load them. Nothing may read outside the file or the planes.
//
// Input: 1 byte frame selector, then the file.
#include <cstddef>
#include <cstdint>

#include "display/animation_file.h"
#include "display/surface.h"
#include "fuzz/fuzz_file.h"
#include "shell/gdiplus_session.h"

using namespace zavo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& path = fuzz::ScratchPath("anim.ani");
  if (!fuzz::WriteScratch(path, data + 1, size - 1)) return 0;
  GdiplusSession session;
  AniIndex index;
  if (!session.ReadAniIndex(path, 0, index)) return 0;
  Surface s;
  session.LoadAniFrame(&s, path, 0, 0);
  session.LoadAniFrame(&s, path, 0, data[0]);
  uint32_t last = 0;
  session.LoadAniLastFrame(&s, path, 0, &last);
  ReleaseSurface(&s);
  return 0;
}
