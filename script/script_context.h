// The script machine: loaded scenarios, the process table with call frames
// and call stacks, the six variable banks, the operand readers, expressions
// and conditions, jumps, the script error box and the debug trace.
//
// One ScriptContext exists per run; the script thread builds it on its own
// stack. While process 0 sits in a modal question the auxiliary script
// thread executes processes 1..255 on the same context: everything that
// belongs to one executing call (the current process, the operand reader
// depth, the command trace, the scratch cells) lives in an ExecState that is
// per thread (see ExecStateScope), so both threads read operands and trace
// commands without disturbing each other.
//
// Scenario files are untrusted. The loader checks the header against the
// file size before anything is used; every fetch and operand read is bounded
// by the scenario's data. A read that would leave the data moves the
// instruction offset to the end of the data, so the end-of-data check after
// the command (CheckEndOfData) reports it and stops the script.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wake.h"
#include "shell/game_clock.h"

namespace zavo {

class TextCanvas;
struct ButtonStackNode;

constexpr size_t kProcessCount = 256;
constexpr size_t kStringSlotSize = 250;       // a string variable, NUL included
constexpr size_t kInsStrSlotCount = 26;
constexpr size_t kMsgTextBufferSize = 260;    // the message readers' callers' buffers
constexpr size_t kLabelNameMax = 247;         // longest label name
constexpr uint32_t kScenarioHeaderSize = 20;
constexpr size_t kMaxExpressionTerms = 256;   // terms of one expression or condition list
constexpr uint32_t kMaxOperandNesting = 32;   // computed indexes and parenthesised lists

// Offsets of the fields of a stored 280-byte ProcessFrame (little-endian);
// the save writer and loader read and write the frame field by field.
namespace frame_layout {
constexpr size_t kSize = 280;
constexpr size_t kSeen = 0;                 // 16-bit
constexpr size_t kScenarioPointer = 4;      // 32-bit, meaningless when stored
constexpr size_t kInstructionOffset = 8;    // 32-bit
constexpr size_t kLineNumber = 12;          // 32-bit signed
constexpr size_t kIfFalse = 16;             // byte
constexpr size_t kWaitRunning = 17;         // byte
constexpr size_t kWaitClock = 24;           // 104 bytes
constexpr size_t kCountRunning = 128;       // byte
constexpr size_t kCountClock = 136;         // 104 bytes
constexpr size_t kDispWaitRequested = 240;  // byte
constexpr size_t kWaitElapsedMs = 244;      // 32-bit
constexpr size_t kCountElapsedScaled = 256; // double
constexpr size_t kCountRate = 264;          // double
constexpr size_t kOrgData = 272;            // 32-bit
}  // namespace frame_layout

// ---------------------------------------------------------------------------
// Scenario files

// The five words at the head of a scenario file.
struct ScenarioHeader {
  uint32_t CodeStart = 0;         // file offset of the first command; base of label and block offsets
  uint32_t TextBlockCount = 0;    // already-read flags of the scenario
  uint32_t ChoicePointCount = 0;  // choice masks of the scenario
  uint32_t LabelCount = 0;
  uint32_t KeyAreaOffset = 0;     // file offset of the key area
};

// Checks a scenario image: header present, code start and key area
// (keyLength + 1 bytes) inside the file, the label table (names NUL-ended
// after unscrambling, each followed by its 4-byte offset) inside the file,
// and the two flag counts no larger than the file. False with a reason.
bool CheckScenarioImage(const uint8_t* data, size_t size, size_t keyLength,
                        ScenarioHeader& header, std::string* why = nullptr);

// The seen number of a file or member name: the decimal value of its fifth
// to eighth characters; a character that is not a digit ends the number.
uint16_t SeenNumberFromName(std::string_view name);

// One loaded scenario file. A node without data (the file could not be read
// or failed its checks) has no read flags and no choice masks.
struct Scenario {
  Scenario* Next = nullptr;      // next node in load order
  uint16_t Seen = 0;
  std::string Name;              // file or member name it was loaded from
  std::vector<uint8_t> Data;     // the whole file; empty = no data
  ScenarioHeader Header;
  std::vector<uint8_t> ReadFlags;     // KidokuFlags: one byte per text block
  std::vector<uint32_t> ChoiceMasks;  // KidokuFlags: one mask per choice point

