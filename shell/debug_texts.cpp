// The texts of the information windows and of the debug dumps, and the
// watch list, built from a snapshot of the script state.
//
// Every name-list entry's number indexes a bank, the object table or the
// sound channels: a number the target does not hold gets no line.
#include <charconv>
#include <cstring>

#include "shell/debug_windows.h"
#include "shell/format.h"
#include "shell/message_text.h"

namespace zavo {

namespace {

const char* const kRule = "\r\n-----------------------------------------------\r\n";
const char* const kEntryRule = "\r\n\r\n--------------------------------------\r\n";

// Appends whole pieces while they fit in limit bytes with a NUL; the first
// piece that does not fit ends the text, so no character is ever cut.
class TextBuilder {
 public:
  // The limit counts the terminating NUL, so it can be the size of the buffer the text is later
  // copied into.
  explicit TextBuilder(size_t limit) : limit_(limit) {}
  TextBuilder& operator<<(std::string_view piece) {
    // With a limit of 10 and 6 bytes held, a piece of 3 fits exactly (6 + 3 + 1) and a piece of 4
    // does not. The flag then also turns away shorter pieces that would fit, so the text has no
    // gap in the middle.
    if (full_ || text_.size() + piece.size() + 1 > limit_) {
      full_ = true;
      return *this;
    }
    text_ += piece;
    return *this;
  }
  // Moves the text out, so call it last.
  std::string Take() { return std::move(text_); }

