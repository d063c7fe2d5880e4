// GlobalSave and GlobalLoad: the game-wide data file in the save folder.
// The file work is the save side's; these build the path and report.
#include <string>

#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "save/global_data.h"
#include "save/save_path.h"
#include "script/script_context.h"
#include "shell/message_text.h"

namespace zavo {

namespace {

constexpr size_t kFileOperandSize = 260;

void GlobalSaveCmd(ScriptContext& ctx) {
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  std::string path;
  if (!SaveFilePath(file, path) || !GlobalSave(ctx, path)) {
    ctx.ReportError(Sjis("グローバルデータのセーブに失敗しました"));
  }
}

void GlobalLoadCmd(ScriptContext& ctx) {
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  int32_t* fullScreen = ctx.ReadIntVar();
  if (!OperandsOk()) return;
  std::string path;
  if (!SaveFilePath(file, path) || !GlobalLoad(ctx, path, fullScreen)) {
    ctx.ReportError(Sjis("グローバルデータのロードに失敗しました"));
  }
}

constexpr CommandBinding kBindings[] = {
    Bind<0x0600, GlobalSaveCmd>(),
    Bind<0x0601, GlobalLoadCmd>(),
};

}  // namespace

std::span<const CommandBinding> GlobalSaveCommandBindings() { return kBindings; }

}  // namespace zavo
