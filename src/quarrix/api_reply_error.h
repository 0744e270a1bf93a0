// Error replies of the API turned into errors that carry the reply: its
// status line, headers and request (ApiReply), and the message of its body.
#ifndef QX_QUARRIX_API_REPLY_ERROR_H_
#define QX_QUARRIX_API_REPLY_ERROR_H_

#include <memory>

#include "quarrix/client.h"
#include "quarrix/error.h"
#include "quarrix/http.h"

namespace quarrix {

// The reply's status line and headers, for the error that follows it.
std::shared_ptr<const ApiReply> ReplyDetail(const http::Response& res);

// `err` unchanged in its message and identity, now carrying the reply. An
// error with a detail of its own keeps it inside a wrap beside the reply.
Error WithReply(Error err, const std::shared_ptr<const ApiReply>& reply);

}  // namespace quarrix

#endif  // QX_QUARRIX_API_REPLY_ERROR_H_
