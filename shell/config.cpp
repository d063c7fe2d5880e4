#include "shell/config.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/cp932.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "shell/format.h"
#include "shell/key_material.h"
#include "shell/message_text.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

DebugSettings g_DebugSettings;

std::atomic<uint8_t> Direct3DMode{1};
platform::Watched<uint32_t> FrameInterval{16};
std::atomic<uint32_t> EffectStepSleep{3};

namespace {

constexpr size_t kIniStringSize = 260;  // ini strings keep at most 259 bytes
// SaveDel.ini entries looked at; a larger count only costs time and no game
// lists more.
constexpr int kMaxSaveDelEntries = 100000;
// A DirectX setting file larger than this is not rewritten.
constexpr size_t kMaxDirectXFileSize = 1 << 20;

std::string DebugFolder() { return Fmt("%s\\%s", g_ExecutableFolder, kDebugFolderName); }

// The low 16 bits of the decimal number formed by the digits at the start of
// text (an optional sign first); "" and "abc" give 0. Arithmetic modulo 2^16
// keeps any length of digits defined.
uint16_t LowDecimal16(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<uint32_t>(text[i] - '0')) & 0xFFFFu;
  }
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  return static_cast<uint16_t>(value);
}

void ShowError(const std::string& textUtf8, const std::string& captionCp932) {
  platform::ShowMessageBox(nullptr, Sjis(textUtf8.c_str()), captionCp932,
                           platform::MsgBoxButtons::Ok);
}

struct NameListKeys {
  const char* section;
  const char* countKey;
  const char* entryFormat;
};

constexpr NameListKeys kNameListKeys[kDebugNameListCount] = {
    {"DebugDefine_obj", "OList_Kazu", "OList_%04d"},
    {"DebugDefine_FlgLocal", "FList_FlgLocal_Kazu", "FList_FlgLocal_%04d"},
    {"DebugDefine_FlgGlobal", "FList_FlgGlobal_Kazu", "FList_FlgGlobal_%04d"},
    {"DebugDefine_DI", "FList_DI_Kazu", "FList_DI_%04d"},
    {"DebugDefine_DG", "FList_DG_Kazu", "FList_DG_%04d"},
    {"DebugDefine_DT", "FList_DT_Kazu", "FList_DT_%04d"},
    {"DebugDefine_SI", "FList_SI_Kazu", "FList_SI_%04d"},
    {"DebugDefine_SG", "FList_SG_Kazu", "FList_SG_%04d"},
    {"DebugDefine_ST", "FList_ST_Kazu", "FList_ST_%04d"},
    {"DebugDefine_VOICE", "VOICEList_Kazu", "VOICEList_%04d"},
    {"DebugDefine_BGM", "BGMList_Kazu", "BGMList_%04d"},
    {"DebugDefine_SE", "SEList_Kazu", "SEList_%04d"},
    {"DebugDefine_BGVOICE", "BGVOICEList_Kazu", "BGVOICEList_%04d"},
    {"DebugDefine_BGSE", "BGSEList_Kazu", "BGSEList_%04d"},
};

constexpr const char* kHotKeyNames[kDebugHotKeyCount] = {
    "ZavoDebugBT_RepeatSE",    "ZavoDebugBT_ClipBoard",       "ZavoDebugBT_TextLog",
    "ZavoDebugBT_Flg",         "ZavoDebugBT_All",             "ZavoDebugBT_RealTimeAll",
    "ZavoDebugBT_RealTimeTextLog", "ZavoDebugBT_RealTimeFlg", "ZavoDebugBT_TextSearchSkip",
};

// Reads one name list. Entries are read one by one, so a count far beyond
// the entries present ends at the first missing entry instead of allocating
// for the count.
void ReadNameList(const IniFile& ini, const NameListKeys& keys, std::vector<DebugName>& list) {
  list.clear();
  const int count = ini.GetInt(keys.section, keys.countKey, 0);
  if (count < 1) return;
  list.reserve(std::min(count, 1024));
  for (int n = 1; n <= count; ++n) {
    const std::string key = Fmt(keys.entryFormat, n);
    const std::string value = ini.GetString(keys.section, key, "", kIniStringSize);
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
      ShowError(Fmt("デバッグ情報登録エラー：%s", key.c_str()), "Zavo");
      list.clear();
      list.shrink_to_fit();
      return;
    }
    DebugName entry;
    entry.Number = LowDecimal16(std::string_view(value).substr(0, colon));
    const std::string_view name = std::string_view(value).substr(colon + 1);
    const size_t length = std::min(name.size(), kDebugNameSize - 1);
    std::memcpy(entry.Name, name.data(), length);
    entry.Name[length] = '\0';
    list.push_back(entry);
  }
}

