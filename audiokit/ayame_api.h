// The audio kit's interface: what the engine binds by name and calls.
//
// The kit is a shared library of its own. The engine never links it: it binds
// the nine exported functions below by name (and, for movies, the stream
// export beside them) (see audio/audio_kit_binding.h)
// and reaches every sound instance only through the CAyame pointers the kit
// hands out. CAyame is an interface of virtual functions, so each call goes
// through the instance's own function table inside the kit; the engine needs
// no symbol of the kit besides the nine names.
//
// Instances:
// - Every operation of an instance is queued to the instance's own worker
//   thread (one per instance, from its creation to its last release) and
//   carried out there asynchronously, in call order. The queries (Is...,
//   GetPosition, GetLength) read the instance's state at once.
// - Creation opens the source and checks its format at once, so an unreadable
//   or unsupported sound gives null.
// - Reference counted: creation gives one reference; AddRef adds one; Release
//   drops one and, at the last, the instance stops and ends itself. The
//   pointer must not be used after its last Release, nor after
//   Ayame_Uninitialize, which ends every instance.
//
// Sound:
// - PCM WAV (integer and float), ADPCM WAV, Ogg Vorbis, FLAC and MP3 through
//   libsndfile; WAV files that carry MPEG audio (format tags 0x50 and 0x55)
//   through libmpg123. More than two channels: the first two are played.
//   WAV chunks are walked by the kit itself and libsndfile reads a plain
//   header built from them; Ogg Vorbis headers are checked by libvorbisfile
//   first. Float samples that are not numbers play as silence.
// - The kit decodes a sound into memory while it plays (DecodeToMemory starts
//   that before the play), so loops and start positions are exact.
// - All playing instances are summed by the kit's mixer into one SDL audio
//   device opened by Ayame_Initialize (32-bit float, stereo, the device's
//   rate); each source is resampled to the device rate with a 32-tap
//   Blackman-windowed sinc filter. The sum goes through a limiter that
//   keeps it below full scale (it lags 5 ms; a sum within range passes
//   unchanged).
//
// Paths are host paths (UTF-8, '/' separators); the engine converts its own
// code page 932 paths before it calls the kit.
#pragma once

#include <cstdint>

namespace zavo {

class CAyame {
 public:
  // The operations in the kit's fixed order.

  // True when no play is pending, nothing plays and no load runs.
  virtual bool IsIdle() = 0;
  // True when the source is open and its format known.
  virtual bool IsReady() = 0;
  // True when decoding has failed (a damaged or truncated sound).
  virtual bool IsLoadFailed() = 0;
  // True while the sound plays (not paused).
  virtual bool IsPlaying() = 0;
  // True while the sound plays or a play has been asked for and not yet begun.
  virtual bool IsPlayingOrPending() = 0;
  virtual bool IsPaused() = 0;
  // Reads the source's bytes into memory and lets the file go.
  virtual void CacheInMemory() = 0;
  // Decodes the whole sound into memory now, before it is played.
  virtual void DecodeToMemory() = 0;
  // Chaining instances is not supported: returns false.
  virtual bool SetNext(CAyame* next) = 0;
  // Plays from startPosition (a frame of the source). At the end it plays
  // again from loopStart (a frame) loopCount more times, or without end when
  // loopCount is -1. A play while playing starts over.
  virtual void Play(int32_t loopCount, uint32_t loopStart, uint32_t startPosition) = 0;
  virtual void Stop() = 0;
  // Holds the sound where it is (true) or lets it go on (false).
  virtual void Pause(bool pause) = 0;
  // Volume 0 to 100: an attenuation of (100 - v)^2 hundredths of a decibel,
  // so 100 is full level, 20 is -64 dB and 0 is -100 dB. Above 100 is full
  // level, below 0 is -100 dB. The default is 100.
  virtual void SetVolume(float volume) = 0;
  // Pan -100 (left only) to 100 (right only): the other side is attenuated
  // by (|pan|)^2 hundredths of a decibel. The default is 0.
  virtual void SetPan(float pan) = 0;
  // Playback speed and pitch as a ratio of the source rate, 0.25 to 4.
  virtual void SetFrequencyRatio(float ratio) = 0;
  // Drops one reference; returns the references left.
  virtual uint32_t Release() = 0;
  // Adds one reference; returns the references held.
  virtual uint32_t AddRef() = 0;
  // The frame of the source being played, and the source's length in frames
  // (0 while the length is unknown).
  virtual uint64_t GetPosition() = 0;
  virtual uint64_t GetLength() = 0;

