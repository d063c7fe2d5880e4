// Object queries: position, rectangle, picture size, visibility and file
// name of an object's active slot, copied into script variables. Each query
// reads under SceneLock, so its values come from one step of a running
// effect.
#include <cstring>
#include <string_view>

#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/traced_binding.h"
#include "script/script_context.h"
#include "shell/engine_lock.h"

namespace zavo {
namespace {

using namespace display_cmd;

// The slot a query reads; slot B when the object holds no image at all.
const LayerSlot& QuerySlot(uint16_t n) { return ActiveSlot(g_Renderer.Objects[n]); }

// The view points into the slot's own buffer and copies nothing, so it may be used only while
// SceneLock is held and the slot is unchanged. strnlen stops at the array's end, which covers a
// name that fills the array without a terminator.
std::string_view SlotName(const LayerSlot& s) {
  return std::string_view(s.FileName, strnlen(s.FileName, sizeof s.FileName));
}

// The operands are read in script order before the object number is checked, so a refused number
// returns only after the whole command has been consumed and leaves both variables untouched. The
// other queries keep the same order.
void GetObjPos(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t* x = ctx.ReadIntVar();
  int32_t* y = ctx.ReadIntVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  const LayerSlot& s = QuerySlot(n);
  *x = s.DestRect.left;
  *y = s.DestRect.top;
}

void GetObjRect(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t* out[4];
  for (int32_t*& v : out) v = ctx.ReadIntVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  // The rectangle is copied once and then handed out as left, top, right, bottom. The last two are
  // edges, not a width and a height.
  const Rect r = QuerySlot(n).DestRect;
  *out[0] = r.left;
  *out[1] = r.top;
  *out[2] = r.right;
  *out[3] = r.bottom;
}

// The size comes from the displayed picture and not from DestRect, so an object drawn into a
// larger or smaller rectangle still reports the picture's own pixels.
void GetObjSize(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t* width = ctx.ReadIntVar();
  int32_t* height = ctx.ReadIntVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  // An object without a picture has the size 0 x 0.
  const Surface& img = QuerySlot(n).Displayed.Image;
  *width = static_cast<int32_t>(img.Width());
  *height = static_cast<int32_t>(img.Height());
}

void GetShowOBJ(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  int32_t* result = ctx.ReadIntVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  const DisplayObject& o = g_Renderer.Objects[n];
  // Any one of the three flags is enough: with Shown 0 and ShownLastFrame 1 the answer is still 1.
  // Without an image in either slot it is 0, whatever the flags say.
  const bool hasImage = o.SlotA.HasImage() || o.SlotB.HasImage();
  *result = hasImage && (o.Shown != 0 || o.TargetShown != 0 || o.ShownLastFrame != 0) ? 1 : 0;
}

void GetObjFileName(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char* name = ctx.ReadStrVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  ScriptContext::StoreString(name, SlotName(QuerySlot(n)));
}

void GetObjFileNameEx(ScriptContext& ctx) {
  const int32_t objectOperand = ctx.ReadInt();
  char* name = ctx.ReadStrVar();
  uint16_t n = 0;
  if (!CheckObject(ctx, objectOperand, n)) return;
  EngineLockGuard scene(SceneLock);
  const std::string_view full = SlotName(QuerySlot(n));
  // The last dot counts: "bg.01.png" gives "bg.01". A name without a dot, or with its only dot in
  // front such as ".png", gives an empty string.
  const size_t dot = full.rfind('.');
  ScriptContext::StoreString(name, dot != std::string_view::npos && dot > 0 ? full.substr(0, dot)
                                                                            : std::string_view());
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0d51, GetObjPos>(),      Bind<0x0d60, GetObjRect>(),
    Bind<0x0d5b, GetObjSize>(),     Bind<0x0d5a, GetShowOBJ>(),
    Bind<0x0d59, GetObjFileName>(), Bind<0x0d5e, GetObjFileNameEx>(),
};

}  // namespace

std::span<const CommandBinding> DisplayQueryCommandBindings() { return kBindings; }

}  // namespace zavo
