// Feeds bytes to the picture and mask container decoders, the block form,
// the picture stream decoders and the animation index reader. Nothing may
// read outside the data or the decoded planes, and every decoded picture's
// planes must be as large as its header says.
//
// Input: 1 control byte, then the data.
//   control bit 0: also decode every frame of the data read as an animation
//   control bit 1: also restore the data's head and decode it as one stream
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/animation_file.h"
#include "display/containers.h"
#include "display/surface.h"
#include "shell/key_material.h"

using namespace zavo;

namespace {

// Touches the corners of every plane, so a plane smaller than the size the
// Surface reports is caught by the sanitizer.
void Touch(const Surface& s) {
  const uint32_t w = s.Width(), h = s.Height();
  if (s.Empty() || w == 0 || h == 0) return;
  volatile uint8_t sink = 0;
  const uint32_t xs[2] = {0, w - 1}, ys[2] = {0, h - 1};
  for (uint32_t x : xs) {
    for (uint32_t y : ys) {
      const uint8_t* p = SurfacePixelAddr(&s, x, y);
      if (p == nullptr) std::abort();
      sink = static_cast<uint8_t>(sink + p[0] + p[2]);
      if (s.HasAlpha()) sink = static_cast<uint8_t>(sink + GetSurfaceAlpha(&s, x, y));
    }
  }
  (void)sink;
}

void DecodePicture(const uint8_t* data, size_t size) {
  Surface s;
  if (DecodeCG00(&s, data, size)) Touch(s);
  if (DecodeCG01(&s, data, size)) Touch(s);
  if (AdoptCG00Block(&s, data, size)) Touch(s);
  Surface clone;
  CloneSurface(&clone, &s);
  Touch(clone);
  ReleaseSurface(&clone);
  ReleaseSurface(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize < 1) return 0;
  const uint8_t control = input[0];
  // Heap copy of exactly the data, so any read past it is caught.
  std::vector<uint8_t> data(input + 1, input + inputSize);
  const size_t size = data.size();

  DecodePicture(data.data(), size);

  MskImage m;
  if (DecodeMSK(&m, data.data(), size) && m.Width() != 0 && m.Height() != 0) {
    volatile uint8_t v = *MskPixelAddr(&m, static_cast<int32_t>(m.Width() - 1), 0);
    (void)v;
  }
  ReleaseMskImage(&m);

  if (control & 1) {
    AniIndex index;
    if (ParseAniIndex(data.data(), size, 0, index)) {
      for (uint32_t i = 0; i < index.FrameCount && i < 16; ++i) {
        const AniFrameEntry& e = index.Frames[i];
        const uint64_t pos = AniFramePos(index, i);
        if (pos > size || e.DataSize > size - pos) continue;  // as the file loaders refuse
        DecodePicture(data.data() + pos, e.DataSize);
      }
    }
  }

  if (control & 2) {
    RestoreStreamHead(data.data(), size);
    GdiplusBitmap* b = DecodePictureStream(data.data(), size);
    FreeGdiplusBitmap(b);
  }
  return 0;
}
