// system.dat: the game's fixed settings, three blocks back to back with no
// header: SystemSettings (8,596 bytes), 20 MsgWndStyle records (716 bytes
// each) and 20 SelWndStyle records (1,364 bytes each). Numbers are
// little-endian; strings are NUL-terminated code page 932 in fixed fields.
// The records are read and written field by field at their offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zavo {

struct ImageUnit;

constexpr size_t kSystemSettingsSize = 8596;
constexpr size_t kMsgWndStyleSize = 716;
constexpr size_t kSelWndStyleSize = 1364;
constexpr size_t kStyleCount = 20;
constexpr size_t kMsgWndBlockOffset = kSystemSettingsSize;                        // 8,596
constexpr size_t kSelWndBlockOffset = kMsgWndBlockOffset + 20 * kMsgWndStyleSize;  // 22,916
constexpr size_t kSystemDataSize = kSelWndBlockOffset + 20 * kSelWndStyleSize;     // 50,196

constexpr size_t kFontCount = 50;
constexpr size_t kSpeakerNameCount = 50;
constexpr size_t kResourceFolderCount = 8;

// Resource folder numbers.
enum ResourceFolder : int {
  FolderScenario = 0,
  FolderGraphics = 1,
  FolderMask = 2,
  FolderMusic = 3,
  FolderVoice = 4,
  FolderSoundEffect = 5,
  FolderAnimation = 6,
  FolderSpare = 7,
};

// Variable bank numbers, in the order of their sizes in SystemSettings.
enum VariableBank : int { BankDI = 0, BankDG, BankDT, BankSI, BankSG, BankST };

struct FontStyle {
  int32_t Height = 0;  // 0 = no font in this record
  int32_t Width = 0;
  int32_t Weight = 0;
  int32_t ShadowX = 0;
  int32_t ShadowY = 0;
  uint8_t ShadowStrength = 0;           // percent; 0 = no shadow
  std::array<uint8_t, 3> ShadowColour{};  // blue, green, red
  void* Font = nullptr;                  // run-time: the created font (not stored)
};

// A script target of a system event. SeenNo 0xFFFFFFFF switches the
// full-screen and restore events off; the close event's number is 16-bit.
struct SystemEventHook {
  uint32_t SeenNo = 0;
  char Label[260] = {};
};

struct SystemSettings {
  uint32_t DataStamp = 0;            // 0
  uint32_t SysModeNo = 0;            // 4
  uint8_t NoTitleBarThread = 0;      // 8
  uint8_t Language = 0;              // 9: 0 Japanese, else English
  char Title[260] = {};              // 10
  char GameId[260] = {};             // 270
  uint16_t GameWidth = 0;            // 530
  uint16_t GameHeight = 0;           // 532
  uint32_t BankSizes[6] = {};        // 536: DI, DG, DT, SI, SG, ST
  uint32_t ObjectCount = 0;          // 560
  uint32_t MskCount = 0;             // 564
  uint32_t CgBufferCount = 0;        // 568
  uint32_t ButtonCount = 0;          // 572
  uint32_t TextBoxCount = 0;         // 576
  uint32_t BakLogCount = 0;          // 580
  uint32_t FirstSystemLayer = 0;     // 584: also the first object-range boundary
  uint32_t SecondRangeBoundary = 0;  // 588
  char ResourceFolders[kResourceFolderCount][260] = {};  // 592
  char SaveSubFolder[260] = {};      // 2672
  char DirectXFileName[260] = {};    // 2932
  uint8_t CloseEventMode = 0;        // 3192: 1 = exit question 0xFE, else 0xFF
  SystemEventHook CloseHook;         // 3194 (16-bit seen), 3196
  SystemEventHook FullScreenHook;    // 3456, 3460
  SystemEventHook RestoreHook;       // 3720, 3724
  char FontFace[260] = {};           // 3984
  FontStyle Fonts[kFontCount];       // 4244, 28 bytes each
  char SpeakerNames[kSpeakerNameCount][50] = {};  // 5644
  uint8_t NameColours[kSpeakerNameCount][3] = {};  // 8144
  uint8_t TextColour[3] = {};        // 8294
  uint8_t TextShadow = 0;            // 8297
  uint8_t TextShadowColour[3] = {};  // 8298
  uint8_t MsgBgColour[3] = {};       // 8301
  uint8_t MsgBgAlpha = 0;            // 8304
  uint8_t TextChangeFade = 0;        // 8305
  uint8_t TextPutFade = 0;           // 8306
  uint16_t TextSpeed = 0;            // 8308
  uint16_t DefaultFont = 0;          // 8310
  uint16_t MsgBgLayer = 0;           // 8312
  uint16_t MsgFrameLayer = 0;        // 8314
  uint16_t MsgTextLayer = 0;         // 8316
  uint16_t NameBgLayer = 0;          // 8318
  uint16_t NameFrameLayer = 0;       // 8320
  uint16_t NameTextLayer = 0;        // 8322
  uint16_t FirstChoiceLayer = 0;     // 8324
  uint16_t ChoiceLayerEnd = 0;       // 8326
  uint16_t SoundChannelCount = 0;    // 8328
  uint16_t BgmChannel = 0;           // 8330
  uint16_t VoiceChannel = 0;         // 8332
  uint16_t VoiceCharCount = 0;       // 8334
  char KeyMaterial[260] = {};        // 8336
};

