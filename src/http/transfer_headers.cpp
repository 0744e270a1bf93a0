// Header parsing of a transfer: the status line and fields of every
// response libcurl passes on, of which only the final response's stay.
#include "http/transfer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quarrix::http {
namespace {

std::string_view TrimField(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

size_t Transfer::OnHeader(char* ptr, size_t size, size_t n, void* self) try {
  static_cast<Transfer*>(self)->HeaderLine(std::string_view(ptr, size * n));
  return size * n;
} catch (const std::bad_alloc&) {
  return 0;
}

// Every response of a redirect chain passes through here; a status line
// starts the collection afresh, so only the final response's fields stay.
void Transfer::HeaderLine(std::string_view line) {
  last_progress_ = clock_->Now();
  if (line.starts_with("HTTP/")) return StatusLine(line);
  if (TrimField(line).empty()) return EndOfHeaders();
  if ((line.front() == ' ' || line.front() == '\t') && !header_.fields().empty()) {
    return FoldedLine(line);
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  header_.Add(TrimField(line.substr(0, colon)), std::string(TrimField(line.substr(colon + 1))));
}

void Transfer::StatusLine(std::string_view line) {
  header_ = Header();
  std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
  status_text_ = std::string(TrimField(rest));
  status_code_ = std::atoi(status_text_.c_str());
}

// The blank line after a response's fields: the headers are complete unless
// another response follows (an interim one, or a redirect that is followed).
void Transfer::EndOfHeaders() {
  bool interim = status_code_ >= 100 && status_code_ < 200;
  bool followed = status_code_ >= 300 && status_code_ < 400 && header_.Has("Location");
  if (!interim && !followed) headers_done_ = true;
}

// An obsolete folded continuation of the previous field.
void Transfer::FoldedLine(std::string_view line) {
  const auto& last = header_.fields().back();
  std::vector<std::string> values = last.second;
  values.back() += " " + std::string(TrimField(line));
  std::string name = last.first;
  header_.Del(name);
  for (auto& v : values) header_.Add(name, std::move(v));
}

}  // namespace quarrix::http
