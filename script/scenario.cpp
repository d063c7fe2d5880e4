// Scenario files: header checks, the ownership test, loading from archives
// or loose files, and the construction and teardown of the script context.
#include <algorithm>
#include <cstring>

#include "audio/sound_manager.h"
#include "display/text_canvas.h"
#include "interpreter/message_window.h"
#include "display/auto_mode.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_internal.h"
#include "shell/engine_lock.h"
#include "shell/font_select.h"
#include "shell/key_material.h"
#include "shell/process_state.h"
#include "shell/random.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"
#include "shell/text_input.h"
#include "shell/message_text.h"
#include "shell/bytes.h"

namespace zavo {

std::atomic<uint8_t> ScriptReady{0};
std::atomic<uint32_t> ScriptTeardownPauseMs{500};

namespace {

void SetWhy(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
}

size_t KeyLength() { return strnlen(Settings().KeyMaterial, sizeof Settings().KeyMaterial - 1); }

// Shows a loader message box (OK) owned by the main window, titled with the
// game title.
void ShowLoaderBox(const std::string& textCp932) {
  platform::ShowMessageBox(g_MainWindow, textCp932, Settings().Title, platform::MsgBoxButtons::Ok);
}

}  // namespace

uint16_t SeenNumberFromName(std::string_view name) {
  uint32_t value = 0;
  for (size_t i = 4; i < 8 && i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + uint32_t(c - '0');
  }
  return uint16_t(value);
}

bool CheckScenarioImage(const uint8_t* data, size_t size, size_t keyLength, ScenarioHeader& header,
                        std::string* why) {
  if (data == nullptr || size < kScenarioHeaderSize) {
    SetWhy(why, "file shorter than its header");
    return false;
  }
  if (size > UINT32_MAX) {
    SetWhy(why, "file too large");
    return false;
  }
  header.CodeStart = ReadU32LE(data);
  header.TextBlockCount = ReadU32LE(data + 4);
  header.ChoicePointCount = ReadU32LE(data + 8);
  header.LabelCount = ReadU32LE(data + 12);
  header.KeyAreaOffset = ReadU32LE(data + 16);
  if (header.CodeStart < kScenarioHeaderSize || header.CodeStart > size) {
    SetWhy(why, "code start outside the file");
    return false;
  }
  if (uint64_t(header.KeyAreaOffset) + keyLength + 1 > size) {
    SetWhy(why, "key area outside the file");
    return false;
  }
  // Every text block and choice point is reached through code bytes, so a
  // count larger than the file is a damaged header (and would allocate
  // without bound).
  if (header.TextBlockCount > size || header.ChoicePointCount > size) {
    SetWhy(why, "flag counts larger than the file");
    return false;
  }
  // Each label entry needs at least its NUL and its 4-byte offset.
  if (uint64_t(header.LabelCount) * 5 > size - kScenarioHeaderSize) {
    SetWhy(why, "label table larger than the file");
    return false;
  }
  const uint8_t key = ScrambleKey();
  size_t p = kScenarioHeaderSize;
  for (uint32_t i = 0; i < header.LabelCount; ++i) {
    while (p < size && uint8_t(data[p] ^ key) != 0) ++p;
    if (p >= size || size - p - 1 < 4) {
      SetWhy(why, "label table runs off the end of the file");
      return false;
    }
    p += 1 + 4;
  }
  return true;
}

bool Scenario::FindLabel(std::string_view label, uint32_t& codeOffset) const {
  if (!HasData()) return false;
  const uint8_t key = ScrambleKey();
  const uint8_t* d = Data.data();
  const size_t size = Data.size();
  size_t p = kScenarioHeaderSize;
  for (uint32_t i = 0; i < Header.LabelCount; ++i) {
    // Compare the restored name with the label byte by byte; the walk is
    // bounded by the data (the loader checked that every entry fits).
    size_t j = 0;
    bool equal = true;
    while (p < size) {
      const uint8_t c = d[p] ^ key;
      if (c == 0) break;
      if (j >= label.size() || uint8_t(label[j]) != c) equal = false;
      ++j;
      ++p;
    }
    if (p >= size || size - p - 1 < 4) return false;
    if (equal && j == label.size()) {
      codeOffset = ReadU32LE(d + p + 1);
      return true;
    }
    p += 1 + 4;
  }
  return false;
}

bool Scenario::MarkTextRead(uint32_t block) {
  if (block >= ReadFlags.size()) return false;
  ReadFlags[block] = 1;
  return true;
}

bool Scenario::MarkOptionChosen(uint32_t choicePoint, uint32_t option) {
  if (choicePoint >= ChoiceMasks.size() || option >= 32) return false;
  ChoiceMasks[choicePoint] |= uint32_t(1) << option;
  return true;
}

Scenario* ScriptContext::FindScenario(uint16_t seen) const {
  for (Scenario* s = Scenarios; s != nullptr; s = s->Next) {
    if (s->Seen == seen) return s;
  }
  return nullptr;
}

Scenario* ScriptContext::AppendScenario(std::string_view name) {
  auto node = std::make_unique<Scenario>();
  node->Seen = SeenNumberFromName(name);
  node->Name.assign(name);
  Scenario* raw = node.get();
  if (!ScenarioNodes.empty()) ScenarioNodes.back()->Next = raw;
  else Scenarios = raw;
  ScenarioNodes.push_back(std::move(node));
  return raw;
}

bool ScriptContext::AcceptScenario(Scenario& node) {
  const size_t keyLength = KeyLength();
  bool ok = CheckScenarioImage(node.Data.data(), node.Data.size(), keyLength, node.Header);
  if (ok) {
    // The ownership test: the key area, transformed in place, must equal the
    // key material as a NUL-terminated string.
    uint8_t* area = node.Data.data() + node.Header.KeyAreaOffset;
    TransformKeyArea(area, keyLength, node.Size(),
                     strnlen(Settings().GameId, sizeof Settings().GameId));
    ok = std::memcmp(area, Settings().KeyMaterial, keyLength) == 0 && area[keyLength] == 0;
  }
  if (!ok) {
    ShowLoaderBox("[" + node.Name + "] " +
                  Sjis("キーコード不一致のため読み込みに失敗しました"));
    node.Data.clear();
    node.Data.shrink_to_fit();
    node.Header = ScenarioHeader{};
    QuitByte = 1;
    return false;
  }
  node.ReadFlags.assign(node.Header.TextBlockCount, 0);
  node.ChoiceMasks.assign(node.Header.ChoicePointCount, 0);
  return true;
}

bool ScriptContext::LoadFromArchives() {
  if (FolderArchiveFlags[FolderScenario].load() == 0) return false;
  std::vector<ArchiveMemberRecord> members;
  if (!ResourceLocator::ListMembers(Settings().ResourceFolders[FolderScenario], members, "sdt",
                                    true)) {
    return false;
  }
  for (const ArchiveMemberRecord& m : members) {
    Scenario* node = AppendScenario(m.member);
    fs::File file;
    if (!file.Open(m.archive)) continue;  // stays without data
    std::vector<uint8_t> data(m.size);
    if (file.ReadAt(m.offset, data.data(), data.size()) != data.size()) continue;
    node->Data = std::move(data);
    AcceptScenario(*node);  // a failure (an empty member too) is shown; loading goes on
  }
  return true;
}

void ScriptContext::LoadLooseFiles() {
  // "seen????.sdt": "seen", up to four characters, ".sdt". Sorted by name so
  // the load order does not depend on the host's directory order.
  std::vector<std::string> names;
  if (ScenarioFolderPath[0] != '\0') names = fs::FindFiles(ScenarioFolderPath, "seen", ".sdt");
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& n) { return n.size() < 8 || n.size() > 12; }),
              names.end());
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    ShowLoaderBox(Sjis("テキストデータの読み込みに失敗しました"));
    QuitByte = 1;
    return;
  }
  for (const std::string& name : names) {
    Scenario* node = AppendScenario(name);
    std::vector<uint8_t> data;
    if (!fs::ReadWholeFile(std::string(ScenarioFolderPath) + "\\" + name, data)) {
      continue;  // stays without data
    }
    // An empty file fails the ownership test like any other that is too short.
    node->Data = std::move(data);
    if (!AcceptScenario(*node)) return;  // loose files stop at the first failure
  }
}

