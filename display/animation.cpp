// AniPlayThread, AniMoveThread and the message window's animated objects.
// A pass looks at the time and the slot, places at most the pictures that
// are due, and tells its loop how long nothing can happen; the loop sleeps
// that long or until a watched flag (gate, generation, transition, quit)
// changes.
#include "display/animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "display/effects.h"
#include "display/renderer.h"
#include "interpreter/cmd_display.h"
#include "interpreter/interpreter_state.h"
#include "platform/thread.h"
#include "script/script_flags.h"
#include "shell/engine_lock.h"
#include "shell/gdiplus_session.h"
#include "shell/process_state.h"
#include "shell/resource_locator.h"
#include "shell/system_data.h"

namespace zavo {

// While null, StartAniPlay starts the real thread. A starter set here gets the run after the
// counters were raised, and when it returns false StartAniPlay lowers them again.
std::atomic<AniPlayStarter> AniPlayThreadStarter{nullptr};
std::atomic<AniMoveStarter> AniMoveThreadStarter{nullptr};
ClickWaitObjectT ClickWaitObject;
VoiceRepeatObjectT VoiceRepeatObject;
// Called through Rescan once the voice mark has been shown or taken off, after the block that
// holds SceneLock; null means nothing to call.
std::atomic<void (*)()> HoverRescanHook{nullptr};

namespace {

constexpr uint32_t kIdleWait = 100;  // a hidden or held animation looks again at least this often
// A pass looks at its generation and at the frame hold besides the flags.
constexpr platform::ChangeSignal::Topics kPassTopics =
    platform::ChangeSignal::General | platform::ChangeSignal::Frame | platform::ChangeSignal::Generation;

// The picture in B is preferred. The state tells where the run stands: 1 for started on B, 0 for
// on A with nothing in B, and 2, set later, for on A while B has received a picture.
LayerSlot& StartSlot(DisplayObject& o, uint8_t& state) {
  state = o.SlotB.HasImage() ? 1 : 0;
  return state == 1 ? o.SlotB : o.SlotA;
}

// Follows the picture when the renderer moved it from B into A, and takes
// A when B was emptied otherwise. False: the thread has nothing left to
// animate.
bool FollowSlot(DisplayObject& o, LayerSlot*& slot, uint8_t& state, uint8_t& generation,
                bool endWhenOvertaken) {
  if (FollowPictureIntoA(o, slot, GenAnimation, generation)) state = 0;
  if (!o.SlotB.HasImage()) {
    // State 2 with B empty again means the newer picture is gone. A cell animation ends here
    // (endWhenOvertaken), while an animation file plays on as long as A still has a picture.
    if (state == 2 && (endWhenOvertaken || !o.SlotA.HasImage())) return false;
    slot = &o.SlotA;
    state = 0;
  } else if (state == 0) {
    // The run stays on A; the state only remembers that B was filled meanwhile.
    state = 2;
  }
  return true;
}

// Called before the slot's picture is exchanged, so that the area of the outgoing picture is drawn
// again too.
void AddBounds(LayerSlot& s) {
  Rect b;
  g_Renderer.GetLayerSlotBounds(b, s);
  g_Renderer.AddDirtyRect(b);
}

// Blocks until effects may start. False means that a newer start took the slot's generation or the
// process is quitting. The gate is tested first, so a stale run can get true; its first pass then
// ends it.
bool WaitGate(SharedValue<uint8_t>& gen, uint8_t generation) {
  platform::ChangeSignal& signal = platform::StateChanged();
  for (;;) {
    // The epoch is taken before the flags are read: a change between the reads and the wait then
    // ends the wait at once. With no time limit on the wait, a change missed here could block the
    // thread for good.
    const auto epoch = signal.Epoch(platform::ChangeSignal::General | platform::ChangeSignal::Generation);
    if (EffectStartGate.load() != 0) return true;
    if (gen.load() != generation || QuitFlag.load() != 0) return false;
    signal.WaitFor(epoch, platform::ChangeSignal::kForever);
  }
}

// Entry i of the frame list into the slot, sharing the buffer's picture.
void PlaceCell(DisplayObject& o, LayerSlot& s, uint16_t i) {
  Renderer& r = g_Renderer;
  AddBounds(s);
  if (s.HasBase()) {
    // A negative index means the base belongs to no CG buffer, so its pixels are released here.
    // They are kept when Displayed points at the same data, which would otherwise be left pointing
    // at freed pixels. A buffer's picture is only let go of, not released.
    if (s.BaseCgIndex < 0 && s.Base.Image.Data != s.Displayed.Image.Data) {
      ReleaseSurface(&s.Base.Image);
    }
    s.Base = ImageUnit{};
  }
  s.BaseCgIndex = kCgIndexLoaded;
  // The angle is carried over the reset, so a spun object keeps its turn from one cell to the
  // next.
  const double spin = s.SpinAngle;
  ResetLayerSlotImage(s);
  s.SpinAngle = spin;
  const uint16_t buffer = s.AniPlayFrames[i].CgIndex;
  // A number that names no buffer leaves the slot as the reset made it; the frame is asked for all
  // the same.
  if (r.ValidCgBuffer(buffer)) {
    s.DisplayedCgIndex = int16_t(buffer);
    s.Displayed = r.CgBuffers[buffer].Unit;
    // A spun cell keeps the buffer's shared picture as its base and shows a turned surface of its
    // own. The angle is cut to whole degrees, so 45.9 turns by 45.
    if (s.SpinAngle != 0.0 && s.HasImage()) {
      s.Base = s.Displayed;
      s.BaseCgIndex = int16_t(buffer);
      s.DisplayedCgIndex = kCgIndexMade;
      // Displayed still shares the buffer's pixels here; it is emptied so that the spin makes a
      // new surface and leaves the buffer alone.
      s.Displayed = ImageUnit{};
      g_GdiplusSession.SpinSurface(&s.Base.Image, &s.Displayed.Image,
                                   static_cast<int32_t>(std::trunc(s.SpinAngle)));
    }
  }
  o.Dirty = 1;
  r.FrameHold = 1;
  r.FramePending = 1;
  r.FrameChanged = 0;
}

bool RealAniPlayStarter(AniPlayRun&& run);
bool RealAniMoveStarter(AniMoveRun&& run);

// ---- files ----

bool ReadIndex(AniMoveRun& run) {
  // The passes index Frames with numbers checked against FrameCount only, so a table of another
  // length counts as unreadable.
  run.HasIndex = g_GdiplusSession.ReadAniIndex(run.Path, run.Offset, run.Index) &&
                 run.Index.FrameCount == run.Index.Frames.size();
  // Without an index the next pass ends the run, and Preload leaves its surface empty.
  if (!run.HasIndex) {
    run.Index = AniIndex{};
    return false;
  }
  // A loop start beyond the frames would index past the table.
  if (run.Index.LoopStart >= run.Index.FrameCount) run.Index.LoopStart = 0;
  return true;
}

// Decodes frame run.Next into run.Preloaded. The old surface is released first, and on each
// failure it stays empty, which the pass takes as nothing to place and as a reason to try again.
void Preload(AniMoveRun& run) {
  ReleaseSurface(&run.Preloaded);
  if (!run.HasIndex || run.Next >= run.Index.FrameCount) return;
  const AniFrameEntry& e = run.Index.Frames[run.Next];
  // Added in 64 bits, because the loader takes a 32-bit position: a sum past 4 GB would wrap round
  // to some other place in the file.
  const uint64_t pos = run.Index.FrameDataPos + e.DataOffset;
  if (pos > 0xFFFFFFFFull) return;
  if (!g_GdiplusSession.LoadCGFromFile(&run.Preloaded, run.Path, uint32_t(pos), e.DataSize)) {
    ReleaseSurface(&run.Preloaded);
  }
}

// How long frame n stays on show: its display time plus the offset (at
// least 1 ms), divided by the speed and cut to whole milliseconds, and at
// least 1 ms again, so that catching up always moves time on. A negative
// speed gives the shortest frames; the longest are cut below 2^31 ms so that
// the due time stays comparable with the clock.
uint32_t FrameTime(uint32_t displayTime, int32_t offset, double speed) {
  // Signed 64-bit arithmetic lets the offset go below zero without wrapping: 100 ms with an offset
  // of -150 gives -50, which becomes 1.
  int64_t shown = int64_t(displayTime) + offset;
  if (shown <= 0) shown = 1;
  // For example 33 ms at speed 2.0 gives 16.5 and so 16 ms; at speed -1.0 it gives -33, which the
  // next test turns into 1.
  const double t = std::trunc(double(uint32_t(shown)) / speed);
  // Written as a negation so that a NaN also ends up as 1 instead of reaching the cast.
  if (!(t >= 1.0)) return 1;
  return t >= 2147483647.0 ? 2147483647u : static_cast<uint32_t>(t);
}

// True when the target rectangle starts at 0,0 and has the frame's own size; PlaceFrame then takes
// the pixels over without a transform.
bool IsIdentity(const TransformValuesT& t, const Surface& f) {
  return t.Values[0] == 0 && t.Values[1] == 0 && t.Values[2] == int32_t(f.Width()) &&
         t.Values[3] == int32_t(f.Height());
}

// The preloaded frame (or a scratch copy of it) into the slot.
void PlaceFrame(DisplayObject& o, LayerSlot& s, Surface& frame, bool scratch) {
  Renderer& r = g_Renderer;
  AddBounds(s);
  Surface copy;
  Surface* source = &frame;
  // With scratch set, the work is done on a copy and the preloaded frame survives for its own due
  // time. Without it, both branches below release the frame, and the empty surface makes the pass
  // decode the next one.
  if (scratch) {
    CloneSurface(&copy, &frame);
    source = &copy;
  }
  TransformValuesT& t = s.TransformValues;
  if (source->MagicIsGdiplus() && !IsIdentity(t, *source)) {
    // A turned rectangle does not fill its bounds, so the frame is given an alpha plane first.
    // Whole rounds need none: 360.7 is cut to 360 and counts as no turn.
    if (static_cast<int64_t>(std::trunc(t.Angle)) % 360 != 0) g_GdiplusSession.AddOpaqueAlpha(source);
    ReleaseSurface(&s.Displayed.Image);
    g_GdiplusSession.TransformSurface(&s.Displayed.Image, source, nullptr, nullptr,
                                      int(source->Width()), int(source->Height()), t.Values[0],
                                      t.Values[1], t.Values[2], t.Values[3], t.Angle, t.Mode);
    ReleaseSurface(source);
  } else {
    ReleaseSurface(&s.Displayed.Image);
    if (scratch) {
      // The slot takes over the copy's pixels, so the copy must not be released here.
      s.Displayed.Image = copy;
    } else {
      CloneSurface(&s.Displayed.Image, source);
      ReleaseSurface(source);
    }
  }
  s.DisplayedCgIndex = kCgIndexLoaded;
  o.Dirty = 1;
  r.FrameChanged = 1;
  t.Changed = 0;
  // While this is 1 the pass places no further frame, though it goes on counting time.
  s.AniFrameWaiting = 1;
  r.SkipFrameStats = 1;
}

// Resolves a play-list entry and reads its index. False when it cannot be
// opened: the caller skips it.
bool OpenEntry(AniMoveRun& run, const char* name) {
  std::string path;
  uint32_t offset = 0, size = 0;
  // A name may fill its whole field without a terminating zero, so its length is bounded by the
  // field.
  const std::string entry(name, strnlen(name, kPlayListNameSize));
  if (!ResourceLocator::ResolvePath(FolderArchiveFlags[FolderAnimation].load() != 0,
                                    Settings().ResourceFolders[FolderAnimation], entry, path,
                                    offset, size)) {
    return false;
  }
  // Path and offset change before the index is read. When that read fails, the run has no index
  // until another entry opens.
  run.Path = path;
  run.Offset = offset;
  return ReadIndex(run);
}

// The list ends at its first empty name, so entries behind a gap do not count, and a full list
// ends at kPlayListCount.
int PlayListLength(const LayerSlot& s) {
  int n = 0;
  while (n < int(kPlayListCount) && s.PlayListNames[n][0] != '\0') ++n;
  return n;
}

// Name and repeat count move together, as both are looked up by the same index. The early return
// also keeps memcpy from copying a name onto itself, which the language does not allow.
void SwapEntries(LayerSlot& s, int a, int b) {
  if (a == b) return;
  char name[kPlayListNameSize];
  std::memcpy(name, s.PlayListNames[a], kPlayListNameSize);
  std::memcpy(s.PlayListNames[a], s.PlayListNames[b], kPlayListNameSize);
  std::memcpy(s.PlayListNames[b], name, kPlayListNameSize);
  std::swap(s.PlayListRepeats[a], s.PlayListRepeats[b]);
}

// Moves playback to play-list entry `index` (resolved in the animation
// folder). Entries that cannot be opened are passed over, at most once
// round the list; false when none opens.
bool MoveToEntry(AniMoveRun& run, LayerSlot& s, int index) {
  const int length = PlayListLength(s);
  for (int tries = 0; tries < std::max(length, 1); ++tries) {
    // Set before the try, so the slot names the entry being opened and, when none opens, the last
    // one tried.
    s.PlayListIndex = uint8_t(index);
    if (OpenEntry(run, s.PlayListNames[index])) {
      run.Next = run.Index.LoopStart;
      s.AniMoveRestart = 1;
      return true;
    }
    std::fprintf(stderr, "animation: cannot open play-list entry \"%.*s\"; skipped\n",
                 int(kPlayListNameSize), s.PlayListNames[index]);
    // Wraps round: in a list of three, a start at 2 tries 2, 0 and 1.
    index = length > 0 ? (index + 1) % length : 0;
  }
  return false;
}

// End of the file: the repeat count, loop or once, and the play list.
void EndOfFile(AniMoveRun& run, LayerSlot& s) {
  // Counts finished plays of the current file. With a repeat value of 3 the tests below see 1, 2
  // and 3, so the file plays three times; values 0 and 1 both play it once.
  ++run.Repeats;
  const int length = PlayListLength(s);
  const uint32_t repeats = length > 0 ? s.PlayListRepeats[s.PlayListIndex] : 0;
  auto restart = [&] {
    run.Next = run.Index.LoopStart;
    s.AniMoveRestart = 1;
  };
  // Mode 2 goes on for ever: a single file returns to its loop start, and a list moves on once the
  // entry's repeats are used up.
  if (s.AniMoveMode == 2) {
    if (length == 0) {
      run.Repeats = 0;
      restart();
      return;
    }
    if (uint32_t(run.Repeats) < repeats) {
      restart();
      return;
    }
    run.Repeats = 0;
    // The choice is made before MoveToEntry runs, which matters for orders 4 and 5: they may
    // rearrange the list, and the index belongs to the new arrangement.
    if (!MoveToEntry(run, s, NextPlayListEntry(s, run.Random))) s.AniMoveMode = 0;
    return;
  }
  const bool randomOrder = s.PlayListOrder == 2 || s.PlayListOrder == 3;
  // Outside mode 2, a random order plays just the current entry with its repeats and then stops,
  // and a file without a list stops after one play. Mode 0 makes the next pass end the run.
  if (length == 0 || randomOrder) {
    if (randomOrder && uint32_t(run.Repeats) < repeats) {
      restart();
      return;
    }
    run.Repeats = 0;
    s.AniMoveMode = 0;
    return;
  }
  if (uint32_t(run.Repeats) < repeats) {
    restart();
    return;
  }
  run.Repeats = 0;
  // Played once in order, the list stops after its last entry instead of wrapping.
  if (s.PlayListIndex + 1 >= length) {
    s.AniMoveMode = 0;
  } else if (!MoveToEntry(run, s, s.PlayListIndex + 1)) {
    s.AniMoveMode = 0;
  }
}

}  // namespace

// ---- random draws and play-list order ----

uint32_t AniRandomIn(uint32_t& state, uint32_t lo, uint32_t hi) {
  // Draws from lo to hi, both included. A range of one value or none returns hi without moving the
  // state on.
  if (lo >= hi) return hi;
  auto value = [&state] {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 32767u;
  };
  for (;;) {
    // Joins two 15-bit draws: v2 shifted up by k bits, with the low k bits taken from v3, which
    // gives at most 30 bits.
    const uint32_t k = value() % 16;
    const uint32_t v2 = value(), v3 = value();
    const uint32_t v = (v2 << k) | (v3 & ((1u << k) - 1u));
    // The range is widened by one value at each end, and those two are drawn again. For 0 to 2, v
    // % 5 gives 0 to 4; 0 and 4 are rejected, and 1 to 3 become 0 to 2.
    const uint32_t m = v % (hi - lo + 3) + lo;
    if (m == lo || m == hi + 2) continue;
    return m - 1;
  }
}

// Picks the entry after the current one by PlayListOrder. Orders 4 and 5 also shuffle the list in
// place at the end of a round, so the indexes of entries may change.
uint8_t NextPlayListEntry(LayerSlot& s, uint32_t& random) {
  const int length = PlayListLength(s);
  if (length <= 1) return 0;
  const int last = length - 1;
  const int current = s.PlayListIndex;
  auto drawOther = [&](int lo, int hi) {
    int j;
    do {
      // Draws until the result differs from the current entry. The lo != hi test lets a range of
      // one value through, which would otherwise loop for ever.
      j = int(AniRandomIn(random, uint32_t(lo), uint32_t(hi)));
    } while (j == current && lo != hi);
    return j;
  };
  switch (s.PlayListOrder) {
    case 0:
      return uint8_t(current < last ? current + 1 : 0);
    case 1:
      // Wraps to entry 1, so entry 0 plays only as a lead-in; orders 3 and 5 leave it out of their
      // later rounds too.
      return uint8_t(current < last ? current + 1 : 1);
    case 2:
      return uint8_t(drawOther(0, last));
    case 3:
      return uint8_t(last == 1 ? 1 : drawOther(1, last));
    case 4:
      if (current < last) return uint8_t(current + 1);
      for (int p = 0; p <= last; ++p) {
        // The entry just played stands last, and the first place is drawn from the others, so it
        // does not play twice in a row: after A B C the new round starts with A or B. Later draws
        // begin at 1 and leave the first place alone.
        const int j = p == 0 ? int(AniRandomIn(random, 0, uint32_t(last - 1)))
                             : int(AniRandomIn(random, 1, uint32_t(last)));
        SwapEntries(s, p, j);
      }
      return 0;
    case 5:
      if (current < last) return uint8_t(current + 1);
      for (int p = 1; p <= last; ++p) {
        // The same shuffle with entry 0 kept in place: place 1 is drawn without the last entry,
        // and the later draws start at 2 so as not to disturb it.
        const int j = p == 1 ? (last == 1 ? 1 : int(AniRandomIn(random, 1, uint32_t(last - 1))))
                             : int(AniRandomIn(random, 2, uint32_t(last)));
        SwapEntries(s, p, j);
      }
      return 1;
    default:
      return uint8_t(current);
  }
}

// ---- AniPlayThread ----

bool StartAniPlay(DisplayObject& o) {
  AniPlayRun run;
  run.Object = &o;
  run.Slot = &StartSlot(o, run.SlotState);
  // Ends the run that had this slot: its next pass finds another generation. Cell animations and
  // animation files use the same counter, so each kind also displaces the other.
  run.Slot->Generations[GenAnimation].Bump();
  run.Generation = run.Slot->Generations[GenAnimation].load();
  // Both counters go up before the thread exists, because the thread lowers them itself and may do
  // so before the starter returns.
  WorkerThreadCount.fetch_add(1);
  EffectPendingCount.fetch_add(1);
  const AniPlayStarter starter = AniPlayThreadStarter.load();
  const bool started = starter != nullptr ? starter(std::move(run)) : RealAniPlayStarter(std::move(run));
  if (!started) {
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
  }
  return started;
}

// Called once, under SceneLock, when the gate has opened. It ends the pending start, notes a
// picture that arrived in B during the wait, and starts the first cell's time now.
void AniPlayBegin(AniPlayRun& run, uint32_t now) {
  EffectPendingCount.fetch_sub(1);
  if (run.SlotState == 0 && run.Object->SlotB.HasImage()) run.SlotState = 2;
  run.T0 = now;
}

AniPass AniPlayPass(AniPlayRun& run, uint32_t now, uint32_t& wait) {
  DisplayObject& o = *run.Object;
  EngineLockGuard scene(SceneLock);
  wait = kIdleWait;
  // The thread follows its picture before it compares its generation.
  if (!FollowSlot(o, run.Slot, run.SlotState, run.Generation, true)) return AniPass::End;
  LayerSlot* s = run.Slot;
  if (s->AniPlayMode == 0 || s->AniPlayCount == 0 ||
      s->Generations[GenAnimation].load() != run.Generation) {
    return AniPass::End;
  }
  // The count comes from the slot and is cut to the size of the table that it indexes.
  const uint16_t count = std::min<uint16_t>(s->AniPlayCount, kAniPlayFrameCount);
  if ((o.Shown == 0 && o.TargetShown == 0 && o.ShownLastFrame == 0) ||
      ScreenTransitionRunning.load() != 0) {
    // Hidden or under a screen transition: the cell on show starts its time again.
    run.T0 = now;
    return AniPass::Run;
  }
  // The list may have become shorter since the last pass.
  if (s->AniPlayIndex >= count) s->AniPlayIndex = 0;
  const uint32_t shown = s->AniPlayFrames[s->AniPlayIndex].DurationMs;
  // A cell of 100 ms is over once more than 100 ms have passed; at 40 ms the wait is 61. The
  // unsigned difference stays right when the clock wraps.
  if (!(shown < now - run.T0)) {
    wait = shown - (now - run.T0) + 1;
    return AniPass::Run;
  }
  Renderer& r = g_Renderer;
  if (r.FrameHold.load() != 0 && r.FrameHoldAux.load() == 0) {
    wait = 1;  // the script holds the frame; it commits within a few commands
    return AniPass::Run;
  }
  uint32_t i = s->AniPlayIndex;
  // Passes over the cells whose time is up and places only the one it stops at. The bound ends the
  // search when all cells are skipped or have no duration.
  for (uint32_t k = 0; k <= count; ++k) {
    const uint32_t d = s->AniPlayFrames[i].DurationMs;
    // The start moves on by the cell's duration, not to the present, so lateness does not add up.
    // With cells of 100 ms and 250 ms gone, two cells are passed and the third has already had 50
    // ms.
    if (d < now - run.T0) run.T0 += d;
    if (i + 1 >= count) {
      // Mode 1 ends here without placing anything, so the last cell placed stays on show.
      if (s->AniPlayMode == 1) {
        s->AniPlayWrapped = 0;
        s->AniPlayMode = 0;
        return AniPass::End;
      }
      s->AniPlayWrapped = 1;
      i = 0;
    } else {
      ++i;
    }
    // Cells marked Skip play in the first round and are left out once the list has wrapped.
    const bool skip = s->AniPlayWrapped != 0 && s->AniPlayFrames[i].Skip != 0;
    if (!skip && !(s->AniPlayFrames[i].DurationMs < now - run.T0)) break;
  }
  s->AniPlayIndex = uint16_t(i);
  PlaceCell(o, *s, uint16_t(i));
  wait = s->AniPlayFrames[i].DurationMs + 1;
  return AniPass::Run;
}

namespace {

void RunAniPlay(AniPlayRun& run) {
  if (!WaitGate(run.Slot->Generations[GenAnimation], run.Generation)) {
    EngineLockGuard scene(SceneLock);
    // AniPlayBegin has not run on this path, so the pending start is taken back here along with
    // the thread's count.
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
    return;
  }
  {
    EngineLockGuard scene(SceneLock);
    AniPlayBegin(run, EffectNowMs());
  }
  platform::ChangeSignal& signal = platform::StateChanged();
  while (QuitFlag.load() == 0) {
    // Taken before the pass, so that a change made while the pass runs cuts the following wait
    // short.
    const auto epoch = signal.Epoch(kPassTopics);
    uint32_t wait = 0;
    if (AniPlayPass(run, EffectNowMs(), wait) == AniPass::End) break;
    // At least 1 ms, since a duration of 0xFFFFFFFF plus 1 wraps to 0.
    signal.WaitFor(epoch, std::max<uint32_t>(wait, 1));
  }
  EngineLockGuard scene(SceneLock);
  WorkerThreadCount.fetch_sub(1);
}

bool RealAniPlayStarter(AniPlayRun&& run) {
  return platform::StartThread("AniPlayThread", platform::ThreadPriority::Normal,
                               [run = std::move(run)]() mutable { RunAniPlay(run); });
}

}  // namespace

// ---- AniMoveThread ----

bool StartAniMove(DisplayObject& o, const std::string& path, uint32_t offset) {
  AniMoveRun run;
  run.Object = &o;
  run.Slot = &StartSlot(o, run.SlotState);
  run.Slot->Generations[GenAnimation].Bump();
  run.Generation = run.Slot->Generations[GenAnimation].load();
  run.Path = path;
  run.Offset = offset;
  WorkerThreadCount.fetch_add(1);
  EffectPendingCount.fetch_add(1);
  const AniMoveStarter starter = AniMoveThreadStarter.load();
  const bool started = starter != nullptr ? starter(std::move(run)) : RealAniMoveStarter(std::move(run));
  if (!started) {
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
  }
  return started;
}

void AniMoveSetup(AniMoveRun& run) {
  // The file is read before SceneLock is taken, so the other users of the lock need not wait for
  // the reading of the index.
  ReadIndex(run);
  EngineLockGuard scene(SceneLock);
  LayerSlot& s = *run.Slot;
  // Goes on after the frame the slot records. Past the end, mode 2 returns to the loop start;
  // otherwise nothing is preloaded and the first due pass handles the end of the file.
  run.Next = s.AniMoveFrame + 1;
  if (run.HasIndex && run.Next >= run.Index.FrameCount && s.AniMoveMode == 2) {
    s.AniMoveRestart = 1;
    run.Next = run.Index.LoopStart;
  }
  Preload(run);
}

void AniMoveBegin(AniMoveRun& run, uint32_t now) {
  EffectPendingCount.fetch_sub(1);
  if (run.SlotState == 0 && run.Object->SlotB.HasImage()) run.SlotState = 2;
  // Due is measured on a clock without the pauses, which is now - PauseTotal. Setting it to the
  // present makes the first frame due as soon as the clock moves on.
  run.Due = now;
  run.PauseTotal = 0;
  run.LastClock = now;
}

AniPass AniMovePass(AniMoveRun& run, uint32_t now, uint32_t& wait) {
  DisplayObject& o = *run.Object;
  wait = kIdleWait;
  auto alive = [&] {
    const LayerSlot& s = *run.Slot;
    // A file with a single frame has nothing to animate, so its run ends at the first pass.
    return s.AniMoveMode != 0 && run.HasIndex && run.Index.FrameCount > 1 &&
           s.Generations[GenAnimation].load() == run.Generation;
  };
  EngineLockGuard scene(SceneLock);
  // FollowSlot must come first: it may change run.Slot, which alive() then reads.
  if (!FollowSlot(o, run.Slot, run.SlotState, run.Generation, false) || !alive()) return AniPass::End;
  LayerSlot* s = run.Slot;
  const bool skipHold = o.AniMoveSkip != 0 && SkipRequest.load() != 0;
  // A speed of 0 (only a save can hold one) makes every frame endless: it
  // holds, as a pause does, and leaves stopping and skipping working.
  const double speed = s->AniMoveSpeed;
  if (ScreenTransitionRunning.load() != 0 || skipHold || speed == 0.0 || std::isnan(speed)) {
    if (now != run.LastClock) {
      // Time spent held is added to the pauses and so does not bring the next frame nearer.
      // LastClock is also renewed in running passes, so the time before the hold is not included.
      run.PauseTotal += now - run.LastClock;
      run.LastClock = now;
    }
    return AniPass::Run;
  }
  Renderer& r = g_Renderer;
  // A hold by the script does not stop the clock, unlike the pauses above: frames falling due
  // during it are caught up afterwards.
  const bool scriptHold = r.FrameHold.load() != 0 && r.FrameHoldAux.load() == 0;
  if (!scriptHold) {
    while (run.Due < now - run.PauseTotal && QuitFlag.load() == 0 && alive()) {
      // Next can lie past the end when playback began on the last frame; the last frame's time is
      // used then.
      const uint32_t n = std::min(run.Next, run.Index.FrameCount - 1);
      run.Due += FrameTime(run.Index.Frames[n].DisplayTime, s->AniMoveSpeedOffset, speed);
      // Only the first round of the loop can find a preloaded frame, as it is released below; the
      // later rounds just count time. A frame that falls due while another is waiting is dropped.
      if (s->AniFrameWaiting == 0 && !run.Preloaded.Empty()) PlaceFrame(o, *s, run.Preloaded, false);
      if (s->PlayListNames[s->PlayListIndex][0] != '\0') {
        std::memcpy(s->FileName, s->PlayListNames[s->PlayListIndex], kPlayListNameSize);
        s->FileName[kPlayListNameSize - 1] = '\0';
      }
      s->AniMoveFrame = n;
      run.Next = n + 1;
      if (run.Next >= run.Index.FrameCount) {
        // This may switch the run to another file, so the frame decoded from the old one must not
        // stay.
        EndOfFile(run, *s);
        ReleaseSurface(&run.Preloaded);
      } else {
        ReleaseSurface(&run.Preloaded);
      }
      // Later frames whose time has passed are counted, not decoded.
      if (run.Due < now - run.PauseTotal) continue;
      break;
    }
  }
  if (s->AniFrameWaiting == 0 && s->TransformValues.Changed != 0 && !run.Preloaded.Empty()) {
    // New transform values are shown without waiting for the due time, using a copy so that the
    // preloaded frame can still be placed when due.
    PlaceFrame(o, *s, run.Preloaded, true);
  }
  run.LastClock = now;
  if (run.Preloaded.Empty() && s->AniMoveMode != 0 && run.HasIndex) {
    // Decoding is slow, so SceneLock is given up for it and SoundLock taken instead. The slot may
    // change meanwhile; the next pass checks it again. The lock must be entered again before the
    // guard at the top releases it.
    SceneLock.Leave();
    {
      EngineLockGuard sound(SoundLock);
      Preload(run);
    }
    SceneLock.Enter();
  }
  const uint32_t left = now - run.PauseTotal;
  // With Due at 1040, now at 1500 and 500 ms of pauses, the clock stands at 1000 and the wait is
  // 41 ms.
  wait = run.Due > left ? run.Due - left + 1 : 1;
  // A waiting frame or a script hold can end soon, so the pass looks again within 2 ms.
  if (s->AniFrameWaiting != 0 || scriptHold) wait = std::min<uint32_t>(wait, 2);
  return AniPass::Run;
}

// Must be called under SceneLock. Releases what the run still owns and has the whole game area
// drawn again.
void AniMoveEnd(AniMoveRun& run) {
  ReleaseSurface(&run.Preloaded);
  g_Renderer.AddDirtyRect(Rect{0, 0, g_Renderer.GameWidth, g_Renderer.GameHeight});
  run.Index = AniIndex{};
  WorkerThreadCount.fetch_sub(1);
}

namespace {

void RunAniMove(AniMoveRun& run) {
  AniMoveSetup(run);
  if (!WaitGate(run.Slot->Generations[GenAnimation], run.Generation)) {
    EngineLockGuard scene(SceneLock);
    ReleaseSurface(&run.Preloaded);
    EffectPendingCount.fetch_sub(1);
    WorkerThreadCount.fetch_sub(1);
    return;
  }
  {
    EngineLockGuard scene(SceneLock);
    AniMoveBegin(run, EffectNowMs());
  }
  // Lowered only after the start, so the index, the first frame and the gate are handled at normal
  // priority.
  platform::SetCurrentThreadPriority(platform::ThreadPriority::Idle);
  platform::ChangeSignal& signal = platform::StateChanged();
  while (QuitFlag.load() == 0) {
    const auto epoch = signal.Epoch(kPassTopics);
    uint32_t wait = 0;
    if (AniMovePass(run, EffectNowMs(), wait) == AniPass::End) break;
    signal.WaitFor(epoch, std::max<uint32_t>(wait, 1));
  }
  EngineLockGuard scene(SceneLock);
  AniMoveEnd(run);
}

bool RealAniMoveStarter(AniMoveRun&& run) {
  return platform::StartThread("AniMoveThread", platform::ThreadPriority::Normal,
                               [run = std::move(run)]() mutable { RunAniMove(run); });
}

}  // namespace

namespace {
// The property commands restart animations through the display commands' hook.
const bool kRestartHooked = (AniMoveRestartHook = RestartAniMove, true);
}  // namespace

void RestartAniMove(uint16_t object, const std::string& path, uint32_t offset) {
  EngineLockGuard scene(SceneLock);
  // A number without an object is ignored.
  if (!g_Renderer.ValidObject(object)) return;
  StartAniMove(g_Renderer.Objects[object], path, offset);
}

// ---- the message window's objects ----

namespace {

// Returns B when both slots are empty, so callers need no null check.
LayerSlot& MessageObjectSlot(DisplayObject& o) {
  if (o.SlotB.HasImage()) return o.SlotB;
  return o.SlotA.HasImage() ? o.SlotA : o.SlotB;
}

void RequestShownFrame() {
  Renderer& r = g_Renderer;
  r.FrameHold = 1;
  r.MakeNextFrameDue();
  r.FramePending = 1;
}

// The changes of a hide; the caller asks for the frame when it may.
void TakeObjectOff(DisplayObject& o) {
  // Mode 0 makes the object's animation thread end at its next pass.
  MessageObjectSlot(o).AniPlayMode = 0;
  o.TargetShown = 0;
  o.ShownLastFrame = o.Shown;
  o.Shown = 0;
  o.Dirty = 1;
}

void HideObject(DisplayObject& o) {
  TakeObjectOff(o);
  RequestShownFrame();
}

// Starts the frame list at entry 0 and shows the object; `move` places it.
template <typename Place>
void ShowObject(DisplayObject& o, uint16_t number, Place move) {
  Renderer& r = g_Renderer;
  LayerSlot& s = MessageObjectSlot(o);
  if (s.AniPlayCount != 0) {
    s.AniPlayMode = 2;
    s.AniPlayIndex = 0;
    s.AniPlayWrapped = 0;
    const uint16_t buffer = s.AniPlayFrames[0].CgIndex;
    if (r.ValidCgBuffer(buffer)) {
      // The first cell is put in place here, since the thread shows nothing until its time is
      // over.
      s.DisplayedCgIndex = int16_t(buffer);
      s.Displayed = r.CgBuffers[buffer].Unit;
    }
    // Placed before the thread is started. An object without a frame list is shown where it is,
    // and move is not called.
    move(s);
    StartAniPlay(o);
  } else {
    s.AniPlayMode = 0;
  }
  o.TargetShown = 1;
  o.ShownLastFrame = o.Shown;
  o.Shown = 1;
  r.HighestShown = std::max<int32_t>(r.HighestShown, number);
  o.Dirty = 1;
  RequestShownFrame();
}

void Rescan() {
  if (void (*hook)() = HoverRescanHook.load(); hook != nullptr) hook();
}

}  // namespace

void ShowClickOBJ(uint8_t mode, bool windowShown, const Rect& caret) {
  Renderer& r = g_Renderer;
  ClickWaitObjectT& c = ClickWaitObject;
  if (c.Placement == 0 || !r.ValidObject(c.ObjectNo)) {
    if (mode == 2) c.Visible = 0;
    return;
  }
  DisplayObject& o = r.Objects[c.ObjectNo];
  // Mode 2 takes the mark off whatever Visible says and even during a frame hold. It changes only
  // the target state and marks the change as uncommitted, where mode 0 changes Shown directly.
  if (mode == 2) {
    c.Visible = 0;
    {
      EngineLockGuard scene(SceneLock);
      MessageObjectSlot(o).AniPlayMode = 0;
      o.TargetShown = 0;
      r.FrameHold = 1;
      r.FramePending = 0;
      UncommittedDisplayChange = 1;
      o.Dirty = 1;
    }
    r.WaitFrameDrawn();
    return;
  }
  // During a hold, modes 0 and 1 leave Visible as it is, so a later call can still make the
  // change.
  if (r.FrameHold.load() != 0) return;
  if (mode == 0 && c.Visible == 1) {
    c.Visible = 0;
    {
      EngineLockGuard scene(SceneLock);
      HideObject(o);
    }
    r.WaitFrameDrawn();
  } else if (mode == 1 && c.Visible == 0 && windowShown) {
    c.Visible = 1;
    {
      EngineLockGuard scene(SceneLock);
      ShowObject(o, c.ObjectNo, [&](LayerSlot& s) {
        const int w = s.DestRect.Width(), h = s.DestRect.Height();
        int x = c.X, y = c.Y;
        // Placement 1 takes X and Y as a fixed position; other values count from the caret, with Y
        // going upwards. A caret with right 300 and bottom 480, a mark 24 high, X 4 and Y 2 give
        // 304, 454.
        if (c.Placement != 1) {
          x = caret.right + c.X;
          y = caret.bottom - h - c.Y;
        }
        s.DestRect = Rect{x, y, x + w, y + h};
      });
    }
    r.WaitFrameDrawn();
  }
}

void SettleKoeRepeatOBJ() {
  Renderer& r = g_Renderer;
  VoiceRepeatObjectT& v = VoiceRepeatObject;
  if (!v.Configured() || !r.ValidObject(v.ObjectNo)) return;
  DisplayObject& o = r.Objects[v.ObjectNo];
  const uint8_t shown = o.TargetShown;
  // Acts only when the target state agrees with Visible and Shown still lags behind. It takes no
  // lock and asks for no frame itself.
  if (shown != (v.Visible.load() != 0 ? 1 : 0) || o.Shown == shown) return;
  o.ShownLastFrame = o.Shown;
  o.Shown = shown;
  o.Dirty = 1;
  if (shown != 0) r.HighestShown = std::max<int32_t>(r.HighestShown, v.ObjectNo.load());
}

void ShowKoeRepeatOBJ(uint8_t mode, bool windowShown) {
  Renderer& r = g_Renderer;
  VoiceRepeatObjectT& v = VoiceRepeatObject;
  // Cleared before the checks, so the flag is reset even when no object is set up.
  if (mode == 2) v.Visible = 0;
  if (!v.Configured() || !r.ValidObject(v.ObjectNo)) return;
  const bool held = r.FrameHold.load() != 0;
  DisplayObject& o = r.Objects[v.ObjectNo];
  if (held && mode == 0 && v.Visible == 1) {
    // A page that ends while a frame is held (a change not committed yet, a
    // frame not drawn yet, a load) still takes its mark away, without a
    // frame of its own: left, the mark would show on the next page, with
    // or without a voice, until that page waits.
    v.Visible = 0;
    {
      EngineLockGuard scene(SceneLock);
      TakeObjectOff(o);
    }
    Rescan();
    return;
  }
  // Mode 2 always goes on. Without a hold, mode 0 goes on only if the mark is visible; with one,
  // mode 1 stops here and leaves Visible alone.
  if (!((!held && (mode != 0 || v.Visible == 1)) || mode == 2)) return;
  if (held || mode == 0 || mode == 2) {
    v.Visible = 0;
    {
      EngineLockGuard scene(SceneLock);
      HideObject(o);
    }
    r.WaitFrameDrawn();
    Rescan();
  } else if (mode == 1 && v.Visible == 0 && windowShown) {
    v.Visible = 1;
    {
      EngineLockGuard scene(SceneLock);
      // The empty function leaves the object at its own position, unlike the click mark, which is
      // moved.
      ShowObject(o, uint16_t(v.ObjectNo), [](LayerSlot&) {});
    }
    r.WaitFrameDrawn();
    Rescan();
  }
}

}  // namespace zavo