 private:
  size_t limit_;
  bool full_ = false;
  std::string text_;
};

// The largest size_t, which no real text reaches, so the dumps are written whole.
constexpr size_t kUnlimited = size_t(-1);

// These three helpers read fixed arrays that may be full and lack a terminator. The views point
// into the caller's storage and last no longer than it does.
std::string_view EntryText(const TextLogEntry& e) { return {e.data(), strnlen(e.data(), e.size())}; }
std::string_view NameOf(const DebugName& n) { return {n.Name, strnlen(n.Name, sizeof n.Name)}; }
std::string_view SlotText(const DebugStringSlot& s) { return {s.data(), strnlen(s.data(), s.size())}; }

// Titles are written as UTF-8 in the source, while the texts built here are code page 932, so each
// is converted before it is joined.
std::string Header(const char* titleUtf8) {
  return std::string(kRule) + Sjis(titleUtf8) + "\r\n" + kRule;
}

const std::vector<DebugName>& List(const DebugSnapshot& s, DebugNameList list) {
  // Static, so the reference handed back stays valid when the snapshot has no name lists.
  static const std::vector<DebugName> kNone;
  return s.NameLists != nullptr ? (*s.NameLists)[size_t(list)] : kNone;
}

// The ring from the oldest filled entry to the newest; true when any was written.
bool AppendRing(TextBuilder& out, const DebugSnapshot& s) {
  const size_t n = s.TextLog.size();
  if (n == 0) return false;
  // The slot after the newest is the oldest: with 5 slots and the newest at 2, reading starts at
  // 3; with the newest at 4, or an index past the end, it starts at 0.
  size_t i = s.TextLogIndex + 1 >= n ? 0 : s.TextLogIndex + 1;
  // Skips the slots not yet filled; the count bounds the search, so a ring with no text at all
  // still ends it.
  for (size_t k = 0; k < n && EntryText(s.TextLog[i]).empty(); ++k) i = (i + 1) % n;
  bool any = false;
  for (size_t k = 0; k < n; ++k, i = (i + 1) % n) {
    const std::string_view text = EntryText(s.TextLog[i]);
    if (text.empty()) continue;
    out << kEntryRule << text;
    // Set for each entry found, even when the builder was already full, so the result says whether
    // the log holds text and not whether it fitted.
    any = true;
  }
  return any;
}

std::string_view Newest(const DebugSnapshot& s) {
  // An index outside the log reads as no text, which the callers show as missing data.
  if (s.TextLogIndex >= s.TextLog.size()) return {};
  return EntryText(s.TextLog[s.TextLogIndex]);
}

// The object and sound parts shared by the system window and the system dump.
void AppendObjectsAndSounds(TextBuilder& out, const DebugSnapshot& s) {
  const std::vector<DebugName>& objects = List(s, NameListObj);
  if (!objects.empty()) {
    // Two passes over the same list put the shown objects first and the hidden ones under their
    // own heading. Both headings appear even when no object falls under them.
    for (bool shown : {true, false}) {
      out << Sjis(shown ? "\r\n□CG\r\n" : "\r\n□CG(HIDE)\r\n");
      for (const DebugName& entry : objects) {
        DebugObjectInfo info;
        // A snapshot without an object reader, or an object the reader refuses, gives no line.
        if (!s.Object || !s.Object(entry.Number, info) || info.Shown != shown) continue;
        out << Sjis("　") << NameOf(entry) << Sjis("： ") << info.FileName
            << Fmt(" (x%d, y%d, ", info.X, info.Y) << Sjis("表示=") << Fmt("%d)\r\n", shown ? 1 : 0);
      }
    }
  }
  static constexpr struct {
    DebugNameList list;
    const char* header;
  } kSounds[] = {{NameListVoice, "\r\n□Voice\r\n"},
                 {NameListBgm, "\r\n□BGM\r\n"},
                 {NameListSe, "\r\n□SE\r\n"},
                 {NameListBgVoice, "\r\n□BGVoice\r\n"},
                 {NameListBgSe, "\r\n□BGSE\r\n"}};
  for (const auto& sound : kSounds) {
    const std::vector<DebugName>& list = List(s, sound.list);
    // A group without names loses its heading too, whereas a group with names keeps it even if no
    // channel qualifies.
    if (list.empty()) continue;
    out << Sjis(sound.header);
    for (const DebugName& entry : list) {
      DebugChannelInfo info;
      if (!s.Channel || !s.Channel(entry.Number, info) || info.DisplayName.empty()) continue;
      // A channel that has stopped still appears if its debug mark is set, with its playing value
      // as 0.
      if (!info.Marked && !info.Playing) continue;
      out << Sjis("　") << NameOf(entry) << Sjis("： ") << info.DisplayName << Sjis(" (再生中=")
          << Fmt("%d)\r\n", info.Playing ? 1 : 0);
    }
  }
}

void AppendScenario(TextBuilder& out, const DebugSnapshot& s) {
  // Padded to four digits, so scenario 7 reads 0007.
  out << Sjis("□シナリオ番号\r\n　") << Fmt("%04d\r\n", int(s.Scenario));
}

// Serves both the flag window, with its buffer size as limit, and the flag dump, without one, so
// the two cannot drift apart.
std::string FlagText(const DebugSnapshot& s, size_t limit) {
  TextBuilder out(limit);
  out << Header("■フラグ情報") << "\r\n";
  // A section fills either ints or strings and leaves the other empty; its place in the table
  // below decides which is read.
  struct Section {
    DebugNameList list;
    std::span<const int32_t> ints;
    std::span<const DebugStringSlot> strings;
    const char* header;
  };
  // The two flag lists read the same banks as DI and DG under names of their own, so one variable
  // can appear in two sections.
  const Section sections[] = {
      {NameListFlgLocal, s.DI, {}, "\r\n\r\n--- フラグ（個別セーブファイル） -----------------------------\r\n"},
      {NameListFlgGlobal, s.DG, {}, "\r\n\r\n--- フラグ（ゲーム全体） -------------------------------------\r\n"},
      {NameListDI, s.DI, {}, "\r\n\r\n--- ローカル数値変数(DI) -------------------------------------\r\n"},
      {NameListDG, s.DG, {}, "\r\n\r\n--- グローバル数値変数(DG) -----------------------------------\r\n"},
      {NameListDT, s.DT, {}, "\r\n\r\n--- テンポラリ数値変数(DT) -----------------------------------\r\n"},
      {NameListSI, {}, s.SI, "\r\n\r\n--- ローカル文字列変数(SI) -----------------------------------\r\n"},
      {NameListSG, {}, s.SG, "\r\n\r\n--- グローバル文字列変数(SG) ---------------------------------\r\n"},
      {NameListST, {}, s.ST, "\r\n\r\n--- テンポラリ文字列変数(ST) ---------------------------------\r\n"},
  };
  for (size_t k = 0; k < std::size(sections); ++k) {
    const Section& sec = sections[k];
    // The first five sections are numeric and the rest are strings. A numeric section added to the
    // table must go before the strings and move this boundary.
    const bool strings = k >= 5;
    const size_t bank = strings ? sec.strings.size() : sec.ints.size();
    const std::vector<DebugName>& list = List(s, sec.list);
    // A list with more names than its bank has variables is left out whole, heading included.
    if (list.empty() || list.size() > bank) continue;
    out << Sjis(sec.header);
    for (const DebugName& entry : list) {
      // Even a short list can carry a number past the end of the bank, so each one is checked
      // before it is used as an index.
      if (entry.Number >= bank) continue;
      if (strings) {
        out << "  " << NameOf(entry) << "\r\n      \"" << SlotText(sec.strings[entry.Number]) << "\"\r\n";
      } else {
        out << Fmt("  %8d   = ", sec.ints[entry.Number]) << NameOf(entry) << "\r\n";
      }
    }
  }
  return out.Take();
}

}  // namespace

std::string BuildDebugTxtText(const DebugSnapshot& s, size_t limit) {
  TextBuilder out(limit);
  out << Header("■テキストログ情報");
  // The message depends on the whole ring here, so older entries are shown even when the newest is
  // empty.
  if (!AppendRing(out, s)) out << Sjis("\r\n\r\nテキストログ情報がありません。\r\n");
  return out.Take();
}

std::string BuildTextLogDump(const DebugSnapshot& s) {
  TextBuilder out(kUnlimited);
  out << Header("■テキストログ情報") << "\r\n";
  // Unlike the window, the dump reports no data as soon as the newest entry is empty; the ring is
  // then not read, even if older slots hold text.
  if (Newest(s).empty() || !AppendRing(out, s)) {
    out << Sjis("\r\n\r\nテキストログ情報がありません。\r\n");
  }
  return out.Take();
}

// Shows just the newest log entry, then the live state. With a full buffer the end goes first, so
// the sound groups are the first to be cut.
std::string BuildDebugAllText(const DebugSnapshot& s, size_t limit) {
  TextBuilder out(limit);
  out << Fmt("\r\nBenchMark = %d\r\n\r\n\r\n", int(s.AverageFrameMs));
  out << Header("■テキストログ情報") << "\r\n";
  const std::string_view newest = Newest(s);
  if (newest.empty()) out << "No DATA\r\n";
  else out << newest;
  out << "\r\n" << Header("■リアルタイムシステム情報") << "\r\n";
  AppendScenario(out, s);
  AppendObjectsAndSounds(out, s);
  return out.Take();
}

// The same parts as the system window, without a size limit, after a note that the log dates from
// the last click wait while the system part is current.
std::string BuildSysDataDump(const DebugSnapshot& s) {
  TextBuilder out(kUnlimited);
  out << Sjis("\r\n※『テキストログ情報』はテキストクリック待ち時点のデバッグ情報\r\n"
              "　『システム情報』は現在のデバッグ情報\r\n\r\n");
  out << Header("■テキストログ情報") << "\r\n";
  const std::string_view newest = Newest(s);
  if (newest.empty()) out << "No DATA\r\n";
  else out << newest;
  out << "\r\n" << Header("■システム情報") << "\r\n";
  AppendScenario(out, s);
  AppendObjectsAndSounds(out, s);
  return out.Take();
}

std::string BuildDebugFlgText(const DebugSnapshot& s, size_t limit) { return FlagText(s, limit); }
std::string BuildFlgDataDump(const DebugSnapshot& s) { return FlagText(s, kUnlimited); }

// --- the watch list -------------------------------------------------------------

std::string WatchName(uint32_t kind, uint32_t number) {
  // The position is the watch kind, which is also what the ini file stores, so reordering would
  // change what saved lists mean.
  static constexpr const char* kPrefix[kWatchKinds] = {"DG", "DI", "DT", "SG", "SI", "ST"};
  return Fmt("%s[%u]", kind < kWatchKinds ? kPrefix[kind] : "??", number);
}

// Accepts a whole decimal number within int32 range: -12 and +5 pass, while an empty text, a lone
// +, 12a and 2147483648 fail. A failure may still have changed value, as 12a does, so use it only
// on true.
bool ParseWatchInt(const std::string& text, int32_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a minus sign but no plus, so a plus is stepped over first.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Text left after the digits counts as a failure.
  return ec == std::errc() && ptr == last;
}

WatchModel::AddResult WatchModel::Add(uint32_t kind, uint32_t number,
                                      const std::array<uint32_t, kWatchKinds>& bankSizes) {
  // Fullness is tested before duplicates, so a full list answers Full even for a variable it
  // already holds.
  if (Entries.size() >= kWatchMax) return AddResult::Full;
  // The kind is checked first because it indexes the bank sizes; a number equal to the size is
  // already out of range.
  if (kind >= kWatchKinds || number >= bankSizes[kind]) return AddResult::BadNumber;
  WatchEntry e;
  e.Name = WatchName(kind, number);
  e.Kind = kind;
  e.Number = number;
  for (size_t i = 0; i < Entries.size(); ++i) {
    // A variable is listed once. Adding it again just selects the existing entry, so its last line
    // is kept.
    if (Entries[i].Name == e.Name) {
      Selected = int(i);
      return AddResult::Selected;
    }
  }
  Entries.push_back(std::move(e));
  Selected = int(Entries.size() - 1);
  return AddResult::Added;
}

void WatchModel::Delete(int index) {
  if (index < 0 || size_t(index) >= Entries.size()) return;
  Entries.erase(Entries.begin() + index);
  // Later entries move down by one, so an old index could point at the wrong variable; nothing
  // stays selected.
  Selected = -1;
}

void WatchModel::DeleteAll() {
  Entries.clear();
  Selected = -1;
}

void WatchModel::Load(const IniFile& ini, const std::array<uint32_t, kWatchKinds>& bankSizes,
                      std::vector<AddResult>* refused) {
  // Slots are read by number and gaps are skipped. Each goes through Add, so a list saved when the
  // banks were larger is checked against today's sizes, duplicates merge, and the last entry
  // accepted ends up selected.
  for (int k = 0; k < int(kWatchMax); ++k) {
    const int kind = ini.GetInt("DebugWindow", Fmt("HList_%d_Flg", k), 9999);
    const int number = ini.GetInt("DebugWindow", Fmt("HList_%d_No", k), 9999);
    // 9999 is the default given to the reads above, so it marks a slot the file does not have.
    if (kind == 9999 || number == 9999) continue;
    // A negative number or kind names no variable.
    const AddResult r = kind < 0 || number < 0 ? AddResult::BadNumber
                                               : Add(uint32_t(kind), uint32_t(number), bankSizes);
    if (refused != nullptr && (r == AddResult::Full || r == AddResult::BadNumber)) refused->push_back(r);
  }
}

void WatchModel::Save(IniFile& ini) const {
  // Clears the old list first; otherwise saving 2 entries over 5 would leave the last 3 to come
  // back on the next load.
  ini.DeleteSection("DebugWindow");
  for (size_t i = 0; i < Entries.size(); ++i) {
    ini.SetString("DebugWindow", Fmt("HList_%d_flg", int(i)), Fmt("%d", int(Entries[i].Kind)));
    ini.SetString("DebugWindow", Fmt("HList_%d_No", int(i)), Fmt("%d", int(Entries[i].Number)));
  }
}

// Called as the script runs: reads each entry, marks the changed ones with the process number, and
// in step mode asks for a hold.
void WatchModel::Report(int p, int s, const WatchReader& read) {
  for (size_t i = 0; i < Entries.size(); ++i) {
    WatchEntry& e = Entries[i];
    std::string value;
    // A variable that cannot be read keeps its last line and does not count as a change.
    if (!read(e.Kind, e.Number, value)) continue;
    // The first value seen is a starting point, so it does not trigger a hold.
    if (e.Line.empty()) {
      e.Line = "--- " + value;
      continue;
    }
    // The comparison skips the four-character prefix, either three dashes and a space or a number
    // such as 007 and a space, so the same value seen from another process is no change.
    if (e.Line.size() >= 4 && e.Line.compare(4, std::string::npos, value) == 0) continue;
    e.Line = Fmt("%03d ", p) + value;
    if (StepOnChange) {
      Hold = true;
      // When several entries change in one report, the last of them ends up selected.
      Selected = int(i);
    }
  }
  if (!StepOnChange) {
    // Without step mode the scene follows the chosen process alone; the starting value of -1
    // matches no script process.
    if (p == MonitoredProcess && s != ShownScene) ShownScene = s;
  } else {
    ShownProcess = p;
    if (s != ShownScene) ShownScene = s;
  }
}

void WatchModel::Reread(int index, const WatchReader& read) {
  if (index < 0 || size_t(index) >= Entries.size()) return;
  WatchEntry& e = Entries[size_t(index)];
  std::string value;
  // Rewrites the line with the dash prefix, so the next Report compares against this value and
  // sees no change.
  if (read(e.Kind, e.Number, value)) e.Line = "--- " + value;
  // The entry is selected even if the read failed; callers that want to keep the selection must
  // restore it.
  Selected = index;
}

void WatchModel::SetStepOnChange(bool on) {
  StepOnChange = on;
  // Turning the mode off also drops a pending hold, as the script would otherwise stay stopped.
  if (!on) Hold = false;
  // Both directions forget the process and scene; -1 is shown as an empty box.
  MonitoredProcess = ShownProcess = ShownScene = -1;
}

void WatchModel::SetMonitoredProcess(int process) {
  // In step mode the process shown is whichever reported last, so a typed one is ignored.
  if (StepOnChange) return;
  MonitoredProcess = process;
  if (process != ShownProcess) {
    ShownProcess = process;
    // The old scene belonged to another process, so it is blanked until the new one reports.
    ShownScene = -1;
  }
}

// Centres the window in the work area: at 0, 0 with 1920 by 1040, a 900 by 730 window lands at
// 510, 155.
platform::Rect HomePlacement(const platform::Rect& work, int width, int height) {
  // work holds left, top, width, height; the result x, y, width, height.
  return platform::Rect{work.left + (work.right - width) / 2, work.top + (work.bottom - height) / 2,
                        width, height};
}

}  // namespace zavo
