// Runs the built qrx program for tests: exact arguments, exact environment,
// a chosen standard input, and what it wrote to each stream.
#ifndef QX_QRX_RUN_PROGRAM_H_
#define QX_QRX_RUN_PROGRAM_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qrx::testing {

struct ProgramRun {
  std::string out, err;
  int status = -1;  // exit status; 128+N when killed by signal N
  int killed_by = 0;  // N when killed by signal N, else 0
};

struct RunSpec {
  std::vector<std::string> args;
  std::vector<std::string> env;        // exactly these variables
  std::optional<std::string> input;    // standard input; none: /dev/null
  std::string cwd;                     // empty: the test's own
  // Standard error on a pseudo-terminal instead of a pipe (what the
  // terminal received lands in `err`).
  bool stderr_tty = false;
  // That terminal's width, when above 0 (else it gives none).
  int tty_columns = 0;
  // When above 0, the program's address space (RLIMIT_AS) is limited to
  // this many bytes, so that a run that would grow without bound fails
  // rather than slows the machine.
  long long address_space = 0;
  // When above 0, the largest file the program may write (RLIMIT_FSIZE),
  // in bytes.
  long long file_size = 0;
  // Runs the program under this command (e.g. strace and its flags), the
  // program's path and arguments after it.
  std::vector<std::string> wrapper;
  // Sends `signal` once standard output contains this text (and again
  // with `second_signal` set, right after).
  std::string signal_when_out_has;
  // Or once standard error contains this text (a progress line).
  std::string signal_when_err_has;
  int signal = 0;
  int signal_delay_ms = 0;
  bool second_signal = false;
  // Runs right before the signal is sent.
  std::function<void()> before_signal;
  // The terminal of standard error takes this width right before the
  // signal (SIGWINCH) is sent, when above 0.
  int resize_columns = 0;
  // The program starts with `signal` ignored, as under nohup.
  bool signal_ignored = false;
  // The program leads a process group of its own, and the signal goes to
  // the whole group, as a terminal's Ctrl-C does.
  bool signal_group = false;
};

// The path of the qrx program built beside the tests.
std::string QrxPath();

ProgramRun RunQrx(const RunSpec& spec);

}  // namespace qrx::testing

#endif  // QX_QRX_RUN_PROGRAM_H_