  bool HasData() const { return !Data.empty(); }
  uint32_t Size() const { return uint32_t(Data.size()); }
  uint32_t CodeStart() const { return Header.CodeStart; }
  // File offset where the code ends: the key area when it follows the code,
  // else the end of the file.
  uint32_t CodeEnd() const {
    const uint32_t key = Header.KeyAreaOffset;
    return key > Header.CodeStart && key <= Size() ? key : Size();
  }
  // The label table (byte 20 of the data), null without data.
  const uint8_t* Labels() const { return HasData() ? Data.data() + kScenarioHeaderSize : nullptr; }
  // Searches the label table; the first entry whose restored name equals
  // label wins. Returns the label's code offset (relative to the code start).
  bool FindLabel(std::string_view label, uint32_t& codeOffset) const;

  // Already-read data with numbers from scripts: false (nothing changed)
  // when the text block, choice point or option lies outside the arrays.
  bool MarkTextRead(uint32_t block);
  bool IsTextRead(uint32_t block) const { return block < ReadFlags.size() && ReadFlags[block] != 0; }
  bool MarkOptionChosen(uint32_t choicePoint, uint32_t option);
  uint32_t ChosenMask(uint32_t choicePoint) const {
    return choicePoint < ChoiceMasks.size() ? ChoiceMasks[choicePoint] : 0;
  }
};

// ---------------------------------------------------------------------------
// Processes

// A process's call frame. In memory a plain record; stored as the 280-byte
// layout of frame_layout.
struct ProcessFrame {
  ProcessFrame();   // clocks constructed and stopped, line -1, flags 0, no scenario
  ~ProcessFrame();  // destroys the count clock, then the wait clock
  ProcessFrame(const ProcessFrame&) = delete;
  ProcessFrame& operator=(const ProcessFrame&) = delete;

  uint16_t Seen = 0;
  Scenario* ScenarioPtr = nullptr;  // null = no scenario: the process executes nothing
  uint32_t InstructionOffset = 0;   // file offset of the next command byte
  int32_t LineNumber = -1;          // source line of process 0's last message, -1 none
  uint8_t IfFalse = 0;
  uint8_t WaitRunning = 0;
  GameClock WaitClock;
  uint8_t CountRunning = 0;         // 0 stopped, 1 running, 2 paused
  GameClock CountClock;
  uint8_t DispWaitRequested = 0;
  uint32_t WaitElapsedMs = 0;       // filled just before the frame is stored
  double CountElapsedScaledMs = 0;  // filled just before the frame is stored
  double CountRate = 1.0;           // filled just before the frame is stored
  uint32_t OrgData = 0;             // value a button gave the sub-process it started
};

// A saved frame on a process's call stack. The node owns its frame and the
// nodes below it; they are freed iteratively, so deep stacks are safe.
struct CallStackNode {
  CallStackNode() = default;
  ~CallStackNode();
  CallStackNode(const CallStackNode&) = delete;
  CallStackNode& operator=(const CallStackNode&) = delete;

