// Time arithmetic that stops at the ends of its type instead of wrapping
// around. Durations come from users and hosts (a timeout of 300 years, a
// Retry-After date in the year 9999); a sum that overflowed would turn a
// wait without end into none at all. The largest time point of a clock is
// how the library writes "never": a deadline beyond what the clock can hold
// becomes no deadline.
//
// Every `now + d`, `then - now` and change of unit between durations of
// different size in the library goes through these. Integer durations only.
#ifndef QX_BASE_SATURATE_H_
#define QX_BASE_SATURATE_H_

#include <chrono>
#include <concepts>
#include <cstdint>
#include <limits>
#include <ratio>

namespace quarrix::base {

namespace saturate_detail {

__extension__ typedef __int128 Wide;

template <std::integral Rep>
constexpr Rep Clamp(Wide v) {
  if (v > static_cast<Wide>(std::numeric_limits<Rep>::max())) return std::numeric_limits<Rep>::max();
  if (v < static_cast<Wide>(std::numeric_limits<Rep>::min())) return std::numeric_limits<Rep>::min();
  return static_cast<Rep>(v);
}

template <class T>
concept IntegralDuration = std::integral<typename T::rep> && std::same_as<T, std::chrono::duration<typename T::rep, typename T::period>>;

}  // namespace saturate_detail

// `d` in the unit of `To`, truncated toward zero as duration_cast does; the
// longest or shortest `To` where it does not fit.
template <saturate_detail::IntegralDuration To, std::integral Rep, class Period>
constexpr To SaturatingCast(std::chrono::duration<Rep, Period> d) {
  using R = std::ratio_divide<Period, typename To::period>;
  auto v = static_cast<saturate_detail::Wide>(d.count()) * R::num / R::den;
  return To(saturate_detail::Clamp<typename To::rep>(v));
}

// a + b and a - b, and `d` times `k`, for durations of one type.
template <std::integral Rep, class Period>
constexpr std::chrono::duration<Rep, Period> SaturatingAdd(std::chrono::duration<Rep, Period> a,
                                                           std::chrono::duration<Rep, Period> b) {
  using Wide = saturate_detail::Wide;
  return std::chrono::duration<Rep, Period>(
      saturate_detail::Clamp<Rep>(static_cast<Wide>(a.count()) + static_cast<Wide>(b.count())));
}

template <std::integral Rep, class Period>
constexpr std::chrono::duration<Rep, Period> SaturatingSub(std::chrono::duration<Rep, Period> a,
                                                           std::chrono::duration<Rep, Period> b) {
  using Wide = saturate_detail::Wide;
  return std::chrono::duration<Rep, Period>(
      saturate_detail::Clamp<Rep>(static_cast<Wide>(a.count()) - static_cast<Wide>(b.count())));
}

template <std::integral Rep, class Period>
constexpr std::chrono::duration<Rep, Period> SaturatingMul(std::chrono::duration<Rep, Period> d, int64_t k) {
  using Wide = saturate_detail::Wide;
  return std::chrono::duration<Rep, Period>(saturate_detail::Clamp<Rep>(static_cast<Wide>(d.count()) * k));
}

// `t` + `d` on t's clock: its largest time point (never) where the sum lies
// beyond it, its least where it lies before.
template <class Clock, class Dur, std::integral Rep, class Period>
constexpr std::chrono::time_point<Clock, Dur> SaturatingAdd(std::chrono::time_point<Clock, Dur> t,
                                                            std::chrono::duration<Rep, Period> d) {
  return std::chrono::time_point<Clock, Dur>(SaturatingAdd(t.time_since_epoch(), SaturatingCast<Dur>(d)));
}

// `a` - `b`: the time from b to a, clamped to what a duration holds.
template <class Clock, class Dur>
constexpr Dur SaturatingSub(std::chrono::time_point<Clock, Dur> a, std::chrono::time_point<Clock, Dur> b) {
  return SaturatingSub(a.time_since_epoch(), b.time_since_epoch());
}

}  // namespace quarrix::base

#endif  // QX_BASE_SATURATE_H_
