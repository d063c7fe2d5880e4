// The message window and the selection boxes as display objects: the system
// layers of the message-window object range built from the window styles,
// the window state bytes shared with the input thread, the click-wait and
// voice-repeat objects, the game fonts and the text canvases of the script
// context.
//
// The window is a fixed group of objects: the first object of the second
// object range plus the layer numbers of the settings (text background,
// frame, text, name background, name frame, name text, then option groups
// of four layers: background, frame, text, hover frame).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "interpreter/interpreter_state.h"
#include "platform/ui.h"

namespace zavo {

class ScriptContext;
class TextCanvas;
struct DisplayObject;
struct LayerSlot;
struct Surface;
struct FontStyle;
namespace platform {
class GlyphFace;
}

// --- window state ----------------------------------------------------------
// MsgWndModeOn, MsgWndDisplayState, MsgWndObjShown, MsgWndNameShown and the
// click-wait and voice-repeat objects: interpreter/interpreter_state.h.

// The reveal of an at-once text still has to be presented.
extern std::atomic<uint8_t> RevealFlushRequest;

// A held keyboard advance key ran the text to its end at once: the next R
// advances without a new press (cleared when R advances).
extern std::atomic<uint8_t> HeldAdvance;

// Puts the state bytes and the two objects back to their start values.
void ResetMessageWindowState();

// --- click waits -----------------------------------------------------------

// What the click waits (R and PAUSE) look at, read from the shared flags.
struct ClickWaitInput {
  bool Skipping = false;      // SkipActive
  bool Advance = false;       // an advance key or click
  bool Click = false;         // the script's Click
  bool AutoAdvance = false;   // the auto mode's advance state
  bool HeldAdvance = false;   // a held advance key (R only)
  uint8_t DebugAuto = 0;      // the debug automatic advance mode
  uint8_t DisplayState = 2;   // MsgWndDisplayState
  uint8_t WndMode = 1;        // MsgWndModeOn
  bool ButtonsRegistered = false;
  bool ButtonHovered = false;  // the mouse lies over a button
  bool HoverInChain = false;   // the hovered button is in the chain
  bool MouseAdvance = false;   // the advance came from a mouse button
  bool Minimised = false;
};
ClickWaitInput ReadClickWaitInput();
// Whether R, or PAUSE, keeps waiting. A click on a hovered button belongs
// to the button; an advance key over a button of the chain selects it.
bool RKeepsWaiting(const ClickWaitInput& in);
bool PauseKeepsWaiting(const ClickWaitInput& in);
// A held keyboard advance key has passed its hold-off and repeats.
bool AdvanceKeyRepeating();
// Forgets the running text and the first-pass bytes of the text commands
// (a new script context).
void ResetMessageFlow();

// --- system layers ---------------------------------------------------------

enum class SysLayer : int { TextBg = 0, TextFrame, Text, NameBg, NameFrame, NameText, FirstSel, SelEnd };
// The object number of a system layer, or -1 when it lies outside the table.
int32_t SysLayerObject(SysLayer layer);
// The object of a system layer, null when outside the table. SceneLock held.
DisplayObject* SysLayerObj(SysLayer layer);
// The number of option groups of the selection layers.
int32_t OptionGroupCount();

// Shown, target-shown and previous-shown bytes to v, dirty; showing raises
// the highest shown object. Null: nothing. SceneLock held.
void SetLayerShownBytes(DisplayObject* o, uint8_t v);

// Style numbers from scripts: the low byte, taken only when below 20.
bool ValidStyleNumber(int32_t operand, uint16_t& style);

// Builds the six message-window layers of the current style. setup: the
// script context's start (slot A, everything hidden, a failed frame load
// reported); otherwise SelectMsgWnd's rebuild into slot B. SceneLock held.
void BuildMsgWndLayers(ScriptContext& ctx, bool setup);
// Builds the option groups of the current selection style in slot A and
// remakes the choice canvas. SceneLock held.
void BuildSelLayers(ScriptContext& ctx, bool setup);
// Gives one layer of the option groups a fresh slot A as the current
// selection style builds it, its visibility untouched; false when the object
// is no option layer. SceneLock held.
bool RemakeOptionLayer(ScriptContext& ctx, int32_t object);
// The frame image caches of the styles (filled on first use).
struct ImageUnit;
ImageUnit& MsgFrameCache(uint16_t style);
ImageUnit& NameFrameCache(uint16_t style);
ImageUnit& SelFrameCache(uint16_t style, int which);
// Frees every cached frame image (context teardown).
void ReleaseStyleCaches();

// Shows or hides the window's layers by the window state (SceneLock taken).
void RefreshMsgWndLayers(bool voiceRepeatRule = false);

// The click-wait object (1 show, 0 hide, 2 hide at the next commit) placed
// after the caret of the script's text, and the voice-repeat object; both
// only while the message window is shown.
void ShowClickObject(ScriptContext& ctx, int mode);
void ShowKoeRepeatObject(int mode);

// One step of the 150 ms fade of the message text object (SceneLock held).
bool MsgWndTextFadeStep();

// The immediate frame request of the text commands (SceneLock held): the
// object dirty, FrameHold and FramePending set, the next frame due at once.
void RequestFrameNow(int32_t object);
// The same for what the message canvases drew since the last request: when
// the text object shows its slot A plainly (not scaled, turned or grouped),
// only the part of the screen that the drawing changed is composed again.
// The caller announces the request (Renderer::AnnounceFrameRequest) once it
// has left SceneLock.
void RequestTextFrame(ScriptContext& ctx);

// --- fonts and canvases ----------------------------------------------------

// Makes the glyph face of a game font. Tests replace it with a fixed face.
using GameFaceFactory = std::unique_ptr<platform::GlyphFace> (*)(int32_t height, int32_t width, int32_t weight,
                                                                 const std::string& faceCp932);
void SetGameFaceFactory(GameFaceFactory factory);
// A face made by the current factory (the commands' own fonts).
std::unique_ptr<platform::GlyphFace> MakeGameFace(int32_t height, int32_t width, int32_t weight,
                                                  const std::string& faceCp932);
// CreateGameFont / ReplaceGameFont: the face of a font record, owned here.
void ReplaceGameFont(FontStyle& slot, const char* faceCp932);
// Creates the fonts of every record with a height; releases them all.
void CreateGameFonts(const char* faceCp932);
void ReleaseGameFonts();
// The font record of a number from scripts: the default record when the
// number lies outside the 50 records.
FontStyle& FontSlotAt(uint32_t number);

// The script context's canvases: created at the style sizes (set-up step).
void CreateTextCanvases(ScriptContext& ctx);
// The message and name canvases and their alternates again at the sizes of
// the current window style; without setPitch they keep their line pitch.
void CreateWindowCanvases(ScriptContext& ctx, bool setPitch);

}  // namespace zavo
