// Test fixture: an in-process game that shows pictures. Its folder has a
// graphics folder "g"; the display tables have the sizes the test asks for,
// the renderer is set up headless (a thread of the test's own takes every
// frame request, when asked for), script errors are collected, and the
// scenario under test is seen 1.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/container_writer.h"
#include "script/script_context.h"
#include "support/render_loop.h"

namespace zavo {
struct SystemSettings;
}

namespace zavo::test {

// What differs between the games.
struct PictureGameShape {
  const char* tag;                 // names the game's temporary folder
  std::array<uint32_t, 6> banks;   // sizes of DI, DG, DT, SI, SG, ST
  uint32_t objects, cgBuffers, masks;
  int width, height;               // the screen
  bool renderLoop;                 // a thread takes every frame request
};

class PictureGameTest : public ::testing::Test {
 protected:
  explicit PictureGameTest(const PictureGameShape& shape) : shape_(shape) {}
  void SetUp() override;
  void TearDown() override;

  // More settings of the game's own, before the display tables are made.
  virtual void Configure(SystemSettings&) {}
  // More state of the test's own, once the renderer is set up and before
  // its thread starts.
  virtual void Prepare() {}
  // What Prepare left, once the context is gone and before the renderer
  // frees the test's pictures.
  virtual void Release() {}

  // A file of the graphics folder (the name may lead out of it: "../a/x").
  void WriteGraphic(const std::string& name, const std::vector<uint8_t>& bytes);
  // A picture file (ZAVOCG00) of the graphics folder.
  void Picture(const std::string& name, const RawPicture& picture);

  // Assembles source as seen 1, followed by the label "end" and an endless
  // wait there, and builds the context with process 0 at its start.
  ScriptContext& Start(const std::string& source);
  // Runs process 0 until it stands at "end", at most `commands` commands;
  // with stopsFail, a script that stops on the way fails the test.
  void RunToEnd(int commands, bool stopsFail);

  std::string dir_;
  std::unique_ptr<ScriptContext> ctx_;
  std::optional<RenderLoop> renderLoop_;

 private:
  PictureGameShape shape_;
};

}  // namespace zavo::test
