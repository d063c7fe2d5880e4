// The local save file as values: the header, the thumbnail and the body
// items in file order, each record with its fields at fixed offsets.
//
// One description drives both directions. The fixed records (the object
// record, the sound channel, the button, the frame) are visitor functions
// that name every field with its offset; the body is one visitor over
// SaveState that names every item in order. The writer walks them with a
// putter, the reader with a getter that checks every count, index and
// termination as it goes, so a file is known good before anything is applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/button.h"
#include "display/display_object.h"
#include "interpreter/interpreter_state.h"
#include "script/script_context.h"

namespace zavo {

namespace save_layout {
constexpr size_t kDataStamp = 0;
constexpr size_t kIdentity = 4;
constexpr size_t kComment = 264;
constexpr size_t kTime = 524;
constexpr size_t kName = 540;
constexpr size_t kText = 796;
constexpr size_t kHeaderSize = 1308;  // the thumbnail's size word follows
constexpr size_t kIdentitySize = 260;
constexpr size_t kCommentSize = 260;
constexpr size_t kTimeSize = 16;
constexpr size_t kNameSize = 256;
constexpr size_t kTextSize = 512;
constexpr size_t kObjectRecordSize = 9456;
constexpr size_t kChannelRecordSize = 552;
constexpr size_t kButtonSize = 824;
constexpr size_t kButtonBlockSize = 32;
constexpr size_t kKeyTablesSize = 38690;
constexpr size_t kKeyNodeSize = 38696;
constexpr size_t kStackNodeSize = 12;
constexpr size_t kLabelSize = 260;
}  // namespace save_layout

// The save time, as the 16-byte record of eight 16-bit words.
struct SaveTime {
  uint16_t Year = 0, Month = 0, DayOfWeek = 0, Day = 0;
  uint16_t Hour = 0, Minute = 0, Second = 0, Milliseconds = 0;
};
void ReadSaveTime(const uint8_t* p, SaveTime& t);
void WriteSaveTime(uint8_t* p, const SaveTime& t);
// The local time now (day of week 0 = Sunday).
SaveTime LocalTimeNow();

// "l" + the game id, zero-filled to 260 bytes.
void LocalSaveIdentity(uint8_t* out);
// Equal to the running game's identity up to and including its terminator.
bool LocalSaveIdentityMatches(const uint8_t* stored);

// An image in the file. Written from a live Surface (the pointers refer to
// its pixels, valid under SceneLock) or read from file data (pointers into
// the data). Form 0 is a plain block: the 80 bytes of header and bitmap
// info in Head, the colour rows, 4 spare bytes, the alpha plane. Form 1 is
// a GDI+-backed image: the 84-byte Head, the colour rows, the alpha rows.
struct SavedImageRef {
  uint8_t Form = 0;
  bool Present = false;  // false: an empty image (size word 0)
  uint8_t Head[84] = {};
  const uint8_t* Colour = nullptr;
  uint32_t ColourSize = 0;  // rows only, without the spare bytes
  const uint8_t* Alpha = nullptr;
  uint32_t AlphaSize = 0;
  const uint8_t* Block = nullptr;  // form 0 read from a file: the whole block
  uint32_t BlockSize = 0;
};
// Describes a Surface for writing (form 1 for a GDI+-backed one, else 0).
SavedImageRef DescribeSurface(const Surface& s);
// Makes dst the image (released first). False when memory runs out.
bool MakeSurface(Surface* dst, const SavedImageRef& ref);
// The checks of a plain block: magic, sizes that fit the data, a sane size.
bool PlainBlockValid(const uint8_t* data, size_t size);

// The 9,456-byte record of a display object, field by field.
struct SavedObjectRecord {
  uint8_t Shown = 0, GroupMember = 0, AniMoveSkip = 0, AniPlayMode = 0;
  uint16_t AniPlayIndex = 0;
  AniPlayFrame AniPlayFrames[kAniPlayFrameCount] = {};
  uint16_t AniPlayCount = 0;
  uint8_t AniPlayWrapped = 0;
  char FileName[kSlotFileNameSize] = {};
  uint8_t AniFileImage = 0;
  uint16_t DisplayedCode = 0xFFFF, BaseCode = 0xFFFF;
  int32_t Dest[4] = {}, Source[4] = {};
  uint8_t ZoomMode = 0;
  double SpinAngle = 0.0;
  uint8_t Alpha = 255;
  int16_t ColourValues[9] = {};
  uint8_t AniMoveMode = 0;
  uint32_t AniMoveFrame = 0;
  uint8_t AniMoveRestart = 0;
  uint32_t PlayListRepeats[kPlayListCount] = {};
  char PlayListNames[kPlayListCount][kPlayListNameSize] = {};
  uint8_t PlayListIndex = 0, PlayListOrder = 0;
  int32_t AniMoveSpeedOffset = 0;
  double AniMoveSpeed = 1.0, EffectSpeed = 1.0;
  uint8_t EffectPause = 0;
  int32_t TransValues[4] = {};
  double TransAngle = 0.0;
  uint8_t TransMode = 2;
};

struct SavedChannelRecord {
  uint8_t Playing = 0;
  char Path[260] = {};
  char DisplayName[260] = {};
  uint32_t Offset = 0, Size = 0;
  int32_t Repeat = 0, FadeIn = 0, FadeOut = 0;
  uint8_t FadeMode = 0;
  int32_t CrossFadeIn = 0;
};

// A ProcessFrame's stored fields (the clock bytes of the record are zeros).
struct SavedFrame {
  uint16_t Seen = 0;
  uint32_t InstructionOffset = 0;
  int32_t LineNumber = -1;
  uint8_t IfFalse = 0, WaitRunning = 0, CountRunning = 0, DispWaitRequested = 0;
  uint32_t WaitElapsedMs = 0;
  double CountElapsedScaledMs = 0.0, CountRate = 1.0;
  uint32_t OrgData = 0;
};
struct SavedStackNode {
  uint8_t SystemCall = 0;
  SavedFrame Frame;
};
struct SavedProcess {
  int32_t LockOwner = -1;
  uint8_t HasFrame = 0;
  SavedFrame Frame;
  std::vector<SavedStackNode> Stack;  // top first
};

struct SavedBakLogEntry {
  uint16_t Seen = 0;
  int32_t NamePos = -1, TextPos = -1;
  uint16_t VoiceChar = 0xFFFF;
  std::string VoiceFile;  // empty: no voice
};

struct SavedCgBuffer {
  uint8_t Code = 0;  // 0 empty, 1 by name, 2 image
  char Name[kSurfaceNameSize] = {};
  SavedImageRef Image;
};

struct SavedObject {
  SavedObjectRecord Record;
  SavedImageRef Displayed, Base;
};

// The counts of the running game that the file does not store, and the
// scenarios that frames and choices may name.
struct SaveShape {
  uint32_t DI = 0, SI = 0;
  uint32_t Objects = 0, CgBuffers = 0, Masks = 0, Buttons = 0, Channels = 0;
  uint32_t OptionCapacity = 0, BakLogCapacity = 0;
  // Size of the scenario's data, or -1 when no scenario of that number has data.
  std::function<int64_t(uint16_t)> ScenarioSize;
};
SaveShape RunningShape(const ScriptContext& ctx);

struct SaveState {
  // Header.
  uint32_t DataStamp = 0;
  uint8_t Identity[save_layout::kIdentitySize] = {};
  char Comment[save_layout::kCommentSize] = {};
  SaveTime Time;
  char HeaderName[save_layout::kNameSize] = {};
  char HeaderText[save_layout::kTextSize] = {};
  SavedImageRef Thumbnail;
  // Items 1 to 14.
  std::vector<int32_t> DI;
  std::vector<StringSlot> SI;
  int32_t ObjStock[6] = {};
  uint8_t ActOnRelease = 0, MouseCaptured = 0, MouseOn = 0, SkipForbidden = 0;
  uint8_t MsgWndDisplayState = 0, MsgWndObjShown = 0, MsgWndNameShown = 0;
  int32_t SkipLockCount = 0;
  KeyTablesCopy Keys;
  std::vector<KeyTablesCopy> KeyStack;  // first node (newest) first
  int32_t SelLayersInUse = 0;
  // Item 15.
  uint16_t MsgWndStyleNo = 0, SelWndStyleNo = 0;
  uint8_t OptionCount = 0;
  uint32_t ChoicePoint = 0;
  uint8_t ChoiceMode = 0;
  std::array<std::vector<uint32_t>, 3> Options;
  int32_t WidestOption = 0;
  uint16_t ChoiceSeen = 0, FontIndex = 0, FontSize = 0;
  char FontFace[260] = {};
  uint8_t PageByte = 0, BgColour[3] = {}, BgAlpha = 0, TextColourOn = 0;
  uint8_t DefaultTextColour[3] = {}, ReturnColour[3] = {}, CurrentTextColour[3] = {};
  uint8_t ColourLockOn = 0, ColourLock[3] = {}, InsKeySelect = 0;
  int32_t TextRect[4] = {};
  char SpeakerName[256] = {};
  char MessageText[512] = {};
  char CursorFile[260] = {};
  std::array<InsStrSlot, kInsStrSlotCount> InsStr{};
  // Items 16 to 23.
  uint8_t RendererBg[3] = {};
  uint32_t BakLogWriteIndex = 0;
  uint8_t BakLogOn = 1;
  std::vector<SavedBakLogEntry> BakLog;
  uint8_t MessageWait = 0;
  uint16_t ClickObject = 0;
  uint8_t ClickPlacement = 0;
  int32_t ClickX = 0, ClickY = 0;
  uint8_t ClickVisible = 0;
  int32_t RepeatObject = -1, RepeatButton = -1;
  uint16_t LastVoiceChar = 0;
  char LastVoiceFile[260] = {};
  uint8_t RepeatVisible = 0;
  uint8_t AllCountRunning = 0;
  double AllCountMs = 0.0, AllCountRate = 1.0;
  // Items 24 to 32.
  std::vector<ButtonSet> ButtonStack;  // first node (newest) first
  ButtonSet Buttons;
  std::vector<SavedCgBuffer> CgBuffers;
  std::vector<std::array<char, 260>> Masks;
  std::vector<SavedObject> Objects;
  uint8_t TextShadow = 0;
  SavedImageRef NameImage, MessageImage;
  std::vector<SavedChannelRecord> Channels;
  std::array<SavedProcess, kProcessCount> Processes;  // process 0: its stack only
};

// Writes the whole file.
std::vector<uint8_t> SerializeSave(const SaveState& state, const SaveShape& shape);
// Reads and checks the whole file. False, with the reason in *why, when
// anything is out of range, unterminated, short or left over; state then
// holds no meaning. The image references point into data.
bool ParseSave(const uint8_t* data, size_t size, const SaveShape& shape, SaveState& state,
               std::string* why = nullptr);

// The fixed records as bytes, for the offset tests.
void WriteObjectRecord(uint8_t* out, const SavedObjectRecord& r);
void WriteChannelRecord(uint8_t* out, const SavedChannelRecord& r);
void WriteFrameRecord(uint8_t* out, const SavedFrame& f);

}  // namespace zavo
