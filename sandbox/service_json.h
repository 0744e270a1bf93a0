// The JSON forms of the service: job replies, error bodies, the control
// endpoint's fault switches and statistics.
#ifndef QX_SANDBOX_SERVICE_JSON_H_
#define QX_SANDBOX_SERVICE_JSON_H_

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "quarrix/error.h"
#include "sandbox/faults.h"
#include "sandbox/service.h"

namespace sandbox {

// {"id","status","download_url","preview_url","download_content","price"};
// download_url is null until the job is done.
boost::json::object JobJson(const JobView& job);

// {"message": message}.
std::string MessageJson(std::string_view message);

// Fault switches from a JSON object; unknown keys are refused so that a
// typing error in a script does not silently test nothing.
quarrix::Result<JobFaults> JobFaultsFromJson(const boost::json::value& v);
// An API fault and its count ("count", default 1).
quarrix::Result<std::pair<ApiFault, int>> ApiFaultFromJson(const boost::json::value& v);

boost::json::object StatsJson(const ServeStats& stats);

}  // namespace sandbox

#endif  // QX_SANDBOX_SERVICE_JSON_H_
