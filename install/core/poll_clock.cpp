// The real clock of the polling loops.
#include "poll_clock.h"

#include <thread>

namespace qv::install {

void SystemPollClock::sleep(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point SystemPollClock::now() {
  return std::chrono::steady_clock::now();
}

}  // namespace qv::install
