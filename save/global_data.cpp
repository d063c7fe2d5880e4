// The game-wide data file is a raw run of little-endian fields with no tags:
// one table lists them in file order, and the writer and the reader both
// walk that table, so the two cannot disagree. The reader takes the fields
// in order as far as the file goes: a file from before a game update, whose
// counts differ, still gives back what it holds.
#include "save/global_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/sound_manager.h"
#include "display/auto_mode.h"
#include "interpreter/interpreter_state.h"
#include "platform/fs.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/bytes.h"
#include "shell/config.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/game_clock.h"
#include "shell/main_window.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"
#include "shell/timer_resolution.h"

namespace zavo {

std::atomic<uint32_t> TimerPeriodOption{1};
std::atomic<uint8_t> GlobalOptionByte{0};

namespace {

constexpr size_t kIdentitySize = 260;
constexpr size_t kVariantBytes = 10;

struct Io {
  ScriptContext& Ctx;
  int32_t* FullScreen;
};

// A number (Width 1 or 4), or a block (Width 0) of Count elements of
// Element bytes each. TakeBlock takes the first n elements (a file cut short
// holds fewer than Count). Take or TakeBlock null: read and ignored.
struct GlobalField {
  uint8_t Width;
  uint32_t (*Get)(const ScriptContext&);
  void (*Take)(Io&, uint32_t);
  size_t Element;
  size_t (*Count)(const ScriptContext&);
  void (*Put)(const ScriptContext&, uint8_t*);
  void (*TakeBlock)(Io&, const uint8_t*, size_t n);
};

constexpr GlobalField Number(uint8_t width, uint32_t (*get)(const ScriptContext&),
                             void (*take)(Io&, uint32_t)) {
  return {width, get, take, 0, nullptr, nullptr, nullptr};
}
constexpr GlobalField Block(size_t element, size_t (*count)(const ScriptContext&),
                            void (*put)(const ScriptContext&, uint8_t*),
                            void (*take)(Io&, const uint8_t*, size_t)) {
  return {0, nullptr, nullptr, element, count, put, take};
}

void Identity(uint8_t* out) {
  std::memset(out, 0, kIdentitySize);
  const char* id = Settings().GameId;
  out[0] = 'g';
  std::memcpy(out + 1, id, strnlen(id, kIdentitySize - 2));
}

// Equal up to and including the terminator; what follows it is not compared.
bool IdentityMatches(const uint8_t* stored) {
  uint8_t mine[kIdentitySize];
  Identity(mine);
  for (size_t i = 0; i < kIdentitySize; ++i) {
    if (stored[i] != mine[i]) return false;
    if (mine[i] == 0) return true;
  }
  return false;
}

uint8_t FullScreenByte() {
  return Direct3DMode.load() != 0 ? g_Direct3DPresenter.StretchScreen.load()
                                  : g_DisplayModes.State.load();
}

size_t ScenarioReadCount(const ScriptContext& ctx) {
  size_t n = 0;
  for (const Scenario* s = ctx.Scenarios; s != nullptr; s = s->Next) n += s->ReadFlags.size();
  return n;
}
size_t ScenarioChoiceCount(const ScriptContext& ctx) {
  size_t n = 0;
  for (const Scenario* s = ctx.Scenarios; s != nullptr; s = s->Next) n += s->ChoiceMasks.size();
  return n;
}

// Fields in file order.
const GlobalField kFields[] = {
    Number(1, [](const ScriptContext&) -> uint32_t { return Direct3DMode.load(); }, nullptr),
    // A frame interval or a step sleep of 0 would make the render and effect
    // threads spin; such a value is not taken.
    Number(4, [](const ScriptContext&) -> uint32_t { return FrameInterval.load(); },
           [](Io&, uint32_t v) { if (v != 0) FrameInterval.store(v); }),
    Number(4, [](const ScriptContext&) -> uint32_t { return EffectStepSleep.load(); },
           [](Io&, uint32_t v) { if (v != 0) EffectStepSleep.store(v); }),
    Number(1, [](const ScriptContext&) -> uint32_t { return g_SoundManager.DecodeToMemory.load(); },
           [](Io&, uint32_t v) { g_SoundManager.DecodeToMemory.store(uint8_t(v)); }),
    // The main window applies the priority each time it is activated.
    Number(1, [](const ScriptContext&) -> uint32_t { return HighPriorityOption.load(); },
           [](Io&, uint32_t v) { HighPriorityOption.store(uint8_t(v)); }),
    Number(4, [](const ScriptContext&) -> uint32_t { return TimerPeriodOption.load(); },
           [](Io&, uint32_t v) {
             TimerPeriodOption.store(v);
             SetTimerResolution(v);
           }),
    Number(1, [](const ScriptContext&) -> uint32_t { return WindowsTimerMode.load(); },
           [](Io&, uint32_t v) { WindowsTimerMode = uint8_t(v); }),
    Number(4, [](const ScriptContext&) -> uint32_t { return uint32_t(GameSpeedLevel.load()); },
           [](Io&, uint32_t v) { GameSpeedLevel.store(int32_t(v)); }),
    Number(4, [](const ScriptContext&) -> uint32_t { return Settings().DataStamp; }, nullptr),
    // The identity: checked before anything is taken.
    Block(1, [](const ScriptContext&) { return kIdentitySize; },
          [](const ScriptContext&, uint8_t* out) { Identity(out); }, nullptr),
    Block(4, [](const ScriptContext& c) { return c.DG.size(); },
          [](const ScriptContext& c, uint8_t* out) {
            for (size_t i = 0; i < c.DG.size(); ++i) WriteI32LE(out + 4 * i, c.DG[i]);
          },
          [](Io& io, const uint8_t* in, size_t n) {
            for (size_t i = 0; i < n; ++i) io.Ctx.DG[i] = ReadI32LE(in + 4 * i);
          }),
    Block(kStringSlotSize, [](const ScriptContext& c) { return c.SG.size(); },
          [](const ScriptContext& c, uint8_t* out) {
            for (size_t i = 0; i < c.SG.size(); ++i) {
              std::memcpy(out + kStringSlotSize * i, c.SG[i].data(), kStringSlotSize);
            }
          },
          [](Io& io, const uint8_t* in, size_t n) {
            for (size_t i = 0; i < n; ++i) {
              StringSlot& slot = io.Ctx.SG[i];
              std::memcpy(slot.data(), in + kStringSlotSize * i, kStringSlotSize);
              slot[kStringSlotSize - 1] = '\0';  // every reader expects a terminator
            }
          }),
    Number(1, [](const ScriptContext&) -> uint32_t { return GlobalOptionByte.load(); },
           [](Io&, uint32_t v) { GlobalOptionByte.store(v != 0 ? 1 : 0); }),
    Number(1, [](const ScriptContext&) -> uint32_t { return FullScreenByte(); },
           [](Io& io, uint32_t v) {
             if (io.FullScreen != nullptr) *io.FullScreen = int32_t(v);
           }),
    Number(1, [](const ScriptContext&) -> uint32_t { return MsgWndModeOn.load(); },
           [](Io&, uint32_t v) { MsgWndModeOn.store(uint8_t(v)); }),
    Number(1, [](const ScriptContext&) -> uint32_t { return SkipReadOnly.load(); },
           [](Io&, uint32_t v) { SkipReadOnly.store(uint8_t(v)); }),
    Number(4, [](const ScriptContext& c) -> uint32_t { return c.TextSpeed; },
           [](Io& io, uint32_t v) { io.Ctx.TextSpeed = v; }),
    Number(1, [](const ScriptContext& c) -> uint32_t { return c.TextChangeFade; },
           [](Io& io, uint32_t v) { io.Ctx.TextChangeFade = uint8_t(v); }),
    Number(1, [](const ScriptContext& c) -> uint32_t { return c.TextPutFade; },
           [](Io& io, uint32_t v) { io.Ctx.TextPutFade = uint8_t(v); }),
    Number(1, [](const ScriptContext& c) -> uint32_t { return c.KoeStopR; },
           [](Io& io, uint32_t v) { io.Ctx.KoeStopR = uint8_t(v); }),
    Number(1, [](const ScriptContext&) -> uint32_t { return AutoModeVoiceWait.load(); },
           [](Io&, uint32_t v) { AutoModeVoiceWait.store(uint8_t(v)); }),
    Number(1, [](const ScriptContext& c) -> uint32_t { return c.TxtKidokuSpeed; },
           [](Io& io, uint32_t v) { io.Ctx.TxtKidokuSpeed = uint8_t(v); }),
    // One byte per voice character of the game's settings.
    Block(1, [](const ScriptContext&) -> size_t { return Settings().VoiceCharCount; },
          [](const ScriptContext& c, uint8_t* out) {
            const size_t n = Settings().VoiceCharCount;
            for (size_t i = 0; i < n; ++i) out[i] = i < c.KoeVolumeTable.size() ? c.KoeVolumeTable[i] : 0;
          },
          [](Io& io, const uint8_t* in, size_t n) {
            std::vector<uint8_t>& t = io.Ctx.KoeVolumeTable;
            if (t.size() < Settings().VoiceCharCount) t.resize(Settings().VoiceCharCount, 100);
            std::memcpy(t.data(), in, n);
          }),
    Block(1, [](const ScriptContext&) { return kVariantBytes; },
          [](const ScriptContext&, uint8_t* out) {
            for (size_t i = 0; i < kVariantBytes; ++i) out[i] = VariantSelection[i].load();
          },
          [](Io&, const uint8_t* in, size_t n) {
            for (size_t i = 0; i < n; ++i) VariantSelection[i].store(in[i]);
          }),
    // The scenarios carry no numbers or counts: the file matches only while
    // the same scenarios are loaded in the same order, and is read in order
    // all the same.
    Block(1, ScenarioReadCount,
          [](const ScriptContext& c, uint8_t* out) {
            for (const Scenario* s = c.Scenarios; s != nullptr; s = s->Next) {
              if (!s->ReadFlags.empty()) std::memcpy(out, s->ReadFlags.data(), s->ReadFlags.size());
              out += s->ReadFlags.size();
            }
          },
          [](Io& io, const uint8_t* in, size_t n) {
            for (Scenario* s = io.Ctx.Scenarios; s != nullptr && n != 0; s = s->Next) {
              const size_t k = std::min(n, s->ReadFlags.size());
              if (k != 0) std::memcpy(s->ReadFlags.data(), in, k);
              in += k;
              n -= k;
            }
          }),
    Block(4, ScenarioChoiceCount,
          [](const ScriptContext& c, uint8_t* out) {
            for (const Scenario* s = c.Scenarios; s != nullptr; s = s->Next) {
              for (uint32_t m : s->ChoiceMasks) {
                WriteU32LE(out, m);
                out += 4;
              }
            }
          },
          [](Io& io, const uint8_t* in, size_t n) {
            for (Scenario* s = io.Ctx.Scenarios; s != nullptr && n != 0; s = s->Next) {
              for (size_t i = 0; i < s->ChoiceMasks.size() && n != 0; ++i, --n) {
                s->ChoiceMasks[i] = ReadU32LE(in);
                in += 4;
              }
            }
          }),
};

constexpr size_t kIdentityField = 9;  // zero-based index of the identity in kFields

size_t FieldSize(const GlobalField& f, const ScriptContext& ctx) {
  return f.Width != 0 ? f.Width : f.Element * f.Count(ctx);
}

}  // namespace

bool GlobalSave(const ScriptContext& ctx, const std::string& enginePath) {
  ByteWriter w;
  for (const GlobalField& f : kFields) {
    if (f.Width == 1) {
      w.U8(uint8_t(f.Get(ctx)));
    } else if (f.Width == 4) {
      w.U32(f.Get(ctx));
    } else {
      std::vector<uint8_t> block(FieldSize(f, ctx));
      if (!block.empty()) f.Put(ctx, block.data());
      w.Bytes(block.data(), block.size());
    }
  }
  const std::vector<uint8_t>& data = w.Data();
  return fs::WriteFileAtomic(enginePath, data.data(), data.size());
}

bool GlobalLoad(ScriptContext& ctx, const std::string& enginePath, int32_t* fullScreen) {
  fs::File file;
  if (!file.Open(enginePath)) return true;  // missing: an empty game-wide state
  const int64_t size = file.Size();
  if (size == 1) return true;

  size_t expected = 0;
  size_t identityEnd = 0;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    expected += FieldSize(kFields[i], ctx);
    if (i == kIdentityField) identityEnd = expected;
  }
  // Bytes past what the running game reads are never looked at.
  std::vector<uint8_t> data(size > 0 ? std::min(uint64_t(size), uint64_t(expected)) : 0);
  data.resize(file.ReadAt(0, data.data(), data.size()));
  file.Close();
  // Nothing is taken, the options before the identity included, unless the
  // file is this game's.
  if (data.size() < identityEnd || !IdentityMatches(data.data() + identityEnd - kIdentitySize)) return false;

  Io io{ctx, fullScreen};
  const uint8_t* p = data.data();
  size_t left = data.size();
  for (const GlobalField& f : kFields) {
    if (f.Width != 0) {
      if (left < f.Width) return false;
      if (f.Take != nullptr) f.Take(io, f.Width == 1 ? p[0] : ReadU32LE(p));
      p += f.Width;
      left -= f.Width;
      continue;
    }
    // A block cut short gives its whole elements, and the load fails.
    const size_t count = f.Count(ctx);
    const size_t n = std::min(count, left / f.Element);
    if (f.TakeBlock != nullptr && n != 0) f.TakeBlock(io, p, n);
    if (n < count) return false;
    p += n * f.Element;
    left -= n * f.Element;
  }
  return true;
}

}  // namespace zavo
