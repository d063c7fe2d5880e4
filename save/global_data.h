// The game-wide data file: engine options, the DG and SG banks, text and
// voice options, variant digits and every scenario's already-read data.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zavo {

class ScriptContext;

// The timer period option in ms (1 at start), applied with SetTimerResolution.
extern std::atomic<uint32_t> TimerPeriodOption;
// An option byte kept only in the game-wide data file (0 at start).
extern std::atomic<uint8_t> GlobalOptionByte;

// Writes the file at enginePath through a temporary name in the same folder.
// False when it cannot be written; the previous file then stays whole.
bool GlobalSave(const ScriptContext& ctx, const std::string& enginePath);

// Reads the file at enginePath. A missing or one-byte file is success with
// nothing changed. A file that does not reach or hold the identity "g" +
// game id changes nothing and gives false. Otherwise the fields are taken in
// order as far as the file goes: bytes past the running game's fields are
// ignored; a file cut short keeps what it held (whole values only) and gives
// false. fullScreen (may be null) receives the saved full-screen byte.
bool GlobalLoad(ScriptContext& ctx, const std::string& enginePath, int32_t* fullScreen);

}  // namespace zavo
