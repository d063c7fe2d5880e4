// Slot and CG-buffer operations shared by the display command files. All of
// them are called with SceneLock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display_object.h"

namespace zavo::display_cmd {

// The slot values of a new picture: rectangles of its size at the screen's
// top-left corner, neutral colours, full alpha, no animation, identity
// transform, and the end values equal to them.
void SetNewPictureDefaults(LayerSlot& s);
// The look of a picture made at run time (text, numbers): rectangles of its
// size, neutral colours, full alpha, no cell animation. The animation-file
// play state, the transform values and the end values stay as they were.
void SetMadePictureLook(LayerSlot& s);
// The end values become the slot's current rectangles, alpha, colours, spin
// and transform values.
void SetEndValues(LayerSlot& s);
// Adds the slot's screen bounds to the dirty rectangle when it holds an image.
void AddSlotBounds(const LayerSlot& s);
// Resets one slot of o without freeing pixels that the other slot still uses.
void ResetSlotOf(DisplayObject& o, LayerSlot& s);
void ResetBothSlots(DisplayObject& o);
// Chooses and clears the slot that a new picture goes to; slot A is cleared
// too when the object was not shown at the last frame.
LayerSlot& ChooseNewPictureSlot(DisplayObject& o);
// The same choice, clearing the chosen slot only.
LayerSlot& ChooseNewPictureSlotOnly(DisplayObject& o);
// Copies a NUL-ended name, cut to the destination.
void CopyName(char* dst, size_t dstSize, const char* src);
// Before buffer n gets a new image: every slot referring to it is marked
// for the next frame and loses a turn made from the old picture.
void PrepareBufferReplace(uint16_t buffer);
// After buffer n changed: linked slots show its current image, or forget the
// link when it has none.
void RelinkBuffer(uint16_t buffer);
// Frees buffer n; slots showing it are reset (shown objects are hidden).
void ReleaseBuffer(uint16_t buffer);
// Hides o at once (when shown) and frees both slots.
void ReleaseObject(DisplayObject& o, bool frameBytes);

}  // namespace zavo::display_cmd

namespace zavo::display_cmd {

// The rectangle rules of the geometry commands.
enum class RectRule { Pos, PosOffset, Siz, SizOffset, Set, SetOffset };
enum RectTarget : int { kDest = 1, kSource = 2, kBoth = 3 };
// Applies the rule with its operands (two for Pos and Siz, four for Set)
// to the chosen rectangles of s and sets their end values.
void ApplyRectRule(LayerSlot& s, RectRule rule, int target, const int32_t* v);

// Copies slot A over slot B with images of B's own (BakToOBJ).
void CopySlotAToB(DisplayObject& o);

}  // namespace zavo::display_cmd

namespace zavo::display_cmd {

// The colour commands' values: which triples a command writes.
enum ColourPart : int { kLight = 1, kValue = 2, kSai = 4, kAllColours = 7 };
// Writes the given triples (nine values in the order Light, Value, Sai;
// only the selected triples are read) and their end values.
void ApplyColours(LayerSlot& s, int parts, const int16_t* nine);
// Sets alpha and its end value.
void ApplyAlpha(LayerSlot& s, uint8_t alpha);

}  // namespace zavo::display_cmd
