// Audio and voice commands: music, sound effects and voices on the sound
// manager's channels, their settings and presets, waits on a channel, the
// voice-ducking list, and the voice commands with their back-log and
// repeat bookkeeping.
//
// A failed sound call is reported only while sound has started
// (SoundStarted): a channel outside the channel count with the command's
// range message, a missing or unplayable file with its file message,
// filtered by the debug settings' SoundDummyMode.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/sound_manager.h"
#include "shell/message_text.h"
#include "interpreter/command_table.h"
#include "interpreter/commands.h"
#include "interpreter/interpreter.h"
#include "interpreter/traced_binding.h"
#include "interpreter/wait_flags.h"
#include "platform/cp932.h"
#include "platform/thread.h"
#include "script/script_context.h"
#include "script/script_flags.h"
#include "shell/config.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

namespace {

constexpr size_t kFileOperandSize = 260;
constexpr uint32_t kVoiceWaitPolls = 500;
// A back-log entry keeps this much of a voice file name (a save stores it
// with an 8-bit length that counts the terminator).
constexpr size_t kBakLogVoiceNameMax = 254;

// Which SoundDummyMode bit filters a folder's missing files.
enum DummyBit : uint8_t { kBitMusic = 1, kBitSoundEffect = 2, kBitVoice = 4 };

// The message pair of a play command. The range text is formatted with a channel number and the
// file text with a name, so the placeholders must match those two uses.
struct Messages {
  const char* range;  // UTF-8 with one %d
  const char* file;   // UTF-8 with one %s, or null
};

constexpr Messages kAudioPlayMsg{"AudioPlay:　サウンドＮｏ「%d」が範囲外の値です",
                                 "AudioPlay:　ファイル「%s」が見つかりません"};
constexpr Messages kBgmPlayMsg{"BgmPlay:　サウンドＮｏ「%d」が範囲外の値です",
                               "BgmPlay:　ファイル「%s」が見つかりません"};
constexpr Messages kKoePlayMsg{"KoePlay:　サウンドＮｏ「%d」が範囲外の値です",
                               "KoePlay:　ファイル「%s」が見つかりません"};
constexpr Messages kKoeRepeatMsg{"KoeRepeat: サウンドＮｏ「%d」が範囲外の値です",
                                 "KoeRepeat: ファイル「%s」が見つかりません"};

// Keeps the low 16 bits of the operand: -1 becomes channel 65535, which ReportFailure then finds
// outside the channel count, and 65539 becomes 3.
uint16_t ChannelOperand(ScriptContext& ctx) { return uint16_t(uint32_t(ctx.ReadInt()) & 0xFFFF); }

// Records for the debug display whether a channel was started (1) or stopped (0). It does nothing
// outside debug mode or without the marks array, and the channel is checked because callers pass
// script values unchecked.
void SetDebugMark(uint32_t channel, uint8_t value) {
  if (!DebugMode() || !g_SoundManager.DebugSoundMarks) return;
  if (channel < g_SoundManager.ChannelCount()) g_SoundManager.DebugSoundMarks[channel] = value;
}

// The failure report after a failed sound call. file is null for commands
// that fail only on the channel number.
void ReportFailure(ScriptContext& ctx, uint16_t channel, const char* rangeMsg,
                   const char* fileMsg = nullptr, const char* file = nullptr,
                   uint8_t dummyBit = 0) {
  // The order of the tests decides what is reported. The range message comes before the filter, so
  // SoundDummyMode silences file messages but not a wrong channel number.
  if (SoundStarted.load() == 0) return;
  if (channel >= Settings().SoundChannelCount) {
    ctx.ReportError(FormatNumber(rangeMsg, channel));
    return;
  }
  if (fileMsg == nullptr || file == nullptr) return;
  // Mode 8 silences every file message, while 0 and 9 let all of them through. Other values are
  // read as bits: 5 is 1 + 4, so missing music and voice files are reported and sound effects are
  // not.
  const uint8_t mode = g_DebugSettings.SoundDummyMode;
  if (mode == 8) return;
  if (mode != 0 && mode != 9 && (mode & dummyBit) == 0) return;
  ctx.ReportError(FormatText(fileMsg, file));
}

// Steps 3 to 5 of a play: the display name, the resolved member or file, and
// the play on the channel. False on any failure (the caller reports it).
bool PlayFromFolder(uint16_t channel, int folderIndex, const char* file, bool sameFile) {
  const char* folder = Settings().ResourceFolders[folderIndex];
  // The display name is always folder, backslash and file, even when the data comes from an
  // archive. It is cut to leave room for the terminator within kSoundPathSize.
  std::string display = folder;
  display += '\\';
  display += file;
  if (display.size() >= kSoundPathSize) display.resize(kSoundPathSize - 1);
  std::string path;
  uint32_t offset = 0, size = 0;
  // Not every folder index has an archive flag. The index test comes first so that the flag array
  // is not read past its end; folders beyond it are taken as plain directories.
  const bool archived = folderIndex < int(kArchiveFolderCount) &&
                        FolderArchiveFlags[size_t(folderIndex)].load() != 0;
  // A name that would leave its folder, or a path that does not fit, resolves to nothing.
  if (!ResourceLocator::ResolveRelativePath(archived, folder, file, path, offset, size)) return false;
  return g_SoundManager.Play(channel, display.c_str(), path.c_str(), offset, size, sameFile, false);
}

void PlayCommand(ScriptContext& ctx, uint16_t channel, int folderIndex, const char* file,
                 bool sameFile, const Messages& msg, uint8_t dummyBit) {
  // The debug mark is set after a successful play alone, so a failed call leaves the channel's
  // earlier mark in place.
  if (PlayFromFolder(channel, folderIndex, file, sameFile)) {
    SetDebugMark(channel, 1);
    return;
  }
  ReportFailure(ctx, channel, msg.range, msg.file, file, dummyBit);
}

// --- audio commands ---------------------------------------------------------

void AudioPlay(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  const uint8_t kind = uint8_t(ctx.ReadInt());
  const bool sameFile = uint8_t(ctx.ReadInt()) != 0;
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  // The buffer has no initial content, so this test must stay ahead of the first use of file.
  if (!OperandsOk()) return;
  // The kind picks the folder and the matching filter bit together, so a missing file is filtered
  // by the type of sound the script asked for.
  int folder;
  uint8_t bit;
  switch (kind) {
    case 0: folder = FolderMusic; bit = kBitMusic; break;
    case 1: folder = FolderSoundEffect; bit = kBitSoundEffect; break;
    case 2: folder = FolderVoice; bit = kBitVoice; break;
    default: return;  // no folder: nothing is played
  }
  PlayCommand(ctx, channel, folder, file, sameFile, kAudioPlayMsg, bit);
}

void BgmPlay(ScriptContext& ctx) {
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  // The channel comes from the settings and not from the script. The same-file flag of AudioPlay
  // has no operand here and is passed as false.
  PlayCommand(ctx, Settings().BgmChannel, FolderMusic, file, false, kBgmPlayMsg, kBitMusic);
}

// Shared by the stop commands. No file message is handed on, so a stop that fails on a channel
// within the count stays silent.
void StopChannel(ScriptContext& ctx, uint16_t channel, const char* rangeMsg) {
  if (g_SoundManager.Stop(channel, false)) {
    SetDebugMark(channel, 0);
    return;
  }
  ReportFailure(ctx, channel, rangeMsg);
}

void AudioStop(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  StopChannel(ctx, channel, "AudioStop:　サウンドＮｏ「%d」が範囲外の値です");
}

void BgmStop(ScriptContext& ctx) {
  StopChannel(ctx, Settings().BgmChannel, "BgmStop:　サウンドＮｏ「%d」が範囲外の値です");
}

void AudioPlayChk(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  int32_t* result = ctx.ReadIntVar();
  *result = g_SoundManager.IsChannelActive(channel) ? 1 : 0;
}

// Passes the volume on as a float. Unlike the setter commands below, it reports nothing for a
// channel out of range.
void AudioVolume(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  const int32_t volume = ctx.ReadInt();
  g_SoundManager.SetVolume(channel, float(volume));
}

void AudioVolumeMain(ScriptContext& ctx) { g_SoundManager.SetMainVolume(float(ctx.ReadInt())); }

// A setter command: (channel, value) and one range report on failure.
template <bool (SoundManager::*Setter)(uint32_t, int32_t)>
void SetterCommand(ScriptContext& ctx, const char* rangeMsg) {
  const uint16_t channel = ChannelOperand(ctx);
  const int32_t value = ctx.ReadInt();
  if (!(g_SoundManager.*Setter)(channel, value)) ReportFailure(ctx, channel, rangeMsg);
}

void AudioRepeat(ScriptContext& ctx) {
  SetterCommand<&SoundManager::SetRepeat>(ctx, "AudioRepeat:　サウンドＮｏ「%d」が範囲外の値です");
}
void AudioFadeInTime(ScriptContext& ctx) {
  SetterCommand<&SoundManager::SetFadeInTime>(ctx,
                                              "AudioFadeInTime:　サウンドＮｏ「%d」が範囲外の値です");
}
void AudioFadeOutTime(ScriptContext& ctx) {
  SetterCommand<&SoundManager::SetFadeOutTime>(
      ctx, "AudioFadeOutTime:　サウンドＮｏ「%d」が範囲外の値です");
}
void AudioCrossFadeINVolume(ScriptContext& ctx) {
  SetterCommand<&SoundManager::SetCrossFadeINVolume>(
      ctx, "AudioCrossFadeINVolume:　サウンドＮｏ「%d」が範囲外の値です");
}

void AudioFadeTime(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  const int32_t time = ctx.ReadInt();
  // Both calls are made before the results are looked at, so a failing fade-in does not keep the
  // fade-out from being set. The failure is reported when neither worked.
  const bool in = g_SoundManager.SetFadeInTime(channel, time);
  const bool out = g_SoundManager.SetFadeOutTime(channel, time);
  if (!in && !out) ReportFailure(ctx, channel, "AudioFadeTime:　サウンドＮｏ「%d」が範囲外の値です");
}

void AudioFadeMode(ScriptContext& ctx) {
  const uint16_t channel = ChannelOperand(ctx);
  // The mode is cut to 8 bits before it is passed on, so this command does its own reads instead
  // of going through SetterCommand.
  const uint8_t mode = uint8_t(ctx.ReadInt());
  if (!g_SoundManager.SetFadeMode(channel, mode)) {
    ReportFailure(ctx, channel, "AudioFadeMode:　サウンドＮｏ「%d」が範囲外の値です");
  }
}

// Five channel settings applied together. The presets below fill it by position, so the order of
// the fields must not change without them.
struct Preset {
  int32_t repeat, fadeIn, fadeOut;
  uint8_t mode;
  int32_t crossFade;
};

void ApplyPreset(ScriptContext& ctx, const Preset& p, const char* rangeMsg) {
  const uint16_t channel = ChannelOperand(ctx);
  // The |= form calls every setter, where || would stop at the first that succeeds. One success is
  // enough to count as done, and the range report follows when all five fail.
  bool any = g_SoundManager.SetRepeat(channel, p.repeat);
  any |= g_SoundManager.SetFadeInTime(channel, p.fadeIn);
  any |= g_SoundManager.SetFadeOutTime(channel, p.fadeOut);
  any |= g_SoundManager.SetFadeMode(channel, p.mode);
  any |= g_SoundManager.SetCrossFadeINVolume(channel, p.crossFade);
  if (!any) ReportFailure(ctx, channel, rangeMsg);
}

void AudioSetParmBGM(ScriptContext& ctx) {
  ApplyPreset(ctx, {-1, -1, -1, 0, -1}, "AudioSetParmBGM:　サウンドＮｏ「%d」が範囲外の値です");
}
void AudioSetParmSE(ScriptContext& ctx) {
  ApplyPreset(ctx, {0, 0, -1, 0, 20}, "AudioSetParmSE:　サウンドＮｏ「%d」が範囲外の値です");
}
void AudioSetParmKOE(ScriptContext& ctx) {
  // Read by position: repeat 0, fade-in 0, fade-out 10, fade mode 1 and cross-fade volume 20. The
  // sound effect preset differs from this in fade-out, -1, and in mode, 0.
  ApplyPreset(ctx, {0, 0, 10, 1, 20}, "AudioSetParmKOE:　サウンドＮｏ「%d」が範囲外の値です");
}

// Waits while the channel is active; skipping and an advance press end it
// as the command says.
void AudioWaitCommon(ScriptContext& ctx, bool skipEnds, bool inputEnds) {
  const uint16_t channel = ChannelOperand(ctx);
  if (!OperandsOk()) return;
  // Any one of these ends the wait. Skipping and input count just when the command allows them,
  // but an inactive channel always ends it, so a wait on a channel that is not playing passes at
  // once.
  const bool ended = (skipEnds && SkipActive.load() != 0) ||
                     (inputEnds && AdvanceRequest.load() != 0) ||
                     !g_SoundManager.IsChannelActive(channel);
  if (!ended) {
    // The command is put up for repeating instead of blocking the script thread here, and each
    // pass reads the channel and flags again. MainWaitFlag follows process 0 alone: set while it
    // waits, cleared when its wait ends.
    RepeatCommand(ctx);
    if (ctx.CurrentProcess() == 0) MainWaitFlag = 1;
    NoteIdleWait(kNoDeadline);  // each flag it reads is watched
    return;
  }
  if (ctx.CurrentProcess() == 0) MainWaitFlag = 0;
}

// The four waits differ in these two switches: the first lets skipping end the wait and the second
// lets an advance press end it.
void AudioWait(ScriptContext& ctx) { AudioWaitCommon(ctx, true, false); }
void AudioWaitNotSkip(ScriptContext& ctx) { AudioWaitCommon(ctx, false, false); }
void AudioWaitInput(ScriptContext& ctx) { AudioWaitCommon(ctx, true, true); }
void AudioWaitInputNotSkip(ScriptContext& ctx) { AudioWaitCommon(ctx, false, true); }

void VoiceLinkSet(ScriptContext& ctx) { g_SoundManager.VoiceLinkSet(ChannelOperand(ctx)); }
void VoiceLinkRelease(ScriptContext&) { g_SoundManager.VoiceLinkRelease(); }
void VoiceLinkSetVolume(ScriptContext& ctx) { g_SoundManager.VoiceLinkSetVolume(ctx.ReadInt()); }

// --- voice commands ---------------------------------------------------------

// The character's volume; a character beyond the table plays at full volume.
uint8_t VoiceVolume(const ScriptContext& ctx, uint16_t character) {
  // The voice commands treat a result of 0 as muted and leave without playing. Since an unknown
  // character gives 100, it is heard and not muted.
  return character < ctx.KoeVolumeTable.size() ? ctx.KoeVolumeTable[character] : 100;
}

// Gives the back-log entry now being written, or null when the log is off or has no entries;
// callers must test for null. The write index may run past the end and is wrapped: with 100
// entries, index 205 means entry 5.
BakLogEntry* OpenBakLogEntry(ScriptContext& ctx) {
  if (ctx.BakLogONOFF == 0 || ctx.BakLog.Entries.empty()) return nullptr;
  return &ctx.BakLog.Entries[ctx.BakLog.WriteIndex % ctx.BakLog.Entries.size()];
}

// Keeps the last voice for the debug display and does nothing outside debug mode. A long name is
// cut to leave room for the terminator. KoeStop passes -1 and an empty name to clear it.
void SetDebugVoice(int32_t character, const char* file) {
  if (!DebugMode()) return;
  LastVoiceNo = character;
  const size_t n = strnlen(file, sizeof LastVoiceFile - 1);
  std::memcpy(LastVoiceFile, file, n);
  LastVoiceFile[n] = '\0';
}

// Waits at most kVoiceWaitPolls ms for the fade thread to see the voice
// start or stop (its flag is watched, so the wait ends as it changes).
void SleepUntilSounding(uint16_t channel, bool sounding) {
  // A steady clock is used so that a change of the system time can neither stretch nor shorten the
  // wait. Running out of time is not an error: the function just returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kVoiceWaitPolls);
  platform::ChangeSignal& changed = platform::StateChanged();
  for (;;) {
    // The epoch has to be read before the state is tested. If the voice changes between the test
    // and the wait, the epoch is then already out of date and the wait returns, instead of
    // sleeping through the change.
    const auto epoch = changed.Epoch(platform::ChangeSignal::General);
    if (g_SoundManager.IsSounding(channel) == sounding) return;
    // Rounded up, so that 0.3 ms left counts as 1 ms. Rounding down would give 0 and end the wait
    // before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    changed.WaitFor(epoch, uint32_t(left.count()));
  }
}

// Plays a character's voice and records it for the back-log, the debug display and KoeRepeat. The
// records are made before the volume and skip tests, so a voice that is muted or skipped now can
// still be repeated later.
void KoePlay(ScriptContext& ctx) {
  BakLogEntry* entry = OpenBakLogEntry(ctx);
  // Done before the operands are read, so the entry gets the script position even when the
  // operands turn out to be bad.
  if (entry != nullptr && ctx.CurrentFrame() != nullptr) entry->Seen = ctx.CurrentFrame()->Seen;
  const uint16_t character = uint16_t(uint32_t(ctx.ReadInt()) & 0xFFFF);
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  if (entry != nullptr) {
    entry->VoiceChar = character;
    // strnlen bounds the copy, so a longer name is cut to 254 characters and still fits the save's
    // 8-bit length with its terminator.
    entry->VoiceFile.assign(file, strnlen(file, kBakLogVoiceNameMax));
  }
  SetDebugVoice(character, file);
  ctx.CurrentVoiceChar = character;
  ctx.RepeatVoiceChar = character;
  // Copies the full size of the target and not the length of the name, so RepeatVoiceFile must not
  // be larger than the operand buffer.
  std::memcpy(ctx.RepeatVoiceFile, file, sizeof ctx.RepeatVoiceFile);
  const uint8_t volume = VoiceVolume(ctx, character);
  if (volume == 0) return;
  // While skipping, voices are left out, except in SoundDummyMode 9, where they are played so that
  // missing files are reported.
  if (SkipActive.load() != 0 && g_DebugSettings.SoundDummyMode != 9) return;
  const uint16_t channel = Settings().VoiceChannel;
  g_SoundManager.SetVolume(channel, float(volume));
  // An old voice is stopped and waited out first. If it were still sounding, the wait at the end
  // would take it for the new one and return too early.
  if (g_SoundManager.IsSounding(channel)) {
    g_SoundManager.Stop(channel, false);
    SleepUntilSounding(channel, false);
  }
  if (!PlayFromFolder(channel, FolderVoice, file, false)) {
    ReportFailure(ctx, channel, kKoePlayMsg.range, kKoePlayMsg.file, file, kBitVoice);
    return;
  }
  SetDebugMark(channel, 1);
  // Reached after a successful play alone, so no time is spent waiting for a voice that failed to
  // start.
  SleepUntilSounding(channel, true);
}

// Plays the voice last recorded by KoePlay again, at the character's present volume. It changes
// neither the back-log entry nor CurrentVoiceChar, and it does not wait for the sound to start.
void KoeRepeat(ScriptContext& ctx) {
  if (DebugMode()) SetDebugVoice(ctx.RepeatVoiceChar, ctx.RepeatVoiceFile);
  // An empty name means that there is no voice to repeat.
  if (ctx.RepeatVoiceFile[0] == '\0') return;
  const uint8_t volume = VoiceVolume(ctx, ctx.RepeatVoiceChar);
  if (volume == 0) return;
  if (SkipActive.load() != 0 && g_DebugSettings.SoundDummyMode != 9) return;
  const uint16_t channel = Settings().VoiceChannel;
  g_SoundManager.SetVolume(channel, float(volume));
  if (!PlayFromFolder(channel, FolderVoice, ctx.RepeatVoiceFile, false)) {
    ReportFailure(ctx, channel, kKoeRepeatMsg.range, kKoeRepeatMsg.file, ctx.RepeatVoiceFile,
                  kBitVoice);
  }
}

}  // namespace

