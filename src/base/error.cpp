#include "quarrix/error.h"

namespace quarrix {

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr})) {}

Error Error::Wrap(std::string message, Error cause) {
  Error e(std::string{});
  e.rep_ = std::make_shared<const Rep>(
      Rep{std::move(message), std::make_unique<const Error>(std::move(cause))});
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (*e == target) return true;
  }
  return false;
}

}  // namespace quarrix