void OpenDebugLog(const IniFile& ini) {
  DebugSettings& d = g_DebugSettings;
  d.LogProcNo = ini.GetInt("Debug", "ZavoLogProcNo", -1);
  d.LogFileSizeLimit = static_cast<uint32_t>(ini.GetInt("Debug", "ZavoLogFileSize", 10000000));
  for (size_t n = 0; n < kLogFlagCount; ++n) {
    const std::string key = Fmt("ZavoLogProcOutputFlg%02zu", n);
    d.LogFlags[n] = static_cast<uint8_t>(ini.GetInt("Debug", key, 1));
  }
  const std::string folder = DebugFolder();
  fs::DeleteFile(folder + "\\Zavo_Log2.csv");
  // The fresh empty file replaces any old one in one step; the log then
  // appends to it for the rest of the run.
  const std::string log1 = folder + "\\Zavo_Log1.csv";
  const char none = 0;
  d.LogFile.reset();
  if (fs::WriteFileAtomic(log1, &none, 0)) {
    d.LogFile.reset(std::fopen(fs::ResolveHostPath(log1).c_str(), "ab"));
  }
}

WritableFolderCheck g_WritableCheck = nullptr;

bool ExecutableFolderWritable(std::string_view folder) {
  return g_WritableCheck != nullptr ? g_WritableCheck(folder) : fs::IsWritableDirectory(folder);
}

// A sub-folder name from system.dat may not leave the folder it is put in.
bool SafeSubFolder(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
  return true;
}

// A file name of SaveDel.ini must name a file directly inside the save
// folder. The test looks at the host name the engine path turns into: a lead
// byte followed by '/' converts to a stand-in character and a real '/', which
// a test of the code page 932 bytes would miss.
bool SafeSaveFileName(std::string_view name) {
  const std::string host = fs::ToHostPath(name);
  return !host.empty() && host.find('/') == std::string::npos && host != "." && host != "..";
}

std::string FoldAsciiCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsExistingFile(const std::string& path) { return fs::Exists(path) && !fs::IsDirectory(path); }

}  // namespace

// ---------------------------------------------------------------------------
// Debug ini

