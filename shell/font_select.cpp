// The font selection list's model; the window draws it from Snapshot.
#include "shell/font_select.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/glyph_face.h"

namespace zavo {

namespace {

// Compares byte by byte. The casts matter because tolower is undefined for negative char values,
// which code page 932 bytes can be. An empty prefix matches every string, so Open tests for that
// first.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  if (prefix.size() > s.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void FontSelectWindow::Open(const platform::Rect& rect, const std::string& currentFace, int pointSize, bool bold,
                            char* target, const std::vector<std::string>* faces) {
  // Listed and sorted before the mutex is taken, so Snapshot and IsOpen never wait for the font
  // lookup.
  std::vector<std::string> entries = faces != nullptr ? *faces : platform::ListFixedPitchJapaneseFaces();
  std::sort(entries.begin(), entries.end());
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = View{};
  view_.Open = true;
  // The counter lives outside view_, because resetting view_ would put it back to 0.
  view_.Revision = ++revision_;
  view_.Rect = rect;
  view_.PointSize = pointSize;
  view_.Bold = bold;
  view_.Entries = std::move(entries);
  // The first entry that begins with the current face; none: nothing is
  // selected (and nothing copied) until the player picks one.
  if (!currentFace.empty()) {
    for (size_t i = 0; i < view_.Entries.size(); ++i) {
      if (StartsWithNoCase(view_.Entries[i], currentFace)) {
        view_.Selected = int(i);
        break;
      }
    }
  }
  target_ = target;
  if (target_ != nullptr && view_.Selected >= 0) {
    const std::string& name = view_.Entries[size_t(view_.Selected)];
    // 249 bytes plus the terminator fill the 250-byte slot.
    const size_t n = std::min<size_t>(name.size(), 249);
    std::memcpy(target_, name.data(), n);
    target_[n] = '\0';
  }
}

void FontSelectWindow::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once this returns, Select can no longer write through the old target.
  view_ = View{};
  target_ = nullptr;
}

bool FontSelectWindow::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_.Open;
}

void FontSelectWindow::Select(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (!view_.Open || index < 0 || size_t(index) >= view_.Entries.size()) return;
  view_.Selected = index;
  if (target_ == nullptr) return;
  const std::string& name = view_.Entries[size_t(index)];
  const size_t n = std::min<size_t>(name.size(), 249);
  std::memcpy(target_, name.data(), n);
  target_[n] = '\0';
}

FontSelectWindow::View FontSelectWindow::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

uint64_t FontSelectWindow::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The low bit tells open from closed: the first Open gives 3, its Close 2, the next Open 5.
  // Closing a closed list changes nothing.
  return revision_ * 2 + (view_.Open ? 1 : 0);
}

void CloseFontList() { g_FontSelectWindow.Close(); }

}  // namespace zavo
