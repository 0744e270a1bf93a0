/*
 * Keeps header fields as an ordered list of names, each with its values, matched by name without
 * regard to ASCII case; the spelling first used for a name is the one kept. Lookups scan the list.
 * Also builds requests from a method, URL and optional body.
 */
#include "base/strings.h"
#include "quarrix/http.h"

namespace quarrix::http {

Header::Field* Header::Find(std::string_view name) {
  for (auto& f : fields_) {
    if (base::EqualFold(f.first, name)) return &f;
  }
  return nullptr;
}

const Header::Field* Header::Find(std::string_view name) const {
  return const_cast<Header*>(this)->Find(name);
}

std::string Header::Get(std::string_view name) const {
  const Field* f = Find(name);
  // A field present with no values reads as empty, the same as a missing one.
  return f && !f->second.empty() ? f->second.front() : std::string();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  const Field* f = Find(name);
  return f ? f->second : std::vector<std::string>{};
}

bool Header::Has(std::string_view name) const { return Find(name) != nullptr; }

void Header::Set(std::string_view name, std::string value) {
  if (Field* f = Find(name)) {
    // Replaces every value with this one, but keeps the field's position and its first spelling.
    f->second.assign(1, std::move(value));
  } else {
    fields_.push_back({std::string(name), {std::move(value)}});
  }
}

void Header::Add(std::string_view name, std::string value) {
  if (Field* f = Find(name)) {
    f->second.push_back(std::move(value));
  } else {
    fields_.push_back({std::string(name), {std::move(value)}});
  }
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return base::EqualFold(f.first, name); });
}

Request Request::WithContext(Context c) const {
  Request r = *this;
  r.ctx = std::move(c);
  return r;
}

Result<Request> NewRequest(std::string method, std::string_view url,
                           std::shared_ptr<const std::string> body) {
  QUARRIX_ASSIGN_OR_RETURN(Url u, Url::Parse(url));
  Request r;
  r.method = std::move(method);
  r.url = std::move(u);
  // The content length comes from the body's size; without a body it stays as Request gives it.
  if (body) r.content_length = static_cast<int64_t>(body->size());
  r.body = std::move(body);
  r.ctx = Context::Background();
  return r;
}

}  // namespace quarrix::http
