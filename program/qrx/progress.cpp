#include "qrx/progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/strings.h"

namespace qrx {
namespace {

// Redrawing more often than this only costs the terminal.
constexpr std::chrono::milliseconds kRedraw{100};
// What stands for the middle of a shortened name.
constexpr std::string_view kElided = "...";

std::atomic<bool> g_terminal_resized{false};

void OnTerminalResized(int) { g_terminal_resized.store(true); }

// Installs, once, the handler that notes a resize. With SA_RESTART: a read
// or write under way goes on.
void WatchTerminalSize() {
  static const bool kWatching = [] {
    struct sigaction sa = {};
    sa.sa_handler = OnTerminalResized;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGWINCH, &sa, nullptr) == 0;
  }();
  (void)kWatching;
}

// The width of the terminal behind `f`; 0 when it gives none.
int TerminalColumns(std::FILE* f) {
  winsize ws{};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// The columns a character takes: two for the wide ones of East Asian
// scripts and for emoji, else one (combining marks too: a line may come out
// short, never too long).
int RuneColumns(int32_t r) {
  bool wide = (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF && r != 0x303F) ||
              (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) ||
              (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFF60) ||
              (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
              (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD);
  return wide ? 2 : 1;
}

struct Glyph {
  size_t at, len;
  int columns;
};

// The characters of `s` (escaped text: valid UTF-8).
std::vector<Glyph> GlyphsOf(std::string_view s) {
  std::vector<Glyph> out;
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = quarrix::base::DecodeRune(s, i);
    len = std::max<size_t>(len, 1);
    out.push_back({i, len, r < 0 ? 1 : RuneColumns(r)});
    i += len;
  }
  return out;
}

int ColumnsOf(std::string_view s) {
  int n = 0;
  for (const Glyph& g : GlyphsOf(s)) n += g.columns;
  return n;
}

// The longest start of `s` within `columns`.
std::string_view HeadWithin(std::string_view s, int columns) {
  size_t end = 0;
  for (const Glyph& g : GlyphsOf(s)) {
    if ((columns -= g.columns) < 0) break;
    end = g.at + g.len;
  }
  return s.substr(0, end);
}

// The longest end of `s` within `columns`.
std::string_view TailWithin(std::string_view s, int columns) {
  std::vector<Glyph> glyphs = GlyphsOf(s);
  size_t start = s.size();
  for (auto g = glyphs.rbegin(); g != glyphs.rend(); ++g) {
    if ((columns -= g->columns) < 0) break;
    start = g->at;
  }
  return s.substr(start);
}

}  // namespace

std::string FitToColumns(std::string_view before, std::string_view name, std::string_view after,
                         int columns) {
  using quarrix::base::EscapeControls;
  std::string b = EscapeControls(before), n = EscapeControls(name), a = EscapeControls(after);
  if (columns < 0) return b + n + a;
  int room = columns - ColumnsOf(b) - ColumnsOf(a);
  int keep = room - static_cast<int>(kElided.size());
  // At least a character on either side, or the name is not worth keeping.
  if (ColumnsOf(n) > room && keep >= 2) {
    std::string_view head = HeadWithin(n, keep / 2);
    std::string_view tail = TailWithin(n, keep - ColumnsOf(head));
    n = std::string(head) + std::string(kElided) + std::string(tail);
  }
  std::string text = b + n + a;
  if (ColumnsOf(text) > columns) text = std::string(HeadWithin(text, columns));
  return text;
}

ProgressLine::ProgressLine(bool enabled, std::FILE* err, std::shared_ptr<const quarrix::Clock> clock)
    : enabled_(enabled), err_(err), clock_(std::move(clock)) {
  if (!enabled_) return;
  WatchTerminalSize();
  columns_ = TerminalColumns(err_);
}

bool ProgressLine::WantedForStderr(std::string_view term) {
  return isatty(STDERR_FILENO) == 1 && term != "dumb";
}

std::string HumanBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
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
  Show("export job ", id,
       ": " + std::string(status.empty() ? "waiting" : status) + ", " + std::to_string(elapsed.count()) + " s");
}

void ProgressLine::Downloading(std::string_view name, int64_t written, int64_t size) {
  if (!enabled_) return;
  auto now = clock_->Now();
  if (name != file_) {
    file_ = std::string(name);
    file_start_ = now;
  }
  bool finished = size >= 0 && written >= size;
  if (!finished && now - last_draw_ < kRedraw) return;
  std::string text = ": " + HumanBytes(static_cast<double>(written));
  if (size >= 0) text += " of " + HumanBytes(static_cast<double>(size));
  double secs = std::chrono::duration<double>(now - file_start_).count();
  if (secs > 0.2) text += ", " + HumanBytes(static_cast<double>(written) / secs) + "/s";
  Show("", file_, text);
}

void ProgressLine::Retrying(std::string_view why, int attempt, int attempts,
                            std::chrono::milliseconds pause) {
  if (!enabled_) return;
  auto secs = std::chrono::ceil<std::chrono::seconds>(pause).count();
  // No file name: the failed read may belong to the directory or to the
  // next entry as well as to the file last shown.
  std::string text = ", retrying";
  if (secs > 0) text += " in " + std::to_string(secs) + " s";
  text += " (attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + ")";
  Show("", why, text);
}

void ProgressLine::Show(std::string_view before, std::string_view name, std::string_view after) {
  if (g_terminal_resized.exchange(false)) columns_ = TerminalColumns(err_);
  // The last column stays free: a terminal that wraps on filling it would
  // scroll the line.
  std::string text = FitToColumns(before, name, after, columns_ > 0 ? columns_ - 1 : -1);
  // "\r" and erase-to-end-of-line: the line is rewritten, never scrolled.
  // They are the only control bytes that reach the terminal: the text holds
  // what the service named (job id, state, file names), shown escaped.
  std::fprintf(err_, "\r\033[K%s", text.c_str());
  std::fflush(err_);
  shown_ = true;
  last_draw_ = clock_->Now();
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", err_);
  std::fflush(err_);
  shown_ = false;
}

}  // namespace qrx
