#include "qrx/progress.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/strings.h"

namespace qrx {
namespace {

// Redrawing more often than this only costs the terminal.
constexpr std::chrono::milliseconds kRedraw{100};

}  // namespace

ProgressLine::ProgressLine(bool enabled, std::FILE* err) : enabled_(enabled), err_(err) {}

bool ProgressLine::WantedForStderr() {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

std::string HumanBytes(double bytes) {
  static const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000 && u < 4) {
    bytes /= 1000;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[u]);
  return buf;
}

void ProgressLine::Waiting(std::string_view id, std::string_view status, std::chrono::seconds elapsed) {
  if (!enabled_) return;
  Show("export job " + std::string(id) + ": " + std::string(status.empty() ? "waiting" : status) +
       ", " + std::to_string(elapsed.count()) + " s");
}

void ProgressLine::Downloading(std::string_view name, int64_t written, int64_t size) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (name != file_) {
    file_ = std::string(name);
    file_start_ = now;
  }
  bool finished = size >= 0 && written >= size;
  if (!finished && now - last_draw_ < kRedraw) return;
  std::string text = file_ + ": " + HumanBytes(static_cast<double>(written));
  if (size >= 0) text += " of " + HumanBytes(static_cast<double>(size));
  double secs = std::chrono::duration<double>(now - file_start_).count();
  if (secs > 0.2) text += ", " + HumanBytes(static_cast<double>(written) / secs) + "/s";
  Show(text);
}

void ProgressLine::Retrying(std::string_view why, int attempt, int attempts,
                            std::chrono::milliseconds pause) {
  if (!enabled_) return;
  auto secs = std::chrono::ceil<std::chrono::seconds>(pause).count();
  // No file name: the failed read may belong to the directory or to the
  // next entry as well as to the file last shown.
  std::string text = std::string(why) + ", retrying";
  if (secs > 0) text += " in " + std::to_string(secs) + " s";
  text += " (attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + ")";
  Show(text);
}

void ProgressLine::Show(const std::string& text) {
  // "\r" and erase-to-end-of-line: the line is rewritten, never scrolled.
  // They are the only control bytes that reach the terminal: the text holds
  // what the service named (job id, state, file names), shown escaped.
  std::fprintf(err_, "\r\033[K%s", quarrix::base::EscapeControls(text).c_str());
  std::fflush(err_);
  shown_ = true;
  last_draw_ = Clock::now();
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  shown_ = false;
}

}  // namespace qrx
