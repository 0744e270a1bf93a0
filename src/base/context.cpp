#include "quarrix/context.h"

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

}  // namespace quarrix
