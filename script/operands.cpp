// Operand readers and variable banks. Every read is bounded by the current
// frame's scenario data; a read that would leave it moves the instruction
// offset to the end of the data and marks the command, so the end-of-data
// check stops the script instead of executing stray bytes.
#include <algorithm>
#include <cstring>

#include "platform/cp932.h"
#include "script/script_context.h"
#include "script/script_internal.h"
#include "shell/key_material.h"
#include "shell/process_state.h"
#include "shell/bytes.h"

namespace zavo {

using script_detail::AppendBounded;
using script_detail::CopyBounded;
using script_detail::Fmt;

// Decodes the operands of script commands from the current frame's code bytes and resolves
// variable references to cells in six banks. Operand fields go through ReadBytes, while the
// argument-end test and the text expansion check bounds and advance the position themselves.
// BeginCommand clears the per-command state, the readers then consume operands in order, and
// CheckEndOfData acts on an overrun and clears it. Readers that trace raise OperandReaderDepth, so
// only the outermost one writes an entry. That state lives in the ExecState bound to the thread,
// or in this shared one when none is bound.
ExecState MainExecState;

namespace {

thread_local ExecState* t_boundExec = nullptr;

// Indexed by bank number: 0 to 2 are integer banks, 3 to 5 string banks. The order must match
// BankOfTag, IntCell and StrCell.
const char* const kBankNames[6] = {"DI", "DG", "DT", "SI", "SG", "ST"};

// Operand tag classes.
bool IsIntVarTag(uint8_t tag) { return (tag >= 1 && tag <= 3) || (tag >= 5 && tag <= 7); }
// In a variable tag the low two bits pick the bank, 4 marks a computed index and 8 marks a string.
// Tag 14 is 8+4+2: a string variable of bank 4 (SG) whose index is itself an operand.
bool IsStrVarTag(uint8_t tag) { return (tag >= 9 && tag <= 11) || (tag >= 13 && tag <= 15); }
bool IsComputedTag(uint8_t tag) { return (tag & 4) != 0; }
// Bank number 0..5 of a variable tag.
uint8_t BankOfTag(uint8_t tag) { return IsIntVarTag(tag) ? uint8_t((tag & 3) - 1) : uint8_t((tag & 3) + 2); }

}  // namespace

ExecState& CurrentExec() { return t_boundExec != nullptr ? *t_boundExec : MainExecState; }

// Scopes nest: each one keeps the binding it replaced and restores it, so they must end in reverse
// order on the thread that made them.
ExecStateScope::ExecStateScope() : previous_(t_boundExec) { t_boundExec = &state_; }
ExecStateScope::~ExecStateScope() { t_boundExec = previous_; }

// --- variables ---------------------------------------------------------------

int32_t* ScriptContext::IntCell(uint8_t bank, uint32_t index) {
  std::vector<int32_t>* b = bank == 0 ? &DI : bank == 1 ? &DG : bank == 2 ? &DT : nullptr;
  // The index is unsigned, so a script index of -1 arrives as 4294967295 and fails this same test.
  if (b == nullptr || index >= b->size()) return nullptr;
  return &(*b)[index];
}

char* ScriptContext::StrCell(uint8_t bank, uint32_t index) {
  std::vector<StringSlot>* b = bank == 3 ? &SI : bank == 4 ? &SG : bank == 5 ? &ST : nullptr;
  if (b == nullptr || index >= b->size()) return nullptr;
  return (*b)[index].data();
}

void ScriptContext::StoreString(char* slot, std::string_view text) {
  // Without a NUL, find gives npos and min keeps the whole text; with one, the text ends there, so
  // "AB\0C" stores "AB".
  CopyBounded(slot, kStringSlotSize, text.substr(0, std::min(text.size(), text.find('\0'))));
}

void ScriptContext::ReportBadVariable(uint8_t bank, uint32_t index) {
  ReportError(Sjis("変数番号が範囲外です　『") + Fmt("%s[%u]", kBankNames[bank], index) + Sjis("』"));
}

// --- bounded reading ---------------------------------------------------------

void ScriptContext::BeginCommand() {
  ExecState& e = CurrentExec();
  e.OperandReaderDepth = 0;
  e.ReadOverrun = 0;
}

void ScriptContext::MarkOverrun() {
  CurrentExec().ReadOverrun = 1;
  ProcessFrame* f = CurrentFrame();
  // With the offset at the end, every later read of one byte or more in this command fails too, so
  // callers need not stop at once.
  if (f != nullptr && f->ScenarioPtr != nullptr) f->InstructionOffset = f->ScenarioPtr->Size();
}

bool ScriptContext::ReadBytes(void* out, uint32_t count) {
  ProcessFrame* f = CurrentFrame();
  const Scenario* s = f != nullptr ? f->ScenarioPtr : nullptr;
  // The offset is compared with the size first so that the subtraction cannot wrap. Reads are all
  // or nothing: with size 100 and offset 98, a 4-byte read fails and delivers none of the 2 bytes
  // left.
  if (s == nullptr || !s->HasData() || f->InstructionOffset > s->Size() ||
      s->Size() - f->InstructionOffset < count) {
    std::memset(out, 0, count);
    MarkOverrun();
    return false;
  }
  std::memcpy(out, s->Data.data() + f->InstructionOffset, count);
  f->InstructionOffset += count;
  return true;
}

// A failed read gives 0, which is also the tag of an integer literal, so callers that read a tag
// must test ReadOverrun before they use it.
uint8_t ScriptContext::ReadRaw8() {
  uint8_t b[1];
  ReadBytes(b, 1);
  return b[0];
}

uint16_t ScriptContext::ReadRaw16() {
  uint8_t b[2];
  ReadBytes(b, 2);
  return ReadU16LE(b);
}

uint32_t ScriptContext::ReadRaw32() {
  uint8_t b[4];
  ReadBytes(b, 4);
  return ReadU32LE(b);
}

bool ScriptContext::FetchOpcode(uint16_t& opcode) {
  ProcessFrame* f = CurrentFrame();
  // A process without a scenario returns false here without setting the overrun flag, unlike a
  // read that fails in ReadBytes.
  if (f == nullptr || f->ScenarioPtr == nullptr) {
    opcode = 0;
    return false;
  }
  uint8_t b[2];
  const bool ok = ReadBytes(b, 2);
  opcode = ReadU16LE(b);
  return ok;
}

bool ScriptContext::CheckEndOfData(uint16_t process) {
  ProcessFrame* f = Frame(process);
  if (f == nullptr || f->ScenarioPtr == nullptr) {
    CurrentExec().ReadOverrun = 0;
    return false;
  }
  // The flag describes the current process only, so it is ignored when another process is checked.
  // It ends the script even if a jump has since moved the offset back inside the data.
  const bool overrun = process == CurrentProcess() && CurrentExec().ReadOverrun != 0;
  CurrentExec().ReadOverrun = 0;
  if (f->InstructionOffset < f->ScenarioPtr->Size() && !overrun) return false;
  f->InstructionOffset = f->ScenarioPtr->Size();
  ReportError(Sjis("テキストデータの終端をポイントしました　『") + Fmt("seen%04d", int(f->Seen)) +
              Sjis("』"));
  QuitByte = 1;
  return true;
}

void ScriptContext::AppendTraceArg(const std::string& entry) {
  if (!DebugMode()) return;
  AppendBounded(CurrentTrace().Args, sizeof CurrentTrace().Args, "; " + entry);
}

// Skips a string literal: its stored bytes up to and including the
// scrambled NUL.
void ScriptContext::SkipLiteral() {
  const uint8_t key = ScrambleKey();
  for (;;) {
    uint8_t b[1];
    if (!ReadBytes(b, 1)) return;
    if (uint8_t(b[0] ^ key) == 0) return;
  }
}

// The index of a variable operand whose tag was read: a 4-byte field, or a
// nested integer operand taken as unsigned. False when the code is damaged.
bool ScriptContext::ReadIndexOperand(uint8_t tag, uint32_t nesting, uint32_t& index) {
  if (!IsComputedTag(tag)) {
    index = ReadRaw32();
  } else {
    // Each computed index recurses through ReadIntAt, so damaged code made of chained computed
    // tags could exhaust the stack without this limit.
    if (nesting >= kMaxOperandNesting) {
      MarkOverrun();
      return false;
    }
    index = uint32_t(ReadIntAt(nesting + 1));
  }
  // Only an overrun counts as damage. A nested variable with a bad index is reported and yields 0,
  // so the outer variable is then read at index 0.
  return CurrentExec().ReadOverrun == 0;
}

// An integer operand. A string operand where an integer is read is skipped
// whole and gives 0; an unknown tag cannot be skipped and ends the data.
int32_t ScriptContext::ReadIntAt(uint32_t nesting) {
  const uint8_t tag = ReadRaw8();
  if (CurrentExec().ReadOverrun) return 0;
  // The four bytes are little-endian and reinterpreted as signed, so FF FF FF FF gives -1.
  if (tag == 0) return int32_t(ReadRaw32());
  if (IsIntVarTag(tag) || IsStrVarTag(tag)) {
    uint32_t index = 0;
    if (!ReadIndexOperand(tag, nesting, index)) return 0;
    // The index operand has already been consumed here, which leaves the offset at the next
    // operand.
    if (IsStrVarTag(tag)) return 0;
    int32_t* cell = IntCell(BankOfTag(tag), index);
    if (cell == nullptr) {
      ReportBadVariable(BankOfTag(tag), index);
      return 0;
    }
    return *cell;
  }
  if (tag == 8) {
    SkipLiteral();
    return 0;
  }
  MarkOverrun();
  return 0;
}

int32_t ScriptContext::ReadInt() {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  const int32_t value = ReadIntAt(0);
  // Nested index operands use ReadIntAt directly, so a computed index adds no trace entry of its
  // own.
  if (--e.OperandReaderDepth == 0) AppendTraceArg(Fmt("%d", value));
  return value;
}

int32_t* ScriptContext::ReadIntVar() {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  int32_t* result = nullptr;
  std::string trace = "Err";
  uint8_t bank = 0;
  uint32_t index = 0;
  // The depth raised above keeps ReadVarRef from tracing; this method writes the single entry,
  // which names the variable even when its index is out of range.
  if (ReadVarRef(bank, index) == 1) {
    trace = Fmt("%s[%d]", kBankNames[bank], int32_t(index));
    result = IntCell(bank, index);
    if (result == nullptr) ReportBadVariable(bank, index);
  }
  if (result == nullptr) {
    // Callers get a writable cell and never null. The scratch cell is shared, so two failed reads
    // under one ExecState return the same address, and the second clears what was stored through
    // the first.
    e.ScratchInt = 0;
    result = &e.ScratchInt;
  }
  if (--e.OperandReaderDepth == 0) AppendTraceArg(trace);
  return result;
}

char* ScriptContext::ReadStrVar() {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  char* result = nullptr;
  std::string trace = "Err";
  uint8_t bank = 0;
  uint32_t index = 0;
  if (ReadVarRef(bank, index) == 2) {
    trace = Fmt("%s[%d]", kBankNames[bank], int32_t(index));
    result = StrCell(bank, index);
    if (result == nullptr) ReportBadVariable(bank, index);
  }
  if (result == nullptr) {
    e.ScratchStr.fill(0);
    result = e.ScratchStr.data();
  }
  if (--e.OperandReaderDepth == 0) AppendTraceArg(trace);
  return result;
}

void ScriptContext::ReadStr(char* buffer, size_t bufferSize) {
  int32_t ignored = 0;
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  // An integer operand is still consumed whole; its value is dropped and the text is empty.
  if (ReadIntOrStr(ignored, buffer, bufferSize) == 0 && bufferSize > 0) buffer[0] = '\0';
  --e.OperandReaderDepth;
  if (e.OperandReaderDepth == 0) {
    AppendTraceArg("\"" + std::string(bufferSize > 0 ? buffer : "") + "\"");
  }
}

// Returns 1 for a string operand and 0 for an integer one, and also 0 when the tag is missing or
// unknown. A string variable with a bad index still returns 1, with empty text.
int ScriptContext::ReadIntOrStr(int32_t& value, char* buffer, size_t bufferSize) {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  int kind = 0;
  value = 0;
  if (bufferSize > 0) buffer[0] = '\0';
  const uint8_t tag = ReadRaw8();
  if (e.ReadOverrun) {
    // nothing more to read
  } else if (tag == 8) {
    kind = 1;
    // Restore the literal while copying; a literal longer than the buffer
    // is cut, and the rest of it is consumed.
    const uint8_t key = ScrambleKey();
    size_t p = 0;
    for (;;) {
      uint8_t b[1];
      // When the data ends inside the literal, the bytes restored so far are kept and terminated
      // below.
      if (!ReadBytes(b, 1)) break;
      const uint8_t c = b[0] ^ key;
      if (c == 0) break;
      // One byte is held back for the NUL: a buffer of 4 takes three characters, and p then stays
      // at 3 while the loop runs on to the terminator.
      if (bufferSize > 0 && p < bufferSize - 1) buffer[p++] = char(c);
    }
    if (bufferSize > 0) buffer[p] = '\0';
  } else if (IsStrVarTag(tag)) {
    kind = 1;
    uint32_t index = 0;
    if (ReadIndexOperand(tag, 0, index)) {
      const char* text = StrCell(BankOfTag(tag), index);
      if (text == nullptr) ReportBadVariable(BankOfTag(tag), index);
      else CopyBounded(buffer, bufferSize, std::string_view(text, strnlen(text, kStringSlotSize - 1)));
    }
  } else if (tag == 0 || IsIntVarTag(tag)) {
    // Put the tag back and read the integer operand whole.
    --CurrentFrame()->InstructionOffset;
    // ReadIntAt reads the tag itself, hence the step back. The tag was read without overrun, so
    // the frame exists and its offset was at least 1.
    value = ReadIntAt(0);
  } else {
    MarkOverrun();
  }
  if (--e.OperandReaderDepth == 0) {
    AppendTraceArg(kind == 0 ? Fmt("%d", value)
                             : "\"" + std::string(bufferSize > 0 ? buffer : "") + "\"");
  }
  return kind;
}

// Returns 1 for an integer variable, 2 for a string variable and 0 otherwise. bank and index are
// written only when the result is not 0, and the index is not checked against the bank size.
int ScriptContext::ReadVarRef(uint8_t& bank, uint32_t& index) {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  int kind = 0;
  const uint8_t tag = ReadRaw8();
  if (e.ReadOverrun) {
    // nothing more to read
  } else if (IsIntVarTag(tag) || IsStrVarTag(tag)) {
    uint32_t i = 0;
    if (ReadIndexOperand(tag, 0, i)) {
      bank = BankOfTag(tag);
      index = i;
      kind = IsIntVarTag(tag) ? 1 : 2;
    }
  } else if (tag == 0) {
    // An operand that is not a variable is still consumed, so the next reader starts at the right
    // byte.
    ReadRaw32();
  } else if (tag == 8) {
    SkipLiteral();
  } else {
    MarkOverrun();
  }
  if (--e.OperandReaderDepth == 0) {
    AppendTraceArg(kind == 0 ? std::string("Err") : Fmt("%s[%d]", kBankNames[bank], int32_t(index)));
  }
  return kind;
}

uint32_t ScriptContext::ReadLabel() {
  const uint32_t reference = ReadRaw32();
  ProcessFrame* f = CurrentFrame();
  const Scenario* s = f != nullptr ? f->ScenarioPtr : nullptr;
  // Labels are relative to the code start, so the end of the data is Size minus CodeStart: with
  // size 1000 and code start 200 this gives 800.
  if (s == nullptr || CurrentExec().ReadOverrun) return s != nullptr ? s->Size() - s->CodeStart() : 0;
  // The reference counts from the end of the header to a 4-byte field holding the label. The sum
  // is 64-bit because a large reference would wrap in 32 bits and pass the test.
  const uint64_t at = uint64_t(kScenarioHeaderSize) + reference;
  if (at + 4 > s->Size()) {
    // A reference outside the file: the command's jump lands at the end of
    // the data, where the end-of-data check stops the script.
    MarkOverrun();
    return s->Size() - s->CodeStart();
  }
  return ReadU32LE(s->Data.data() + at);
}

bool ScriptContext::HasMoreArgs() {
  ProcessFrame* f = CurrentFrame();
  const Scenario* s = f != nullptr ? f->ScenarioPtr : nullptr;
  if (s == nullptr || f->InstructionOffset >= s->Size()) {
    MarkOverrun();
    return false;
  }
  // 0xFF closes an argument list and is consumed; any other byte is the next operand's tag and
  // stays in place for its reader.
  if (s->Data[f->InstructionOffset] < 0xFF) return true;
  ++f->InstructionOffset;
  return false;
}

size_t ScriptContext::ExpandText(const uint8_t* data, uint32_t size, uint32_t& position,
                                 char* buffer, size_t bufferSize, bool& overrun) {
  const uint8_t key = ScrambleKey();
  size_t p = 0;
  // Starting cut when there is no buffer keeps the loop from reaching the bufferSize - 1 tests,
  // which would wrap at 0.
  bool cut = bufferSize == 0;
  overrun = false;
  for (;;) {
    if (position >= size) {
      overrun = true;
      break;
    }
    const uint8_t c = data[position++] ^ key;
    if (c == 0) break;
    if (cut) continue;  // consume the rest of the stored text
    // Bytes 1 to 26 stand for insert slots 0 to 25. Straight after an output byte that counts as a
    // lead byte, such a value is copied as ordinary text instead.
    if (c >= 1 && c <= 26 && (p == 0 || !cp932::IsLeadByte(uint8_t(buffer[p - 1])))) {
      const InsStrSlot& slot = InsStrSlots[c - 1];
      const char* text = slot.Bank <= 2 ? StrCell(uint8_t(3 + slot.Bank), slot.Index) : nullptr;
      const size_t length = text != nullptr ? strnlen(text, kStringSlotSize - 1) : 0;
      // An insert goes in whole or not at all: with a buffer of 10, p at 6 and a length of 4, 10
      // exceeds 9 and the output stays at 6 bytes.
      if (p + length > bufferSize - 1) {
        cut = true;  // the output ends where the insert byte stood
        continue;
      }
      std::memcpy(buffer + p, text != nullptr ? text : "", length);
      p += length;
      continue;
    }
    if (p >= bufferSize - 1) {
      cut = true;
      continue;
    }
    buffer[p++] = char(c);
  }
  if (bufferSize > 0) buffer[p] = '\0';
  return p;
}

size_t ScriptContext::ReadMsgText(char* buffer, size_t bufferSize) {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  size_t length = 0;
  ProcessFrame* f = CurrentFrame();
  const Scenario* s = f != nullptr ? f->ScenarioPtr : nullptr;
  if (s == nullptr || !s->HasData()) {
    if (bufferSize > 0) buffer[0] = '\0';
    MarkOverrun();
  } else {
    bool overrun = false;
    uint32_t position = std::min(f->InstructionOffset, s->Size());
    length = ExpandText(s->Data.data(), s->Size(), position, buffer, bufferSize, overrun);
    f->InstructionOffset = position;
    // This must follow the offset store, because MarkOverrun sets the offset itself.
    if (overrun) MarkOverrun();
  }
  if (--e.OperandReaderDepth == 0) {
    AppendTraceArg("\"" + std::string(bufferSize > 0 ? buffer : "") + "\"");
  }
  return length;
}

// Works on the caller's scenario and position, leaving the frame's offset and the overrun flag
// alone. Running off the end shows only as position reaching the size.
size_t ScriptContext::ExpandMsgText(const Scenario* scenario, uint32_t& position, char* buffer,
                                    size_t bufferSize) {
  ExecState& e = CurrentExec();
  ++e.OperandReaderDepth;
  size_t length = 0;
  if (scenario == nullptr || !scenario->HasData() || position >= scenario->Size()) {
    if (bufferSize > 0) buffer[0] = '\0';
    if (scenario != nullptr) position = scenario->Size();
  } else {
    bool overrun = false;
    length = ExpandText(scenario->Data.data(), scenario->Size(), position, buffer, bufferSize,
                        overrun);
  }
  if (--e.OperandReaderDepth == 0) {
    AppendTraceArg("\"" + std::string(bufferSize > 0 ? buffer : "") + "\"");
  }
  return length;
}

void ReadRegString(uintptr_t, const char*, const char*, const char* defaultText, char* buffer,
                   size_t bufferSize) {
  // The key arguments are ignored: the result is the default text, or an empty string when that is
  // null.
  CopyBounded(buffer, bufferSize, defaultText != nullptr ? defaultText : "");
}

}  // namespace zavo