struct MsgWndStyle {
  uint8_t TextBgSwitch = 0;   // 0
  int16_t FrameX = 0;         // 2
  int16_t FrameY = 0;         // 4
  int16_t TextX = 0;          // 6
  int16_t TextY = 0;          // 8
  uint16_t TextWidth = 0;     // 10
  uint16_t TextHeight = 0;    // 12
  int16_t BgX = 0;            // 14
  int16_t BgY = 0;            // 16
  uint16_t BgWidth = 0;       // 18
  uint16_t BgHeight = 0;      // 20
  char FramePicture[260] = {};  // 22
  uint16_t NameFont = 0;      // 282
  uint8_t NameBgSwitch = 0;   // 284
  int16_t NameFrameX = 0;     // 286
  int16_t NameFrameY = 0;     // 288
  int16_t NameTextX = 0;      // 290
  int16_t NameTextY = 0;      // 292
  uint16_t NameTextWidth = 0;   // 294
  uint16_t NameTextHeight = 0;  // 296
  int16_t NameBgX = 0;        // 298
  int16_t NameBgY = 0;        // 300
  uint16_t NameFrameWidth = 0;  // 302
  uint16_t NameFrameHeight = 0; // 304
  uint16_t NameBoxWidth = 0;    // 306
  uint16_t NameStretchColumn = 0;  // 308
  uint8_t NameNoCentring = 0;   // 310
  char NameFramePicture[260] = {};  // 311
  ImageUnit* FrameImage = nullptr;      // 572, run-time
  ImageUnit* NameFrameImage = nullptr;  // 644, run-time
};

struct SelWndStyle {
  uint8_t LayoutMode = 0;      // 0
  uint16_t Font = 0;           // 2
  uint8_t TextColour[3] = {};  // 4
  uint8_t BgSwitch = 0;        // 7
  int16_t MarginX = 0;         // 8
  int16_t MarginY = 0;         // 10
  uint16_t TextWidth = 0;      // 12
  uint16_t TextHeight = 0;     // 14
  int16_t TextX = 0;           // 16
  int16_t TextY = 0;           // 18
  uint16_t FrameWidth = 0;     // 20
  uint16_t OptionHeight = 0;   // 22
  uint16_t OptionWidth = 0;    // 24
  uint16_t StretchColumn = 0;  // 26
  int16_t LayoutValue = 0;     // 28
  int16_t AnchorX = 0;         // 30
  int16_t AnchorY = 0;         // 32
  char FramePicture[260] = {};         // 34
  char HoverFramePicture[260] = {};    // 294
  char ChosenFramePicture[260] = {};   // 554
  char ChosenHoverFramePicture[260] = {};  // 814
  ImageUnit* FrameImages[4] = {};      // 1076, run-time
};

struct SystemData {
  SystemSettings Settings;
  MsgWndStyle MsgWnd[kStyleCount];
  SelWndStyle SelWnd[kStyleCount];
};

// The process-wide settings, filled by the entry point before anything else runs.
extern SystemData g_SystemData;
inline SystemSettings& Settings() { return g_SystemData.Settings; }

// Parses a system.dat image. A shorter image leaves the missing fields zero;
// every string is forced to end inside its field. Run-time fields are cleared.
void ParseSystemData(const uint8_t* data, size_t size, SystemData& out);
// The 50,196-byte image of the records (run-time fields written as zero).
std::vector<uint8_t> SerializeSystemData(const SystemData& in);

// Reads system.dat at enginePath into out (at most kSystemDataSize bytes; a
// longer file is read only that far; the style blocks may be missing and read
// as zero). False when it cannot be opened or is shorter than the settings
// block, which holds the key material and the game's sizes; problem then says
// which (English), when given.
bool LoadSystemDataFile(const std::string& enginePath, SystemData& out,
                        std::string* problem = nullptr);

// Bounds of the values start-up builds with: each side of the game screen and
// the size of each table (objects, masks, CG buffers, buttons, text boxes,
// back-log entries; numbers in operands reach 65,535).
constexpr uint32_t kMaxGameSide = 8192;
constexpr uint32_t kMaxSystemTableCount = 65536;

// "" when the settings make sense, else what does not (English): a screen
// side of 0 or above kMaxGameSide, a table count above kMaxSystemTableCount.
std::string CheckSystemSettings(const SystemSettings& s);

// The text for the language byte: Japanese when Language is 0, else English.
inline const char* LangText(const char* japanese, const char* english) {
  return Settings().Language == 0 ? japanese : english;
}

}  // namespace zavo
