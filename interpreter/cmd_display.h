// The display commands of the interpreter: commits and visibility, loading
// of objects and CG buffers, object queries, geometry, colour, copies, group
// properties and variant pictures. Shared helpers of their source files:
// the commit, the range checks with their messages, the frame marks of an
// object change and the animation restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "interpreter/commands.h"
#include "platform/wake.h"
#include "shell/message_text.h"

namespace zavo {

class ScriptContext;
struct DisplayObject;
struct LayerSlot;

// Bindings of the display command groups (merged by the dispatcher).
std::span<const CommandBinding> DisplayCommitCommandBindings();    // commit, visibility
std::span<const CommandBinding> DisplayLoadCommandBindings();      // objects and CG buffers
std::span<const CommandBinding> DisplayQueryCommandBindings();     // object queries
std::span<const CommandBinding> DisplayGeometryCommandBindings();  // rectangles
std::span<const CommandBinding> DisplayColourCommandBindings();    // zoom, alpha, colour, spin
std::span<const CommandBinding> DisplayCopyCommandBindings();      // copy, move, exchange
std::span<const CommandBinding> DisplayGroupCommandBindings();     // group properties
std::span<const CommandBinding> VariantCommandBindings();          // variant pictures

// The start gate of effect and animation threads: opened by every commit,
// which also stores the common start time (whole ms of EffectClock).
extern platform::Watched<uint8_t> EffectStartGate;
extern std::atomic<uint32_t> EffectStartTimeMs;
// Set by AllEFMode: DispWait does not commit while a whole-screen
// transition runs.
extern std::atomic<uint8_t> AllEFModeFlag;

// Starts the thread that steps an animation file on an object again after a
// property command changed the object. Null until the animation thread
// exists: no object can hold a playing animation before then, so the restart
// does nothing. Arguments: object number, resolved path and data offset.
using AniMoveStartHook = void (*)(uint16_t object, const std::string& path, uint32_t offset);
extern std::atomic<AniMoveStartHook> AniMoveRestartHook;

namespace display_cmd {

// Range checks of numbers from scripts: the low 16 bits of the operand,
// unsigned, below the table size; otherwise the table's message is reported
// and false returned.
bool CheckObject(ScriptContext& ctx, int32_t operand, uint16_t& number);
bool CheckCgBuffer(ScriptContext& ctx, int32_t operand, uint16_t& number);
bool CheckMask(ScriptContext& ctx, int32_t operand, uint16_t& number);

// The frame marks of an object change: FrameHold 1, FramePending 0,
// UncommittedDisplayChange 1. Callers hold SceneLock.
void MarkChange();

// The commit (SceneLock held by the caller): visibility, the transition
// snapshot, the frame marks and the effect start gate.
void CommitDisplay(ScriptContext& ctx);

// Object i belongs to a range selected by the low 16 bits of mask.
bool InSelectedRange(int32_t index, int32_t mask);

// The slot that queries and copies read: B when it holds an image, else A.
LayerSlot& ActiveSlot(DisplayObject& o);

// Animation restart. AnimationToRestart (SceneLock held) gives the file
// name of a slot that holds an animation-file image with a play mode other
// than 0, else "". StartAnimationThread (no lock held; nothing for "")
// resolves the name in the animation folder, starts the animation thread
// through AniMoveRestartHook, which hands the thread path and offset with
// its start.
bool PlaysAnimation(const LayerSlot& slot);
std::string AnimationToRestart(const LayerSlot& slot);
void StartAnimationThread(uint16_t object, const std::string& fileName);

}  // namespace display_cmd
}  // namespace zavo
