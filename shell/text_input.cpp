// The text input boxes' model; the window draws them from Snapshot and
// reports the player's edits through Edit.
#include "shell/text_input.h"

#include <algorithm>
#include <cstring>

#include "platform/cp932.h"
#include "shell/font_select.h"

namespace zavo {

namespace {

// The largest n <= limit that ends on a character boundary of the text.
size_t CharacterBoundary(std::string_view text, size_t limit) {
  size_t at = 0;
  // Scans from the start because a trail byte can have the same value as a lead byte. With one
  // single-byte and two double-byte characters and limit 4, at goes to 1, then 3, and 5 is too
  // far, so the result is 3. A lead byte at the very end counts as one byte.
  while (at < text.size()) {
    const size_t step = cp932::IsLeadByte(uint8_t(text[at])) && at + 1 < text.size() ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return std::min(at, limit);
}

size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); ++n) {
    at += cp932::IsLeadByte(uint8_t(text[at])) && at + 1 < text.size() ? 2 : 1;
  }
  return n;
}

// The variable's text: a string slot holds at most 249 bytes and its
// terminator; a slot without one is read to its end.
std::string SlotText(const char* slot) {
  if (slot == nullptr) return {};
  return std::string(slot, strnlen(slot, TextInputWindows::kSlotBytes + 1));
}

}  // namespace

// Only rich boxes obey the limit; the slot size bounds both kinds. Rich text of three double-byte
// characters with limit 5 gives 5, then 4 at the character boundary.
size_t TextBoxCopyLength(std::string_view textCp932, bool rich, uint32_t limit) {
  size_t n = textCp932.size();
  if (rich) n = std::min<size_t>(n, limit);
  n = std::min(n, TextInputWindows::kSlotBytes);
  return CharacterBoundary(textCp932, n);
}

// Forgets every box without writing to the variables, which AttachLocked and Edit have already
// filled. A negative count gives no boxes.
void TextInputWindows::Reserve(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.assign(size_t(std::max(count, 0)), Entry{});
  openCount_ = 0;
  ++generation_;
}

int TextInputWindows::Capacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(boxes_.size());
}

TextInputWindows::Entry* TextInputWindows::EntryLocked(int box) {
  if (box < 0 || size_t(box) >= boxes_.size()) return nullptr;
  return &boxes_[size_t(box)];
}

void TextInputWindows::CopyBackLocked(Entry& e) {
  if (e.Target == nullptr) return;
  const std::string& text = e.View.Text;
  const size_t n = TextBoxCopyLength(text, e.View.Rich, e.Limit);
  std::memcpy(e.Target, text.data(), n);
  e.Target[n] = '\0';
}

// The revision survives the reset and goes up by one, so a reader can tell a reopened box from the
// one before it.
TextInputWindows::Entry* TextInputWindows::ReopenLocked(int box) {
  Entry* e = EntryLocked(box);
  if (e == nullptr) return nullptr;
  const uint64_t revision = e->View.Revision + 1;
  *e = Entry{};
  e->Open = true;
  e->View.Box = box;
  e->View.Revision = revision;
  return e;
}

// Rich and Limit must be set before this, as the immediate copy back cuts an overlong variable to
// them. The pointer is kept, so the target must outlive the open box.
void TextInputWindows::AttachLocked(Entry& e, char* target) {
  e.Target = target;
  e.View.Text = SlotText(target);
  CopyBackLocked(e);
  ++openCount_;
  ++generation_;
}

void TextInputWindows::OpenTextBox(const TextBoxRequest& r) {
  // Closing first keeps openCount_ right when the box is already open. CloseTextBox locks mutex_
  // itself, so it has to come before the lock here.
  CloseTextBox(r.Box);
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = ReopenLocked(r.Box);
  if (e == nullptr) return;
  e->View.Rect = r.Rect;
  e->View.PointSize = r.FontSize;
  e->View.Bold = r.Bold != 0;
  AttachLocked(*e, r.Target);
}

void TextInputWindows::OpenRichTextBox(const RichTextBoxRequest& r) {
  CloseTextBox(r.Box);
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = ReopenLocked(r.Box);
  if (e == nullptr) return;
  e->View.Rich = true;
  e->View.Rect = r.Rect;
  e->View.HeightTwips = r.Height;
  e->View.Bold = r.Bold != 0;
  e->View.TextColour = r.TextColour;
  e->View.BackColour = r.BackColour;
  // The character format holds 31 bytes of the face name.
  e->View.Face.assign(r.Face, CharacterBoundary(std::string_view(r.Face, strnlen(r.Face, 31)), 31));
  e->Limit = r.Limit;
  AttachLocked(*e, r.Target);
}

void TextInputWindows::CloseTextBox(int box) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = EntryLocked(box);
  if (e == nullptr || !e->Open) return;
  const uint64_t revision = e->View.Revision;
  *e = Entry{};
  e->View.Revision = revision;
  --openCount_;
  ++generation_;
}

void TextInputWindows::CloseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Entry& e : boxes_) {
    const uint64_t revision = e.View.Revision;
    e = Entry{};
    e.View.Revision = revision;
  }
  openCount_ = 0;
  ++generation_;
}

bool TextInputWindows::IsOpen(int box) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return box >= 0 && size_t(box) < boxes_.size() && boxes_[size_t(box)].Open;
}

int TextInputWindows::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openCount_;
}

// Returns the text the box now holds, so the caller can undo a refused edit on its side. An edit
// is taken whole or not at all; the copy back runs either way.
std::string TextInputWindows::Edit(int box, std::string textCp932) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* e = EntryLocked(box);
  if (e == nullptr || !e->Open) return {};
  // A box past its bounds (a variable's long text) may still shrink.
  const std::string& now = e->View.Text;
  const bool tooLong = (textCp932.size() > kControlBytes && textCp932.size() > now.size()) ||
                       (e->View.Rich && CharacterCount(textCp932) > kRichCharacters &&
                        CharacterCount(textCp932) > CharacterCount(now));
  const bool refused = textCp932.find('\t') != std::string::npos || tooLong;
  // The length checks must come before this move, since now refers to the text it overwrites.
  if (!refused) e->View.Text = std::move(textCp932);
  CopyBackLocked(*e);
  return e->View.Text;
}

std::string TextInputWindows::Text(int box) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (box < 0 || size_t(box) >= boxes_.size() || !boxes_[size_t(box)].Open) return {};
  return boxes_[size_t(box)].View.Text;
}

std::vector<TextInputWindows::BoxView> TextInputWindows::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<BoxView> views;
  for (const Entry& e : boxes_) {
    if (e.Open) views.push_back(e.View);
  }
  return views;
}

// Rises on Reserve, opening and closing but not on Edit, so it tells of changes in the set of
// boxes, not in their text.
uint64_t TextInputWindows::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void CloseTextBoxes() {
  g_TextInputWindows.CloseAll();
  g_FontSelectWindow.Close();
}

}  // namespace zavo