  std::unique_ptr<ProcessFrame> Frame;
  std::unique_ptr<CallStackNode> Previous;  // outer node, null at the bottom
  uint8_t SystemCall = 0;  // 1: pushed by a system event or the game-end call
  uint32_t Depth = 1;      // nodes from the bottom, this one included
};

// Saved frames a process may hold: far beyond any game's nesting, and a
// runaway recursion ends with a script error instead of taking all memory.
constexpr uint32_t kMaxCallDepth = 10000;

struct ProcessSlot {
  std::unique_ptr<ProcessFrame> Frame;       // null = the process is not running
  std::unique_ptr<CallStackNode> StackTop;   // null = empty stack
  int32_t LockOwner = -1;                    // -1 free, else the locking process
};

// One insert-string slot: a string variable whose text replaces the message
// byte slot + 1.
struct InsStrSlot {
  uint8_t Bank = 0;    // 0 SI, 1 SG, 2 ST
  uint32_t Index = 0;
};

// A pending call or jump into another process, carried out after a command
// of the target process.
struct CrossProcRequest {
  uint8_t Pending = 0;
  uint8_t Kind = 0;            // 10 call, 11 jump
  uint16_t TargetProcess = 0;
  uint16_t Seen = 0;
  char Label[260] = {};        // empty = start of the scenario
};

// One back-log entry: positions in scenario code, not text.
struct BakLogEntry {
  uint16_t Seen = 0;
  int32_t NamePos = -1;        // script position of the name text, -1 none
  int32_t TextPos = -1;        // script position of the message text, -1 none
  uint16_t VoiceChar = 0xFFFF; // 0xFFFF none
  std::string VoiceFile;       // empty = no voice file
};

struct BakLogRing {
  std::vector<BakLogEntry> Entries;
  uint32_t WriteIndex = 0;
  uint32_t Count = 0;
};

using StringSlot = std::array<char, kStringSlotSize>;

// ---------------------------------------------------------------------------
// Per-thread execution state

// The four texts that describe the command being executed (debug mode).
struct CommandTrace {
  char Location[100] = {};   // "[Proc=%04d Seen%04d -MainProcSeen=%04d-]"
  char Command[100] = {};    // name plus appended block offsets and results
  char Args[1024] = {};      // "; value" per outermost operand
  char BlockJump[100] = {};  // pending "}(%s) -%010d- "
};

// What belongs to one executing call. The script thread uses the global
// MainExecState; any other thread that executes commands binds its own with
// an ExecStateScope for as long as it runs.
struct ExecState {
  uint16_t CurrentProcess = 0;
  uint32_t OperandReaderDepth = 0;
  // Set when a read or fetch ran off the scenario data; cleared by
  // BeginCommand. The end-of-data check reports it.
  uint8_t ReadOverrun = 0;
  CommandTrace Trace;
  // Targets handed out for variable references that name no variable, so a
  // bad reference is written nowhere that matters.
  int32_t ScratchInt = 0;
  StringSlot ScratchStr{};
};

extern ExecState MainExecState;
// The calling thread's ExecState: its bound one, else MainExecState.
ExecState& CurrentExec();
// The calling thread's command trace.
inline CommandTrace& CurrentTrace() { return CurrentExec().Trace; }

// Binds a fresh ExecState to the calling thread for the scope's lifetime
// (ScriptAuxThread holds one for its whole run).
class ExecStateScope {
 public:
  ExecStateScope();
  ~ExecStateScope();
  ExecStateScope(const ExecStateScope&) = delete;
  ExecStateScope& operator=(const ExecStateScope&) = delete;
  ExecState& State() { return state_; }

 private:
  ExecState state_;
  ExecState* previous_ = nullptr;
};

// ---------------------------------------------------------------------------
// Shared state owned by the script runtime

// 0 at program start, 1 once the ScriptContext has been built.
extern std::atomic<uint8_t> ScriptReady;
// The pause of the context's teardown after the sound shutdown (500 ms).
extern std::atomic<uint32_t> ScriptTeardownPauseMs;

// The message window's current speaker name and message text (code page
// 932), and the source line the message command carries.
extern char CurrentSpeakerName[256];
extern char CurrentMessageText[512];
extern int32_t CurrentMessageLine;
// The voice of the current message: character number (-1 none) and file.
extern int32_t LastVoiceNo;
extern char LastVoiceFile[260];
// The newest error message in debug mode; the command log writes it once.
extern char LastErrorText[260];

// ---------------------------------------------------------------------------
// The script context

class ScriptContext {
 public:
  // Builds the script machine (never fails outright: a loading failure
  // leaves the quit byte set). Sets ScriptReady last.
  ScriptContext();
  ~ScriptContext();
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  // --- the command call (the interpreter defines ExecuteCommand) ---
  uint16_t ExecuteCommand(uint16_t process);

  // The current process of the calling thread.
  uint16_t CurrentProcess() const { return CurrentExec().CurrentProcess; }
  void SetCurrentProcess(uint16_t process) { CurrentExec().CurrentProcess = process; }
  // The current process's frame (null when it has none).
  ProcessFrame* CurrentFrame();
  ProcessFrame* Frame(uint16_t process) {
    return process < kProcessCount ? Processes[process].Frame.get() : nullptr;
  }

  // Clears the per-command state of the calling thread (reader depth and
  // overrun mark); ExecuteCommand calls it right after setting the current
  // process.
  void BeginCommand();
  // Reads the 16-bit opcode at the current frame's instruction offset and
  // advances by 2. False when the frame has no scenario or fewer than two
  // bytes remain (the offset then moves to the end of the data).
  bool FetchOpcode(uint16_t& opcode);
  // The end-of-data check after a command of process p: when p's frame has a
  // scenario and its offset is at or past the end of the data (or a read of
  // this command ran off it), reports "テキストデータの終端をポイントしました
  // 『seen%04d』" once and sets the quit byte. True when it reported.
  bool CheckEndOfData(uint16_t process);

