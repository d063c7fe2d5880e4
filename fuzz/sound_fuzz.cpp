// Feeds bytes to the audio kit's sound decoders (WAV with PCM, ADPCM, float or
// MPEG audio, Ogg Vorbis, MP3) as a sound file in memory, and decodes a
// bounded number of frames. A damaged file must be refused or decoded in
// bounded time, without reading outside the data or leaking.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audiokit/decoder.h"

using namespace zavo::audiokit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<ByteSource> source = ByteSource::FromMemory(std::vector<uint8_t>(data, data + size));
  WaveInfo info;
  std::string why;
  (void)ProbeWave(*source, &info, &why);
  std::string error;
  std::unique_ptr<Decoder> decoder = OpenDecoder(*source, &error);
  if (decoder == nullptr) return 0;
  std::vector<int16_t> frames(4096 * 2);
  for (int i = 0; i < 64; ++i) {
    if (decoder->Read(frames.data(), 4096) <= 0) break;
  }
  return 0;
}
