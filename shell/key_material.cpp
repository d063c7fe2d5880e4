#include "shell/key_material.h"

#include <cstring>

namespace zavo {

namespace {

constexpr size_t kKeyFieldSize = 260;

// The key transforms rotate letters and digits inside the 62-character
// alphabet 0-9, A-Z, a-z and leave every other byte as it is. So a material
// made of letters and digits gives debug keys made of letters and digits
// (safe to write into an ini file), no byte ever becomes NUL, and lengths
// never change.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetSize = 62;

int AlphabetIndex(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 36 + (c - 'a');
  return -1;
}

// Moves c forward by step places in the alphabet (backwards for a negative step).
char Rotate(char c, int step) {
  int index = AlphabetIndex(static_cast<uint8_t>(c));
  if (index < 0) return c;
  int moved = ((index + step) % kAlphabetSize + kAlphabetSize) % kAlphabetSize;
  return kAlphabet[moved];
}

// Step of the in-memory adjustment at position i for a game id of idLength bytes.
int AdjustStep(size_t idLength, size_t i) {
  return static_cast<int>((idLength * 7 + i * 3 + 11) % kAlphabetSize);
}

// Step of the debug key transform at output position j.
int DebugKeyStep(size_t j) { return static_cast<int>((j * 13 + 29) % kAlphabetSize); }

// Mask of byte i of a scenario key area: mixes the file size (one of its four
// bytes in turn), the game id length and the position; never 0, so the stored
// area always differs from the material where the material is not empty.
uint8_t KeyAreaMask(size_t i, uint32_t fileSize, size_t gameIdLength) {
  uint32_t sizeByte = (fileSize >> (8 * (i % 4))) & 0xFF;
  uint8_t mask = static_cast<uint8_t>(sizeByte + gameIdLength * 37 + i * 11 + 0x6B);
  return mask == 0 ? 0xA5 : mask;
}

constexpr size_t kStreamHeadSize = 25;

uint8_t StreamHeadMask(size_t i) { return static_cast<uint8_t>(0x3C + i * 0x1D); }

}  // namespace

// Forces a NUL inside the field, then rotates each letter or digit by a step
// derived from the game id length and the position.
void AdjustKeyMaterial(char keyMaterial[260], const char* gameId) {
  keyMaterial[kKeyFieldSize - 1] = '\0';
  const size_t idLength = gameId != nullptr ? strnlen(gameId, kKeyFieldSize) : 0;
  for (size_t i = 0; keyMaterial[i] != '\0'; ++i) {
    keyMaterial[i] = Rotate(keyMaterial[i], AdjustStep(idLength, i));
  }
}

// Reverses the value and moves the letter or digit that lands at position j
// back by DebugKeyStep(j).
std::string TransformDebugKey(std::string_view debugKey) {
  std::string out(debugKey.rbegin(), debugKey.rend());
  for (size_t j = 0; j < out.size(); ++j) out[j] = Rotate(out[j], -DebugKeyStep(j));
  return out;
}

// The inverse of TransformDebugKey applied to the adjusted material.
std::string MakeDebugKey(const char* keyMaterial, const char* gameId) {
  char adjusted[kKeyFieldSize] = {};
  if (keyMaterial != nullptr) std::strncpy(adjusted, keyMaterial, kKeyFieldSize - 1);
  AdjustKeyMaterial(adjusted, gameId);
  std::string target(adjusted);
  for (size_t j = 0; j < target.size(); ++j) target[j] = Rotate(target[j], DebugKeyStep(j));
  return std::string(target.rbegin(), target.rend());
}

uint8_t ScrambleKey() { return 0x9B; }

// Exclusive or with KeyAreaMask; the NUL after the key bytes is not touched.
void TransformKeyArea(uint8_t* area, size_t keyLength, uint32_t fileSize, size_t gameIdLength) {
  for (size_t i = 0; i < keyLength; ++i) area[i] ^= KeyAreaMask(i, fileSize, gameIdLength);
}

void MakeKeyArea(const char* keyMaterial, uint32_t fileSize, size_t gameIdLength, uint8_t* out) {
  const size_t length = strnlen(keyMaterial, kKeyFieldSize - 1);
  std::memcpy(out, keyMaterial, length);
  out[length] = 0;
  TransformKeyArea(out, length, fileSize, gameIdLength);
}

// Scrambled head byte = (byte xor mask(i)) rotated left by 3 bits.
void ScrambleStreamHead(uint8_t* data, size_t size) {
  const size_t n = size < kStreamHeadSize ? size : kStreamHeadSize;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i] ^ StreamHeadMask(i);
    data[i] = static_cast<uint8_t>((b << 3) | (b >> 5));
  }
}

void RestoreStreamHead(uint8_t* data, size_t size) {
  const size_t n = size < kStreamHeadSize ? size : kStreamHeadSize;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = static_cast<uint8_t>((data[i] >> 3) | (data[i] << 5));
    data[i] = b ^ StreamHeadMask(i);
  }
}

}  // namespace zavo
