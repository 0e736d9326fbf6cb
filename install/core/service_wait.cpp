// The bounded wait while a service is pending.
#include "service_wait.h"

namespace qv::install {

std::uint32_t waitWhilePending(std::uint32_t pendingState,
                               const std::function<std::uint32_t()>& currentState,
                               PollClock& clock) {
  // The state is read once before the first sleep: a service that is not
  // pending ends the wait at once.
  std::uint32_t state = currentState();
  const auto deadline = clock.now() + kPendingWaitLimit;
  while (state == pendingState && clock.now() < deadline) {
    clock.sleep(kPollCycle);
    state = currentState();
  }
  return state;
}

}  // namespace qv::install
