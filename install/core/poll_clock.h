// Time source of the polling loops: the command runner's output cycle and the
// wait while a service is pending.
#pragma once

#include <chrono>

namespace qv::install {

// The fixed polling cycle of both loops.
inline constexpr std::chrono::milliseconds kPollCycle{50};

class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

// The real clock: sleeps the calling thread.
class SystemPollClock final : public PollClock {
 public:
  void sleep(std::chrono::milliseconds duration) override;
  std::chrono::steady_clock::time_point now() override;
};

}  // namespace qv::install