void ScriptContext::LoadScenarios() {
  if (!LoadFromArchives()) LoadLooseFiles();
}

void ScriptContext::AllocateBanks() {
  const uint32_t* sizes = Settings().BankSizes;
  // Bank sizes come from system.dat; a size beyond what any game uses is
  // cut so a damaged file cannot exhaust memory.
  constexpr uint32_t kMaxBankSize = 1u << 20;
  auto sz = [&](int b) { return std::min(sizes[b], kMaxBankSize); };
  DI.assign(sz(BankDI), 0);
  DG.assign(sz(BankDG), 0);
  DT.assign(sz(BankDT), 0);
  SI.assign(sz(BankSI), StringSlot{});
  SG.assign(sz(BankSG), StringSlot{});
  ST.assign(sz(BankST), StringSlot{});
  InsStrSlots.fill(InsStrSlot{});
}

ScriptContext::ScriptContext() {
  // The canvases are the display side's; the all-count clock is a member.
  MainExecState = ExecState{};
  QuitByte = 0;
  TemporaryFile[0] = '\0';
  PrepareSoundDefaults();
  AllocateBanks();
  // Every process slot starts empty with lock owner -1.
  LiveSubProcessCount = 0;
  Processes[0].Frame = std::make_unique<ProcessFrame>();
  SetCurrentProcess(0);
  ResourceLocator::ComputeFolderArchiveFlags();
  {
    const char* folder = Settings().ResourceFolders[FolderScenario];
    std::string path = g_ExecutableFolder;
    if (folder[0] != '\0') path += std::string("\\") + folder;
    if (path.size() >= sizeof ScenarioFolderPath) path.clear();  // does not fit: no loose file is looked for
    std::memcpy(ScenarioFolderPath, path.c_str(), path.size() + 1);
  }
  LoadScenarios();
  // A failed load skips the rest of the set-up; ScriptReady is set anyway.
  if (QuitByte == 0) {
    PrepareBakLog();
    PrepareWindowStyles();
    platform::TraceEvent("scenarios-ready");
    PrepareSystemLayers();
    platform::TraceEvent("layers-ready");
    PrepareFonts();
    platform::TraceEvent("fonts-ready");
    g_TextInputWindows.Reserve(int(Settings().TextBoxCount));
    PrepareTextCanvases();
    PrepareTextSettings();
    PrepareInputState();
    PrepareMessageState();
    if (QuitByte == 0) JumpToSeen(StartScenarioNo);
    EffectClock.Reset();
    EffectClock.StartScaled();
    ResetAutoModeBlock();
    if (const ProcessFrame* main = Frame(0); main != nullptr) MainNextOpcode = PeekOpcode(*main);
    TxtKidokuSpeed = 0;
  }
  ScriptReady = 1;
}

