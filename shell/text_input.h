// Text input boxes opened by scripts through window commands: numbered
// boxes drawn over the game picture, each editing a copy of a script string
// variable. Every change of a box's text is copied back into its variable
// at once (a typed tab undone, the byte limits applied, a cut never in the
// middle of a double-byte character), so no thread polls the boxes. Closing
// a box forgets its variable: the boxes are closed before the banks they
// write into are freed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace zavo {

// The open requests the script commands pass with the window commands; they
// live on the sender's stack for the call only.
struct TextBoxRequest {
  int32_t Box = 0;
  platform::Rect Rect;
  int32_t FontSize = 0;  // plain box: the point size of its font
  int32_t Bold = 0;      // non-zero: bold
  char* Target = nullptr;
};

struct RichTextBoxRequest {
  int32_t Box = 0;
  platform::Rect Rect;
  int32_t Height = 0;  // character height in twips
  int32_t Bold = 0;
  uint32_t TextColour = 0;  // red in the low byte, then green, then blue
  uint32_t BackColour = 0;
  char Face[260] = {};  // code page 932
  char* Target = nullptr;
  uint32_t Limit = 0;  // bytes copied back at most
};

struct FontBoxRequest {
  platform::Rect Rect;
  int16_t PointSize = 0;
  uint8_t Bold = 0;
  char Face[260] = {};  // the game's current face, code page 932
  char* Target = nullptr;
};

// The bytes a box's text gives its variable: the rich box's limit, then the
// 249 bytes of a string slot, cut back to a character boundary.
size_t TextBoxCopyLength(std::string_view textCp932, bool rich, uint32_t limit);

class TextInputWindows {
 public:
  static constexpr size_t kSlotBytes = 249;      // a string slot less its terminator
  static constexpr size_t kControlBytes = 259;   // what a box holds at most
  static constexpr size_t kRichCharacters = 130; // what a rich box accepts

  TextInputWindows() = default;
  ~TextInputWindows() { CloseAll(); }
  TextInputWindows(const TextInputWindows&) = delete;
  TextInputWindows& operator=(const TextInputWindows&) = delete;

  // Room for count boxes, all closed (the script context's set-up).
  void Reserve(int count);
  int Capacity() const;

  // Open a box (closing it first when it is open); its text starts as the
  // variable's. A box number outside the reserved table is ignored.
  void OpenTextBox(const TextBoxRequest& request);
  void OpenRichTextBox(const RichTextBoxRequest& request);
  // Nothing happens for a box that is not open.
  void CloseTextBox(int box);
  void CloseAll();
  bool IsOpen(int box) const;
  int OpenCount() const;
  // The text box holds (code page 932); empty for a closed box.
  std::string Text(int box) const;

  // The player changed box's text (typed, deleted, pasted, confirmed an
  // input method's text). A change that holds a tab is undone, and so is
  // one the box cannot hold (a rich box more than 130 characters, any box
  // more than 259 bytes); the text then goes to the variable. Returns the
  // text the box holds afterwards; a closed box returns an empty text.
  std::string Edit(int box, std::string textCp932);

  // What the view draws.
  struct BoxView {
    int Box = 0;
    bool Rich = false;
    platform::Rect Rect;
    int PointSize = 9;        // plain box
    int HeightTwips = 0;      // rich box
    bool Bold = false;
    uint32_t TextColour = 0;  // rich box, red in the low byte
    uint32_t BackColour = 0;
    std::string Face;         // rich box, code page 932
    std::string Text;         // code page 932
    uint64_t Revision = 0;    // changes whenever the box is opened again
  };
  std::vector<BoxView> Snapshot() const;
  // Raised by every open and close.
  uint64_t Generation() const;

 private:
  struct Entry {
    bool Open = false;
    BoxView View;
    uint32_t Limit = 0;
    char* Target = nullptr;
  };
  void CopyBackLocked(Entry& e);
  Entry* EntryLocked(int box);
  // The box cleared and marked open as a new revision; null when out of range.
  Entry* ReopenLocked(int box);
  // Binds the open box to its string variable and counts the open.
  void AttachLocked(Entry& e, char* target);

  mutable std::mutex mutex_;
  std::vector<Entry> boxes_;
  int openCount_ = 0;
  uint64_t generation_ = 0;
};

extern TextInputWindows g_TextInputWindows;

// Closes every text box and the font list (the script context's teardown,
// before the string banks go).
void CloseTextBoxes();

// UI thread: shows the open boxes and the font list over the window (and
// uncovers the picture where they were); called after each open and close.
void ShowTextBoxes(platform::Window* window);

}  // namespace zavo
