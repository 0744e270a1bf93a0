// The time of day, for what is dated rather than timed (a Retry-After date
// becomes a pause measured from now). Timers and deadlines use a Clock.
#ifndef QX_BASE_WALL_CLOCK_H_
#define QX_BASE_WALL_CLOCK_H_

#include <chrono>
#include <functional>

namespace quarrix::base {

// Gives the current time of day; tests hand in one of their own.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The system's time of day.
inline WallClock SystemWallClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace quarrix::base

#endif  // QX_BASE_WALL_CLOCK_H_
