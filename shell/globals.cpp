// The engine's global service objects. They are defined here, in one
// translation unit, so they are constructed in exactly this order before the
// entry point and destroyed in the reverse order after it returns.
#include "audio/movie_player.h"
#include "audio/sound_manager.h"
#include "display/renderer.h"
#include "shell/direct3d_presenter.h"
#include "shell/display_modes.h"
#include "shell/engine_lock.h"
#include "shell/font_select.h"
#include "shell/game_clock.h"
#include "shell/gdiplus_session.h"
#include "shell/text_input.h"

namespace zavo {

EngineLock SoundLock;
EngineLock SceneLock;
EngineLock PaintLock;
EngineLock InputLock;
GameClock LeftClickClock;  // the first clock creates the shared timer queue
GameClock RightClickClock;
GameClock MiddleClickClock;
GameClock MouseSampleClock;
GameClock MainClock;
DisplayModes g_DisplayModes;
GdiplusSession g_GdiplusSession;
TextInputWindows g_TextInputWindows;
FontSelectWindow g_FontSelectWindow;
MoviePlayer g_MoviePlayer;
SoundManager g_SoundManager;
Direct3DPresenter g_Direct3DPresenter;
Renderer g_Renderer;
GameClock EffectClock;

}  // namespace zavo
