#include "qrx/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "quarrix/download.h"

namespace qrx {
namespace {

quarrix::CancelSource& Source() {
  static quarrix::CancelSource source;
  return source;
}

std::atomic<bool> g_cancel_on{false};
std::atomic<int> g_signal{0};

void OnSignal(int sig) {
  int first = 0;
  bool repeated = !g_signal.compare_exchange_strong(first, sig);
  // A closed terminal or SSH session may send its hang-up twice (the shell
  // passes one on, the kernel sends another): that is no call to hurry.
  if (repeated && sig == SIGHUP) return;
  if (repeated || !g_cancel_on.load()) {
    quarrix::RemovePartialDownloads();
    _exit(128 + sig);
  }
  Source().Cancel();
}

}  // namespace

void InstallInterruptHandlers() {
  Source();  // made before any signal can arrive
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a read waiting at the terminal returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  // A file larger than the process may write fails that write, with an
  // error that names the file, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

quarrix::Context InterruptContext() { return Source().context(); }

void CancelOnInterrupt(bool on) { g_cancel_on.store(on); }

int InterruptStatus() {
  int sig = g_signal.load();
  return sig ? 128 + sig : 130;
}

}  // namespace qrx