ScriptContext::~ScriptContext() {
  EndBakLogPage(*this);
  if (TemporaryFile[0] != '\0') fs::DeleteFile(TemporaryFile);
  // The text boxes and the font list write into string banks: they go
  // before the banks.
  CloseTextBoxes();
  platform::TraceEvent("script-teardown");
  g_SoundManager.Shutdown();
  // The pause lets the threads that may still use what goes now (effects,
  // animations, the renderer) leave; it ends once none of them runs.
  if (uint32_t pause = ScriptTeardownPauseMs.load(); pause != 0) {
    platform::SleepUntil(platform::ChangeSignal::General, [] { return WorkerThreadCount.load() == 0; }, pause);
  }
  EffectClock.Stop();
  Scenarios = nullptr;
  ScenarioNodes.clear();
  for (ProcessSlot& slot : Processes) {
    slot.StackTop.reset();
    slot.Frame.reset();
  }
  ReleaseGameFonts();
  ReleaseStyleCaches();
  for (TextCanvas** c : {&MsgTextCanvasA, &MsgTextCanvasB, &NameCanvasA, &NameCanvasB, &ChoiceCanvas,
                         &BakLogCanvas}) {
    delete *c;
    *c = nullptr;
  }
}

// --- set-up steps -----------------------------------------------------------

void ScriptContext::PrepareSoundDefaults() {
  const SystemSettings& s = Settings();
  RepeatVoiceChar = 0;
  CurrentVoiceChar = 0;
  RepeatVoiceFile[0] = '\0';
  if (s.SoundChannelCount > 0) {
    KoeVolumeTable.assign(s.VoiceCharCount, 100);
    KoeStopR = 1;
    // The per-channel defaults, the voice-link trigger and the ducked volume.
    g_SoundManager.ApplyScriptDefaults(s.BgmChannel, s.VoiceChannel);
  } else {
    KoeVolumeTable.clear();
    KoeStopR = 0;
  }
}

void ScriptContext::PrepareBakLog() {
  BakLog.Entries.assign(std::min<uint32_t>(Settings().BakLogCount, 1u << 16), BakLogEntry{});
  BakLog.WriteIndex = 0;
  BakLog.Count = 0;
  BakLogLayer = -1;
  BakLogONOFF = 1;
}

