// The game's key material and the transforms applied to it. Kept in one
// place so the engine and the developer's tools compute the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zavo {

// Adjusts the key material of the settings in memory (before the debug key
// check) by a value derived from the length of the game id. The result stays
// a NUL-terminated string inside its 260-byte field.
void AdjustKeyMaterial(char keyMaterial[260], const char* gameId);

// Transforms the "DebugKey" value of the debug ini into the form that is
// compared with the adjusted key material.
std::string TransformDebugKey(std::string_view debugKey);

// For the tools: the "DebugKey" value that passes the check for a game with
// this (unadjusted) key material and game id.
std::string MakeDebugKey(const char* keyMaterial, const char* gameId);

// The one-byte key with which label names, string literals and message texts
// of scenario files are stored (each byte, and the terminating NUL, combined
// by exclusive or). Shared with the scenario assembler.
uint8_t ScrambleKey();

// The key area of a scenario file: keyLength bytes (the length of the key
// material) plus a NUL. The engine transforms the stored area in place with
// TransformKeyArea, a rule that depends on the file size and the length of
// the game id; the result must equal the key material. MakeKeyArea is the
// assembler's inverse: it writes the stored form for a file of fileSize bytes.
void TransformKeyArea(uint8_t* area, size_t keyLength, uint32_t fileSize, size_t gameIdLength);
void MakeKeyArea(const char* keyMaterial, uint32_t fileSize, size_t gameIdLength, uint8_t* out);

// The head of a picture stream inside a ZEVAVI01 container: the first
// min(25, size) bytes are stored scrambled. RestoreStreamHead turns them back
// in place before decoding; ScrambleStreamHead is the packer's inverse.
void RestoreStreamHead(uint8_t* data, size_t size);
void ScrambleStreamHead(uint8_t* data, size_t size);

}  // namespace zavo
