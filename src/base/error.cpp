#include "quarrix/error.h"

namespace quarrix {

Error::Error(std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr, nullptr})) {}

Error::Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
    : rep_(std::make_shared<const Rep>(Rep{std::move(message), nullptr, std::move(detail)})) {}

Error Error::Wrap(std::string message, Error cause, std::shared_ptr<const ErrorDetail> detail) {
  Error e(std::string{});
  e.rep_ = std::make_shared<const Rep>(
      Rep{std::move(message), std::make_unique<const Error>(std::move(cause)), std::move(detail)});
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (*e == target) return true;
  }
  return false;
}

}  // namespace quarrix