  // --- operand readers: read at the current process's instruction offset ---
  int32_t ReadInt();
  int32_t* ReadIntVar();                       // never null
  void ReadStr(char* buffer, size_t bufferSize);
  template <size_t N>
  void ReadStr(char (&buffer)[N]) { ReadStr(buffer, N); }
  char* ReadStrVar();                          // a 250-byte slot, never null
  // 0: integer stored in value; 1: string copied into buffer.
  int ReadIntOrStr(int32_t& value, char* buffer, size_t bufferSize);
  // 1 integer variable (bank 0..2), 2 string variable (bank 3..5), 0 other.
  int ReadVarRef(uint8_t& bank, uint32_t& index);
  uint32_t ReadLabel();                        // code offset, relative to the code start
  bool HasMoreArgs();
  size_t ReadMsgText(char* buffer, size_t bufferSize);
  // The same expansion from a caller-held position in scenario's data
  // (advanced past the text).
  size_t ExpandMsgText(const Scenario* scenario, uint32_t& position, char* buffer,
                       size_t bufferSize);
  // Raw values straight from the code.
  uint8_t ReadRaw8();
  uint16_t ReadRaw16();
  uint32_t ReadRaw32();

  // --- expressions and conditions ---
  double EvalArith();
  int32_t EvalCondition();

  // --- variables ---
  // The cell of an integer bank (0 DI, 1 DG, 2 DT) or the slot of a string
  // bank (3 SI, 4 SG, 5 ST); null when the bank or index is out of range.
  int32_t* IntCell(uint8_t bank, uint32_t index);
  char* StrCell(uint8_t bank, uint32_t index);
  // Copies text into a 250-byte string slot, cut to 249 bytes and a NUL.
  static void StoreString(char* slot, std::string_view text);

  // --- scenarios, processes and jumps ---
  Scenario* FindScenario(uint16_t seen) const;
  void ResetFrame(uint16_t process);
  void JumpToSeen(uint16_t seen);
  void JumpToLabel(uint16_t seen, const char* label);
  void JumpProcToSeen(uint16_t process, uint16_t seen);
  void JumpProcToLabel(uint16_t process, uint16_t seen, const char* label);
  // Pushes the process's current frame in a new call-stack node and gives it
  // a fresh frame (no scenario). False when the process has no frame.
  bool PushFrame(uint16_t process, uint8_t systemCall);
  // Destroys the current frame and makes the top node's frame current again.
  // False (nothing changed) when the stack is empty. systemCall receives the
  // node's flag.
  bool PopFrame(uint16_t process, uint8_t* systemCall = nullptr);
  // Frees the process's stack and frame and gives it a fresh frame.
  void NewProcessFrame(uint16_t process);
  // Frees the process's frame and stack (the slot becomes empty). The lock
  // owner is not changed.
  void FreeProcess(uint16_t process);
  // Starts sub-process 1..255 at a scenario (empty label) or a label: fresh
  // frame, jump, live count + 1. When the jump fails the process is freed
  // again and not counted, so a process without a scenario never runs.
  // False for process 0 or a failed jump.
  bool StartProcess(uint16_t process, uint16_t seen, const char* label);
  // Releases a running sub-process: frees it and lowers the live count.
  void ReleaseProcess(uint16_t process);

  // --- errors and trace ---
  void ReportError(std::string_view messageCp932);
  // Starts the trace of a command (debug mode only).
  void TraceCommand(const char* name);
  // The trace location text for the current process.
  std::string TraceLocation();
  void TextLogAddEntry(const char* textCp932);  // null: empties an entry

  // --- set-up steps of the constructor, in their order. Each does what
  // belongs to the script machine; the parts that belong to the sound,
  // display and font sides are done there. ---
  void PrepareSoundDefaults();   // voice volume table, voice-stops-at-page-end byte
  void PrepareBakLog();          // back-log ring
  void PrepareWindowStyles();    // background colour and alpha, style numbers
  void PrepareSystemLayers();    // choice-layer count, option arrays
  void PrepareFonts();           // font face, index and size
  void PrepareTextCanvases();    // canvas roles
  void PrepareTextSettings();    // colours, shadow, speed, text cursor, current texts
  void PrepareInputState();      // cursor, interrupt keys, request, random seed
  void PrepareMessageState();    // message and choice bytes

  // ------------------------------------------------------------------ state
  // 1 once the script has stopped for good. Watched: a scheduler asleep on
  // a waiting command must wake to post the close request.
  platform::Watched<uint8_t> QuitByte{0};

