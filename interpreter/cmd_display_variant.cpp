// Variant CG selection: the selection table behind "change_" names and the
// reload of every object that shows such a variant.
#include <cstring>
#include <string>
#include <string_view>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/cmd_display_internal.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {
namespace {

using namespace display_cmd;

// Indices outside the table of ten are ignored on writes and read as 0.
void ChengeSelectCG(ScriptContext& ctx) {
  // Both operands keep only their low byte: index -1 becomes 255 and falls outside the table, and
  // a value of 300 is stored as 44.
  const uint8_t index = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  const uint8_t value = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  // This only changes the table. Pictures already loaded keep their old variant until
  // ReLoadChengeCG runs.
  if (index < VariantSelection.size()) VariantSelection[index] = value;
}

void GetChengeSelectCGNo(ScriptContext& ctx) {
  const uint8_t index = static_cast<uint8_t>(ctx.ReadInt() & 0xFF);
  int32_t* result = ctx.ReadIntVar();
  *result = index < VariantSelection.size() ? VariantSelection[index].load() : 0;
}

// Compares every window of seven characters, so the marker may stand anywhere: "bg_change_01"
// matches at position 3. Only these three spellings count; a mixed form such as "cHange_" does
// not.
bool NamesVariant(std::string_view name) {
  if (name.size() < 7) return false;
  for (size_t i = 0; i + 7 <= name.size(); ++i) {
    const std::string_view part = name.substr(i, 7);
    if (part == "change_" || part == "Change_" || part == "CHANGE_") return true;
  }
  return false;
}

// Loads slot B's picture or animation frame again from its file name.
void ReloadSlot(LayerSlot& s) {
  const std::string name(s.FileName, strnlen(s.FileName, sizeof s.FileName));
  // A nonzero AniFileImage selects the animation folder here and one of the frame loaders below.
  const bool animation = s.AniFileImage != 0;
  const int folder = animation ? FolderAnimation : FolderGraphics;
  std::string path;
  uint32_t offset = 0, size = 0;
  ResourceLocator::ResolvePath(FolderArchiveFlags[folder].load() != 0,
                               Settings().ResourceFolders[folder], name, path, offset, size);
  // Only pictures of the slot's own are freed; a CG buffer's stays with it.
  const bool sameImage = s.Base.Image.Data == s.Displayed.Image.Data;
  if (s.HasBase()) {
    // Base and Displayed may point at the same pixels. In that case the release is left to the
    // Displayed step below, so that the memory is not freed twice. The comparison has to come
    // before Base is overwritten.
    if (s.BaseCgIndex < 0 && !sameImage) ReleaseSurface(&s.Base.Image);
    s.Base = ImageUnit{};
    s.BaseCgIndex = kCgIndexLoaded;
    s.SpinAngle = 0.0;
  }
  if (s.DisplayedCgIndex < 0) ReleaseSurface(&s.Displayed.Image);
  s.Displayed = ImageUnit{};
  s.DisplayedCgIndex = kCgIndexLoaded;
  // The old picture is already gone here, so a name that resolves to no path leaves the slot
  // empty.
  if (path.empty()) return;
  if (!animation) {
    g_GdiplusSession.LoadCGFromFile(&s.Displayed.Image, path, offset, size);
  } else if (s.AniMoveMode == 1) {
    // Mode 1 ends with the reload: the last frame is loaded, its number replaces AniMoveFrame and
    // the mode drops to 0. In the other modes the frame in AniMoveFrame is loaded again.
    uint32_t frame = 0;
    g_GdiplusSession.LoadAniLastFrame(&s.Displayed.Image, path, offset, &frame);
    s.AniMoveFrame = frame;
    s.AniMoveMode = 0;
  } else {
    g_GdiplusSession.LoadAniFrame(&s.Displayed.Image, path, offset, s.AniMoveFrame);
  }
}

void ReLoadChengeCG(ScriptContext&) {
  Renderer& r = g_Renderer;
  EngineLockGuard scene(SceneLock);
  for (int32_t i = 0; i < r.ObjectCount; ++i) {
    DisplayObject& o = r.Objects[i];
    const LayerSlot& a = o.SlotA;
    // The choice is made on slot A: it needs an image that was loaded from a file and still has
    // its name. Other objects are passed over without a commit.
    if (!a.HasImage() || a.DisplayedCgIndex != kCgIndexLoaded || a.FileName[0] == '\0') continue;
    if (!NamesVariant(std::string_view(a.FileName, strnlen(a.FileName, sizeof a.FileName)))) {
      continue;
    }
    // The commit comes before the reload because ReloadSlot then replaces the picture of slot B
    // alone; slot A is not passed to it.
    r.CommitObjSlots(static_cast<uint16_t>(i));
    ReloadSlot(o.SlotB);
    o.Dirty = 1;
  }
  // The whole screen is marked once after the loop, even if no object matched.
  r.AddDirtyRect(r.ScreenRect);
  MarkChange();
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0a86, ChengeSelectCG>(),
    Bind<0x0a87, ReLoadChengeCG>(),
    Bind<0x0a88, GetChengeSelectCGNo>(),
};

}  // namespace

std::span<const CommandBinding> VariantCommandBindings() { return kBindings; }

}  // namespace zavo