 protected:
  CAyame() = default;
  // Instances end themselves at their last Release.
  virtual ~CAyame() = default;
};

// Output device description, filled by Ayame_GetDirectSoundCaps.
struct AyameDeviceCaps {
  uint32_t sampleRate;  // device frames per second
  uint32_t channels;    // always 2
  uint32_t bufferFrames;
};

// Called by Ayame_DirectSoundEnumerate for each output device; a device name
// can be given to Ayame_Initialize. Return false to stop the enumeration.
using AyameDeviceCallback = bool (*)(const char* deviceName, void* context);

extern "C" {

// Version of the kit: 0xMMmmpppp.
uint32_t Ayame_GetVersion();
// Lists the output devices; false when the audio system cannot be reached.
bool Ayame_DirectSoundEnumerate(AyameDeviceCallback callback, void* context);
// Opens the output device: deviceName null for the default device. window is
// not used; *deviceObject, when given, is set to null (the kit hands out no
// device object). False when there is no usable audio device (SDL's "dummy"
// driver, which outputs nothing, counts as none).
bool Ayame_Initialize(void* window, void** deviceObject, const char* deviceName);
// Ends every instance and closes the device. Safe to call when not initialised.
// Sound stops at once; the device's own last wait (the sound it still holds
// draining) goes on after the return, and the next Ayame_Initialize and the
// library's unload wait for it.
void Ayame_Uninitialize();
// Describes the open device; false when none is open or caps is null.
bool Ayame_GetDirectSoundCaps(AyameDeviceCaps* caps);
// Opens size bytes of the file at path from byte offset (size 0: to the end of
// the file) as one sound, so archive members play in place. flags: reserved;
// the engine passes 1. Null when the kit is not initialised, the range lies
// outside the file, or the sound cannot be read.
CAyame* Ayame_CreateInstanceFromFile(const char* path, uint32_t offset, uint32_t size,
                                     uint32_t flags);
// The same over a copy of size bytes at data.
CAyame* Ayame_CreateInstanceFromMemory(const void* data, uint32_t size, uint32_t flags);
// Only local "file://" URLs (and plain paths) are accepted; anything else gives null.
CAyame* Ayame_CreateInstanceFromUrl(const char* url, uint32_t flags);
// The last failure of a kit call on the calling thread, in English; "" when none.
const char* Ayame_GetLastError();

// A sound produced while it plays (a movie's sound track). read fills up to
// frames 16-bit interleaved frames of `channels` channels (1 or 2) and returns
// the frames given, 0 at the end, -1 on an error; close frees user. The kit
// owns user from the call on: it calls read and then close on the
// instance's own thread (close within the call when creation fails), never
// after Ayame_Uninitialize has returned.
struct AyameStream {
  int channels;
  int rate;
  long (*read)(void* user, int16_t* out, long frames);
  void (*close)(void* user);
  void* user;
};
// Beside the nine: an instance over a stream (the engine binds it only for movies).
CAyame* Ayame_CreateInstanceFromStream(const AyameStream* stream, uint32_t flags);
// Beside the nine: starts the kit without an output device, for when
// Ayame_Initialize found none. Instances are made and played as with a
// device, on a clock instead of the device's pull: a sound plays for its
// length and then ends, nothing is heard. True when the kit runs (also when
// it was initialised already).
bool Ayame_InitializeSilent();

}  // extern "C"

// Types of the nine exports, for binding by name.
using AyameGetVersionFn = uint32_t (*)();
using AyameDirectSoundEnumerateFn = bool (*)(AyameDeviceCallback, void*);
using AyameInitializeFn = bool (*)(void*, void**, const char*);
using AyameUninitializeFn = void (*)();
using AyameGetDirectSoundCapsFn = bool (*)(AyameDeviceCaps*);
using AyameCreateInstanceFromFileFn = CAyame* (*)(const char*, uint32_t, uint32_t, uint32_t);
using AyameCreateInstanceFromMemoryFn = CAyame* (*)(const void*, uint32_t, uint32_t);
using AyameCreateInstanceFromUrlFn = CAyame* (*)(const char*, uint32_t);
using AyameGetLastErrorFn = const char* (*)();
using AyameCreateInstanceFromStreamFn = CAyame* (*)(const AyameStream*, uint32_t);
using AyameInitializeSilentFn = bool (*)();

}  // namespace zavo
