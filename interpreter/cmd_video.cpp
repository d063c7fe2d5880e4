// Video commands: a movie from the movie folder played above the game
// picture, its volume, its mode, and the waits for its end. The script
// thread only stores what to play; the main window opens and closes the
// movie on its own thread (window commands 2000 and 2001).
#include <cstring>
#include <string>
#include <string_view>

#include "audio/movie_player.h"
#include "display/renderer.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/ui.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/input_state.h"
#include "shell/main_window.h"
#include "shell/process_state.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

constexpr size_t kFileOperandSize = 260;
constexpr int kMovieFolder = 7;

void SendWindowCommand(uint32_t command) {
  if (g_MainWindow != nullptr) platform::SendMessage(g_MainWindow, platform::Msg::Command, command, 0);
}

// True when a script's file name stays inside its folder: no "..", no
// leading separator, no drive.
bool StaysInFolder(std::string_view name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// {executable folder}\{movie folder}\{file}; empty when it does not fit or
// the name would leave the folder (the movie then does not open).
std::string MoviePath(const char* file) {
  if (!StaysInFolder(file)) return {};
  std::string path = g_ExecutableFolder;
  const char* folder = Settings().ResourceFolders[kMovieFolder];
  if (folder[0] != '\0') path += std::string("\\") + folder;
  path += '\\';
  path += file;
  return path.size() < 260 ? path : std::string();
}

void Play(const char* file, const MoviePlacement& placement) {
  const std::string path = MoviePath(file);
  g_MoviePlayer.SetFile(path.c_str(), &placement);
  SendWindowCommand(WndCmdPlayVideo);
}

void PlayVideo(ScriptContext& ctx) {
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  // The movie covers the game picture where it lies in the client area, at
  // its current scale.
  const ViewRectT view = ViewRect;
  Play(file, MoviePlacement{view.x, view.y, view.width, view.height});
}

void PlayVideoPos(ScriptContext& ctx) {
  MoviePlacement placement;
  placement.X = ctx.ReadInt();
  placement.Y = ctx.ReadInt();
  placement.Width = ctx.ReadInt();
  placement.Height = ctx.ReadInt();
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  Play(file, placement);
}

void ReleaseVideo(ScriptContext&) { SendWindowCommand(WndCmdReleaseVideo); }

// The cursor in client pixels, from the input side's game-pixel position.
bool CursorInClient(int& x, int& y) {
  if (g_MouseState.X == kMouseNone || g_Renderer.GameWidth <= 0 || g_Renderer.GameHeight <= 0) {
    return false;
  }
  const ViewRectT view = ViewRect;
  x = view.x + int(int64_t(g_MouseState.X) * view.width / g_Renderer.GameWidth);
  y = view.y + int(int64_t(g_MouseState.Y) * view.height / g_Renderer.GameHeight);
  return true;
}

bool CursorOverMovie() {
  int x = 0, y = 0;
  if (!CursorInClient(x, y)) return false;
  const MoviePlacement p = g_MoviePlayer.Placement();
  return x >= p.X && x < p.X + p.Width && y >= p.Y && y < p.Y + p.Height;
}

void VideoWaitCommon(ScriptContext& ctx, bool skipEnds) {
  const bool ended = (skipEnds && SkipActive.load() != 0) || AdvanceRequest.load() != 0 ||
                     g_MoviePlayer.GetPlayMode() == kMovieModeStopped;
  if (ended) {
    SendWindowCommand(WndCmdReleaseMouse);
    if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
    return;
  }
  // The mouse stays captured while it is over the movie, so a click on it
  // reaches the engine.
  const bool inside = CursorOverMovie();
  if (inside && MouseCaptureCount.load() == 0) {
    SendWindowCommand(WndCmdCaptureMouse);
  } else if (!inside && MouseCaptureCount.load() != 0) {
    SendWindowCommand(WndCmdReleaseMouse);
  }
  RepeatCommand(ctx);
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 1;
  // The movie's end, skipping, input and the cursor are all watched.
  NoteIdleWait(kNoDeadline);
}

void VideoWait(ScriptContext& ctx) { VideoWaitCommon(ctx, true); }
void VideoWaitNotSkip(ScriptContext& ctx) { VideoWaitCommon(ctx, false); }

void SetVideoVolume(ScriptContext& ctx) { g_MoviePlayer.SetVolume(ctx.ReadInt()); }

void GetVideoPlayMode(ScriptContext& ctx) {
  int32_t* result = ctx.ReadIntVar();
  *result = g_MoviePlayer.GetPlayMode() == kMovieModeStopped ? 0 : 1;
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0900, PlayVideo>(),
    Bind<0x0901, PlayVideoPos>(),
    Bind<0x0902, ReleaseVideo>(),
    Bind<0x0903, VideoWait>(),
    Bind<0x0904, VideoWaitNotSkip>(),
    Bind<0x0905, SetVideoVolume>(),
    Bind<0x0906, GetVideoPlayMode>(),
};

}  // namespace

std::span<const CommandBinding> VideoCommandBindings() { return kBindings; }

}  // namespace zavo
