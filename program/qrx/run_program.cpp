/*
 * Starts qrx as a child with exact arguments and environment, its standard error on a pipe or a
 * pseudo-terminal, and reports what it wrote and how it ended. RunQrx opens the descriptors,
 * forks, sets the limits and execs. Collect reads both outputs until they close, feeds standard
 * input, and sends the spec's signal once the chosen text appears. waitpid runs only after Collect
 * returns, so the child's output is drained before it is reaped.
 */
#include "qrx/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace qrx::testing {

std::string QrxPath() {
  const char* dir = std::getenv("QX_BUILD_DIR");
  if (dir != nullptr) return std::string(dir) + "/program/qrx/qrx";
  // Run by hand: the program is built beside the test binary.
  char buf[4096];
  // readlink writes no terminating NUL, hence the byte held back and the explicit length; when it
  // fails, self is empty and the path comes out as "/qrx".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return self.substr(0, self.rfind('/')) + "/qrx";
}

namespace {

// Feeds `input` to fd 0 of the child from a pipe, so that a test can also
// give an empty or unterminated input.
void Collect(int out_fd, int err_fd, int in_fd, const std::string& input, const RunSpec& spec,
             pid_t pid, ProgramRun& r) {
  bool signalled = false;
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  size_t sent = 0;
  // An empty input closes the pipe at once, so the child reads end of file at once; with a
  // negative fd, poll skips that slot.
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    fds[2].fd = -1;
  }
  int open_outputs = 2;
  while (open_outputs > 0) {
    if (poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hung-up stream polls ready and reads 0 bytes, which counts as closed; the loop ends only
      // when both outputs are closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        // The search runs over all the text collected so far, not just this read, so it finds a
        // marker split across two reads.
        bool out_has = !spec.signal_when_out_has.empty() &&
                       r.out.find(spec.signal_when_out_has) != std::string::npos;
        bool err_has = !spec.signal_when_err_has.empty() &&
                       r.err.find(spec.signal_when_err_has) != std::string::npos;
        if (!signalled && spec.signal != 0 && (out_has || err_has)) {
          signalled = true;
          usleep(static_cast<useconds_t>(spec.signal_delay_ms) * 1000);
          if (spec.before_signal) spec.before_signal();
          // The width is set on the terminal's master side before the signal is sent, so a child
          // that reads it on SIGWINCH sees the new one.
          if (spec.resize_columns > 0) {
            winsize ws{.ws_row = 24, .ws_col = static_cast<unsigned short>(spec.resize_columns)};
            ioctl(err_fd, TIOCSWINSZ, &ws);
          }
          pid_t to = spec.signal_group ? -pid : pid;
          kill(to, spec.signal);
          if (spec.second_signal) {
            usleep(20000);
            kill(to, spec.signal);
          }
        }
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // Only POLLOUT allows a write; an error or hang-up alone gives -1 and closes the pipe. A
      // partial write moves sent on and waits for the next poll.
      ssize_t n = (fds[2].revents & POLLOUT) ? write(fds[2].fd, input.data() + sent, input.size() - sent) : -1;
      if (n > 0) sent += static_cast<size_t>(n);
      if (n <= 0 || sent == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
}

}  // namespace

ProgramRun RunQrx(const RunSpec& spec) {
  std::string path = QrxPath();
  std::vector<std::string> w = spec.wrapper, a = spec.args, e = spec.env;
  std::vector<char*> argv;
  for (std::string& s : w) argv.push_back(s.data());
  argv.push_back(path.data());
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out[2], err[2], in[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  if (spec.stderr_tty) {
    // err[0] is the terminal's master side, err[1] the program's side.
    winsize ws{.ws_row = 24, .ws_col = static_cast<unsigned short>(spec.tty_columns)};
    if (openpty(&err[0], &err[1], nullptr, nullptr, spec.tty_columns > 0 ? &ws : nullptr) != 0) return {};
    // openpty's descriptors are not close-on-exec; setting it keeps them out of the program, which
    // gets only the dup2 copy as fd 2.
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(err, O_CLOEXEC) != 0) {
    return {};
  }
  if (spec.input && pipe2(in, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int stdin_fd = spec.input ? in[0] : open("/dev/null", O_RDONLY);
    dup2(stdin_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(126);
    if (spec.signal_group) setpgid(0, 0);
    if (spec.signal_ignored) signal(spec.signal, SIG_IGN);  // kept across exec
    // A SIGQUIT dumps no core into the test's folders.
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (spec.address_space > 0) {
      rlimit limit{static_cast<rlim_t>(spec.address_space), static_cast<rlim_t>(spec.address_space)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (spec.file_size > 0) {
      rlimit limit{static_cast<rlim_t>(spec.file_size), static_cast<rlim_t>(spec.file_size)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // execve does no PATH search, so with a wrapper its first element must be a path; 127 marks a
    // failed exec, 126 a failed setup before it.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (spec.input) close(in[0]);
  ProgramRun r;
  Collect(out[0], err[0], spec.input ? in[1] : -1, spec.input.value_or(""), spec, pid, r);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.killed_by = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return r;
}

}  // namespace qrx::testing
