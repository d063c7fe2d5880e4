// Test fixtures: a temporary game folder with system.dat written from a
// text description, and the engine started in it as a child process.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace zavo {
struct SystemSettings;
}

namespace zavo::test {

// A fresh temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A ZAVOCG00 picture file of w x h pixels in one colour.
std::string SolidPictureFile(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b);

// True when the system's movie converter (ffmpeg) is on PATH.
bool HaveFfmpeg();
// Makes a movie file with it from its input and output options (fails the
// test when the converter does).
void MakeMovie(const std::string& options, const std::string& file);

// Writes system.dat into folder from a description (aborts the test on errors).
void WriteSystemDat(const std::string& folder, const std::string& description);

// Assembles a scenario source into seenNNNN.sdt in the game's scenario folder,
// with the key material and game id of the folder's system.dat.
void WriteScenario(const std::string& folder, int seen, const std::string& source);

// The same for an in-process game: with the key material, game id and bank
// sizes of Settings(), into the scenario folder under g_ExecutableFolder.
void WriteScenarioForSettings(int seen, const std::string& source);

// An in-process game for tests that build a script context themselves: a
// fresh temporary executable folder (g_ExecutableFolder) with a scenario
// folder "scn", and the settings reset to a game titled "Game" with this id
// and key material. Returns the folder ("" when it cannot be made).
std::string PrepareInProcessGame(const char* tag, const char* gameId, const char* keyMaterial);

// A table of 32 objects (2 CG buffers, 1 mask) whose system layers from
// object 8 hold the message window (layers 0 to 5: text background, frame
// and text, name background, frame and text) and three option groups of a
// choice (layers 6 to 17).
void UseSmallMessageWindowLayout(SystemSettings& s);

// A picture file (ZAVOCG00) of width x height in four coloured quarters, so
// that where each part of it lands on the screen can be told; and the colour
// (0xRRGGBB) of its pixel (x, y).
std::string QuartersPicture(int width, int height);
uint32_t QuarterColour(int x, int y, int width, int height);

// The engine running as a child process in a game folder (started through a
// symbolic link in the folder, as a player would), in a process group of its
// own that is killed whole when the object goes.
class EngineProcess {
 public:
  // env: extra "NAME=value" entries; SDL's dummy drivers are always set.
  EngineProcess(const std::string& gameFolder, const std::vector<std::string>& args,
                const std::vector<std::string>& env);
  ~EngineProcess();
  pid_t pid() const { return pid_; }
  // Sends a termination signal: the system asking the game to end.
  void Signal(int signal);
  // Waits up to timeoutMs; true when the process ended, with its exit code.
  bool WaitExit(int timeoutMs, int* exitCode);
  bool Running();
  // True while any process of the engine's group lives (the engine, or
  // anything it started).
  bool GroupAlive() const;
  // What the process wrote to standard error so far.
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  std::string stderrPath_;
  bool exited_ = false;
  int exitCode_ = -1;
};

}  // namespace zavo::test
