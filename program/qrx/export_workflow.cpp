#include "qrx/export_workflow.h"

#include <ostream>
#include <utility>

#include "base/strings.h"

namespace qrx {

quarrix::Result<quarrix::ExportJob> runSimpleExport(const quarrix::Context& ctx, quarrix::Client& client,
                                                    const quarrix::ExportConfig& config, std::ostream& out,
                                                    const Waiter& waiter) {
  QUARRIX_ASSIGN_OR_RETURN(quarrix::ExportJob created, client.SimpleExport->CreateExport(ctx, config));
  // The identifier names the job in every later request and its folder on
  // disk: a record that cannot is not gone on with.
  if (!quarrix::ValidJobId(created.Id)) return quarrix::Fail(quarrix::InvalidJobId(created.Id));
  out << "Export job " << quarrix::base::EscapeControls(created.Id) << " started\n";
  out.flush();
  if (waiter.created) waiter.created(created);
  return client.Export->WaitForExportJob(ctx, std::move(created), waiter);
}

}  // namespace qrx
