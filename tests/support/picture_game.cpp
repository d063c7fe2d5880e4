/*
 * Sets up the global settings, interpreter and renderer for one in-process game, runs its script
 * as process 0, and takes it all down again. SetUp fills the settings before the renderer is
 * prepared; a test then writes its pictures, calls Start and steps the script with RunToEnd.
 */
#include "support/picture_game.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "display/renderer.h"
#include "interpreter/interpreter_state.h"
#include "script/script_flags.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/script_errors.h"

namespace zavo::test {

void PictureGameTest::SetUp() {
  dir_ = PrepareInProcessGame(shape_.tag, "gameid", "KEYMATERIAL");
  ASSERT_FALSE(dir_.empty());
  std::filesystem::create_directory(dir_ + "/g");
  SystemSettings& s = Settings();
  std::snprintf(s.ResourceFolders[FolderGraphics], 260, "g");
  std::memcpy(s.BankSizes, shape_.banks.data(), sizeof s.BankSizes);
  s.ObjectCount = shape_.objects;
  s.CgBufferCount = shape_.cgBuffers;
  s.MskCount = shape_.masks;
  // Comes after the shape's values, so a test can override them.
  Configure(s);
  StartScenarioNo = 1;
  ScriptTeardownPauseMs = 0;
  QuitFlag = 0;
  ExitState = 0;
  ResetInterpreterState();
  PrepareRenderer(shape_.width, shape_.height);
  ScriptErrors().clear();
  SetScriptErrorHook(CollectScriptError);
  Prepare();
  if (shape_.renderLoop) renderLoop_.emplace();
}

void PictureGameTest::TearDown() {
  // The thread uses the global renderer, so it is joined before anything it may draw from is
  // released.
  renderLoop_.reset();
  ctx_.reset();
  SetScriptErrorHook(nullptr);
  Release();
  g_Renderer.Setup(nullptr, shape_.width, shape_.height);  // frees every picture of the test
  std::filesystem::remove_all(dir_);
}

void PictureGameTest::WriteGraphic(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(dir_ + "/g/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PictureGameTest::Picture(const std::string& name, const RawPicture& picture) {
  WriteGraphic(name, EncodeCG00(picture));
}

ScriptContext& PictureGameTest::Start(const std::string& source) {
  // The closing loop gives process 0 a place to stay once the source has run out.
  WriteScenarioForSettings(1, source + "\nend:\nGOTO @end\n");
  ctx_ = std::make_unique<ScriptContext>();
  EXPECT_EQ(ctx_->QuitByte.load(), 0);
  return *ctx_;
}

void PictureGameTest::RunToEnd(int commands, bool stopsFail) {
  uint32_t end = 0;
  ASSERT_TRUE(ctx_->FindScenario(1)->FindLabel("end", end));
  // FindLabel's offset is relative to the code's start, while InstructionOffset is compared with
  // the sum. Running out of commands before the label is not itself a failure.
  end += ctx_->FindScenario(1)->CodeStart();
  for (int i = 0; i < commands && ctx_->Frame(0)->InstructionOffset != end; ++i) {
    ctx_->ExecuteCommand(0);
    if (stopsFail) {
      EXPECT_EQ(ctx_->QuitByte.load(), 0);
    }
  }
}

}  // namespace zavo::test
