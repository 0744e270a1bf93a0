// One line on standard error, rewritten in place, that shows what a long
// export is doing: the job's state while waiting, the file, bytes and rate
// while downloading. It is shown only on a terminal (and not when TERM is
// "dumb"), so that files and pipes see exactly the program's output; and it
// is cleared before anything else is printed. It never wraps: it takes at
// most the terminal's width less one column, read when the line is made and
// again after the terminal was resized (SIGWINCH); the name it shows (file,
// job id, cause of a retry) is shortened in its middle as far as needed, and
// what still does not fit is cut at the end.
#ifndef QX_QRX_PROGRESS_H_
#define QX_QRX_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "quarrix/clock.h"

namespace qrx {

class ProgressLine {
 public:
  // Writes to `err` when `enabled`; otherwise every call does nothing.
  // Where `err` is no terminal (or one that gives no width), lines are
  // written whole. Download rates and how often the line is redrawn are
  // measured with `clock`.
  ProgressLine(bool enabled, std::FILE* err, std::shared_ptr<const quarrix::Clock> clock);
  ~ProgressLine() { Clear(); }

  // Whether standard error is a terminal that can show the line, `term`
  // being the terminal's type (the TERM variable).
  static bool WantedForStderr(std::string_view term);

  void Waiting(std::string_view id, std::string_view status, std::chrono::seconds elapsed);
  void Downloading(std::string_view name, int64_t written, int64_t size);
  // The read of the archive failed with `why` and is tried again, attempt
  // `attempt` of `attempts`, after `pause`.
  void Retrying(std::string_view why, int attempt, int attempts, std::chrono::milliseconds pause);
  // Erases the line, if one is shown.
  void Clear();

 private:
  // Shows `before` + `name` + `after`, fitted to the terminal.
  void Show(std::string_view before, std::string_view name, std::string_view after);

  using TimePoint = std::chrono::steady_clock::time_point;

  bool enabled_;
  std::FILE* err_;
  std::shared_ptr<const quarrix::Clock> clock_;
  int columns_ = 0;  // the terminal's width; 0: unknown, no limit
  bool shown_ = false;
  TimePoint last_draw_{};
  // Rate over the current file.
  std::string file_;
  TimePoint file_start_{};
};

// "12.3 MB": bytes in decimal units.
std::string HumanBytes(double bytes);

// `before` + `name` + `after` with control characters escaped, in at most
// `columns` columns (no limit when negative): `name` loses its middle to
// "..." as far as needed, then the whole is cut at its end. East Asian wide
// characters count two columns.
std::string FitToColumns(std::string_view before, std::string_view name, std::string_view after,
                         int columns);

}  // namespace qrx

#endif  // QX_QRX_PROGRESS_H_
