// The body of "POST /api/export/simple" as the service understands it.
#ifndef QX_SANDBOX_EXPORT_REQUEST_H_
#define QX_SANDBOX_EXPORT_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/error.h"
#include "sandbox/area.h"

namespace sandbox {

struct ExportRequest {
  Area area;
  std::string address;  // as given, when the area came from one
  std::string format = "stl";
  bool terrain = true;
  bool buildings = false;
  bool separate_files = false;
  std::string terrain_texture;
  bool translate_to_origin = false;
  std::optional<int64_t> srs_epsg;
  std::optional<double> target_size_x, target_size_y;
  double base_height = 10;           // the service's default
  double terrain_compression = 0.3;  // the service's default
  bool scale_z = false;
  // The address "fail" asks for a job that fails: the way scripts make one.
  bool fail = false;
};

// Reads and checks a request body. The error's message is what the API
// answers with status 400. Unknown keys are ignored, as a service that
// grows new options would.
quarrix::Result<ExportRequest> ParseExportRequest(std::string_view body);

}  // namespace sandbox

#endif  // QX_SANDBOX_EXPORT_REQUEST_H_