// Plays a voice for callers outside this source file. It applies the character's volume and the
// mute at 0 but keeps no records: back-log, repeat voice and CurrentVoiceChar stay as they are.
// Skipping is not tested here, so a caller that wants it has to do so itself.
void PlayCharacterVoice(ScriptContext& ctx, uint16_t character, const char* file, const char* failMessage) {
  const uint8_t volume = VoiceVolume(ctx, character);
  if (volume == 0) return;
  const uint16_t channel = Settings().VoiceChannel;
  g_SoundManager.SetVolume(channel, float(volume));
  if (!PlayFromFolder(channel, FolderVoice, file, false)) {
    ReportFailure(ctx, channel, failMessage, failMessage, file, kBitVoice);
  }
}

namespace {

// Plays a voice without the back-log, repeat and debug records of KoePlay, and also while
// skipping. It does set CurrentVoiceChar, so a later KoeVolume for this character reaches the
// voice that is playing.
void KoePlayTest(ScriptContext& ctx) {
  const uint16_t character = uint16_t(uint32_t(ctx.ReadInt()) & 0xFFFF);
  char file[kFileOperandSize];
  ctx.ReadStr(file);
  if (!OperandsOk()) return;
  ctx.CurrentVoiceChar = character;
  const uint8_t volume = VoiceVolume(ctx, character);
  if (volume == 0) return;
  const uint16_t channel = Settings().VoiceChannel;
  g_SoundManager.SetVolume(channel, float(volume));
  if (!PlayFromFolder(channel, FolderVoice, file, false)) {
    ReportFailure(ctx, channel, kKoePlayMsg.range, kKoePlayMsg.file, file, kBitVoice);
  }
}

constexpr const char* kKoeStopRange = "KoeStop:　サウンドＮｏ「%d」が範囲外の値です";

void KoeStop(ScriptContext& ctx) {
  // The entry now being written is emptied, with 0xFFFF in place of a character number, so the
  // voice noted there is forgotten. KoeRepeat's own record is kept, and the voice can still be
  // repeated after a stop.
  if (BakLogEntry* entry = OpenBakLogEntry(ctx)) {
    entry->VoiceChar = 0xFFFF;
    entry->VoiceFile.clear();
  }
  SetDebugVoice(-1, "");
  StopChannel(ctx, Settings().VoiceChannel, kKoeStopRange);
}

// Stops the voice channel as KoeStop does, but leaves the back-log entry, the debug voice and the
// channel's debug mark untouched.
void KoeStopTest(ScriptContext& ctx) {
  const uint16_t channel = Settings().VoiceChannel;
  if (!g_SoundManager.Stop(channel, false)) ReportFailure(ctx, channel, kKoeStopRange);
}

// Sets a character's volume; a character beyond the table changes nothing.
void KoeVolume(ScriptContext& ctx) {
  const uint16_t character = uint16_t(uint32_t(ctx.ReadInt()) & 0xFFFF);
  const uint8_t volume = uint8_t(ctx.ReadInt());
  if (character >= ctx.KoeVolumeTable.size()) return;
  ctx.KoeVolumeTable[character] = volume;
  // The channel is given the volume of the character who spoke last, who need not be the one just
  // changed. Setting character 5 while character 2 is current applies the volume of 2 again. A
  // current volume of 0 leaves the channel's volume as it is.
  const uint8_t current = VoiceVolume(ctx, ctx.CurrentVoiceChar);
  if (current != 0) g_SoundManager.SetVolume(Settings().VoiceChannel, float(current));
}

void KoeStopRCommand(ScriptContext& ctx) { ctx.KoeStopR = uint8_t(ctx.ReadInt()); }

// Ties command numbers to functions. 0x0803 and 0x081b both lead to AudioPlayChk, so a change to
// it affects both commands.
constexpr CommandBinding kAudioBindings[] = {
    Bind<0x0800, AudioPlay>(),
    Bind<0x0802, AudioStop>(),
    Bind<0x0803, AudioPlayChk>(),
    Bind<0x0804, AudioVolume>(),
    Bind<0x0805, AudioRepeat>(),
    Bind<0x0806, AudioFadeTime>(),
    Bind<0x0807, AudioFadeInTime>(),
    Bind<0x0808, AudioFadeOutTime>(),
    Bind<0x0809, AudioFadeMode>(),
    Bind<0x080a, AudioCrossFadeINVolume>(),
    Bind<0x080b, AudioSetParmBGM>(),
    Bind<0x080c, AudioSetParmSE>(),
    Bind<0x080d, AudioSetParmKOE>(),
    Bind<0x080e, BgmPlay>(),
    Bind<0x0810, BgmStop>(),
    Bind<0x0815, AudioWait>(),
    Bind<0x0816, AudioWaitNotSkip>(),
    Bind<0x0817, AudioWaitInput>(),
    Bind<0x0818, AudioWaitInputNotSkip>(),
    Bind<0x0819, AudioVolumeMain>(),
    Bind<0x081b, AudioPlayChk>(),
    Bind<0x081c, VoiceLinkSet>(),
    Bind<0x081d, VoiceLinkRelease>(),
    Bind<0x081e, VoiceLinkSetVolume>(),
};

// The voice commands have a table of their own, although their numbers lie among those of the
// audio table. A new number must be free in both.
constexpr CommandBinding kVoiceBindings[] = {
    Bind<0x0811, KoePlay>(),
    Bind<0x0812, KoeStop>(),
    Bind<0x0813, KoeVolume>(),
    Bind<0x0814, KoeStopRCommand>(),
    Bind<0x081a, KoeRepeat>(),
    Bind<0x081f, KoePlayTest>(),
    Bind<0x0820, KoeStopTest>(),
};

}  // namespace

std::span<const CommandBinding> AudioCommandBindings() { return kAudioBindings; }
std::span<const CommandBinding> VoiceCommandBindings() { return kVoiceBindings; }

}  // namespace zavo
