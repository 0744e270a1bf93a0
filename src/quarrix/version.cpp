/*
 * Exposes the version string that the build defines as QX_VERSION.
 */
#include "quarrix/version.h"

namespace quarrix {

const char* Version() noexcept { return QX_VERSION; }

}  // namespace quarrix
