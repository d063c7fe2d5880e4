// The developer's debug windows: the texts of the information windows and
// of the debug dumps, the watch list, and the windows that show them.
//
// The texts and the watch list are plain models built from a snapshot of the
// script state, so they can be tested without a window. The script thread
// builds them (it alone may read the variable banks while commands run); the
// UI thread only draws what was built and queues the developer's edits, which
// the script thread applies between commands.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini.h"
#include "platform/ui.h"
#include "platform/wake.h"
#include "shell/config.h"

namespace zavo {

class ScriptContext;
namespace platform {
struct Window;
}

// --- texts -------------------------------------------------------------------

constexpr size_t kWatchStringSlotSize = 250;
using DebugStringSlot = std::array<char, kWatchStringSlotSize>;

// What an object line shows: the file name and destination of the slot that
// holds an image (B before A). False from the lookup: no such object or no image.
struct DebugObjectInfo {
  bool Shown = false;
  std::string FileName;
  int X = 0, Y = 0;
};
struct DebugChannelInfo {
  std::string DisplayName;
  bool Playing = false;
  bool Marked = false;  // played since start and not stopped (debug table)
};

// Everything the texts read. Texts are code page 932, lines end in CR LF.
struct DebugSnapshot {
  std::span<const TextLogEntry> TextLog;
  size_t TextLogIndex = 0;  // the newest entry
  const std::array<std::vector<DebugName>, kDebugNameListCount>* NameLists = nullptr;
  std::span<const int32_t> DI, DG, DT;
  std::span<const DebugStringSlot> SI, SG, ST;
  uint16_t Scenario = 0;
  uint32_t AverageFrameMs = 0;
  std::function<bool(uint32_t object, DebugObjectInfo&)> Object;
  std::function<bool(uint32_t channel, DebugChannelInfo&)> Channel;
};

// The information windows; limit is the window buffer's size (pieces that
// would pass it, and all after them, are left out; the NUL counts).
std::string BuildDebugTxtText(const DebugSnapshot& s, size_t limit = kDebugTxtTextSize);
std::string BuildDebugAllText(const DebugSnapshot& s, size_t limit = kDebugAllTextSize);
std::string BuildDebugFlgText(const DebugSnapshot& s, size_t limit = kDebugFlgTextSize);
// The dumps ("TextLog.txt", "SysData.txt", "FlgData.txt"), unlimited.
std::string BuildTextLogDump(const DebugSnapshot& s);
std::string BuildSysDataDump(const DebugSnapshot& s);
std::string BuildFlgDataDump(const DebugSnapshot& s);

// The snapshot of the running game (script thread only; the lookups take
// SceneLock per object as the lines are built).
DebugSnapshot SnapshotOf(ScriptContext& ctx);

// --- the watch list ----------------------------------------------------------

constexpr size_t kWatchMax = 100;
// The watch window's own numbering of the banks, as the ini stores it.
enum WatchKind : uint32_t { WatchDG = 0, WatchDI, WatchDT, WatchSG, WatchSI, WatchST, kWatchKinds };

struct WatchEntry {
  std::string Name;  // "DI[5]"
  uint32_t Kind = 0;
  uint32_t Number = 0;
  std::string Line;  // "--- DI[5] = 3" or "007 DI[5] = 4"; empty until first read
};

// Reads a watched variable's value text ("DI[5] = 3"); false when the bank
// does not hold the number.
using WatchReader = std::function<bool(uint32_t kind, uint32_t number, std::string& valueText)>;

// The list, the stepping switches and the process monitor of the watch
// window. Not locked itself: the watch window's lock guards it.
class WatchModel {
 public:
  enum class AddResult { Added, Selected, Full, BadNumber };
  // bankSizes in the watch numbering (DG, DI, DT, SG, SI, ST).
  AddResult Add(uint32_t kind, uint32_t number, const std::array<uint32_t, kWatchKinds>& bankSizes);
  void Delete(int index);
  void DeleteAll();

  // Loads "HList_%d_Flg" / "HList_%d_No" of section "DebugWindow"; the
  // messages of refused entries are collected in order.
  void Load(const IniFile& ini, const std::array<uint32_t, kWatchKinds>& bankSizes,
            std::vector<AddResult>* refused = nullptr);
  // Rewrites the section: the entries under indices 0, 1, 2 ...
  void Save(IniFile& ini) const;

  // After a command of process p in scene s: lines whose value changed
  // become "%03d <value>"; with stepping on, a change sets the hold. Entries
  // not read yet take their value as "--- <value>" without counting as a change.
  void Report(int p, int s, const WatchReader& read);
  // The line of an entry whose value the editor just set.
  void Reread(int index, const WatchReader& read);

  void SetStepOnChange(bool on);
  // Box 5000 edited (only while stepping is off); -1 = no number.
  void SetMonitoredProcess(int process);

  std::vector<WatchEntry> Entries;
  int Selected = -1;
  bool StepOnChange = false;
  bool Hold = false;  // the script waits (mirrored into StepHold)
  int MonitoredProcess = -1, ShownProcess = -1, ShownScene = -1;
};

// "DI[5]" for any 32-bit number (the name never overflows).
std::string WatchName(uint32_t kind, uint32_t number);
// Parses the editor's text for an integer entry: an optional sign and
// decimal digits that fit in 32 bits, nothing else.
bool ParseWatchInt(const std::string& text, int32_t& value);

// --- the windows ---------------------------------------------------------------

enum DebugInfoWindow : int { InfoAll = 0, InfoFlg, InfoTxt, InfoSkip, kInfoWindowCount };

// Opens the window (or brings it forward). UI thread. The watch window opens
// only in debug mode.
void OpenDebugInfoWindow(DebugInfoWindow which);
void OpenWatchWindow();
bool DebugInfoWindowOpen(DebugInfoWindow which);
bool WatchWindowOpen();
// Returns every open information window to its home placement and writes 0
// into their sixteen position keys. UI thread.
void ResetDebugWindowPositions();
// Closes every debug window, saving placements and the watch list (shutdown).
void CloseDebugWindows();

// Sets the watched variable of entry index from the value editor's text
// (code page 932): an integer entry takes a signed decimal number (false
// when the text is none), a string entry at most 249 bytes. The script
// thread stores it between commands, also while stepping holds it.
bool SetWatchValue(int index, const std::string& textCp932);
// Runs fn on the watch list under the window's lock (tests and tools).
void WithWatchModel(const std::function<void(WatchModel&)>& fn);

// The text-skip box's text as typed (UTF-8): line breaks are dropped and at
// most 497 characters kept. UI thread.
void SetDebugSkipSearchText(const std::string& utf8);
// The search text of the text-skip window (code page 932); empty: no search.
std::string DebugSkipSearchText();
// True while the text-skip window is open with a search text that the
// page's text holds (byte sequence).
bool DebugSkipSearchMatches(std::string_view pageTextCp932);

// Script-thread side: rebuilds the texts of the open information windows
// (after the scheduler's cycle) and reports a command to the watch window,
// holding the script while stepping stops it.
void RefreshDebugWindows(ScriptContext& ctx);
void ReportToWatchWindow(ScriptContext& ctx, uint16_t process, uint16_t seen);
// Applies the value edits the watch window queued (script thread).
void ApplyWatchEdits(ScriptContext& ctx);

// Home placement: centred in the work area (left, top, width, height).
platform::Rect HomePlacement(const platform::Rect& workArea, int width, int height);

}  // namespace zavo