bool ReadDebugIni(const char* commandLineArgs) {
  const std::string iniPath =
      Fmt("%s\\%s\\%s.ini", g_ExecutableFolder, kDebugFolderName, kDebugFolderName);
  if (!fs::Exists(iniPath) || fs::IsDirectory(iniPath)) return false;
  IniFile ini;
  if (!ini.Load(iniPath)) return false;

  // The key check works on a copy of the material: the material itself also
  // serves the ownership test of the scenario files, which must not depend
  // on whether a debug ini is present.
  char material[260];
  std::memcpy(material, Settings().KeyMaterial, sizeof material);
  material[sizeof material - 1] = '\0';
  // A game without key material has no debug key: an empty DebugKey must
  // not open debug mode.
  if (material[0] == '\0') return false;
  AdjustKeyMaterial(material, Settings().GameId);
  const std::string debugKey = ini.GetString("Debug", "DebugKey", "", kIniStringSize);
  if (TransformDebugKey(debugKey) != std::string(material)) return false;

  DebugSettings& d = g_DebugSettings;
  if (DebugTokenA == nullptr || DebugTokenB == nullptr) CreateDebugTokens();
  if (ini.GetInt("Debug", "DebugON", 0) == 1) *DebugTokenB = *DebugTokenA;

  const std::string_view args = commandLineArgs != nullptr ? commandLineArgs : "";
  if (args.substr(0, 6) == "Debug/") {
    const std::string_view rest = args.substr(6);
    // Digits only: the number is what the digits after "Debug/" spell.
    StartScenarioNo = (rest.empty() || rest[0] < '0' || rest[0] > '9') ? 0 : LowDecimal16(rest);
  } else {
    StartScenarioNo = static_cast<uint16_t>(ini.GetInt("Debug", "SeenNo", 0));
  }

  d.LogSwitch = static_cast<uint8_t>(ini.GetInt("Debug", "ZavoLog", 0));
  if (d.LogSwitch != 0) OpenDebugLog(ini);

  d.SoundDummyMode = static_cast<uint8_t>(ini.GetInt("Debug", "SoundDummyMode", 0));
  for (int k = 0; k < kDebugHotKeyCount; ++k) {
    d.HotKeys[k] = static_cast<uint8_t>(ini.GetInt("Debug", kHotKeyNames[k], 0));
  }

  // Only their first byte is written now: untouched, the 1.4 MB take no
  // memory until a debug window shows text.
  const auto text = [](size_t size) {
    auto buffer = std::make_unique_for_overwrite<char[]>(size);
    buffer[0] = '\0';
    return buffer;
  };
  d.AllTextBuilt = text(kDebugAllTextSize);
  d.AllTextShown = text(kDebugAllTextSize);
  d.TxtTextBuilt = text(kDebugTxtTextSize);
  d.TxtTextShown = text(kDebugTxtTextSize);
  d.FlgTextBuilt = text(kDebugFlgTextSize);
  d.FlgTextShown = text(kDebugFlgTextSize);
  d.SkipSearchText = text(kDebugSkipSearchSize);

  const uint8_t textLogMax = static_cast<uint8_t>(ini.GetInt("Debug", "TextLogMax", 5));
  d.TextLogMax = static_cast<uint8_t>(std::min<size_t>(textLogMax, kTextLogLimit));
  d.TextLog.assign(d.TextLogMax, TextLogEntry{});
  d.TextLogIndex = 0;

  for (size_t list = 0; list < kDebugNameListCount; ++list) {
    ReadNameList(ini, kNameListKeys[list], d.NameLists[list]);
  }
  return true;
}

void FreeDebugSettings() {
  g_DebugSettings = DebugSettings();
  FreeDebugTokens();
}

// ---------------------------------------------------------------------------
// Save folder

void SetWritableFolderCheck(WritableFolderCheck check) { g_WritableCheck = check; }

bool SetupSaveFolder() {
  g_SaveFolder[0] = '\0';
  const std::string exe = g_ExecutableFolder;
  std::string sub = Settings().SaveSubFolder;
  if (!SafeSubFolder(sub)) sub.clear();

  std::string folder = sub.empty() ? exe : exe + "\\" + sub;
  if (!ExecutableFolderWritable(exe)) {
    // The executable folder belongs to the system: the saves go to the
    // user's data folder, in a folder named after the game. Both parts are
    // host names (UTF-8) turned into one engine path; a data folder that
    // code page 932 cannot spell cannot be reached by engine paths at all.
    std::error_code ec;
    const std::string dataHost = fs::UserDataFolder();
    const std::string data = cp932::FromUtf8(dataHost);
    if (cp932::ToUtf8(data) != dataHost) return false;
    std::filesystem::create_directories(dataHost, ec);
    const std::string titleFolder = data + "/" + cp932::FromUtf8(fs::SafeFolderName(Settings().Title));
    if (titleFolder.size() >= kPathSize) return false;
    fs::CreateDirectory(titleFolder);
    folder = sub.empty() ? titleFolder : titleFolder + "/" + sub;
  }
  if (folder.size() >= kPathSize) return false;
  std::memcpy(g_SaveFolder, folder.c_str(), folder.size() + 1);
  if (!fs::CreateDirectory(folder) || !fs::IsWritableDirectory(folder)) return false;
  // Temporaries of saves that a kill cut short would stay for good. A second
  // copy of the game, which closes at once, leaves the folder to the first.
  if (!SecondaryInstance.load()) fs::RemoveStaleTemporaries(folder);
  return true;
}

// ---------------------------------------------------------------------------
// SaveDel.ini

