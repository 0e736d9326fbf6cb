// The wait of the service exports while a service is start or stop pending.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "poll_clock.h"

namespace qv::install {

// Service states read from the platform's status record.
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// An installer must never hang on a service that stays pending.
inline constexpr std::chrono::minutes kPendingWaitLimit{5};

// Reads the state once; while it equals `pendingState`, sleeps one polling
// cycle and reads it again, giving up once kPendingWaitLimit has passed.
// Returns the last state read.
std::uint32_t waitWhilePending(std::uint32_t pendingState,
                               const std::function<std::uint32_t()>& currentState,
                               PollClock& clock);

}  // namespace qv::install