  Scenario* Scenarios = nullptr;                   // head of the list, in load order
  std::vector<std::unique_ptr<Scenario>> ScenarioNodes;  // owns the nodes
  std::array<InsStrSlot, kInsStrSlotCount> InsStrSlots{};

  char CursorFile[260] = {};
  void* Cursor = nullptr;
  uint16_t MsgWndStyleNo = 0;
  uint16_t SelWndStyleNo = 0;
  uint16_t FontIndex = 0;
  uint16_t FontSize = 0;
  char FontFace[260] = {};

  // Message-window and choice state. The text flow's names for the colour
  // triples: TextColour = CurrentTextColour, PageColour (the speaker colour
  // of the page, which TxtColorOFF returns to) = ReturnColour, NameColour =
  // FourthTextColour, ScriptColourOn = TextColourOn; MsgWait = MessageWait,
  // MsgAlreadyRead = CurrentMessageRead, KidokuSpeed = TxtKidokuSpeed.
  uint8_t PageByte = 0;
  uint8_t BgColour[3] = {};
  uint8_t BgAlpha = 0;
  uint8_t TextColourOn = 0;
  uint8_t DefaultTextColour[3] = {};
  uint8_t ReturnColour[3] = {};
  uint8_t CurrentTextColour[3] = {};
  uint8_t FourthTextColour[3] = {};
  uint8_t TextShadow = 0;
  uint8_t TextShadowColour[3] = {};
  uint32_t TextSpeed = 0;
  uint8_t TextChangeFade = 0;
  uint8_t TextPutFade = 0;
  uint8_t PendingTransitionMode = 0;  // transition for the next commit
  uint8_t NewPagePending = 1;
  uint8_t PageState = 0;
  uint8_t ChoiceLayerCount = 0;
  uint8_t InsKeySelect = 1;           // interrupt keys and input polling on
  uint8_t MessageWait = 0;
  uint8_t ClickByte = 0;
  uint8_t MessageByte = 0;
  uint8_t RevealRunning = 0;
  uint8_t OptionCapacity = 0;
  uint8_t OptionCount = 0;
  uint32_t CurrentChoicePoint = 0;
  std::array<std::vector<uint32_t>, 3> OptionArrays;
  int32_t WidestOption = 0;
  uint8_t ChoiceByte = 0;
  uint16_t ChoiceSeen = 0xFFFF;
  uint8_t ChoiceMode = 0;

  // Voice state.
  std::vector<uint8_t> KoeVolumeTable;  // one byte per voice character, 0 = not played
  uint8_t KoeStopR = 0;                 // voice stops at the page end
  uint16_t RepeatVoiceChar = 0;
  char RepeatVoiceFile[260] = {};
  uint16_t CurrentVoiceChar = 0;

  uint8_t TxtKidokuSpeed = 0;
  uint8_t CurrentMessageRead = 0;

  // Message text flow.
  uint8_t NameState = 0;          // 0 no speaker, 1 a name not in the table, 2 found
  uint8_t ColourLockOn = 0;
  uint8_t ColourLock[3] = {};     // blue, green, red
  uint8_t PauseContinue = 0;      // a PAUSE has just ended
  uint8_t TextAllShow = 0;        // SetTextAllShow: the rest of the page at once
  uint8_t RevealAll = 0;          // the running text is drawn to its end at once
  uint8_t TextRestart = 0;        // SystemReset: restart a text at its position
  uint16_t MsgFontNo = 0;         // font record of the message characters
  char PageText[1000] = {};       // the texts of the page (debug search skip)

  uint32_t ButtonStackDepth = 0;
  ButtonStackNode* ButtonStackTop = nullptr;  // owned by the button side
  uint8_t ButtonStackBytes[2] = {};

  uint8_t BakLogONOFF = 1;
  BakLogRing BakLog;
  int32_t BakLogLinePitch = 0;
  uint16_t BakLogFont = 0;
  int32_t BakLogLayer = -1;        // object of the back-log page being drawn, -1 none
  uint8_t BakLogSlot = 0;          // its slot: 0 A, 1 B
  // A back-log page is being drawn: the script thread holds InputLock and
  // SceneLock from StartBakLog to EndBakLog; the local save and load refuse
  // to run then.
  bool InBakLogPage() const { return BakLogLayer >= 0; }
  // Every back-log entry empty, write index and count 0.
  void EmptyBakLog() {
    for (BakLogEntry& e : BakLog.Entries) e = BakLogEntry{};
    BakLog.WriteIndex = 0;
    BakLog.Count = 0;
  }