void ScriptContext::PrepareWindowStyles() {
  const SystemSettings& s = Settings();
  std::memcpy(BgColour, s.MsgBgColour, 3);
  BgAlpha = s.MsgBgAlpha;
  ReleaseStyleCaches();
  MsgWndStyleNo = 0;
  SelWndStyleNo = 0;
}

void ScriptContext::PrepareSystemLayers() {
  const SystemSettings& s = Settings();
  ChoiceLayerCount = uint8_t(s.ChoiceLayerEnd > s.FirstChoiceLayer
                                 ? s.ChoiceLayerEnd - s.FirstChoiceLayer
                                 : s.FirstChoiceLayer - s.ChoiceLayerEnd);
  OptionCapacity = uint8_t(ChoiceLayerCount / 4);
  for (auto& a : OptionArrays) a.assign(OptionCapacity, 0);
  EngineLockGuard scene(SceneLock);
  BuildMsgWndLayers(*this, true);
  BuildSelLayers(*this, true);
}

void ScriptContext::PrepareFonts() {
  const SystemSettings& s = Settings();
  std::memcpy(FontFace, s.FontFace, sizeof FontFace);
  FontFace[sizeof FontFace - 1] = '\0';
  FontIndex = s.DefaultFont < kFontCount ? s.DefaultFont : 0;
  FontSize = uint16_t(s.Fonts[FontIndex].Height);
  CreateGameFonts(FontFace);
}

void ScriptContext::PrepareTextCanvases() {
  for (TextCanvas** c : {&MsgTextCanvasA, &MsgTextCanvasB, &NameCanvasA, &NameCanvasB, &ChoiceCanvas,
                         &BakLogCanvas}) {
    if (*c == nullptr) *c = new TextCanvas();
  }
  CreateTextCanvases(*this);
  ShownTextCanvas = MsgTextCanvasA;
  ShownNameCanvas = NameCanvasA;
  AltTextCanvas = MsgTextCanvasB;
  AltNameCanvas = NameCanvasB;
  BakLogLinePitch = FontSize;
  BakLogFont = FontIndex;
}

void ScriptContext::PrepareTextSettings() {
  const SystemSettings& s = Settings();
  std::memcpy(DefaultTextColour, s.TextColour, 3);
  std::memcpy(ReturnColour, s.TextColour, 3);
  std::memcpy(CurrentTextColour, s.TextColour, 3);
  std::memcpy(FourthTextColour, s.TextColour, 3);
  TextShadow = s.TextShadow;
  std::memcpy(TextShadowColour, s.TextShadowColour, 3);
  TextSpeed = s.TextSpeed;
  const MsgWndStyle& style = g_SystemData.MsgWnd[0];
  TextCursorRect[0] = style.TextX;
  TextCursorRect[1] = style.TextY;
  TextCursorRect[2] = style.TextX;
  TextCursorRect[3] = style.TextY + FontSize;
  CurrentSpeakerName[0] = '\0';
  CurrentMessageText[0] = '\0';
  CurrentMessageLine = -1;
  LastVoiceNo = -1;
  LastVoiceFile[0] = '\0';
  // The text boxes are reserved by the text-input side.
}

void ScriptContext::PrepareInputState() {
  CursorFile[0] = '\0';
  Cursor = nullptr;
  InsKeySelect = 1;
  CrossRequest = CrossProcRequest{};
  SeedRandom(TimeSeed());
}

void ScriptContext::PrepareMessageState() {
  PendingTransitionMode = 0;
  TextChangeFade = Settings().TextChangeFade;
  TextPutFade = Settings().TextPutFade;
  for (TextCanvas* c : {ShownTextCanvas, AltTextCanvas}) {
    if (c != nullptr) c->SetAuxImage(TextPutFade);
  }
  MsgFontNo = Settings().DefaultFont;
  ColourLockOn = Settings().TextShadow;
  std::memcpy(ColourLock, Settings().TextShadowColour, 3);
  NameState = 0;
  PauseContinue = 0;
  TextAllShow = 0;
  RevealAll = 0;
  TextRestart = 0;
  PageText[0] = '\0';
  ResetMessageWindowState();
  ResetMessageFlow();
  NewPagePending = 1;
  MessageWait = 0;
  ClickByte = 0;
  RevealRunning = 0;
  OptionCount = 0;
  ChoiceByte = 0;
  ChoiceMode = 0;
  CurrentChoicePoint = 0;
  ChoiceSeen = 0xFFFF;
}

}  // namespace zavo
