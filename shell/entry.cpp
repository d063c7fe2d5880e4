#include "shell/entry.h"
#include "shell/message_text.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "display/button.h"
#include "display/renderer.h"
#include "platform/cp932.h"
#include "platform/display_loss.h"
#include "platform/fs.h"
#include "platform/glyph_face.h"
#include "platform/instance.h"
#include "platform/msgbox.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "platform/ui.h"
#include "shell/config.h"
#include "shell/debug_menu.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/engine_threads.h"
#include "shell/game_clock.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/presenter.h"
#include "shell/process_state.h"
#include "shell/random.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"
#include "shell/timer_resolution.h"

namespace zavo {

int TitleLockHandle = -1;

namespace {

constexpr uint32_t kWindowedStyleD3D = 0x02CF0000;
constexpr uint32_t kWindowedStyleGdiTablet = 0x02CA0000;
constexpr uint32_t kWindowedStyleGdi = 0x02CE0000;
constexpr uint32_t kFullScreenStyle = 0x82080000;
constexpr uint32_t kInitialStyle = 0x02CA0000;
// The exit status of a start-up that failed, for whoever started the game.
constexpr int kStartFailed = 1;


// The window a termination signal closes; set while the message loop runs.
std::atomic<platform::Window*> g_SignalWindow{nullptr};

// A termination signal (on the signal watcher's thread): the game ends
// through the quit path, without the exit question. The workers are told at
// once: the UI thread may be drawing for a while before it takes the close.
bool EndBySignal(int) {
  platform::Window* window = g_SignalWindow.load();
  if (window == nullptr) return false;
  ExitState.store(3);
  if (!platform::PostMessage(window, platform::Msg::Close, 0, 0)) return false;
  QuitFlag.store(1);
  return true;
}

// The display went away (on whichever thread found it): the game ends
// without asking, as for a signal, though no window can be closed now.
void EndByLostDisplay() {
  ExitState.store(3);
  QuitFlag.store(1);
}

}  // namespace

bool StartEngineThreads(platform::Window* window) {
  struct Start {
    const char* name;
    platform::ThreadPriority priority;
    void (*proc)();
  };
  const Start threads[] = {
      {"DisplayWatch", platform::ThreadPriority::Normal, DisplayWatchThread},
      {"Render", platform::ThreadPriority::TimeCritical, RenderThread},
      {"Input", platform::ThreadPriority::Normal, InputThread},
      {"ButtonHover", platform::ThreadPriority::Normal, ButtonHoverThread},
      {"FramePacer", platform::ThreadPriority::BelowNormal, FramePacerThread},
      {"TitleBarHover", platform::ThreadPriority::Normal, TitleBarHoverThread},
      {"Script", platform::ThreadPriority::Normal, ScriptThread},
  };
  for (const Start& t : threads) {
    if (t.proc == TitleBarHoverThread && Settings().NoTitleBarThread == 1) continue;
    if (!platform::StartThread(t.name, t.priority, t.proc)) {
      StartOk.store(0);
      platform::ShowMessageBox(
          window, Sjis(LangText("プログラムの起動に失敗しました", "The program has failed to launch.")),
          Settings().Title, platform::MsgBoxButtons::Ok);
      // The close takes the quit path; no later thread starts into it.
      platform::SendMessage(window, platform::Msg::Close, 0, 0);
      return false;
    }
  }
  return true;
}

namespace {

int MessageLoop() {
  platform::Message message;
  for (;;) {
    if (!platform::PeekMessage()) {
      platform::WaitMessage();
      continue;
    }
    if (!platform::GetMessage(message)) return int(message.wParam);
    platform::TranslateMessage(message);
    platform::DispatchMessage(message);
  }
}

}  // namespace

bool ParseExecutableFolder(const std::string& commandLine, std::string& folder,
                           const std::string& args) {
  std::string path = commandLine;
  const std::string tail = " " + args;
  if (!args.empty() && path.size() >= tail.size() &&
      path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
    path.resize(path.size() - tail.size());
  }
  if (!path.empty() && path[0] == '"') {
    path.erase(0, 1);
    const size_t quote = path.rfind('"');
    if (quote != std::string::npos) path.resize(quote);
  } else {
    const size_t quote = path.find('"');
    if (quote != std::string::npos) path.resize(quote);
  }
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) {
    folder.clear();
  } else {
    folder.assign(path, 0, sep == 0 ? 1 : sep);
  }
  if (folder == ".") folder.clear();
  if (folder.empty() || folder[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    std::string absolute = cwd;
    if (!folder.empty()) {
      if (absolute != "/") absolute.push_back('/');
      absolute.append(folder);
    }
    folder.swap(absolute);
  }
  return folder.size() < kPathSize;
}

int WinMain(const std::string& commandLine, const std::string& args) {
  platform::TraceEvent("winmain");
  if (!platform::UiInit()) {
    platform::ShowMessageBox(nullptr, Sjis("画面を初期化できません / The display cannot be opened."), "",
                             platform::MsgBoxButtons::Ok);
    return kStartFailed;
  }
  platform::TraceEvent("ui-ready");
  platform::WatchTerminationSignals(EndBySignal);
  platform::SetDisplayLostHandler(EndByLostDisplay);

  // 1. The engine-wide locks: "Zavo" is held by every running engine. When
  //    "Zavo" cannot be had at all, nothing is known of other engines:
  //    "DirectXONOFF" is then neither tested nor taken, since an engine that
  //    took it without "Zavo" would make every later start end silently.
  bool zavoExisted = false;
  const int zavo = platform::CreateNamedLock("Zavo", &zavoExisted);
  if (zavo >= 0 && !zavoExisted) {
    bool dxExisted = false;
    int dx = platform::CreateNamedLock("DirectXONOFF", &dxExisted);
    if (dxExisted) {
      platform::CloseNamedLock(dx);
      return 0;
    }
  }

  // 2. The executable folder.
  std::string folder;
  if (!ParseExecutableFolder(commandLine, folder, args)) {
    platform::ShowMessageBox(
        nullptr, Sjis("実行ファイルのパスが長すぎます\r\nThe program path is too long."), "",
        platform::MsgBoxButtons::Ok);
    return kStartFailed;
  }
  // Engine paths are code page 932; a folder it cannot spell cannot be reached.
  std::string folderSjis = cp932::FromUtf8(folder);
  if (cp932::ToUtf8(folderSjis) != folder || folderSjis.size() >= kPathSize) {
    platform::ShowMessageBox(
        nullptr, Sjis("実行ファイルのフォルダ名を扱えません\r\nThe program folder's name cannot be used."), "",
        platform::MsgBoxButtons::Ok);
    return kStartFailed;
  }
  std::snprintf(g_ExecutableFolder, sizeof g_ExecutableFolder, "%s", folderSjis.c_str());

  // 3. Debug mode starts off.
  FreeDebugSettings();
  CreateDebugTokens();

  // 4. system.dat.
  // A file that is too short or asks for senseless sizes is refused before
  // anything is built from it; the second line says what is wrong.
  std::string systemDat = std::string(g_ExecutableFolder) + "\\system.dat";
  std::string problem;
  if (!LoadSystemDataFile(systemDat, g_SystemData, &problem) ||
      !(problem = CheckSystemSettings(g_SystemData.Settings)).empty()) {
    platform::ShowMessageBox(nullptr, Sjis("初期化ファイルの読みこみに失敗しました") + "\r\n" + problem, "",
                             platform::MsgBoxButtons::Ok);
    FreeDebugTokens();
    return kStartFailed;
  }
  SystemSettings& settings = Settings();
  platform::SetMessageBoxLanguage(settings.Language != 0);

  // 5. One copy per game title.
  bool titleExisted = false;
  TitleLockHandle = platform::CreateNamedLock(std::string("title:") + settings.Title, &titleExisted);
  if (titleExisted) {
    if (!platform::BringAnnouncedWindowForward(settings.Title)) {
      platform::ShowMessageBox(nullptr, Sjis("多重起動が確認されました"), settings.Title,
                               platform::MsgBoxButtons::Ok);
    }
    SecondaryInstance.store(1);
  }

  if (!SecondaryInstance.load()) {
    // 6. The debug ini.
    if (ReadDebugIni(args.c_str())) InstallDebugHooks();
    // 7. Script-visible mouse and message-window modes take their start values
    //    when the script context is built.
  }

  // 8. The save folder.
  // Without a save folder the game still runs; the player hears of it once
  // here rather than at every save.
  if (!SetupSaveFolder() && !SecondaryInstance.load()) {
    platform::ShowMessageBox(nullptr,
                             Sjis(LangText("セーブデータの保存先フォルダを作成できません。セーブはできません。",
                                           "The save folder cannot be created or written: the game cannot be saved.")),
                             settings.Title, platform::MsgBoxButtons::Ok);
  }

  // 9. Outdated save files.
  if (!SecondaryInstance.load() && ProcessSaveDelIni()) SecondaryInstance.store(1);

  // 10. The presentation mode.
  if (const std::string path = DirectXSettingFilePath(); !path.empty()) {
    Direct3DMode = ReadDirectXSettingFile(path);
  }
  if (!SecondaryInstance.load() && Direct3DMode == 0) AskDirectXQuestion();

  // The script context opens the game's fonts; the font lookups they need run
  // meanwhile, while the window and the renderer are set up. Started after
  // the start-up boxes: the desktop's box may fork this process, and a
  // thread busy allocating at that moment can leave the child stuck.
  if (!SecondaryInstance.load()) {
    std::vector<platform::GameFaceSize> sizes;
    for (const FontStyle& f : settings.Fonts) {
      if (f.Height != 0) sizes.push_back({f.Height, f.Width, f.Weight});
    }
    std::string face(settings.FontFace, strnlen(settings.FontFace, sizeof settings.FontFace));
    platform::StartThread("FontPrepare", platform::ThreadPriority::Normal,
                          [face, sizes] { platform::PrepareGameFaces(face, sizes); });
  }

  // 11. The main window.
  if (!platform::RegisterWindowClass("Zavo", MainWndProc)) return kStartFailed;
  platform::Window* window = platform::CreateWindow("Zavo", settings.Title, kInitialStyle, 0, 0,
                                                    settings.GameWidth, settings.GameHeight,
                                                    Direct3DMode != 0);
  if (window == nullptr) return kStartFailed;
  g_MainWindow = window;
  g_SignalWindow.store(window);

  // 12. Process priority (a hint) and the active window.
  setpriority(PRIO_PROCESS, 0, HighPriorityOption.load() != 0 ? -5 : 0);
  platform::ShowWindow(window, platform::ShowCmd::Show);

  // 13. Tablet mode does not exist here.
  TabletModeFlag = 0;

  // 14. Accelerated presentation.
  if (Direct3DMode != 0 &&
      !g_Direct3DPresenter.Create(window, settings.GameWidth, settings.GameHeight,
                                  platform::GetWindowStyle(window), Direct3DMode)) {
    platform::ShowMessageBox(
        nullptr,
        Sjis(LangText("DirectXの必要機能が使用できない環境です。（DirectXによる画像処理をOFFにして実行します）",
                      "Functions requiring DirectX cannot be launched. (Please set DirectX image "
                      "processing to OFF.)")),
        settings.Title, platform::MsgBoxButtons::Ok);
    Direct3DMode = 0;
  }

  platform::TraceEvent("window-ready");
  // 16. Window styles.
  uint32_t windowedStyle;
  if (Direct3DMode != 0) {
    windowedStyle = kWindowedStyleD3D;
  } else if (TabletModeFlag != 0) {
    windowedStyle = kWindowedStyleGdiTablet;
    TabletPollCountdown = -2;
  } else {
    windowedStyle = kWindowedStyleGdi;
  }
  g_DisplayModes.Setup(window, settings.GameWidth, settings.GameHeight, windowedStyle,
                       kFullScreenStyle);
  // The presenter was made while the window still had its creation style;
  // leaving StretchScreen must give the window this one back, sizing frame
  // and maximise box included.
  if (Direct3DMode != 0) {
    EngineLockGuard lock(g_Direct3DPresenter.PresenterLock);
    g_Direct3DPresenter.WindowStyle = windowedStyle;
  }

  platform::TraceEvent("modes-ready");
  // 17. The renderer's tables and the picture's placement. Frames go to the
  //     window presenter from the first one on.
  SetFramePresenter(&g_WindowPresenter);
  g_MoviePlayer.FrameReady = [] { g_WindowPresenter.RequestMovieRefresh(); };
  g_Renderer.Setup(window, settings.GameWidth, settings.GameHeight);
  platform::TraceEvent("renderer-ready");
  ClientRect = platform::GetClientRect(window);
  g_Renderer.FitToClient(ClientRect, ViewRect);

  if (SecondaryInstance.load()) {
    // 18. A secondary copy closes its window at once and only pumps messages.
    platform::SendMessage(window, platform::Msg::Close, 0, 0);
  } else {
    platform::AnnounceWindow(settings.Title, window);
    // 19. Timer resolution.
    AcquireTimerResolution();
    // 20. Variant selection and the input tables.
    for (auto& digit : VariantSelection) digit.store(0);
    ResetInputTables();
    // 21. Buttons.
    AllocateButtons(settings.ButtonCount);
    // 22. Sound.
    SoundStarted.store(g_SoundManager.Init(window, settings.SoundChannelCount, g_ExecutableFolder) ? 1 : 0);
    // 23. Clocks and the random generator.
    LeftClickClock.Start(1);
    RightClickClock.Start(1);
    MiddleClickClock.Start(1);
    MouseSampleClock.Start(500);
    MainClock.Start(1);
    SeedRandom(TimeSeed());
    // 24. The engine's threads; the script thread last.
    platform::TraceEvent("sound-ready");
    StartEngineThreads(window);
  }

  // 25. The message loop, with the sizing state and the blank deadline cleared.
  g_MainWindowState.ResizeBlankToggle = 0;
  g_MainWindowState.SizingHoldDeadline = 0;
  BlankUntil.store(0);
  int code = MessageLoop();
  platform::TraceEvent("loop-ended");
  if (StartOk.load() == 0) code = kStartFailed;  // an engine thread could not be started
  g_SignalWindow.store(nullptr);
  // Every thread has ended by now (the quit path joins them); stop the clocks
  // before the globals go. A thread that did not end may still use any of
  // them: then nothing is freed and the process ends here.
  if (!platform::JoinAllThreads(kQuitJoinMs) || platform::ThreadsAbandoned()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  g_MainWindow = nullptr;
  platform::UiShutdown();
  return code;
}

}  // namespace zavo
