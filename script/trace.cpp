// The command trace, the CSV command log and the text log (debug mode).
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/msgbox.h"
#include "script/script_context.h"
#include "script/script_internal.h"
#include "shell/config.h"
#include "shell/process_state.h"

namespace zavo {

using script_detail::AppendBounded;
using script_detail::CopyBounded;
using script_detail::Fmt;

namespace {

// A log line holds at most 999 bytes.
constexpr size_t kLogLineMax = 999;

// Remembers what was written last, so that a command or error that repeats doesn't fill the log.
// The counter numbers the lines and runs on across a rotation.
struct DebugLogState {
  uint32_t LineCounter = 0;
  std::string PreviousError;
  std::array<std::string, kProcessCount> LastLines;
};

DebugLogState& LogState() {
  static DebugLogState state;
  return state;
}

// Cuts an overlong line to 997 bytes plus CR LF, exactly 999, so the next line still starts on its
// own row. The flush after each line hands it to the system at once, so it survives a crash of the
// game.
void WriteLine(std::string line) {
  if (line.size() > kLogLineMax) {
    line.resize(kLogLineMax - 2);
    line += "\r\n";
  }
  std::FILE* f = g_DebugSettings.LogFile.get();
  std::fwrite(line.data(), 1, line.size(), f);  // a failed write is not reported
  std::fflush(f);
  ++LogState().LineCounter;
}

// At the size limit the log moves to Zavo_Log2.csv and starts anew.
void RotateLogIfNeeded() {
  DebugSettings& d = g_DebugSettings;
  const long size = std::ftell(d.LogFile.get());
  if (size < 0 || uint64_t(size) <= d.LogFileSizeLimit) return;
  // Closed before the copy, because the path is about to be replaced and this handle would go on
  // writing to the old file.
  d.LogFile.reset();
  const std::string log1 = DebugLogPath(1);
  std::vector<uint8_t> bytes;
  if (!fs::ReadWholeFile(log1, bytes) ||
      !fs::WriteFileAtomic(DebugLogPath(2), bytes.data(), bytes.size())) {
    platform::ShowMessageBox(nullptr, "", "", platform::MsgBoxButtons::Ok);
  }
  const char none = 0;
  // Reached even when the copy failed. If the empty file can't be made, LogFile stays null, which
  // WriteDebugLog tests after the rotation.
  if (fs::WriteFileAtomic(log1, &none, 0)) {
    d.LogFile.reset(std::fopen(fs::ResolveHostPath(log1).c_str(), "ab"));
  }
}

// -2 logs every process whatever its flag says, -1 leaves the choice to the per-process flags, and
// a number such as 3 logs process 3 alone.
bool ProcessSelected(uint16_t process) {
  const DebugSettings& d = g_DebugSettings;
  if (d.LogProcNo == -2) return true;
  if (d.LogProcNo == -1) return d.LogFlags[process] != 0;
  return d.LogProcNo == int32_t(process);
}

}  // namespace

// OpenDebugLog in config.cpp spells the same two names itself, so a change here must be made there
// too.
std::string DebugLogPath(int number) {
  return std::string(g_ExecutableFolder) + "\\" + kDebugFolderName + Fmt("\\Zavo_Log%d.csv", number);
}

void ResetDebugLogState() {
  DebugLogState& s = LogState();
  s.LineCounter = 0;
  s.PreviousError.clear();
  for (std::string& line : s.LastLines) line.clear();
  LastErrorText[0] = '\0';
}

// A missing frame shows as scene 0. Process 3 in scene 120 with the main process in scene 100
// gives "[Proc=0003 Seen0120 -MainProcSeen=0100-]".
std::string ScriptContext::TraceLocation() {
  const uint16_t p = CurrentProcess();
  const ProcessFrame* f = Frame(p);
  const ProcessFrame* main = Frame(0);
  return Fmt("[Proc=%04d Seen%04d -MainProcSeen=%04d-]", int(p), f != nullptr ? int(f->Seen) : 0,
             main != nullptr ? int(main->Seen) : 0);
}

void ScriptContext::TraceCommand(const char* name) {
  if (!DebugMode()) return;
  CommandTrace& t = CurrentTrace();
  CopyBounded(t.Command, sizeof t.Command, name != nullptr ? name : "");
  CopyBounded(t.Location, sizeof t.Location, TraceLocation());
  // Arguments of the previous command must not show up behind this one. A pending BlockJump is
  // left alone here.
  t.Args[0] = '\0';
}

void TraceAppendText(const char* text) {
  if (!DebugMode() || text == nullptr) return;
  AppendBounded(CurrentTrace().Command, sizeof CurrentTrace().Command, text);
}

// Offset 1234 is appended as " -0000001234- ". A block jump still waiting to be logged is dropped.
void TraceAppendOffset(uint32_t offset) {
  if (!DebugMode()) return;
  CommandTrace& t = CurrentTrace();
  AppendBounded(t.Command, sizeof t.Command, Fmt(" -%010d- ", int32_t(offset)));
  t.BlockJump[0] = '\0';
}

// Only parks the text; the next WriteDebugLog that gets past its checks turns it into a line after
// the current one.
void TraceBlockJump(const char* kind, uint32_t offset) {
  if (!DebugMode()) return;
  CommandTrace& t = CurrentTrace();
  CopyBounded(t.BlockJump, sizeof t.BlockJump,
              Fmt("}(%s) -%010d- ", kind != nullptr ? kind : "", int32_t(offset)));
}

// Error 0 logs the current command, any other value logs LastErrorText, which ignores the process
// selection. Either way a parked block jump follows through a second, nested call.
void WriteDebugLog(int error, uint16_t process) {
  if (!DebugMode()) return;
  DebugSettings& d = g_DebugSettings;
  if (d.LogSwitch == 0 || !d.LogFile) return;
  RotateLogIfNeeded();
  if (!d.LogFile) return;  // the new file could not be made: the log stays off
  DebugLogState& s = LogState();
  CommandTrace& t = CurrentTrace();
  // Keeps the index inside LastLines.
  const uint16_t p = uint16_t(process % kProcessCount);
  if (error == 0) {
    std::string joined = std::string(t.Location) + t.Command + t.Args;
    // Compared without the counter, which would make each line look new. Each process has its own
    // last line, so processes taking turns don't defeat the test.
    if (ProcessSelected(p) && joined != s.LastLines[p]) {
      s.LastLines[p] = std::move(joined);
      const int counter = int(s.LineCounter);
      if (t.Args[0] != '\0') {
        // The argument list without its leading "; ".
        const char* args = std::strncmp(t.Args, "; ", 2) == 0 ? t.Args + 2 : t.Args;
        WriteLine(Fmt("%010d,%03d,", counter, int(p)) + t.Location + "   " + t.Command + "( " +
                  args + " )\r\n");
      } else {
        WriteLine(Fmt("%010d,%03d,", counter, int(p)) + t.Location + "   " + t.Command + "\r\n");
      }
    }
  } else if (LastErrorText[0] != '\0' && s.PreviousError != LastErrorText) {
    WriteLine(Fmt("%010d,%03d,ErrMessage,", int(s.LineCounter), int(p)) + LastErrorText + "\r\n");
    // Must be copied before the text is cleared, or the same error would be logged again next
    // time.
    s.PreviousError = LastErrorText;
    LastErrorText[0] = '\0';
  }
  if (t.BlockJump[0] != '\0') {
    // The block that was jumped over stands as a line of its own.
    CopyBounded(t.Command, sizeof t.Command, t.BlockJump);
    // Cleared before the nested call; otherwise that call would find it again and never stop
    // recursing.
    t.BlockJump[0] = '\0';
    t.Args[0] = '\0';
    WriteDebugLog(error, process);
  }
}

void ScriptContext::TextLogAddEntry(const char* textCp932) {
  if (!DebugMode()) return;
  DebugSettings& d = g_DebugSettings;
  if (d.TextLog.empty()) return;
  const size_t count = d.TextLog.size();
  // The index can be out of range if the ring was set up smaller. Below, with 5 entries, index 4
  // is followed by 0.
  if (d.TextLogIndex >= count) d.TextLogIndex = 0;
  // An empty current entry is reused; otherwise the next one is taken.
  if (d.TextLog[d.TextLogIndex][0] != '\0') d.TextLogIndex = uint8_t((d.TextLogIndex + 1) % count);
  TextLogEntry& entry = d.TextLog[d.TextLogIndex];
  // Null leaves a blank current entry, which the next call then fills instead of moving on.
  if (textCp932 == nullptr) {
    entry[0] = '\0';
    return;
  }
  const ProcessFrame* main = Frame(0);
  std::string text = Sjis("シナリオ番号：") + Fmt("%04d", main != nullptr ? int(main->Seen) : 0) +
                     "\r\n" + Sjis("行番号：") + Fmt("%d", int(CurrentMessageLine)) + "\r\n" +
                     Sjis("音声キャラ番号：");
  // Voice number -1 means no voice: the labels stay and their values are left blank.
  if (LastVoiceNo != -1) text += Fmt("%02d", int(LastVoiceNo));
  text += "\r\n" + Sjis("音声ファイル：");
  if (LastVoiceNo != -1) text += std::string(LastVoiceFile, strnlen(LastVoiceFile, sizeof LastVoiceFile));
  text += "\r\n" + Sjis("キャラ名：") +
          std::string(CurrentSpeakerName, strnlen(CurrentSpeakerName, sizeof CurrentSpeakerName)) +
          "\r\n" + Sjis("テキスト：") + textCp932 + "\r\n";
  // Text beyond the entry's 999 bytes is dropped at a whole character.
  CopyBounded(entry.data(), entry.size(), text);
}

void TextLogAppendLine(const char* textCp932) {
  if (!DebugMode() || textCp932 == nullptr) return;
  DebugSettings& d = g_DebugSettings;
  if (d.TextLog.empty()) return;
  if (d.TextLogIndex >= d.TextLog.size()) d.TextLogIndex = 0;
  TextLogEntry& entry = d.TextLog[d.TextLogIndex];
  size_t length = strnlen(entry.data(), entry.size() - 1);
  // Takes off the closing line break so that the new text continues the same line: "A\r\n" plus
  // "B" becomes "AB\r\n".
  if (length > 2 && entry[length - 2] == '\r' && entry[length - 1] == '\n') {
    length -= 2;
    entry[length] = '\0';
  }
  AppendBounded(entry.data(), entry.size(), std::string(textCp932) + "\r\n");
}

}  // namespace zavo
