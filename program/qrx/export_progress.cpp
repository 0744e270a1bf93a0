/*
 * Wraps a Waiter's created and polled callbacks so that the job's state and the seconds since its
 * creation reach the progress line first; the callbacks it held then run as before.
 */
#include "qrx/export_progress.h"

#include <chrono>
#include <memory>
#include <utility>

namespace qrx {

Waiter ShowingProgress(Waiter waiter, ProgressLine& progress, std::string& id) {
  // Shared by both lambdas: created stores the start time that each unfinished poll subtracts from
  // the clock's current time.
  auto start = std::make_shared<std::chrono::steady_clock::time_point>();
  waiter.created = [&progress, &id, clock = waiter.clock, start,
                    then = std::move(waiter.created)](const quarrix::ExportJob& j) {
    id = j.Id;
    *start = clock->Now();
    progress.Waiting(id, j.Status, std::chrono::seconds(0));
    if (then) then(j);
  };
  waiter.polled = [&progress, &id, clock = waiter.clock, start,
                   then = std::move(waiter.polled)](const quarrix::ExportJob& j) {
    if (!j.IsDone() && !j.IsFailed()) {
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - *start);
      progress.Waiting(id, j.Status, elapsed);
    }
    if (then) then(j);
  };
  return waiter;
}

}  // namespace qrx
