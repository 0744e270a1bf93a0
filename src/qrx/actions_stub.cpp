// Placeholder bodies until the real actions land.
#include "qrx/actions.h"

namespace qrx {

cli::Outcome initialize(const quarrix::Context&, cli::Command&) { return {}; }

cli::Outcome infoAction(const quarrix::Context&, cli::Command&) {
  return cli::Exit("not implemented yet", 1);
}

cli::Outcome exportAction(const quarrix::Context&, cli::Command&) {
  return cli::Exit("not implemented yet", 1);
}

}  // namespace qrx
