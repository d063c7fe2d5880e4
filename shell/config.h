// Start-up configuration files besides system.dat: the debug ini (debug mode,
// start scenario, log settings, hot keys, debug buffers and name lists), the
// save folder, SaveDel.ini and the DirectX setting file.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wake.h"

namespace zavo {

// The debug folder in the executable folder; the debug ini is the file of the
// same name with ".ini" inside it.
inline constexpr const char* kDebugFolderName = "Zavo_Debug";

constexpr size_t kLogFlagCount = 256;
constexpr size_t kTextLogEntrySize = 1000;
constexpr size_t kTextLogLimit = 100;
constexpr size_t kDebugNameSize = 260;
constexpr size_t kDebugNameListCount = 14;

constexpr size_t kDebugAllTextSize = 100000;
constexpr size_t kDebugTxtTextSize = 100000;
constexpr size_t kDebugFlgTextSize = 500000;
constexpr size_t kDebugSkipSearchSize = 500;

// The nine debug hot keys, in the order of their ini keys.
enum DebugHotKey : int {
  HotKeyRepeatSE = 0,
  HotKeyClipBoard,
  HotKeyTextLog,
  HotKeyFlg,
  HotKeyAll,
  HotKeyRealTimeAll,
  HotKeyRealTimeTextLog,
  HotKeyRealTimeFlg,
  HotKeyTextSearchSkip,
  kDebugHotKeyCount
};

// The fourteen name lists, in the order they are read.
enum DebugNameList : int {
  NameListObj = 0,
  NameListFlgLocal,
  NameListFlgGlobal,
  NameListDI,
  NameListDG,
  NameListDT,
  NameListSI,
  NameListSG,
  NameListST,
  NameListVoice,
  NameListBgm,
  NameListSe,
  NameListBgVoice,
  NameListBgSe,
};

// One name-list record (264 bytes): the number the name stands for (an
// object, a variable index or a sound channel) and the name, always
// NUL-terminated.
struct DebugName {
  uint16_t Number = 0;
  char Name[kDebugNameSize] = {};
  uint8_t Reserved[2] = {};
};
static_assert(sizeof(DebugName) == 264);

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using LogFilePtr = std::unique_ptr<std::FILE, FileCloser>;

using TextLogEntry = std::array<char, kTextLogEntrySize>;

// Debug settings of the process, default until the debug ini is read. Debug
// mode itself is the token pair of process_state.h (DebugMode()); the start
// scenario is StartScenarioNo there.
struct DebugSettings {
  uint8_t LogSwitch = 0;                 // "ZavoLog": the CSV command log is written
  int32_t LogProcNo = -1;                // "ZavoLogProcNo": logged process, -1 = all
  uint32_t LogFileSizeLimit = 10000000;  // "ZavoLogFileSize": bytes before rotation
  std::array<uint8_t, kLogFlagCount> LogFlags = MakeLogFlags();  // per-process switch
  LogFilePtr LogFile;                    // Zavo_Log1.csv while logging
  uint8_t SoundDummyMode = 0;
  std::array<uint8_t, kDebugHotKeyCount> HotKeys{};  // virtual-key codes, 0 = none
  uint8_t TextLogMax = 5;                // entries of the text-log ring
  std::vector<TextLogEntry> TextLog;     // the ring (empty until allocated)
  uint8_t TextLogIndex = 0;              // current entry of the ring

  // Work buffers of the debug windows, null until allocated; each starts
  // with a NUL.
  std::unique_ptr<char[]> AllTextBuilt, AllTextShown;  // 100,000 bytes each
  std::unique_ptr<char[]> TxtTextBuilt, TxtTextShown;  // 100,000 bytes each
  std::unique_ptr<char[]> FlgTextBuilt, FlgTextShown;  // 500,000 bytes each
  std::unique_ptr<char[]> SkipSearchText;              // 500 bytes

  // The name lists; a list's count is its size().
  std::array<std::vector<DebugName>, kDebugNameListCount> NameLists;

  static std::array<uint8_t, kLogFlagCount> MakeLogFlags() {
    std::array<uint8_t, kLogFlagCount> flags;
    flags.fill(1);
    return flags;
  }
};

extern DebugSettings g_DebugSettings;

// Reads the debug ini of the executable folder (first instance only). When
// the ini is missing or its "DebugKey" does not pass the check, nothing is
// changed and false is returned. Otherwise debug mode follows "DebugON", the
// start scenario comes from commandLineArgs ("Debug/<n>", the low 16 bits of
// the decimal number) or "SeenNo", and the log, hot keys, buffers, text log
// and name lists are set up; returns true. The debug-token cells are created
// when they do not exist yet.
bool ReadDebugIni(const char* commandLineArgs);

// Closes the log file and frees the name lists, the text log, the debug
// buffers and the debug-token cells; the settings return to their defaults.
// Call when no other thread uses them any more (window destruction).
void FreeDebugSettings();

// Sets g_SaveFolder: {exe}\{save sub-folder}, or the executable folder when
// there is no sub-folder; when the executable folder cannot be written, the
// game title's folder in the user's data folder takes its place. The folder
// (and the title folder) is created. A sub-folder name that contains ".." or
// begins with a separator is not used. Returns false when the path does not
// fit or the user's data folder cannot be spelled in code page 932
// (g_SaveFolder is then empty), or the folder could not be created or written.
// The first copy of a game removes the temporaries that writers killed
// mid-write left in the folder (those of a writer still running stay).
bool SetupSaveFolder();

// Test hook: replaces the writability test of the executable folder
// (null restores fs::IsWritableDirectory).
using WritableFolderCheck = bool (*)(std::string_view enginePath);
void SetWritableFolderCheck(WritableFolderCheck check);

// Handles "SaveDel.ini" in the executable folder (first instance only).
// Returns true when the player declined the deletion, so this copy must not
// run the game; false otherwise.
bool ProcessSaveDelIni();

// Run-time presentation settings, from the DirectX setting file.
// 0 GDI presentation, 1 and 2 Direct3D (start value 1).
extern std::atomic<uint8_t> Direct3DMode;
// Minimum milliseconds between composed frames (default 16).
extern platform::Watched<uint32_t> FrameInterval;
// Milliseconds the effect threads sleep after each step (default 3).
extern std::atomic<uint32_t> EffectStepSleep;

// The DirectX setting file in the save folder, or an empty string when the
// game names none or there is no save folder.
std::string DirectXSettingFilePath();

// Reads the DirectX setting file at enginePath: returns its mode byte (1 when
// the file cannot be opened or is empty) and sets FrameInterval and
// EffectStepSleep from the bytes that follow, as far as the file reaches.
uint8_t ReadDirectXSettingFile(const std::string& enginePath);

// Writes the mode byte at offset 0 of the file, keeping the rest of it; a
// missing file becomes a one-byte file. False when it cannot be written.
bool SaveDirectXONOFF(const std::string& enginePath, uint8_t mode);

// The start-up question for Direct3DMode 0 (first instance only): "No"
// switches Direct3D on for this run (the file is not changed).
void AskDirectXQuestion();

}  // namespace zavo
