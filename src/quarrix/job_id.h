// The check that a job identifier from the service may name things: the
// job's folder below an output directory and the job in a request path.
#ifndef QX_QUARRIX_JOB_ID_H_
#define QX_QUARRIX_JOB_ID_H_

#include <string_view>

#include "quarrix/error.h"

namespace quarrix {

// False for the empty text, "." and "..", and for an identifier that holds
// "/", "\", NUL or another control character (C0, DEL, C1): such a text
// would name another folder, or reach a terminal as a command.
bool ValidJobId(std::string_view id);

// "invalid export job id %q".
Error InvalidJobId(std::string_view id);

}  // namespace quarrix

#endif  // QX_QUARRIX_JOB_ID_H_
