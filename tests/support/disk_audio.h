// Test fixture: the audio kit's output written into a file by SDL's disk
// audio driver (stereo 32-bit floats at the rate the kit asks for), and
// waits on that file's growth. The file grows as the device pulls sound,
// however slowly a busy machine lets it run, so a test that waits for it
// and judges positions in it never depends on the time things took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::test {

class DiskAudio {
 public:
  // Frames the device may have mixed by a moment but not yet written when
  // Frames() is read then: one buffer being written, the file's buffer and
  // the kit's limiter delay. Sound asked for after that moment lies at or
  // after that reading; what the device had by then lies before it plus this.
  static constexpr int64_t kUnwritten = 4096;

  // The disk driver is used for the devices opened from now on.
  explicit DiskAudio(std::string file);
  // Back to the dummy driver, which outputs nothing.
  ~DiskAudio();
  DiskAudio(const DiskAudio&) = delete;
  DiskAudio& operator=(const DiskAudio&) = delete;

  // Stereo frames written so far.
  int64_t Frames() const;
  // Waits until frames more stereo frames have been written; false only
  // after a guard against hangs.
  bool WaitForMore(int64_t frames) const;
  // Every sample written (left and right in turn).
  std::vector<float> Samples() const;

 private:
  std::string file_;
};

}  // namespace zavo::test