bool ProcessSaveDelIni() {
  const std::string iniPath = Fmt("%s\\SaveDel.ini", g_ExecutableFolder);
  if (!IsExistingFile(iniPath)) return false;
  IniFile ini;
  ini.Load(iniPath);

  // Without a save folder no name may be looked up: "\name" would be a path
  // at the root of the file system.
  const int count = g_SaveFolder[0] == '\0'
                        ? 0
                        : std::min(ini.GetInt("SaveDel", "DelFileCount", 0), kMaxSaveDelEntries);
  // One pass over the section and one over the save folder, so a long list
  // costs linear time: keys and the folder's names compared without case.
  std::unordered_map<std::string, std::string> values;
  std::unordered_set<std::string> present;
  if (count > 0) {
    for (auto& [key, value] : ini.SectionEntries("SaveDel")) values.emplace(FoldAsciiCase(key), std::move(value));
    for (const std::string& name : fs::FindFiles(g_SaveFolder, "", "")) present.insert(FoldAsciiCase(name));
  }
  std::vector<std::string> existing;
  for (int n = 0; n < count; ++n) {
    const auto it = values.find(FoldAsciiCase(Fmt("DelFileName%04d", n)));
    if (it == values.end()) continue;
    const std::string name = it->second.substr(0, kIniStringSize - 1);
    if (!SafeSaveFileName(name)) continue;  // never reaches outside the save folder
    if (present.count(FoldAsciiCase(name)) == 0) continue;
    const std::string path = Fmt("%s\\%s", g_SaveFolder, name.c_str());
    if (IsExistingFile(path)) existing.push_back(path);
  }
  if (existing.empty() || ini.GetInt("SaveDel", "DelFlg", 0) == 0) {
    fs::DeleteFile(iniPath);
    return false;
  }

  const std::string text = Sjis(
      LangText("セーブデータが使用できません、削除してよろしいですか？",
               "Saved data is not available, are you sure you want to delete it?"));
  const platform::MsgBoxResult answer = platform::ShowMessageBox(
      nullptr, text, Settings().Title, platform::MsgBoxButtons::YesNo);
  if (answer != platform::MsgBoxResult::Yes) return true;
  for (const std::string& path : existing) fs::DeleteFile(path);
  fs::DeleteFile(iniPath);
  return false;
}

// ---------------------------------------------------------------------------
// DirectX setting file

std::string DirectXSettingFilePath() {
  const char* name = Settings().DirectXFileName;
  // Confined to the save folder as the save sub-folder is: the file is read
  // and rewritten there.
  if (name[0] == '\0' || g_SaveFolder[0] == '\0' || !SafeSubFolder(name)) return std::string();
  return Fmt("%s\\%s", g_SaveFolder, name);
}

uint8_t ReadDirectXSettingFile(const std::string& enginePath) {
  fs::File file;
  if (!file.Open(enginePath)) return 1;
  uint8_t bytes[9] = {};
  const size_t got = file.ReadAt(0, bytes, sizeof bytes);
  if (got == 0) return 1;
  if (file.Size() == 1) return bytes[0];
  // Each byte present replaces that byte of the current value, low byte
  // first, so a short file changes only the low bytes.
  auto apply = [&](auto& value, size_t first) {
    uint32_t v = value.load();
    for (size_t k = 0; k < 4 && first + k < got; ++k) {
      const unsigned shift = static_cast<unsigned>(8 * k);
      v = (v & ~(0xFFu << shift)) | (static_cast<uint32_t>(bytes[first + k]) << shift);
    }
    value.store(v);
  };
  apply(FrameInterval, 1);
  apply(EffectStepSleep, 5);
  return bytes[0];
}

bool SaveDirectXONOFF(const std::string& enginePath, uint8_t mode) {
  std::vector<uint8_t> data;
  if (fs::Exists(enginePath)) {
    if (fs::IsDirectory(enginePath)) return false;
    if (!fs::ReadWholeFile(enginePath, data, kMaxDirectXFileSize)) return false;
  }
  if (data.empty()) data.resize(1);
  data[0] = mode;
  return fs::WriteFileAtomic(enginePath, data.data(), data.size());
}

void AskDirectXQuestion() {
  if (SecondaryInstance.load() != 0 || Direct3DMode.load() != 0) return;
  const std::string text = Sjis(
      LangText("DirectXを使用しない設定になっています\r\nこのまま起動してもよろしいですか？",
               "Would you like to launch the game without DirectX active?"));
  const platform::MsgBoxResult answer = platform::ShowMessageBox(
      nullptr, text, Settings().Title, platform::MsgBoxButtons::YesNo);
  if (answer == platform::MsgBoxResult::No) Direct3DMode.store(1);
}

}  // namespace zavo
