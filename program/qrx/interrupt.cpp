#include "qrx/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "quarrix/download.h"

namespace qrx {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

quarrix::CancelSource& Source() {
  static quarrix::CancelSource source;
  return source;
}

// Written once, before any handler is installed.
sigset_t g_inherited_ignored;
std::atomic<int> g_signal{0};

// Async-signal-safe: default action, unblocked, raised; the status a shell
// would show, should the signal not end the process after all.
[[noreturn]] void RaiseDefault(int sig) {
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void OnSignal(int sig) {
  int first = 0;
  if (g_signal.compare_exchange_strong(first, sig)) {
    Source().Cancel();
    return;
  }
  // A closed terminal or SSH session may send its hang-up twice (the shell
  // passes one on, the kernel sends another): that is no call to hurry.
  if (sig == SIGHUP) return;
  quarrix::RemovePartialDownloads();
  RaiseDefault(sig);
}

void SetInterruptAction(void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read waiting at the terminal returns
  for (int sig : kInterrupts) {
    if (sigismember(&g_inherited_ignored, sig) != 1) sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void PrepareInterrupts() {
  Source();  // made before any signal can arrive
  sigemptyset(&g_inherited_ignored);
  for (int sig : kInterrupts) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) sigaddset(&g_inherited_ignored, sig);
  }
  // A file larger than the process may write fails that write, with an
  // error that names the file, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

quarrix::Context InterruptContext() { return Source().context(); }

void CancelOnInterrupt(bool on) { SetInterruptAction(on ? OnSignal : SIG_DFL); }

int InterruptSignal() { return g_signal.load(); }

int InterruptStatus() {
  int sig = g_signal.load();
  return sig ? 128 + sig : 130;
}

void EndBySignal(int sig) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  RaiseDefault(sig);
}

}  // namespace qrx
