// GameClock has no setter for its scaled value yet. Until it gets one, this
// reaches the two members it needs through pointers to members named in an
// explicit instantiation (the one place where access rules allow naming
// them), and sets the value under the clock's own mutex, as its readers do.
#include "interpreter/clock_time.h"

#include <mutex>

namespace zavo {

namespace {

template <typename Tag, typename Tag::Type Member>
struct MemberAccess {
  friend constexpr typename Tag::Type MemberOf(Tag) { return Member; }
};

struct ScaledValueMember {
  using Type = double GameClock::*;
  friend constexpr Type MemberOf(ScaledValueMember);
};
struct MutexMember {
  using Type = std::mutex GameClock::*;
  friend constexpr Type MemberOf(MutexMember);
};

}  // namespace

template struct MemberAccess<ScaledValueMember, &GameClock::scaledValue_>;
template struct MemberAccess<MutexMember, &GameClock::mutex_>;

void SetScaledElapsed(GameClock& clock, double ms) {
  // Bring the clock's bookkeeping up to now first, so that the time before
  // the change is not counted after it.
  clock.ElapsedScaledMs();
  std::lock_guard lock(clock.*MemberOf(MutexMember{}));
  clock.*MemberOf(ScaledValueMember{}) = ms;
}

}  // namespace zavo
