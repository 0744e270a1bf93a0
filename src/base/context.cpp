#include "quarrix/context.h"

#include <algorithm>
#include <thread>

namespace quarrix {

const Error ErrCanceled("context canceled");

Context Context::Background() {
  // One shared state that nothing can cancel: no CancelSource refers to it.
  static const auto kNever = std::make_shared<State>();
  return Context(kNever);
}

Status Context::Err() const {
  if (Done()) return std::unexpected(ErrCanceled);
  return Ok();
}

void Sleep(const Context& ctx, std::chrono::steady_clock::duration d) {
  // How often the wait looks at its context.
  constexpr std::chrono::milliseconds kStep{50};
  auto until = std::chrono::steady_clock::now() + d;
  while (!ctx.Done()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
  }
}

}  // namespace quarrix