  int32_t TextCursorRect[4] = {};  // left, top, right, bottom
  char ScenarioFolderPath[260] = {};
  GameClock AllCountClock;
  uint8_t AllCountState = 0;       // 0 stopped, 1 running, 2 paused
  CrossProcRequest CrossRequest;

  // Message text, name and choice canvases (display side; null until built).
  TextCanvas* MsgTextCanvasA = nullptr;
  TextCanvas* MsgTextCanvasB = nullptr;
  TextCanvas* NameCanvasA = nullptr;
  TextCanvas* NameCanvasB = nullptr;
  TextCanvas* ChoiceCanvas = nullptr;
  TextCanvas* BakLogCanvas = nullptr;
  TextCanvas* ShownTextCanvas = nullptr;
  TextCanvas* ShownNameCanvas = nullptr;
  TextCanvas* AltTextCanvas = nullptr;
  TextCanvas* AltNameCanvas = nullptr;

  char TemporaryFile[260] = {};  // deleted at teardown when not empty
  std::array<ProcessSlot, kProcessCount> Processes;
  uint16_t LiveSubProcessCount = 0;

  // Variable banks.
  std::vector<int32_t> DI, DG, DT;
  std::vector<StringSlot> SI, SG, ST;

  // Debug mode's window title: the game title, the scenario and, unless it
  // is -1, the source line.
  void SetDebugTitle(uint16_t seen, int32_t line = -1);

 private:
  void LoadScenarios();
  bool LoadFromArchives();
  void LoadLooseFiles();
  Scenario* AppendScenario(std::string_view name);
  // Runs the header checks and the ownership test on a node's data; on
  // failure shows the key-code message, frees the data and sets the quit byte.
  bool AcceptScenario(Scenario& node);
  void AllocateBanks();

  // Bounded reads at the current frame's offset.
  bool ReadBytes(void* out, uint32_t count);
  void MarkOverrun();
  int32_t ReadIntAt(uint32_t nesting);
  bool ReadIndexOperand(uint8_t tag, uint32_t nesting, uint32_t& index);
  void SkipLiteral();
  size_t ExpandText(const uint8_t* data, uint32_t size, uint32_t& position, char* buffer,
                    size_t bufferSize, bool& overrun);
  double EvalArithAt(uint32_t nesting);
  int32_t EvalConditionAt(uint32_t nesting);
  void ReportBadVariable(uint8_t bank, uint32_t index);
  void AppendTraceArg(const std::string& entry);
  bool Jump(uint16_t process, uint16_t seen, const char* label);
};

// ---------------------------------------------------------------------------
// Test and tool hook: when set, ReportError hands the message to it instead
// of showing the box (the input state is still cleared). Null restores the box.
using ScriptErrorHook = void (*)(const std::string& messageCp932);
void SetScriptErrorHook(ScriptErrorHook hook);

// Double to 32-bit conversion of the assignment: truncation toward zero; a
// value outside the 32-bit range, infinite or undefined becomes INT32_MIN.
int32_t TruncateToInt32(double value);

// Copies the message and the current position, voice and speaker to the
// clipboard as text; false when the clipboard cannot be written.
bool CopyMessageToClipboard(const char* messageCp932);
// The text that CopyMessageToClipboard puts there, whole.
std::string BuildClipboardText(const char* messageCp932);

// Trace helpers on the calling thread's trace (debug mode only).
void TraceAppendText(const char* text);
void TraceAppendOffset(uint32_t offset);
void TraceBlockJump(const char* kind, uint32_t offset);

// The CSV command log: error 0 writes the command line of process, 1 the
// error line (debug mode, "ZavoLog" and an open log file only).
void WriteDebugLog(int error, uint16_t process);
// Path of the log files in the debug folder (engine paths).
std::string DebugLogPath(int number);
// Resets the log's line counter, remembered lines and error texts (start-up
// and tests).
void ResetDebugLogState();

// Appends a line to the current text-log entry (debug mode only).
void TextLogAppendLine(const char* textCp932);

// Reads a text value from the user's settings store; on this platform there
// is no such store, so the default text is copied (bounded by bufferSize).
void ReadRegString(uintptr_t rootKey, const char* subKey, const char* valueName,
                   const char* defaultText, char* buffer, size_t bufferSize);

}  // namespace zavo
