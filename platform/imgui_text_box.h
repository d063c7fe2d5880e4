// Text fields and a list drawn with Dear ImGui over the game window: the
// views of the script's text input boxes and of its font list. Their owner
// describes them and takes the player's edits through BoxOverlaySource; the
// overlay keeps no text of its own beyond what it shows.
//
// Input: while the overlay is up, the event pump hands it each display event
// first. Presses on a field or the list, and keys and text while a field has
// the keyboard, stay with the overlay; everything else reaches the game. The
// input method works through SDL's text input: its composition (pre-edit)
// is drawn at the caret, and its candidate window is placed there.
//
// Drawing: the presenter calls DrawBoxOverlay each time it has put a picture
// into the window, so the fields always lie over the newest frame. All of it
// runs on the UI thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace zavo::platform {

struct TextFieldDesc {
  int Id = 0;
  Rect Area;                 // client pixels
  float PixelHeight = 12.0f;
  bool Colours = false;      // TextColour and BackColour apply
  uint32_t TextColour = 0;   // red in the low byte, then green, then blue
  uint32_t BackColour = 0;
  bool FitWidth = false;     // the text never grows beyond the field's width
  bool CaretAtStart = false; // the caret starts at the start, not the end
  std::string Text;          // UTF-8
  uint64_t Revision = 0;     // a new value: the field was opened again
};

struct FontListDesc {
  bool Open = false;
  Rect Area;
  float PixelHeight = 12.0f;
  std::vector<std::string> Entries;  // UTF-8
  int Selected = -1;
  uint64_t Revision = 0;             // a new value: the list was opened again
};

class BoxOverlaySource {
 public:
  virtual ~BoxOverlaySource() = default;
  // What is open now.
  virtual void Describe(std::vector<TextFieldDesc>& fields, FontListDesc& list) = 0;
  // The player changed field id's text to utf8; returns the text the field
  // holds afterwards (the owner may refuse the change).
  virtual std::string Edit(int id, const std::string& utf8) = 0;
  virtual void Select(int index) = 0;
  // The window's picture is to be shown again (the overlay changed).
  virtual void Repaint() = 0;
  // Changes whenever something opens or closes: the overlay describes
  // itself again when it finds a new value, whoever opened or closed.
  virtual uint64_t Generation() = 0;
};

// Starts, changes or ends the overlay over the window from what the source
// describes; called after every open and close. The overlay ends when
// nothing is open, and then asks for a repaint to uncover the picture.
void UpdateBoxOverlay(Window* window, BoxOverlaySource* source);
// Ends the overlay whatever is open; with a window, only when the overlay
// lies over that window (it goes).
void EndBoxOverlay(SDL_Window* window = nullptr);
bool BoxOverlayActive();

// Draws the overlay over what the window holds now. renderer: the window's
// accelerated renderer, drawn on before it presents; nullptr: the window
// surface, which is then updated.
void DrawBoxOverlay(SDL_Window* window, SDL_Renderer* renderer);

// Shows the overlay over black on the window's accelerated renderer, for a
// window that has shown no picture yet.
void PresentBoxOverlayAlone(SDL_Window* window);

// The event pump's filter: true when the overlay keeps the event.
bool BoxOverlayTakesEvent(const SDL_Event& event);

// Test hooks: the input method's composition as shown, the field that has
// the keyboard (-1: none), and gives field id the keyboard.
std::string BoxOverlayPreedit();
int BoxOverlayFocusedField();
void FocusBoxOverlayField(int id);

}  // namespace zavo::platform
