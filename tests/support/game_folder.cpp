/*
 * Builds game folders on disk and runs the engine on them as a child process, or prepares globals
 * for a game inside the test process. WriteScenario reads the settings back from the folder's
 * system.dat, so that file has to be written first. WriteScenarioForSettings takes them from
 * Settings() instead, so PrepareInProcessGame comes before it. EngineProcess forks and execs the
 * engine, then remembers its exit code once WaitExit has reaped it.
 */
#include "support/game_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "display/container_writer.h"
#include "script/assembler.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "shell/system_data_text.h"

namespace zavo::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside tmpl itself, so made points into tmpl and has to be
  // copied into path_ before tmpl goes.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string SolidPictureFile(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RawPicture p;
  p.Width = w;
  p.Height = h;
  p.Bgr.reserve(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    p.Bgr.push_back(b);
    p.Bgr.push_back(g);
    p.Bgr.push_back(r);
  }
  const std::vector<uint8_t> cg = EncodeCG00(p);
  return std::string(cg.begin(), cg.end());
}

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

void MakeMovie(const std::string& options, const std::string& file) {
  // options stays unquoted so that the shell splits it into separate arguments; the quotes keep a
  // file name with spaces in one.
  const std::string cmd = "ffmpeg -loglevel error -y " + options + " '" + file + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

void WriteSystemDat(const std::string& folder, const std::string& description) {
  SystemData data;
  std::string error;
  ASSERT_TRUE(ParseSystemDataText(description, data, &error)) << error;
  std::vector<uint8_t> image = SerializeSystemData(data);
  WriteFile(folder + "/system.dat", std::string(image.begin(), image.end()));
}

namespace {

// Assembles source for a game with these settings into seenNNNN.sdt of the
// scenario folder under folder.
void WriteAssembled(const std::string& folder, const SystemSettings& settings, int seen,
                    const std::string& source) {
  AssembleOptions options;
  options.KeyMaterial = settings.KeyMaterial;
  options.GameId = settings.GameId;
  std::memcpy(options.BankSizes, settings.BankSizes, sizeof options.BankSizes);
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(AssembleScenario(source, options, out, &error)) << error << "\n" << source;
  std::string dir = folder;
  // With an empty first resource folder the scenario goes straight into folder; with "scn", seen 1
  // becomes folder/scn/seen0001.sdt.
  if (settings.ResourceFolders[0][0] != '\0') dir += std::string("/") + settings.ResourceFolders[0];
  std::filesystem::create_directories(dir);
  char name[32];
  std::snprintf(name, sizeof name, "/seen%04d.sdt", seen);
  WriteFile(dir + name, std::string(out.begin(), out.end()));
}

}  // namespace

void WriteScenario(const std::string& folder, int seen, const std::string& source) {
  SystemData data;
  std::string image = ReadFile(folder + "/system.dat");
  ParseSystemData(reinterpret_cast<const uint8_t*>(image.data()), image.size(), data);
  WriteAssembled(folder, data.Settings, seen, source);
}

void WriteScenarioForSettings(int seen, const std::string& source) {
  WriteAssembled(g_ExecutableFolder, Settings(), seen, source);
}

std::string PrepareInProcessGame(const char* tag, const char* gameId, const char* keyMaterial) {
  std::string tmpl = std::string("/tmp/zavo-") + tag + "-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return "";
  std::snprintf(g_ExecutableFolder, kPathSize, "%s", tmpl.c_str());
  std::filesystem::create_directory(tmpl + "/scn");
  SystemSettings& s = Settings();
  // Clears whatever an earlier test in the same process left in the global settings.
  s = SystemSettings{};
  std::snprintf(s.Title, sizeof s.Title, "Game");
  std::snprintf(s.GameId, sizeof s.GameId, "%s", gameId);
  std::snprintf(s.KeyMaterial, sizeof s.KeyMaterial, "%s", keyMaterial);
  std::snprintf(s.ResourceFolders[FolderScenario], 260, "scn");
  return tmpl;
}

void UseSmallMessageWindowLayout(SystemSettings& s) {
  s.ObjectCount = 32;
  s.CgBufferCount = 2;
  s.MskCount = 1;
  // The layer numbers below count from this object: layer 6 is object 14. ChoiceLayerEnd is
  // exclusive, so the last choice layer, 17, is object 25.
  s.FirstSystemLayer = 8;
  s.SecondRangeBoundary = 32;
  s.MsgBgLayer = 0;
  s.MsgFrameLayer = 1;
  s.MsgTextLayer = 2;
  s.NameBgLayer = 3;
  s.NameFrameLayer = 4;
  s.NameTextLayer = 5;
  s.FirstChoiceLayer = 6;
  s.ChoiceLayerEnd = 18;  // three option groups: objects 14 to 25
}

uint32_t QuarterColour(int x, int y, int width, int height) {
  // The halves round down: at width 5 the left one has columns 0 and 1, the right one 2 to 4.
  if (y < height / 2) return x < width / 2 ? 0xCC3366u : 0x3366CCu;
  return x < width / 2 ? 0x66CC33u : 0xF0F0F0u;
}

std::string QuartersPicture(int width, int height) {
  RawPicture picture;
  picture.Width = uint32_t(width);
  picture.Height = uint32_t(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = QuarterColour(x, y, width, height);
      // Pixels are stored blue first, so 0xCC3366 is pushed as 66, 33, CC.
      picture.Bgr.push_back(uint8_t(rgb));
      picture.Bgr.push_back(uint8_t(rgb >> 8));
      picture.Bgr.push_back(uint8_t(rgb >> 16));
    }
  }
  const std::vector<uint8_t> file = EncodeCG00(picture);
  return std::string(file.begin(), file.end());
}

EngineProcess::EngineProcess(const std::string& gameFolder, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  std::string link = gameFolder + "/zavo";
  std::error_code ec;
  if (!std::filesystem::exists(link, ec)) std::filesystem::create_symlink(ZAVO_EXE, link, ec);
  stderrPath_ = gameFolder + "/.stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    // A group of its own: whatever the engine starts ends with it.
    setpgid(0, 0);
    int fd = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
    }
    if (chdir(gameFolder.c_str()) != 0) _exit(126);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ZAVO_HEADLESS", "1", 1);
    // putenv keeps the pointer it is given, hence the copy. Coming after the setenv calls, an
    // entry here replaces a default of the same name.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("./zavo"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("./zavo", argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first. If the child
  // has already reached execv this call fails, but by then the child has made the group itself.
  if (pid_ > 0) setpgid(pid_, pid_);
}

EngineProcess::~EngineProcess() {
  if (pid_ <= 0) return;
  // The whole group, also when the engine itself has ended: a child it
  // left must not outlive the test.
  kill(-pid_, SIGKILL);
  // A child that WaitExit has reaped must not be waited for again; any other is reaped here so
  // that no zombie stays behind.
  if (!exited_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

bool EngineProcess::GroupAlive() const { return pid_ > 0 && kill(-pid_, 0) == 0; }

void EngineProcess::Signal(int signal) {
  // Once the child is reaped its pid may be reused, so no signal is sent after that.
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

bool EngineProcess::WaitExit(int timeoutMs, int* exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Death by a signal is reported as a shell does it: SIGKILL (9) gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after the poll, so a timeout of 0 still polls once, which is what Running relies on.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exitCode) *exitCode = exitCode_;
  return true;
}

bool EngineProcess::Running() { return !WaitExit(0, nullptr); }

std::string EngineProcess::Stderr() { return ReadFile(stderrPath_); }

}  // namespace zavo::test
