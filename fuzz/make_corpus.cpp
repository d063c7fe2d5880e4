// Writes seed inputs for the fuzz targets: `scenario_fuzz_corpus KIND FOLDER`
// fills FOLDER with small valid inputs of that kind (scenario, container,
// sysdat, ini, archive, anifile, sound), so each fuzzer starts from files
// its reader accepts.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "display/container_writer.h"
#include "shell/archive_writer.h"
#include "shell/key_material.h"
#include "shell/system_data.h"
#include "shell/system_data_text.h"

namespace {

// Stores the low byte first: 22050 (0x5622) becomes 22 56 00 00.
void Put32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// A scenario with one label "a" and the given code.
std::vector<uint8_t> Scenario(const std::vector<uint8_t>& code) {
  const uint8_t key = zavo::ScrambleKey();
  const char* material = "FUZZKEY";
  const size_t keyLength = std::strlen(material);
  // Label text is stored XORed with the key, so the lone key byte is the encoded terminating zero.
  // With the four zero bytes after it the entry takes 6 bytes.
  std::vector<uint8_t> table = {uint8_t('a' ^ key), key, 0, 0, 0, 0};
  // The five Put32 calls below make a 20-byte header, so with this 6-byte table the code starts at
  // 26. Write() relies on that number.
  const uint32_t codeStart = uint32_t(20 + table.size());
  const uint32_t keyArea = uint32_t(codeStart + code.size());
  std::vector<uint8_t> d;
  Put32(d, codeStart);
  Put32(d, 1);
  Put32(d, 1);
  Put32(d, 1);
  Put32(d, keyArea);
  d.insert(d.end(), table.begin(), table.end());
  d.insert(d.end(), code.begin(), code.end());
  std::vector<uint8_t> area(keyLength + 1);
  // The second argument equals the finished image's size. For 5 bytes of code, keyArea is 31 and
  // the 7-letter material plus one gives 39. The material must match the KeyMaterial the fuzz game
  // sets, since the loader check uses its length.
  zavo::MakeKeyArea(material, uint32_t(keyArea + keyLength + 1), 4, area.data());
  d.insert(d.end(), area.begin(), area.end());
  return d;
}

// The folder must already exist, because fopen does not create it; a file that cannot be opened is
// skipped. An existing file of that name is replaced.
void WriteBytes(const std::string& folder, const std::string& name,
                const std::vector<uint8_t>& bytes) {
  const std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// Takes the bytes by value, so the caller's vector stays as it was.
std::vector<uint8_t> Prefixed(uint8_t control, std::vector<uint8_t> bytes) {
  bytes.insert(bytes.begin(), control);
  return bytes;
}

// A 4x3 picture with a gradient and, when asked, alpha.
zavo::RawPicture Picture(bool alpha) {
  zavo::RawPicture p;
  p.Width = 4;
  p.Height = 3;
  for (uint32_t i = 0; i < p.Width * p.Height; ++i) {
    // With 12 pixels i ends at 11, so the values stay within a byte: 220, 35 and 77 here, 231 for
    // alpha.
    p.Bgr.insert(p.Bgr.end(), {uint8_t(i * 20), uint8_t(255 - i * 20), uint8_t(i * 7)});
    if (alpha) p.Alpha.push_back(uint8_t(i * 21));
  }
  return p;
}

// A mono 16-bit PCM WAV of n samples.
std::vector<uint8_t> Wave(uint32_t n) {
  std::vector<uint8_t> d = {'R', 'I', 'F', 'F'};
  // The RIFF size leaves out its own first 8 bytes: 400 samples give 836 in a file of 844.
  Put32(d, 36 + 2 * n);
  d.insert(d.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(d, 16);
  d.insert(d.end(), {1, 0, 1, 0});
  Put32(d, 22050);
  // Bytes per second: 22050 samples of 2 bytes each.
  Put32(d, 44100);
  d.insert(d.end(), {2, 0, 16, 0, 'd', 'a', 't', 'a'});
  Put32(d, 2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    // A sawtooth of 50 samples, rising from -15000 to 14400. The first sample is stored as 68 C5.
    const int16_t v = int16_t((i % 50) * 600 - 15000);
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return d;
}

// A two-frame animation file whose loop starts at frame 1.
std::vector<uint8_t> Animation() {
  std::vector<zavo::AniFrameSource> frames(2);
  // One frame without alpha and one with it, so a single seed reaches both picture forms.
  frames[0].Container = zavo::EncodeCG00(Picture(false));
  frames[0].DisplayTime = 100;
  frames[1].Container = zavo::EncodeCG00(Picture(true));
  frames[1].DisplayTime = 50;
  return zavo::EncodeAnimation(frames, 1);
}

void ContainerSeeds(const std::string& folder) {
  const zavo::RawPicture plain = Picture(false), alpha = Picture(true);
  // Control byte 0 leaves both optional passes of the container target off; the plain picture and
  // mask decoders run regardless.
  WriteBytes(folder, "cg00", Prefixed(0, zavo::EncodeCG00(plain)));
  WriteBytes(folder, "cg00-alpha-offset", Prefixed(0, zavo::EncodeCG00(alpha, 2, 1)));
  WriteBytes(folder, "cg00-block", Prefixed(0, zavo::EncodeCG00Block(alpha)));
  WriteBytes(folder, "cg01-png", Prefixed(0, zavo::EncodeCG01(alpha)));
  WriteBytes(folder, "cg01-jpeg", Prefixed(0, zavo::EncodeCG01(plain, zavo::StreamFormat::Jpeg)));
  WriteBytes(folder, "cg01-bmp", Prefixed(0, zavo::EncodeCG01(plain, zavo::StreamFormat::Bmp)));
  const uint8_t mask[6] = {0, 50, 100, 150, 200, 250};
  WriteBytes(folder, "msk", Prefixed(0, zavo::EncodeMSK(3, 2, mask)));
  std::vector<uint8_t> stream;
  if (zavo::EncodePictureStream(plain.Width, plain.Height, plain.Bgr.data(),
                                zavo::StreamFormat::Png, 90, stream)) {
    // Control bit 1 makes the target decode the data as a bare picture stream as well. If encoding
    // fails, this seed is left out.
    WriteBytes(folder, "stream-png", Prefixed(2, stream));
  }
  // Control bit 0 makes the target walk the animation's frames.
  WriteBytes(folder, "ani", Prefixed(1, Animation()));
}

void Write(const std::string& folder, const std::string& name, uint8_t selector,
           const std::vector<uint8_t>& code) {
  // The scenario target's 8 control bytes. Offset 26 is the code start, and it survives the modulo
  // because the image is longer than that. The selector picks the first reader and goes up by one
  // per step, so a seed's operands should follow the order of the target's cases.
  std::vector<uint8_t> input = {26, 0, 0, 0, selector, 5, 26, 0};
  const std::vector<uint8_t> image = Scenario(code);
  input.insert(input.end(), image.begin(), image.end());
  const std::string path = folder + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scenario_fuzz_corpus KIND FOLDER\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::string folder = argv[2];
  if (kind == "container") {
    ContainerSeeds(folder);
    return 0;
  }
  if (kind == "anifile") {
    // Here the first byte is a frame number, so the two seeds choose frames 0 and 1 of the same
    // file.
    WriteBytes(folder, "ani", Prefixed(0, Animation()));
    WriteBytes(folder, "ani-last", Prefixed(1, Animation()));
    return 0;
  }
  if (kind == "archive") {
    std::vector<uint8_t> image;
    // The repeated name with no data gives the index reader a duplicate and a zero-length entry.
    zavo::BuildArchive({{"seen0001.sdt", {1, 2, 3}}, {"bg\\a.cg", zavo::EncodeCG00(Picture(false))},
                        {"seen0001.sdt", {}}},
                       image);
    WriteBytes(folder, "archive", image);
    return 0;
  }
  if (kind == "sysdat") {
    zavo::SystemData data;
    zavo::SetSystemDataDefaults(data);
    WriteBytes(folder, "defaults", zavo::SerializeSystemData(data));
    return 0;
  }
  if (kind == "ini") {
    const std::string text =
        "[Debug]\r\nDebugKey=12345\r\nDebugON=1\r\nSeenNo=\"7\"\r\n[SaveDel]\r\n0=save01.dat\r\n";
    WriteBytes(folder, "debug.ini", std::vector<uint8_t>(text.begin(), text.end()));
    return 0;
  }
  if (kind == "sound") {
    WriteBytes(folder, "pcm.wav", Wave(400));
    return 0;
  }
  // The other kinds have returned by now; an unknown kind writes nothing and still exits with 0.
  if (kind != "scenario") return 0;
  const uint8_t key = zavo::ScrambleKey();
  // Integer operands: immediate, variables, computed indexes.
  Write(folder, "ints", 0, {0, 5, 0, 0, 0, 1, 2, 0, 0, 0, 5, 6, 0, 1, 0, 0, 0, 7, 3, 1, 0, 0, 0});
  // A literal and a message with an insert byte.
  Write(folder, "strings", 2,
        {8, uint8_t('h' ^ key), uint8_t('i' ^ key), key, uint8_t('A' ^ key), uint8_t(1 ^ key), key});
  // An expression (1 + 2) * 3 % 0 and a condition 1 < 2 || 0.
  Write(folder, "expr", 9,
        {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0});
  // A label reference and an argument list.
  Write(folder, "label", 6, {2, 0, 0, 0, 0xFF});
  return 0;
}
